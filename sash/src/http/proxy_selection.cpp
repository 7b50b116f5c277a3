#include "http/proxy_selection.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

#include "sash/glib_ptr.hpp"
#include "sash/text.hpp"

namespace sash::http::detail {

namespace {

std::string first_set(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

// GIO names its proxies by URI; libcurl understands these schemes. A bare
// "socks" leaves the version open, and version 5 is what such servers speak
// today.
std::string curl_proxy_from_gio(std::string_view uri) {
    constexpr std::array<std::string_view, 6> understood = {"http://",    "https://",  "socks4://",
                                                            "socks4a://", "socks5://", "socks5h://"};
    for (std::string_view prefix : understood)
        if (uri.starts_with(prefix))
            return std::string(uri);
    if (uri.starts_with("socks://"))
        return "socks5://" + std::string(uri.substr(8));
    return {};
}

// The desktop's setting, through GIO's default resolver. An error or an
// answer libcurl cannot use means a direct connection.
std::string desktop_proxy_for(const std::string& url) {
    GErrorPtr error;
    GStrvPtr answer(
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, out_ptr(error)));
    if (!answer)
        return {};
    for (gchar** entry = answer.get(); *entry; ++entry) {
        std::string_view uri = *entry;
        if (uri == "direct://")
            return {};
        if (std::string proxy = curl_proxy_from_gio(uri); !proxy.empty())
            return proxy;
    }
    return {};
}

} // namespace

ProxySelection ProxySelection::from_environment() {
    ProxySelection selection;
    selection.m_http = first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    selection.m_https = first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    selection.m_no_proxy = first_set({"no_proxy", "NO_PROXY"});
    return selection;
}

ProxyChoice ProxySelection::choose(const std::string& url) const {
    const std::string scheme = scheme_of(url);
    const std::string* configured = nullptr;
    if (scheme == "http")
        configured = &m_http;
    else if (scheme == "https")
        configured = &m_https;
    else
        // libcurl refuses every other scheme, so the request never connects.
        return ProxyChoice{{}, m_no_proxy};

    if (!configured->empty())
        return ProxyChoice{*configured, m_no_proxy};
    return ProxyChoice{desktop_proxy_for(url), m_no_proxy};
}

} // namespace sash::http::detail
