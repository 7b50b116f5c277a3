#pragma once
// Text helpers of the parts without a platform: byte-to-text conversions that
// never fail (whatever cannot be read as UTF-8 becomes U+FFFD, one
// replacement for each maximal ill-formed subsequence), the strict UTF-8
// check, ASCII comparisons, the parts of a web address, and a stable hash.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sash {

std::string utf8_lossy(std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequences. NUL is a character like any other (GLib's validator
// refuses it, so it does not give these answers).
bool is_valid_utf8(std::string_view text);

// Equal byte for byte, except that an ASCII letter matches its other case.
// No locale is consulted.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without the given characters at its start and end.
std::string_view trim(std::string_view text, std::string_view characters);

// The text between double quotes, as error texts show a value.
std::string quoted(std::string_view text);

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

// The address's scheme in lower case, read by Boost.URL from the address as
// rfc3986_escaped writes it; empty when it does not parse.
std::string scheme_of(std::string_view address);

// "scheme://authority" of an address with an authority, as written (after
// rfc3986_escaped); the whole address when it has none or does not parse.
std::string origin_of(std::string_view address);

// 64-bit FNV-1a over the bytes, starting from the given state: stable across
// builds, runs and machines.
inline constexpr std::uint64_t fnv1a_offset_basis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t state = fnv1a_offset_basis) {
    for (char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= 0x100000001b3ULL;
    }
    return state;
}

} // namespace sash
