#include "sash/facilities/opener.hpp"

#include <exception>

#include <gio/gio.h>

#include "opener/link_click_script.hpp"
#include "sash/glib_ptr.hpp"
#include "sash/log.hpp"

namespace sash {

namespace {

constexpr const char* log_target = "sash::opener";

// GIO reports the outcome on the main context once the handler has been
// looked up and started. Nothing is owned by the call, so nothing is freed
// here but the error.
void launch_finished(GObject* source, GAsyncResult* result, gpointer) {
    (void)source;
    GErrorPtr error;
    if (g_app_info_launch_default_for_uri_finish(result, out_ptr(error)))
        return;
    try {
        log::target(log_target)
            ->warn("the default handler could not be started: {}", error ? error->message : "unknown error");
    } catch (...) {
        // A log record is not worth unwinding through GIO's callback.
    }
}

} // namespace

std::vector<std::string> OpenerFacility::page_scripts() const {
    if (!m_settings.link_click_script)
        return {};
    return {std::string(link_click_script_text)};
}

Result<void> OpenerFacility::open_url(const std::string& url) {
    // GIO takes a C string: an address with a NUL byte in it would arrive
    // cut short, as another address.
    if (url.find('\0') != std::string::npos)
        return make_error("an address with a NUL byte cannot be handed over");
    GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme)
        return make_error("not an address with a scheme: " + url);
    // The asynchronous form looks the handler up and starts it without
    // blocking the event loop, and it never waits for the handler to end.
    // GIO splits the handler's command line into arguments itself; no shell
    // ever sees the address.
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launch_finished, nullptr);
    return {};
}

} // namespace sash
