#include "http/curl_library.hpp"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "sash/trace.hpp"

namespace sash::http::detail {

namespace {

// libcurl's shared object has carried this name since its version 7.16; the
// headers the client is built with describe the same interface.
constexpr const char* library_name = "libcurl.so.4";

CurlLibrary library{};

template <class Function>
bool find(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function && missing.empty())
        missing = name;
    return function != nullptr;
}

std::optional<std::string> open_library() {
    // Never closed: handles and callbacks may live until the process ends.
    void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return std::string("cannot load libcurl: ") + (reason ? reason : library_name);
    }
    std::string missing;
    CurlLibrary& l = library;
    find(handle, "curl_global_init", l.global_init, missing);
    find(handle, "curl_easy_init", l.easy_init, missing);
    find(handle, "curl_easy_cleanup", l.easy_cleanup, missing);
    find(handle, "curl_easy_setopt", l.easy_setopt, missing);
    find(handle, "curl_easy_getinfo", l.easy_getinfo, missing);
    find(handle, "curl_easy_pause", l.easy_pause, missing);
    find(handle, "curl_easy_strerror", l.easy_strerror, missing);
    find(handle, "curl_multi_init", l.multi_init, missing);
    find(handle, "curl_multi_cleanup", l.multi_cleanup, missing);
    find(handle, "curl_multi_add_handle", l.multi_add_handle, missing);
    find(handle, "curl_multi_remove_handle", l.multi_remove_handle, missing);
    find(handle, "curl_multi_perform", l.multi_perform, missing);
    find(handle, "curl_multi_poll", l.multi_poll, missing);
    find(handle, "curl_multi_wakeup", l.multi_wakeup, missing);
    find(handle, "curl_multi_info_read", l.multi_info_read, missing);
    find(handle, "curl_multi_strerror", l.multi_strerror, missing);
    find(handle, "curl_share_init", l.share_init, missing);
    find(handle, "curl_share_cleanup", l.share_cleanup, missing);
    find(handle, "curl_share_setopt", l.share_setopt, missing);
    find(handle, "curl_share_strerror", l.share_strerror, missing);
    find(handle, "curl_slist_append", l.slist_append, missing);
    find(handle, "curl_slist_free_all", l.slist_free_all, missing);
    if (!missing.empty())
        return std::string("cannot use libcurl: ") + library_name + " has no " + missing;
    trace::mark("libcurl loaded");

    CURLcode code = library.global_init(CURL_GLOBAL_DEFAULT);
    trace::mark("libcurl initialised");
    if (code != CURLE_OK)
        return std::string("cannot initialise libcurl: ") + library.easy_strerror(code);
    return std::nullopt;
}

} // namespace

Result<void> load_curl() {
    static const std::optional<std::string> failure = open_library();
    if (failure)
        return make_error(*failure);
    return {};
}

const CurlLibrary& curl() {
    return library;
}

} // namespace sash::http::detail
