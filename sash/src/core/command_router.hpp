#pragma once
// The command router: where a page command goes once the page protocol has
// read it with a valid key.

#include "sash/app.hpp"
#include "sash/command.hpp"

namespace sash::detail {

// Routes one page command: the gate, then a facility or the command hook,
// else "not found". Main thread.
void dispatch_invoke(const AppHandle& app, Invoke invoke);

} // namespace sash::detail
