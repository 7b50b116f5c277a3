#pragma once
// libcurl is opened when the first client is made, not with the program: the
// library and what it needs in turn (OpenSSL, GnuTLS, LDAP, SSH, RTMP, ...)
// cost the dynamic loader several milliseconds, which the window would
// otherwise wait for before main. The first client is made by a task on the
// runtime, beside the main thread.

#include <curl/curl.h>

#include "sash/result.hpp"

namespace sash::http::detail {

// Every libcurl function the client calls, by its name without "curl_".
#define SASH_CURL_FUNCTIONS(X)                                                                               \
    X(global_init)                                                                                           \
    X(easy_init)                                                                                             \
    X(easy_cleanup)                                                                                          \
    X(easy_setopt)                                                                                           \
    X(easy_getinfo)                                                                                          \
    X(easy_pause)                                                                                            \
    X(easy_strerror)                                                                                         \
    X(multi_init)                                                                                            \
    X(multi_cleanup)                                                                                         \
    X(multi_add_handle)                                                                                      \
    X(multi_remove_handle)                                                                                   \
    X(multi_perform)                                                                                         \
    X(multi_poll)                                                                                            \
    X(multi_wakeup)                                                                                          \
    X(multi_info_read)                                                                                       \
    X(multi_strerror)                                                                                        \
    X(share_init)                                                                                            \
    X(share_cleanup)                                                                                         \
    X(share_setopt)                                                                                          \
    X(share_strerror)                                                                                        \
    X(slist_append)                                                                                          \
    X(slist_free_all)

struct CurlLibrary {
#define SASH_CURL_MEMBER(name) decltype(&::curl_##name) name;
    SASH_CURL_FUNCTIONS(SASH_CURL_MEMBER)
#undef SASH_CURL_MEMBER
};

// Opens libcurl and runs its global initialisation, once for the process;
// later calls give the first call's outcome. Safe from any thread.
Result<void> load_curl();

// The functions, once load_curl() has succeeded. Every libcurl handle is made
// after that, so whatever holds a handle may call them.
const CurlLibrary& curl();

} // namespace sash::http::detail
