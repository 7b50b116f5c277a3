#pragma once
// The script injected at the start of every document in the main window's
// main frame: new-window and print requests become navigations of the window.

#include <string_view>

namespace velto_desktop {

// The fixed script text, compiled in from page_script.js.
std::string_view page_script();

} // namespace velto_desktop
