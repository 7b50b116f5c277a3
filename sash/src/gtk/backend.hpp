#pragma once
// The GTK backend's own header: the platform seam's GTK implementation and
// the GTK and WebKit handles behind Sash's neutral types. Only the backend's
// files and the GUI tests include it; the core and the public headers name no
// GTK or WebKit type.

#include <functional>
#include <memory>

#include "sash/app.hpp"
#include "sash/result.hpp"
#include "sash/window.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace sash::gtk_backend {

// The application's GtkApplication (never unique through D-Bus: the
// single-instance facility decides that), or nullptr before its event loop
// is made. Main thread only.
GtkApplication* application(const AppHandle& app);

// The GTK window and the web view of a window this backend built.
GtkWindow* gtk_window(const Window& window);
WebKitWebView* web_view(const Window& window);

// Queues fn on the main loop; carried out in the order posted.
void post_to_main(std::function<void()> fn);

// The parts of the platform seam that live in their own files.
Result<void> install_standard_menu(const AppHandle& app);
Result<std::shared_ptr<Window>> build_window(const AppHandle& app, WindowSettings settings);

} // namespace sash::gtk_backend
