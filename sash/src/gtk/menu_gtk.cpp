// The standard application menu in GTK terms. The macOS items Services and
// Hide Others have no counterpart on a Linux desktop and are left out.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app_state.hpp"
#include "gtk/backend.hpp"
#include "sash/glib_ptr.hpp"
#include "sash/window.hpp"

namespace sash::gtk_backend {

namespace {

// User data for every menu action: a copy of the application handle through which the callbacks
// reach the windows and the platform. It is attached to the GtkApplication as object data, which
// deletes it with the application.
struct MenuContext {
    AppHandle app;
};

// Matches GTK's active window against the application's windows by GtkWindow pointer; returns
// nullptr when nothing is active or the active GTK window is not one of them.
std::shared_ptr<Window> active_window(const AppHandle& app) {
    GtkWindow* active = gtk_application_get_active_window(application(app));
    for (auto& window : app.windows())
        if (gtk_window(*window) == active)
            return window;
    return nullptr;
}

MenuContext& context_of(gpointer user_data) {
    return *static_cast<MenuContext*>(user_data);
}

// Editing commands go to the web view of the active window only; with no matching window the
// action does nothing.
void editing(gpointer user_data, const char* command) {
    if (auto window = active_window(context_of(user_data).app))
        webkit_web_view_execute_editing_command(web_view(*window), command);
}

// The parent is null when no window is active; the version string lives in a local so its c_str
// stays valid for the call.
void on_about(GSimpleAction*, GVariant*, gpointer user_data) {
    auto& app = context_of(user_data).app;
    auto version = app.package_info().version.to_string();
    GtkWindow* parent = gtk_application_get_active_window(application(app));
    gtk_show_about_dialog(parent, "program-name", app.package_info().name.c_str(), "version", version.c_str(),
                          nullptr);
}

// A Linux desktop has no application that is hidden but still in the dock:
// a hidden window leaves no taskbar entry to bring it back by. Minimizing
// keeps every window in the taskbar, and the window manager, a later launch
// or the user restores it the usual way.
void on_hide(GSimpleAction*, GVariant*, gpointer user_data) {
    for (auto& window : context_of(user_data).app.windows())
        gtk_window_iconify(gtk_window(*window));
}

// Quits through the platform rather than GTK directly, so the platform's run returns as for any
// other quit.
void on_quit(GSimpleAction*, GVariant*, gpointer user_data) {
    detail::state_of(context_of(user_data).app).platform->quit();
}

// Asks the active window to close as its close button would; nothing happens when no window is
// active.
void on_close_window(GSimpleAction*, GVariant*, gpointer user_data) {
    if (GtkWindow* active = gtk_application_get_active_window(application(context_of(user_data).app)))
        gtk_window_close(active);
}

void on_undo(GSimpleAction*, GVariant*, gpointer d) {
    editing(d, WEBKIT_EDITING_COMMAND_UNDO);
}
void on_redo(GSimpleAction*, GVariant*, gpointer d) {
    editing(d, WEBKIT_EDITING_COMMAND_REDO);
}
void on_cut(GSimpleAction*, GVariant*, gpointer d) {
    editing(d, WEBKIT_EDITING_COMMAND_CUT);
}
void on_copy(GSimpleAction*, GVariant*, gpointer d) {
    editing(d, WEBKIT_EDITING_COMMAND_COPY);
}
void on_paste(GSimpleAction*, GVariant*, gpointer d) {
    editing(d, WEBKIT_EDITING_COMMAND_PASTE);
}
void on_select_all(GSimpleAction*, GVariant*, gpointer d) {
    editing(d, WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

// The full-screen state is read from the GdkWindow; an unrealised window has none and is treated
// as not full screen, so the action makes it full screen.
void on_fullscreen(GSimpleAction*, GVariant*, gpointer user_data) {
    GtkWindow* active = gtk_application_get_active_window(application(context_of(user_data).app));
    if (!active)
        return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(active));
    bool is_fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    is_fullscreen ? gtk_window_unfullscreen(active) : gtk_window_fullscreen(active);
}

void on_minimize(GSimpleAction*, GVariant*, gpointer user_data) {
    if (GtkWindow* active = gtk_application_get_active_window(application(context_of(user_data).app)))
        gtk_window_iconify(active);
}

// Zoom toggles between maximised and normal size.
void on_zoom(GSimpleAction*, GVariant*, gpointer user_data) {
    GtkWindow* active = gtk_application_get_active_window(application(context_of(user_data).app));
    if (!active)
        return;
    gtk_window_is_maximized(active) ? gtk_window_unmaximize(active) : gtk_window_maximize(active);
}

// Each name is the part after "app." in the accelerators and menu items below; none takes a
// parameter or holds state, and all get the MenuContext as user data.
const GActionEntry menu_actions[] = {
    {"about", on_about, nullptr, nullptr, nullptr, {}},
    {"hide", on_hide, nullptr, nullptr, nullptr, {}},
    {"quit", on_quit, nullptr, nullptr, nullptr, {}},
    {"close-window", on_close_window, nullptr, nullptr, nullptr, {}},
    {"undo", on_undo, nullptr, nullptr, nullptr, {}},
    {"redo", on_redo, nullptr, nullptr, nullptr, {}},
    {"cut", on_cut, nullptr, nullptr, nullptr, {}},
    {"copy", on_copy, nullptr, nullptr, nullptr, {}},
    {"paste", on_paste, nullptr, nullptr, nullptr, {}},
    {"select-all", on_select_all, nullptr, nullptr, nullptr, {}},
    {"toggle-fullscreen", on_fullscreen, nullptr, nullptr, nullptr, {}},
    {"minimize", on_minimize, nullptr, nullptr, nullptr, {}},
    {"zoom", on_zoom, nullptr, nullptr, nullptr, {}},
};

// keys is a null-terminated list, as gtk_application_set_accels_for_action expects: three slots
// hold up to two accelerators and the terminator, e.g. redo's Primary+Shift+Z and Primary+Y.
struct Accel {
    const char* action;
    const char* keys[3];
};

// about and zoom have no accelerator; every other action has one.
const Accel accelerators[] = {
    {"app.hide", {"<Primary>h", nullptr}},
    {"app.quit", {"<Primary>q", nullptr}},
    {"app.close-window", {"<Primary>w", nullptr}},
    {"app.undo", {"<Primary>z", nullptr}},
    {"app.redo", {"<Primary><Shift>z", "<Primary>y", nullptr}},
    {"app.cut", {"<Primary>x", nullptr}},
    {"app.copy", {"<Primary>c", nullptr}},
    {"app.paste", {"<Primary>v", nullptr}},
    {"app.select-all", {"<Primary>a", nullptr}},
    {"app.toggle-fullscreen", {"F11", nullptr}},
    {"app.minimize", {"<Primary>m", nullptr}},
};

// The menu a section or submenu is made of; the menu it joins takes its own
// reference, and this one goes with the owner.
using MenuRef = GRef<GMenu>;

// adopt takes over the reference g_menu_new returns, so the MenuRef is the only owner until the
// menu joins another.
MenuRef new_menu() {
    return MenuRef::adopt(g_menu_new());
}

// Items are appended in the order given, each pair being a label and an action name.
MenuRef section(std::initializer_list<std::pair<const char*, const char*>> items) {
    MenuRef menu = new_menu();
    for (auto [label, action] : items)
        g_menu_append(menu.get(), label, action);
    return menu;
}

// Sections are appended without a label, so the menu shows them as groups set apart from one
// another.
void append_section(const MenuRef& menu, const MenuRef& items) {
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(items.get()));
}

void append_submenu(const MenuRef& bar, const char* label, const MenuRef& submenu) {
    g_menu_append_submenu(bar.get(), label, G_MENU_MODEL(submenu.get()));
}

} // namespace

// Needs the GtkApplication made by create_event_loop; before that application() is null and an
// error is returned. Actions and accelerators are registered first, so every menu item names an
// action that exists.
Result<void> install_standard_menu(const AppHandle& app) {
    auto* gtk_app = application(app);
    if (!gtk_app)
        return make_error("failed to build the application menu: no application");
    auto* context = new MenuContext{app};
    g_object_set_data_full(G_OBJECT(gtk_app), "sash-menu-context", context,
                           [](gpointer d) { delete static_cast<MenuContext*>(d); });
    g_action_map_add_action_entries(G_ACTION_MAP(gtk_app), menu_actions, G_N_ELEMENTS(menu_actions), context);
    for (const auto& accel : accelerators)
        gtk_application_set_accels_for_action(gtk_app, accel.action, accel.keys);

    MenuRef bar = new_menu();
    // The product name labels the first submenu, which holds About, Hide and Quit, each in its own
    // section.
    const auto& product = app.config().product_name;
    MenuRef product_menu = new_menu();
    append_section(product_menu, section({{"About", "app.about"}}));
    append_section(product_menu, section({{"Hide", "app.hide"}}));
    append_section(product_menu, section({{"Quit", "app.quit"}}));
    append_submenu(bar, product.c_str(), product_menu);
    append_submenu(bar, "File", section({{"Close Window", "app.close-window"}}));
    MenuRef edit = new_menu();
    append_section(edit, section({{"Undo", "app.undo"}, {"Redo", "app.redo"}}));
    append_section(edit, section({{"Cut", "app.cut"},
                                  {"Copy", "app.copy"},
                                  {"Paste", "app.paste"},
                                  {"Select All", "app.select-all"}}));
    append_submenu(bar, "Edit", edit);
    append_submenu(bar, "View", section({{"Toggle Full Screen", "app.toggle-fullscreen"}}));
    append_submenu(
        bar, "Window",
        section({{"Minimize", "app.minimize"}, {"Zoom", "app.zoom"}, {"Close Window", "app.close-window"}}));
    // Help is an empty submenu.
    append_submenu(bar, "Help", new_menu());
    // GTK takes a menu bar only from a registered application, and the menu
    // is made before the event loop registers it: it is handed over at
    // start-up, and the signal's closure owns the model until then.
    if (g_application_get_is_registered(G_APPLICATION(gtk_app))) {
        gtk_application_set_menubar(gtk_app, G_MENU_MODEL(bar.get()));
    } else {
        // The + turns the capture-free lambda into a plain function pointer for G_CALLBACK;
        // release hands the menu's reference to the closure, whose destroy notifier drops it when
        // the handler goes away.
        g_signal_connect_data(
            gtk_app, "startup", G_CALLBACK(+[](GApplication* started, gpointer model) {
                gtk_application_set_menubar(GTK_APPLICATION(started), G_MENU_MODEL(model));
            }),
            bar.release(), [](gpointer model, GClosure*) { g_object_unref(model); }, GConnectFlags(0));
    }
    return {};
}

} // namespace sash::gtk_backend
