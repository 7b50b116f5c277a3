/*
 * Each handle kind gets a deleter that calls the matching cleanup function through the table from
 * curl(), so each unique_ptr alias frees its handle on every exit path.
 */
#pragma once
// Owners for libcurl's handles, so that every exit path releases them.

#include <memory>

#include <curl/curl.h>

#include "http/curl_library.hpp"

namespace sash::http::detail {

// The deleters call through curl(), so a handle may only be made after load_curl() has succeeded;
// unique_ptr never calls a deleter on null.
struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* share) const { curl().share_cleanup(share); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSharePtr = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

} // namespace sash::http::detail
