#pragma once
// The GTK side of the application: the event loop, the standard menu and
// posting work to the main thread. The platform-neutral core calls only this.

#include <functional>

#include "sash/app.hpp"
#include "sash/result.hpp"

namespace sash::detail {
struct AppState;
}

namespace sash::gtk_backend {

// Opens the display and creates the GTK application (never unique through
// D-Bus: the single-instance facility decides that).
Result<void> create_event_loop(detail::AppState& state);

// The standard application menu: the product's menu, File, Edit, View,
// Window and Help, with their accelerators.
Result<void> install_standard_menu(const AppHandle& app);

// Runs the loop; on_ready runs once when it is ready. Returns when the
// application quits (its last window closed, or Quit).
int run_event_loop(AppHandle app, std::function<void(AppHandle&)> on_ready);

void quit(detail::AppState& state);

// Queues fn on the main loop; carried out in the order posted.
void post_to_main(std::function<void()> fn);

} // namespace sash::gtk_backend
