#include <gtk/gtk.h>

#include "core/app_state.hpp"
#include "gtk/backend.hpp"
#include "sash/trace.hpp"

namespace sash::gtk_backend {

namespace {

struct ReadyData {
    AppHandle app;
    std::function<void(AppHandle&)> on_ready;
    bool ran = false;
};

void on_activate(GApplication*, gpointer user_data) {
    auto* data = static_cast<ReadyData*>(user_data);
    if (data->ran)
        return;
    data->ran = true;
    trace::mark("application activated");
    try {
        data->on_ready(data->app);
        trace::mark("setup hook returned");
    } catch (...) {
        // An exception must not unwind through GLib; the hook reports its
        // own failures.
    }
}

gboolean run_posted(gpointer user_data) {
    auto* fn = static_cast<std::function<void()>*>(user_data);
    try {
        (*fn)();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer user_data) { delete static_cast<std::function<void()>*>(user_data); }

} // namespace

Result<void> create_event_loop(detail::AppState& state) {
    const auto& identifier = state.context.config.identifier;
    // The window's WM class (name and class) is the application identifier,
    // the name its desktop entry carries, so the desktop shows its icon.
    if (!identifier.empty())
        g_set_prgname(identifier.c_str());
    // GTK's argument parsing replaces the program class with a capitalised
    // copy of the program name (and loses a class set before it), while the
    // display, once open, gives the class to its hidden leader window. So the
    // class is set between the two steps, and every window carries it.
    if (!gtk_parse_args(nullptr, nullptr))
        return make_error("failed to initialise GTK");
    if (!identifier.empty())
        gdk_set_program_class(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return make_error("failed to initialise GTK: cannot open display");
    const auto& id = state.context.config.identifier;
    const char* app_id = g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr;
    state.gtk_app = gtk_application_new(app_id, G_APPLICATION_NON_UNIQUE);
    state.main_context = g_main_context_default();
    if (!state.context.config.product_name.empty())
        g_set_application_name(state.context.config.product_name.c_str());
    return {};
}

int run_event_loop(AppHandle app, std::function<void(AppHandle&)> on_ready) {
    auto& state = app.state();
    auto* data = new ReadyData{app, std::move(on_ready)};
    g_signal_connect_data(state.gtk_app, "activate", G_CALLBACK(on_activate), data,
                          [](gpointer d, GClosure*) { delete static_cast<ReadyData*>(d); }, GConnectFlags(0));
    // The program takes no command-line options of its own.
    int status = g_application_run(G_APPLICATION(state.gtk_app), 0, nullptr);
    state.loop_stopped = true;
    return status;
}

void quit(detail::AppState& state) {
    if (state.gtk_app)
        g_application_quit(G_APPLICATION(state.gtk_app));
}

void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

} // namespace sash::gtk_backend
