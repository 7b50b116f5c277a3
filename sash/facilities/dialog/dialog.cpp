/*
 * Gives pages the dialog script as the facility's only page script.
 */
#include "sash/facilities/dialog.hpp"

#include "dialog/page_dialogs_script.hpp"

namespace sash {

std::vector<std::string> DialogFacility::page_scripts() const {
    return {std::string(page_dialogs_script_text)};
}

} // namespace sash
