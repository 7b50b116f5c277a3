#pragma once
// Native dialogs. Its page script puts the facility's "message" command behind
// the page's own alert, confirm and prompt, so that the web view never opens
// a page dialog of its own in the main frame; the gate decides what becomes
// of the command.

#include <string>
#include <string_view>
#include <vector>

#include "sash/facility.hpp"

namespace sash {

class DialogFacility final : public Facility {
  public:
    std::string_view name() const override { return "dialog"; }
    std::vector<std::string> page_scripts() const override;
};

} // namespace sash
