#pragma once
// Which proxy a request goes through. libcurl would read the proxy variables
// itself, but it ignores the upper-case HTTP_PROXY, so the client reads them
// all once when it is built and hands libcurl an explicit choice per request.

#include <string>

namespace sash::http::detail {

struct ProxyChoice {
    // The proxy's address, or empty for a direct connection.
    std::string proxy;
    // Hosts that bypass the proxy, in libcurl's NO_PROXY form.
    std::string no_proxy;
};

class ProxySelection {
  public:
    // Reads ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each in lower
    // case first and then in upper case.
    static ProxySelection from_environment();

    // The environment's proxy for the address's scheme; where it names none,
    // the desktop's proxy setting for this address.
    ProxyChoice choose(const std::string& url) const;

  private:
    std::string m_http;
    std::string m_https;
    std::string m_no_proxy;
};

} // namespace sash::http::detail
