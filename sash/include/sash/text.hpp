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

// An address as the web view reports it, written so that a strict RFC 3986
// parser reads it. The URL Standard, by which the web view serialises, leaves
// some characters raw that RFC 3986 refuses ("|", "{", "}", "^", "`", "[",
// "]" and "\" outside a host, a "%" that starts no escape, a "#" inside the
// fragment, and in opaque parts blanks, quotes and angle brackets): each of
// them becomes its percent-escape. Every escape that was already there stays
// as it is, so decoding the result gives what decoding the original gives.
std::string rfc3986_escaped(std::string_view address);

} // namespace sash
