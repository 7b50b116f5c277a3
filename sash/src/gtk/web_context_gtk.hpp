#pragma once
// The web context every window of the application shares: persistent site
// data under the user's data and cache directories, and the local origin.

#include <string>

#include "sash/app.hpp"
#include "sash/result.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace sash::gtk_backend {

// Where the application's site data lives: <base>/<identifier>.
struct SiteDataDirectories {
    std::string data;  // under g_get_user_data_dir()
    std::string cache; // under g_get_user_cache_dir()
};

Result<SiteDataDirectories> site_data_directories(const Config& config);

// The application's web context, made on first use and kept with the GTK
// application. Main thread only.
Result<WebKitWebContext*> shared_web_context(const AppHandle& app);

// Lets the next download of this address from this web view start: the one
// that a navigation of its main frame is about to become. Any other download
// is cancelled before it writes anything. Main thread only.
void approve_download(const AppHandle& app, WebKitWebView* view, std::string address);

} // namespace sash::gtk_backend
