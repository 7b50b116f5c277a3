/*
 * Builds one WebKit web context per GTK application and keeps it as object data on that
 * application, so every window and download approval finds the same one. On the first request,
 * create_web_context checks and creates the site data directories, then builds a data manager with
 * SQLite cookie storage. It then makes a context on that manager, hooks download watching to it
 * and registers the local scheme, answered by serving the application's assets. Later calls fetch
 * the stored parts by web_context_key and build nothing new.
 */
#include "gtk/web_context_gtk.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include "gtk/backend.hpp"
#include "gtk/download_gtk.hpp"
#include "sash/assets.hpp"
#include "sash/context.hpp"
#include "sash/glib_ptr.hpp"
#include "sash/trace.hpp"

namespace sash::gtk_backend {

namespace {

// Both shared_web_context and approve_download look the parts up on the GTK application under this
// key.
constexpr const char* web_context_key = "sash-web-context";

// Members are destroyed in reverse order, so the context goes first, then the data manager, then
// the approvals. The GTK application deletes the whole struct through its destroy notify.
struct WebContextParts {
    // Declared first, so that it outlives the context whose handler uses it.
    DownloadApprovals downloads;
    GRef<WebKitWebsiteDataManager> data_manager;
    GRef<WebKitWebContext> context;
};

// What the scheme handler needs; owned by the handler's destroy-notify.
struct LocalOrigin {
    // A copy of the handle, kept for as long as the scheme stays registered, so each request can
    // reach the assets and config.
    AppHandle app;
};

// Accepts only a single path component. For example, "", ".", "..", "a/b" and a name with an
// embedded NUL (which c_str() would cut short) are refused, while "org.example.app" passes.
bool is_plain_directory_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// g_build_filename inserts the separator only where needed; the GLib string is copied out and
// freed by GCharPtr.
std::string join_path(const char* base, const std::string& name) {
    GCharPtr joined(g_build_filename(base, name.c_str(), nullptr));
    return joined.get();
}

// The page only ever sees this fixed message, never what actually failed inside.
void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// Runs once per request on the local scheme; a null URI is served as the empty address.
void answer_local_request(WebKitURISchemeRequest* request, gpointer user_data) {
    bool finished = false;
    try {
        auto& app = static_cast<LocalOrigin*>(user_data)->app;
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        trace::mark("local request:", uri);
        auto answer = serve_local_document(app.context().assets, app.config(), uri ? uri : "");

        // The body moves to the heap so it can outlive this call: GBytes owns it and deletes the
        // vector when the stream's last reference goes.
        auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
        auto size = static_cast<gint64>(body->size());
        GBytesPtr bytes(g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); },
            body));
        auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        auto response =
            GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
        // A null reason phrase leaves the standard text for the status.
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);

        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
            // WebKit takes the document's type from the response's own
            // property, not from the header list.
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
                webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        // Set before finishing, so that if a later step throws, the catch does not finish the same
        // request a second time.
        finished = true;
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        trace::mark("local request answered:", uri);
    } catch (...) {
        // Every request is finished, with a body or with an error.
        if (!finished)
            finish_with_error(request, "the local document could not be served");
    }
}

// Connected only while tracing is on, to mark when a web process begins.
void trace_web_process_start(WebKitWebContext*, gpointer) {
    trace::mark("web process starting");
}

// The directories are checked and created before any WebKit object exists, so a failure leaves
// nothing half-built.
Result<std::unique_ptr<WebContextParts>> create_web_context(const AppHandle& app) {
    auto directories = site_data_directories(app.config());
    if (!directories)
        return std::move(directories).take_error();
    // Site data holds the user's session cookies: only the user may read it.
    for (const auto* dir : {&directories->data, &directories->cache})
        if (g_mkdir_with_parents(dir->c_str(), 0700) != 0)
            return make_error("failed to create the site data directory " + *dir);

    auto parts = std::make_unique<WebContextParts>();
    parts->data_manager = GRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", directories->data.c_str(),
                                        "base-cache-directory", directories->cache.c_str(), nullptr));
    // Without a persistent store the cookie manager keeps cookies in memory
    // only, and the service's session would end with the process.
    auto cookie_file = join_path(directories->data.c_str(), "cookies.sqlite");
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(parts->data_manager.get()), cookie_file.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    trace::mark("data manager created");
    // Built on the data manager, so every view on this context shares its cookies and storage.
    parts->context = GRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(parts->data_manager.get()));
    if (trace::enabled())
        g_signal_connect(parts->context.get(), "initialize-web-process-extensions",
                         G_CALLBACK(trace_web_process_start), nullptr);

    // The approvals outlive the context, so this pointer stays valid for every download signal.
    watch_downloads(parts->context.get(), &parts->downloads);

    // Copied into a std::string to get a NUL-terminated name.
    std::string scheme(local_scheme);
    // The LocalOrigin is deleted by the destroy notify when the context drops the handler.
    webkit_web_context_register_uri_scheme(parts->context.get(), scheme.c_str(), answer_local_request,
                                           new LocalOrigin{app},
                                           [](gpointer origin) { delete static_cast<LocalOrigin*>(origin); });
    // Secure so that its documents are a secure context, CORS-enabled so that
    // they may fetch from each other, local so that no remote page can load
    // or link to anything on it.
    auto* security = webkit_web_context_get_security_manager(parts->context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    trace::mark("web context created");
    return parts;
}

} // namespace

// With identifier "app", data becomes g_get_user_data_dir()/app and cache becomes
// g_get_user_cache_dir()/app.
Result<SiteDataDirectories> site_data_directories(const Config& config) {
    if (!is_plain_directory_name(config.identifier))
        return make_error("the application identifier \"" + config.identifier + "\" cannot name a directory");
    return SiteDataDirectories{join_path(g_get_user_data_dir(), config.identifier),
                               join_path(g_get_user_cache_dir(), config.identifier)};
}

// The returned pointer carries no reference of its own; it stays valid while the GTK application
// holds the parts.
Result<WebKitWebContext*> shared_web_context(const AppHandle& app) {
    auto* gtk_app = application(app);
    if (!gtk_app)
        return make_error("the application has no event loop");
    if (auto* parts = static_cast<WebContextParts*>(g_object_get_data(G_OBJECT(gtk_app), web_context_key)))
        return parts->context.get();
    auto created = create_web_context(app);
    if (!created)
        return std::move(created).take_error();
    // The GTK application owns the parts from here on and frees them with itself.
    WebContextParts* parts = std::move(created).value().release();
    g_object_set_data_full(G_OBJECT(gtk_app), web_context_key, parts,
                           [](gpointer owned) { delete static_cast<WebContextParts*>(owned); });
    return parts->context.get();
}

// Does nothing when there is no GTK application or no context yet, since then no download can be
// waiting.
void approve_download(const AppHandle& app, WebKitWebView* view, std::string address) {
    auto* gtk_app = application(app);
    if (!gtk_app)
        return;
    if (auto* parts = static_cast<WebContextParts*>(g_object_get_data(G_OBJECT(gtk_app), web_context_key)))
        parts->downloads.approve(view, std::move(address));
}

} // namespace sash::gtk_backend
