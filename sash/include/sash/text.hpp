#pragma once
// Byte-to-text conversions that never fail: whatever cannot be read as UTF-8
// becomes U+FFFD, one replacement for each maximal ill-formed subsequence.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sash {

std::string utf8_lossy(std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

// Decodes every "%" followed by two hexadecimal digits; any other "%" stays
// as it is. The decoded bytes are then read as UTF-8, lossily.
std::string percent_decode_lossy(std::string_view text);

} // namespace sash
