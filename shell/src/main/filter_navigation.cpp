#include "main/filter_navigation.hpp"

#include "sash/facilities/opener.hpp"

namespace velto_desktop {

bool filter_navigation(const sash::AppHandle& app, const boost::urls::url_view& target) {
    auto decision = decide_navigation(target);
    if (decision.address_to_open) {
        // Handing an address to the browser is best effort: a failure leaves
        // the page where it was, which is all the cancelled navigation does.
        if (auto* opener = app.facility<sash::OpenerFacility>())
            (void)opener->open_url(*decision.address_to_open);
    }
    return decision.verdict == NavigationVerdict::Allow;
}

} // namespace velto_desktop
