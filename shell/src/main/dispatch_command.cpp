#include "main/dispatch_command.hpp"

#include <string_view>

#include "sash/runtime.hpp"
#include "updater/check.hpp"

namespace velto_desktop {

bool dispatch_command(const sash::AppHandle& app, sash::Invoke& invoke) {
    // Byte for byte: no case folding or trimming, so "Check_For_Updates" or a
    // name with a trailing blank is not this command.
    if (invoke.name != std::string_view("check_for_updates"))
        return false;
    // The hook runs on the main thread and must not wait; the task owns the
    // whole command and replies when its check ends.
    sash::spawn(updater::check_for_updates(app, std::move(invoke)));
    return true;
}

} // namespace velto_desktop
