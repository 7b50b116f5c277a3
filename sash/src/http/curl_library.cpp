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
void find(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function && missing.empty())
        missing = name;
}

std::optional<std::string> open_library() {
    // Never closed: handles and callbacks may live until the process ends.
    void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return std::string("cannot load libcurl: ") + (reason ? reason : library_name);
    }
    std::string missing;
#define SASH_CURL_FIND(name) find(handle, "curl_" #name, library.name, missing);
    SASH_CURL_FUNCTIONS(SASH_CURL_FIND)
#undef SASH_CURL_FIND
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
