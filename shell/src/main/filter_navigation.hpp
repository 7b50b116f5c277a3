#pragma once
// The main window's navigation filter: the native half of the sentinel
// navigation that the page script starts.

#include <boost/url/url_view.hpp>

#include "main/navigation_decision.hpp"
#include "sash/app.hpp"

namespace velto_desktop {

// Allows (true) or cancels (false) one navigation; a sentinel navigation is
// cancelled and its web address handed to the URL opener, whose outcome is
// ignored. Main thread.
bool filter_navigation(const sash::AppHandle& app, const boost::urls::url_view& target);

} // namespace velto_desktop
