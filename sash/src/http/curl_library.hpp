#pragma once
// libcurl is opened when the first client is made, not with the program: the
// library and what it needs in turn (OpenSSL, GnuTLS, LDAP, SSH, RTMP, ...)
// cost the dynamic loader several milliseconds, which the window would
// otherwise wait for before main. The first client is made by a task on the
// runtime, beside the main thread.

#include <curl/curl.h>

#include "sash/result.hpp"

namespace sash::http::detail {

// Every libcurl function the client calls.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_strerror) share_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// Opens libcurl and runs its global initialisation, once for the process;
// later calls give the first call's outcome. Safe from any thread.
Result<void> load_curl();

// The functions, once load_curl() has succeeded. Every libcurl handle is made
// after that, so whatever holds a handle may call them.
const CurlLibrary& curl();

} // namespace sash::http::detail
