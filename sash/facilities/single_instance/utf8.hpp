#pragma once
#include <string_view>

namespace sash::single_instance {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no truncated sequences.
bool is_valid_utf8(std::string_view text);

} // namespace sash::single_instance
