#include "http/curl_options.hpp"

#include <string>

#include "sash/text.hpp"

namespace sash::http::detail {

namespace {

// Sets options one after the other and keeps the first refusal.
class OptionSetter {
  public:
    OptionSetter(CURL* easy, CURLcode code = CURLE_OK) : m_easy(easy), m_code(code) {}

    template <class Value> void operator()(CURLoption option, Value value) {
        if (m_code == CURLE_OK)
            m_code = curl().easy_setopt(m_easy, option, value);
    }

    CURLcode code() const { return m_code; }

  private:
    CURL* m_easy;
    CURLcode m_code;
};

} // namespace

CURLcode apply_client_options(CURL* easy, const ClientSettings& settings) {
    const ClientOptions& options = settings.options;
    OptionSetter set(easy);
    // The engine runs many transfers on one thread; signals would reach
    // whichever thread the process picks.
    set(CURLOPT_NOSIGNAL, 1L);
    if (!options.user_agent.empty())
        set(CURLOPT_USERAGENT, options.user_agent.c_str());
    // The Accept header, built once with the client (an empty value leaves
    // libcurl's own out).
    set(CURLOPT_HTTPHEADER, settings.request_headers.get());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Which schemes a redirect may lead to depends on the request's own
    // scheme: https alone unless the transfer, when it is prepared, started
    // over plain http (see apply_request_options).
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    // With the threaded resolver, removing a transfer (a cancellation, the
    // client going away) and libcurl's own time limit otherwise wait for a
    // name lookup in progress to end, however long it takes. With this the
    // lookup's thread is left to finish on its own and frees what it holds
    // itself, so no limit waits for the network's name service.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_MAXREDIRS, options.max_redirects);
    // A proxy's answer to CONNECT is not the server's head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl's overall limit runs from the start until the last body byte,
    // the time the body waits to be asked for included.
    set(CURLOPT_TIMEOUT_MS, options.timeout ? static_cast<long>(options.timeout->count()) : 0L);
    // Setting a bundle replaces libcurl's default one, which is why the
    // client hands the system's anchors over together with the extra ones.
    if (!settings.trust_anchors.empty()) {
        curl_blob blob{const_cast<char*>(settings.trust_anchors.data()), settings.trust_anchors.size(),
                       CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    // The body's bound (options.max_body_bytes) is no libcurl option: the
    // body callback keeps it (Transfer::body_chunk), because libcurl 7.88's
    // CURLOPT_MAXFILESIZE_LARGE checks only a length the server announces.
    return set.code();
}

CURLcode apply_request_options(CURL* easy, const ClientSettings& settings, const RequestOptions& request) {
    OptionSetter set(easy, apply_client_options(easy, settings));
    set(CURLOPT_ERRORBUFFER, request.error_buffer);
    set(CURLOPT_URL, request.url);
    // No downgrade: once a request has started over https, a redirect to any
    // other scheme ends it, so neither the request nor a cookie ever leaves
    // in clear text. A request that starts over plain http may move up.
    set(CURLOPT_REDIR_PROTOCOLS_STR, scheme_of(request.url) == "http" ? "http,https" : "https");
    // An explicit proxy, empty for none, keeps libcurl from consulting the
    // environment on its own.
    set(CURLOPT_PROXY, request.proxy->proxy.c_str());
    set(CURLOPT_NOPROXY, request.proxy->no_proxy.c_str());
    set(CURLOPT_HEADERFUNCTION, request.on_header);
    set(CURLOPT_HEADERDATA, request.callback_data);
    set(CURLOPT_WRITEFUNCTION, request.on_body);
    set(CURLOPT_WRITEDATA, request.callback_data);
    if (request.cookie_share) {
        set(CURLOPT_SHARE, request.cookie_share);
        // An empty file name switches the cookie engine on without reading
        // any file; no cookie jar file is ever written.
        set(CURLOPT_COOKIEFILE, "");
    }
    return set.code();
}

CURLSHcode apply_cookie_share_options(CURLSH* share) {
    // No lock functions: every transfer that uses the share runs on the
    // engine's one thread.
    return curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

} // namespace sash::http::detail
