#pragma once
// The verdict on one navigation of the main window, as a pure function of its
// target: every navigation to the sentinel path is cancelled, and the web
// address it carries, if any, is to be opened in the default browser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url_view.hpp>

namespace velto_desktop {

// The path the page script sends a window to when it wants an address opened
// outside the window.
inline constexpr std::string_view sentinel_path = "/__ext_open__";

enum class NavigationVerdict { Allow, Cancel };

struct NavigationDecision {
    NavigationVerdict verdict = NavigationVerdict::Allow;
    // The address to hand to the default browser, exactly as the page had it.
    std::optional<std::string> address_to_open;

    friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

NavigationDecision decide_navigation(const boost::urls::url_view& target);

struct FormPair {
    std::string name;
    std::string value;

    friend bool operator==(const FormPair&, const FormPair&) = default;
};

// Reads an application/x-www-form-urlencoded text one pair at a time, without
// decoding the pairs after the one the caller stops at. Names and values are
// decoded alike: "+" is a blank, "%" and two hexadecimal digits is that byte,
// and the bytes are then read as UTF-8 with U+FFFD for every ill-formed
// sequence, so the results are always valid UTF-8.
class FormPairReader {
  public:
    explicit FormPairReader(std::string_view query) : m_rest(query) {}

    // The next pair, skipping empty pieces; nothing when the text is used up.
    std::optional<FormPair> next();

  private:
    std::string_view m_rest;
};

// Every pair of the text, in order.
std::vector<FormPair> form_urlencoded_pairs(std::string_view query);

} // namespace velto_desktop
