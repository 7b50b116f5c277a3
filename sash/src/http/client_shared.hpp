#pragma once
// What one client is made of: the settings every request of it shares, and
// the engine that carries its transfers.

#include <memory>
#include <string>

#include "http/curl_handles.hpp"
#include "http/proxy_selection.hpp"
#include "sash/http.hpp"

namespace sash::http {

namespace detail {

class Engine;

// Fixed once the client is built; transfers keep their own reference.
struct ClientSettings {
    ClientOptions options;
    ProxySelection proxies;
    CurlSlistPtr request_headers;
    // The system's trust anchors followed by the extra ones, in PEM; empty
    // when the system's store alone is used.
    std::string trust_anchors;
};

} // namespace detail

// Only client copies hold this, never a transfer, so the last one goes away
// on a thread of the client's user and never on the engine's own thread:
// stopping the engine can always wait for its thread to end.
struct Client::Shared {
    std::shared_ptr<const detail::ClientSettings> settings;
    std::shared_ptr<detail::Engine> engine;

    ~Shared();
};

} // namespace sash::http
