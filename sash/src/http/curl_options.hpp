#pragma once
// Every libcurl option the client sets, on every kind of handle, is set by
// the functions declared here and nowhere else, so that a reader finds all
// of the client's libcurl rules, each with its reason, in curl_options.cpp.

#include <curl/curl.h>

#include "http/client_shared.hpp"
#include "http/proxy_selection.hpp"

namespace sash::http::detail {

// What one request contributes to its handle besides the client's settings.
struct RequestOptions {
    const char* url;
    const ProxyChoice* proxy;
    // Of CURL_ERROR_SIZE bytes; it must outlive the handle.
    char* error_buffer;
    curl_write_callback on_header;
    curl_write_callback on_body;
    // Handed to both callbacks.
    void* callback_data;
    // The client's shared cookie store, or null when it keeps no cookies.
    CURLSH* cookie_share;
};

// The options that do not depend on the address or the transfer.
CURLcode apply_client_options(CURL* easy, const ClientSettings& settings);

// The client's options followed by the request's own.
CURLcode apply_request_options(CURL* easy, const ClientSettings& settings, const RequestOptions& request);

// Makes a share handle hold the cookies of every transfer that uses it.
CURLSHcode apply_cookie_share_options(CURLSH* share);

} // namespace sash::http::detail
