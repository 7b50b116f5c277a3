#include "sash/text.hpp"

#include <boost/url/parse.hpp>

namespace sash {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_unreserved_or_sub_delim(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0F]);
}

// A "%" already followed by two hexadecimal digits is an escape and stays;
// any other "%" is a character of its own and is escaped.
bool starts_escape(std::string_view text, std::size_t at) {
    return text[at] == '%' && at + 2 < text.size() && is_hex_digit(text[at + 1]) &&
           is_hex_digit(text[at + 2]);
}

} // namespace

std::string rfc3986_escaped(std::string_view address) {
    std::string out;
    out.reserve(address.size() + 16);

    // The scheme is kept as it stands: the URL Standard writes it in the
    // characters RFC 3986 allows, and escaping it would change what it is.
    std::size_t at = 0;
    if (auto colon = address.find(':');
        colon != std::string_view::npos && address.find_first_of("/?#") > colon) {
        out.append(address.substr(0, colon + 1));
        at = colon + 1;
    }

    // The authority: user information, host and port. Brackets belong to an
    // IPv6 address and ":" and "@" to the separators; everything else RFC
    // 3986 refuses there is escaped, which it allows in a registered name.
    if (address.substr(at).starts_with("//")) {
        out.append("//");
        at += 2;
        auto end = address.find_first_of("/?#", at);
        if (end == std::string_view::npos)
            end = address.size();
        for (; at < end; ++at) {
            auto c = static_cast<unsigned char>(address[at]);
            if (is_unreserved_or_sub_delim(c) || c == ':' || c == '@' || c == '[' || c == ']' ||
                starts_escape(address, at))
                out.push_back(static_cast<char>(c));
            else
                append_escape(out, c);
        }
    }

    // Path, query and fragment. The first "#" starts the fragment; a later
    // one, which the URL Standard leaves raw inside the fragment, is escaped.
    bool in_fragment = false;
    for (; at < address.size(); ++at) {
        auto c = static_cast<unsigned char>(address[at]);
        if (c == '#' && !in_fragment) {
            in_fragment = true;
            out.push_back('#');
        } else if (is_unreserved_or_sub_delim(c) || c == ':' || c == '@' || c == '/' || c == '?' ||
                   starts_escape(address, at)) {
            out.push_back(static_cast<char>(c));
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

std::string scheme_of(std::string_view address) {
    // The parsed view refers into the escaped text, which must outlive it.
    const std::string escaped = rfc3986_escaped(address);
    auto parsed = boost::urls::parse_uri(escaped);
    if (!parsed)
        return {};
    std::string scheme(parsed->scheme());
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return scheme;
}

std::string origin_of(std::string_view address) {
    const std::string escaped = rfc3986_escaped(address);
    auto parsed = boost::urls::parse_uri(escaped);
    if (!parsed || !parsed->has_authority())
        return std::string(address);
    return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority());
}

} // namespace sash
