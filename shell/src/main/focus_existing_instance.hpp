#pragma once
// The single-instance facility's callback for a later launch.

#include <string>
#include <vector>

#include "sash/app.hpp"

namespace velto_desktop {

// Brings the main window to the front: show, unminimize, then focus, each a
// request posted to the event loop whose outcome is ignored. The later
// launch's arguments and working directory are not used. Nothing happens
// when there is no main window yet. Safe from any thread.
void focus_existing_instance(const sash::AppHandle& app, std::vector<std::string> args, std::string cwd);

} // namespace velto_desktop
