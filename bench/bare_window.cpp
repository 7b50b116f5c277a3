// The floor of the start-up benchmark: a bare GTK window with one WebKitGTK
// web view that shows the start page's three documents from a custom scheme,
// and nothing else. With --script it also runs one trivial page script at
// document start, which is what it takes to start the JavaScript engine.
// With SASH_STARTUP_TRACE set it writes the same trace lines as velto-desktop
// for its few steps, so the two can be put side by side.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace {

bool tracing = false;

void mark(const char* step, const char* detail = nullptr) {
    if (!tracing)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "sash-trace %lld.%06ld %s%s%s\n", static_cast<long long>(now.tv_sec),
                 now.tv_nsec / 1000, step, detail ? " " : "", detail ? detail : "");
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static constexpr const char* steps[] = {"load started", "load redirected", "load committed",
                                            "load finished"};
    mark(steps[event]);
}

std::map<std::string, std::pair<std::string, std::string>> documents; // path -> (type, bytes)

void answer(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    mark("local request:", path.c_str());
    auto found = documents.find(path);
    if (found == documents.end())
        found = documents.find("/index.html");
    const auto& [type, bytes] = found->second;
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(
        g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type.c_str());
    mark("local request answered:", path.c_str());
}

std::string read_file(const std::string& path) {
    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return {};
    return std::string(contents, length);
}

} // namespace

int main(int argc, char** argv) {
    const char* trace = std::getenv("SASH_STARTUP_TRACE");
    tracing = trace && *trace && *trace != '0';
    mark("main");
    if (argc < 2 || (argc > 2 && std::string(argv[2]) != "--script")) {
        g_printerr("usage: bare_window DOCUMENT_DIR [--script]\n");
        return 2;
    }
    bool with_script = argc > 2;
    std::string dir = argv[1];
    documents["/index.html"] = {"text/html", read_file(dir + "/index.html")};
    documents["/styles.css"] = {"text/css", read_file(dir + "/styles.css")};
    documents["/icon.png"] = {"image/png", read_file(dir + "/icon.png")};
    gtk_init(&argc, &argv);
    mark("GTK initialised");

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", answer, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    if (with_script) {
        WebKitUserScript* script = webkit_user_script_new(
            "document.documentElement.dataset.ran = '1';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(scripts, script);
        webkit_user_script_unref(script);
    }
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    mark("web view created");
    if (tracing)
        g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    mark("window shown");
    gtk_main();
    return 0;
}
