#include "main/focus_existing_instance.hpp"

#include "sash/window.hpp"

namespace velto_desktop {

void focus_existing_instance(const sash::AppHandle& app, [[maybe_unused]] std::vector<std::string> args,
                             [[maybe_unused]] std::string cwd) {
    auto window = app.get_window("main");
    if (!window)
        return;
    // The window layer focuses only a window that is visible and not
    // minimized, so showing and restoring come first. A request that cannot
    // reach the event loop does not stop the next one.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

} // namespace velto_desktop
