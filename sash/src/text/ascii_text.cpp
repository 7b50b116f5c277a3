/*
 * Byte-level string helpers: a comparison that folds only ASCII A to Z, a trim of a character set
 * from both ends that returns a view into its input, and plain double-quote wrapping.
 */
#include <algorithm>

#include "sash/text.hpp"

namespace sash {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(characters);
    // For "  ab " trimmed of " ", first is 2 and last is 3, so the view is "ab".
    return text.substr(first, last - first + 1);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

} // namespace sash
