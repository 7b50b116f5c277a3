#pragma once
// The command hook: routes the page commands addressed to the program itself
// by their exact name.

#include "sash/app.hpp"
#include "sash/command.hpp"

namespace velto_desktop {

// Handled (true) when the name is a command of the program, whose reply then
// follows from a background task; otherwise not handled, and the framework
// rejects the command as not found.
bool dispatch_command(const sash::AppHandle& app, sash::Invoke& invoke);

} // namespace velto_desktop
