/*
 * Returns the script text that setup injects into the main window's documents.
 */
#include "main/page_script.hpp"

#include "main/page_script_text.hpp"

namespace velto_desktop {

std::string_view page_script() {
    return page_script_text;
}

} // namespace velto_desktop
