/*
 * Turns arbitrary bytes into well-formed UTF-8 and checks bytes for it, both driven by one
 * lead-byte table that gives a sequence's length and the allowed range of its second byte.
 * utf8_lossy copies ASCII and complete sequences and writes the replacement sequence for each
 * broken one. is_valid_utf8 applies the same rules but stops at the first fault.
 * percent_decode_lossy turns %XX escapes into bytes and then hands them to utf8_lossy.
 */
#include "sash/text.hpp"

#include <optional>
#include <vector>

namespace sash {
namespace {

// Appended once per rejected lead byte or broken sequence, so the output grows by three bytes each
// time.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of a well-formed sequence that starts with this lead byte and
// the range its second byte must fall in (the ranges keep out overlong forms,
// surrogates and code points above U+10FFFF); nothing for a byte that cannot
// start a sequence.
struct Lead {
    std::size_t length;
    std::uint8_t low;
    std::uint8_t high;
};

std::optional<Lead> lead_of(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF)
        return Lead{2, 0x80, 0xBF};
    if (byte == 0xE0)
        return Lead{3, 0xA0, 0xBF};
    if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF)
        return Lead{3, 0x80, 0xBF};
    if (byte == 0xED)
        return Lead{3, 0x80, 0x9F};
    if (byte == 0xF0)
        return Lead{4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return Lead{4, 0x80, 0xBF};
    if (byte == 0xF4)
        return Lead{4, 0x80, 0x8F};
    return std::nullopt;
}

// Value of one hexadecimal digit in either case, or -1 so the caller can refuse the escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t byte = bytes[i];
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const std::optional<Lead> lead = lead_of(byte);
        if (!lead) {
            text.append(replacement);
            ++i;
            continue;
        }
        // valid counts the bytes accepted so far, starting at 1 for the lead; only the second byte
        // uses the lead's narrow range, later ones 0x80..0xBF. Example: E2 82 41 accepts E2 and
        // 82, stops at 41, writes one replacement and resumes at 41.
        std::size_t valid = 1;
        while (valid < lead->length && i + valid < bytes.size()) {
            const std::uint8_t next = bytes[i + valid];
            const std::uint8_t low = valid == 1 ? lead->low : 0x80;
            const std::uint8_t high = valid == 1 ? lead->high : 0xBF;
            if (next < low || next > high)
                break;
            ++valid;
        }
        if (valid == lead->length)
            text.append(reinterpret_cast<const char*>(bytes.data() + i), valid);
        else
            text.append(replacement);
        // valid is at least 1, so the loop always moves forward; a broken prefix is consumed as
        // one unit, while the byte that broke it is read again as a new start.
        i += valid;
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const std::optional<Lead> lead = lead_of(byte);
        // A sequence cut short by the end of the text fails here before any continuation byte is
        // read, so text[i + k] stays in bounds.
        if (!lead || text.size() - i < lead->length)
            return false;
        for (std::size_t k = 1; k < lead->length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            const std::uint8_t low = k == 1 ? lead->low : 0x80;
            const std::uint8_t high = k == 1 ? lead->high : 0xBF;
            if (next < low || next > high)
                return false;
        }
        i += lead->length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    return utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string percent_decode_lossy(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the percent, both inside the text; otherwise the
        // percent is kept as a literal byte, so "%zz" stays three bytes.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<std::uint8_t>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
        }
    }
    // Decoded bytes that are not UTF-8, such as those from "%FF", come out as the replacement
    // sequence.
    return utf8_lossy(bytes);
}

} // namespace sash
