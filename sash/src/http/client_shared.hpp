#pragma once
// What every request of one client shares: its options, its proxy choice,
// its trust anchors and the engine that carries its transfers.

#include <memory>
#include <string>

#include "http/curl_handles.hpp"
#include "http/proxy_selection.hpp"
#include "sash/http.hpp"

namespace sash::http {

namespace detail {
class Engine;
}

struct Client::Shared {
    ClientOptions options;
    detail::ProxySelection proxies;
    detail::CurlSlistPtr request_headers;
    // The system's trust anchors followed by the extra ones, in PEM; empty
    // when the system's store alone is used.
    std::string trust_anchors;
    std::shared_ptr<detail::Engine> engine;

    ~Shared();

    // Applies the options that do not depend on the address or the transfer.
    CURLcode apply_options(CURL* easy) const;
};

} // namespace sash::http
