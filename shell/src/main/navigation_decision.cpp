#include "main/navigation_decision.hpp"

#include <algorithm>

#include "sash/text.hpp"

namespace velto_desktop {

namespace {

constexpr std::string_view address_parameter = "u";
constexpr std::string_view https_prefix = "https://";
constexpr std::string_view http_prefix = "http://";

// application/x-www-form-urlencoded: "+" is a blank, then percent-decoding
// (a "%" that is not followed by two hexadecimal digits stays as it is), and
// the bytes are read as UTF-8 as the page's own URLSearchParams reads them,
// so both sides agree on every value.
std::string form_decode(std::string_view text) {
    std::string blanks(text);
    std::replace(blanks.begin(), blanks.end(), '+', ' ');
    return sash::percent_decode_lossy(blanks);
}

// The page script hands over addresses as the page's URL parser serialises
// them, which never holds a raw C0 control or DEL; a value that does was made
// by hand, and such characters could reach the default handler's command
// line or a terminal as they stand.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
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
        if ((pair->value.starts_with(https_prefix) || pair->value.starts_with(http_prefix)) &&
            !has_control_character(pair->value))
            decision.address_to_open = std::move(pair->value);
        break;
    }
    return decision;
}

} // namespace velto_desktop
