#include <gtk/gtk.h>

#include "core/app_state.hpp"
#include "gtk/backend.hpp"
#include "sash/glib_ptr.hpp"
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

void free_posted(gpointer user_data) {
    delete static_cast<std::function<void()>*>(user_data);
}

// The platform seam in GTK terms: a GtkApplication that the platform owns,
// and the default main context that GTK runs.
class GtkPlatform final : public detail::Platform {
  public:
    Result<void> create_event_loop(const Config& config) override;
    Result<void> install_standard_menu(const AppHandle& app) override {
        return gtk_backend::install_standard_menu(app);
    }
    int run(AppHandle app, std::function<void(AppHandle&)> on_ready) override;
    void quit() override {
        if (m_app)
            g_application_quit(G_APPLICATION(m_app.get()));
    }
    void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }
    Result<std::shared_ptr<Window>> build_window(const AppHandle& app, WindowSettings settings) override {
        return gtk_backend::build_window(app, std::move(settings));
    }

    GtkApplication* application() const { return m_app.get(); }

  private:
    GRef<GtkApplication> m_app;
};

Result<void> GtkPlatform::create_event_loop(const Config& config) {
    const auto& identifier = config.identifier;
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
    const char* app_id = g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr;
    m_app = GRef<GtkApplication>::adopt(gtk_application_new(app_id, G_APPLICATION_NON_UNIQUE));
    if (!config.product_name.empty())
        g_set_application_name(config.product_name.c_str());
    return {};
}

int GtkPlatform::run(AppHandle app, std::function<void(AppHandle&)> on_ready) {
    auto* data = new ReadyData{app, std::move(on_ready)};
    g_signal_connect_data(
        m_app.get(), "activate", G_CALLBACK(on_activate), data,
        [](gpointer d, GClosure*) { delete static_cast<ReadyData*>(d); }, GConnectFlags(0));
    // The program takes no command-line options of its own.
    int status = g_application_run(G_APPLICATION(m_app.get()), 0, nullptr);
    detail::state_of(app).loop_stopped = true;
    return status;
}

} // namespace

GtkApplication* application(const AppHandle& app) {
    return static_cast<const GtkPlatform&>(*detail::state_of(app).platform).application();
}

void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

} // namespace sash::gtk_backend

std::unique_ptr<sash::detail::Platform> sash::detail::make_platform() {
    return std::make_unique<gtk_backend::GtkPlatform>();
}
