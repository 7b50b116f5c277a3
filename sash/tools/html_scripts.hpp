#pragma once
// Finds the inline scripts of an HTML document and writes the policy sources
// that allow exactly those scripts.

#include <string>
#include <string_view>
#include <vector>

namespace sash::tools {

// The text of every script element that has no "src" attribute, exactly as it
// stands between the end of the opening tag and the start of the closing tag.
// Script elements inside comments are not scripts and are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html);

// "'sha256-" + standard base64 of the text's SHA-256 + "'".
std::string sha256_source(std::string_view text);

} // namespace sash::tools
