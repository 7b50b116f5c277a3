/*
 * Builds the main window during the setup hook, then starts background work. The edition, taken
 * from the configured identifier, picks the window's title and user agent. The page script goes
 * into the main frame only, and every navigation passes through the filter. The account loop and
 * the launch update check are spawned only once the window exists.
 */
#include "account/run_loop.hpp"
#include "main/filter_navigation.hpp"
#include "main/page_script.hpp"
#include "main/shell.hpp"
#include "sash/runtime.hpp"
#include "sash/trace.hpp"
#include "sash/window.hpp"
#include "updater/check.hpp"

namespace velto_desktop {

sash::Result<void> setup_shell(sash::AppHandle& app) {
    auto edition = edition_for(app.config().identifier);
    // The lambda keeps its own copy of the handle, so it does not rely on the borrowed reference
    // staying alive.
    sash::AppHandle filter_handle = app;

    auto window = sash::WindowBuilder(app, "main", "index.html")
                      .title(std::string(window_title(edition)))
                      .inner_size(1280, 800)
                      .min_inner_size(800, 600)
                      .resizable(true)
                      .user_agent(std::string(desktop_user_agent(edition)))
                      .initialization_script_for_main_only(std::string(page_script()))
                      .on_navigation([filter_handle](const boost::urls::url_view& target) {
                          return filter_navigation(filter_handle, target);
                      })
                      .build();
    // On failure no background task is spawned, and the window's error becomes the hook's result.
    if (!window)
        return std::move(window).take_error();

    sash::spawn(account::run_loop(app));
    sash::spawn(updater::check_on_launch(app));
    sash::trace::mark("background tasks started");
    return {};
}

} // namespace velto_desktop
