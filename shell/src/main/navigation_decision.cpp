#include "main/navigation_decision.hpp"

#include <cstdint>

namespace velto_desktop {

namespace {

constexpr std::string_view address_parameter = "u";
constexpr std::string_view https_prefix = "https://";
constexpr std::string_view http_prefix = "http://";

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "+" as a blank, then percent-decoding; a "%" that is not followed by two
// hexadecimal digits stays as it is.
std::string form_decode_bytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return bytes;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

constexpr std::uint32_t replacement_character = 0xFFFD;

// UTF-8 decoding without BOM handling, as the Encoding Standard's decoder
// does it: each maximal ill-formed subsequence becomes one U+FFFD, and the
// byte that broke a sequence is read again as the start of the next. This is
// what the page's own URLSearchParams would give, so both sides agree on
// every value.
std::string utf8_decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::uint32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    unsigned lower_boundary = 0x80;
    unsigned upper_boundary = 0xBF;
    for (std::size_t i = 0; i < bytes.size();) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (bytes_needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out.push_back(static_cast<char>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0)
                    lower_boundary = 0xA0;
                if (byte == 0xED)
                    upper_boundary = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0)
                    lower_boundary = 0x90;
                if (byte == 0xF4)
                    upper_boundary = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x07;
            } else {
                append_utf8(out, replacement_character);
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The byte is not consumed: it starts over on the next round.
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            append_utf8(out, replacement_character);
            continue;
        }
        ++i;
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            append_utf8(out, code_point);
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
        }
    }
    if (bytes_needed != 0)
        append_utf8(out, replacement_character);
    return out;
}

std::string form_decode(std::string_view text) {
    return utf8_decode_lossy(form_decode_bytes(text));
}

} // namespace

std::optional<FormPair> FormPairReader::next() {
    while (!m_rest.empty()) {
        auto end = m_rest.find('&');
        auto piece = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view{} : m_rest.substr(end + 1);
        if (piece.empty())
            continue;
        auto equals = piece.find('=');
        auto name = piece.substr(0, equals);
        auto value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
        return FormPair{form_decode(name), form_decode(value)};
    }
    return std::nullopt;
}

std::vector<FormPair> form_urlencoded_pairs(std::string_view query) {
    std::vector<FormPair> pairs;
    FormPairReader reader(query);
    while (auto pair = reader.next())
        pairs.push_back(std::move(*pair));
    return pairs;
}

NavigationDecision decide_navigation(const boost::urls::url_view& target) {
    // The parser's own view of the path: ordinary navigations cost one
    // comparison and no allocation. Percent-escapes are compared as they
    // stand, so an escaped spelling of the sentinel path is an ordinary path.
    if (std::string_view(target.encoded_path()) != sentinel_path)
        return NavigationDecision{NavigationVerdict::Allow, std::nullopt};

    NavigationDecision decision{NavigationVerdict::Cancel, std::nullopt};
    FormPairReader reader(target.encoded_query());
    while (auto pair = reader.next()) {
        if (pair->name != address_parameter)
            continue;
        // Only the first "u" counts; the scheme must be in lower case, as the
        // page's URL parser writes it.
        if (pair->value.starts_with(https_prefix) || pair->value.starts_with(http_prefix))
            decision.address_to_open = std::move(pair->value);
        break;
    }
    return decision;
}

} // namespace velto_desktop
