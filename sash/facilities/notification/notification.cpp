#include "sash/facilities/notification.hpp"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <libnotify/notify.h>

#include "notification_worker.hpp"
#include "sash/app.hpp"

namespace sash {

namespace {

// GDBus finds the session bus through DBUS_SESSION_BUS_ADDRESS or else the
// per-user socket in XDG_RUNTIME_DIR. With neither, it would try to launch a
// bus of its own for the display, which would have no notification service.
bool session_bus_exists() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || !*runtime_dir)
        return false;
    struct stat status {};
    const std::string socket = std::string(runtime_dir) + "/bus";
    return stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

Result<void> NotificationFacility::setup(const AppHandle& app) {
    // The library takes its application name once per process; it makes no
    // bus call here, so this is safe before the worker ever runs.
    const std::string& product_name = app.config().product_name;
    if (!notify_is_initted() && !notify_init(product_name.empty() ? nullptr : product_name.c_str()))
        return make_error("cannot initialise the notification library");
    m_desktop_entry = app.config().identifier;
    m_set_up = true;
    return {};
}

Result<void> NotificationFacility::show(std::string title, std::string body) {
    if (!m_set_up)
        return make_error("the notification facility is not set up");
    if (!session_bus_exists())
        return make_error(
            "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no bus socket");
    if (!notification::DisplayWorker::instance().enqueue(
            {std::move(title), std::move(body), m_desktop_entry}))
        return make_error("too many notifications are waiting to be shown");
    return {};
}

} // namespace sash
