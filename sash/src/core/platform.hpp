#pragma once
// The platform seam: everything the neutral core needs from a windowing
// system, and nothing more. The core holds one Platform per application and
// reaches the event loop, the menu and the windows only through it; a backend
// (sash/src/gtk) implements it and provides make_platform. No type of the
// backend's toolkit appears here, so core files compile without its headers.

#include <functional>
#include <memory>

#include "sash/app.hpp"
#include "sash/result.hpp"
#include "sash/window.hpp"

namespace sash::detail {

class Platform {
  public:
    virtual ~Platform() = default;

    // Opens the display and makes the event loop for this application.
    virtual Result<void> create_event_loop(const Config& config) = 0;

    // The standard application menu: the product's menu, File, Edit, View,
    // Window and Help, with their accelerators.
    virtual Result<void> install_standard_menu(const AppHandle& app) = 0;

    // Runs the loop; on_ready runs once when it is ready. Returns when the
    // application quits (its last window closed, or Quit).
    virtual int run(AppHandle app, std::function<void(AppHandle&)> on_ready) = 0;

    // Ends the loop. Main thread only.
    virtual void quit() = 0;

    // Queues fn on the main loop; carried out in the order posted. Safe from
    // any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Builds, registers and opens a window. Main thread only.
    virtual Result<std::shared_ptr<Window>> build_window(const AppHandle& app, WindowSettings settings) = 0;
};

// The backend linked into the framework.
std::unique_ptr<Platform> make_platform();

} // namespace sash::detail
