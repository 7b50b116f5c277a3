#pragma once
// A JSON reader for documents whose meaning must not depend on which of two
// repeated members a reader happens to keep: a member name that occurs twice
// in one object fails the whole document.

#include <string_view>

#include <boost/json/value.hpp>

#include "sash/result.hpp"

namespace sash::updater {

// Parses exactly one JSON value (strict UTF-8, no comments, no trailing
// commas, nothing but blanks after it). Repeated member names in any object
// of the document are an error.
Result<boost::json::value> parse_strict_json(std::string_view text);

} // namespace sash::updater
