/*
 * Supports GTK and WebKit GUI tests by driving the default GLib main loop until a condition holds.
 * make_test_context builds a Context from a stored index page and a generated icon, and
 * GuiApp::create allows one registered application per process. load, wait_until_loaded and the
 * JavaScript runners pump the loop until their event arrives or a timeout passes. For JavaScript,
 * a heap JsCall goes to WebKit's async call, and js_finished fills a shared Outcome that
 * await_javascript polls and turns into JSON. Destroying a GuiApp destroys its windows and then
 * drains pending events.
 */
#include "gui_fixture.hpp"

#include <array>
#include <cstdlib>
#include <list>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "sash/glib_ptr.hpp"
#include "sash_test/assets.hpp"
#include "sash_test/temp_dir.hpp"

namespace sash::test {

namespace {

// The stored form of a test's local document, kept for the process's life:
// the context's asset table points into it.
const EmbeddedAssets& store_assets(const std::string& index_html) {
    // A std::list never moves its elements when more are added, so each earlier returned reference
    // stays valid as tests store further documents.
    static std::list<sash_test::OwnedAssets> stored;
    return stored.emplace_back("/index.html", index_html).data();
}

// Built once: red rises by 8 per column and green by 8 per row, with blue fixed at 0x80 and full
// alpha. For example, i=33 is column 1, row 1, giving red 8 and green 8.
const std::array<std::uint8_t, 32 * 32 * 4>& test_icon_pixels() {
    static const auto pixels = [] {
        std::array<std::uint8_t, 32 * 32 * 4> rgba{};
        for (std::size_t i = 0; i < 32 * 32; ++i) {
            rgba[i * 4 + 0] = static_cast<std::uint8_t>(i % 32 * 8);
            rgba[i * 4 + 1] = static_cast<std::uint8_t>(i / 32 * 8);
            rgba[i * 4 + 2] = 0x80;
            rgba[i * 4 + 3] = 0xff;
        }
        return rgba;
    }();
    return pixels;
}

// start launches the script and hands it the shared outcome. A timeout, a script error and
// non-JSON text each become an error, while a missing value becomes JSON null.
template <class Finish>
Result<boost::json::value> await_javascript(Finish start, std::chrono::milliseconds timeout) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> json;
        std::string error;
    };
    // Shared with the JsCall, so a callback arriving after a timeout still writes into a live
    // Outcome.
    auto outcome = std::make_shared<Outcome>();
    start(outcome);
    if (!eventually_pumping([&] { return outcome->done; }, timeout))
        return make_error("the script did not finish in time");
    if (!outcome->error.empty())
        return make_error(outcome->error);
    if (!outcome->json)
        return boost::json::value(nullptr);
    boost::system::error_code ec;
    auto value = boost::json::parse(*outcome->json, ec);
    if (ec)
        return make_error("the script's value is not JSON: " + *outcome->json);
    return value;
}

// Carries the finish function matching the call that was started, so one callback serves both
// evaluate and call_async.
template <class Outcome> struct JsCall {
    std::shared_ptr<Outcome> outcome;
    JSCValue* (*finish)(WebKitWebView*, GAsyncResult*, GError**);
};

template <class Outcome> void js_finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the JsCall the starter allocated with new, freeing it when the callback
    // returns.
    std::unique_ptr<JsCall<Outcome>> call(static_cast<JsCall<Outcome>*>(data));
    GErrorPtr error;
    auto value = GRef<JSCValue>::adopt(call->finish(WEBKIT_WEB_VIEW(source), result, out_ptr(error)));
    if (error) {
        call->outcome->error = error->message ? error->message : "the script failed";
    } else if (value && !jsc_value_is_undefined(value.get())) {
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        if (json)
            call->outcome->json = json.get();
    }
    call->outcome->done = true;
}

} // namespace

// The static lambda sets the variables on the first call only, and the static TempDir keeps the
// folder for the whole process.
void use_private_site_data() {
    static const sash_test::TempDir home("sash-gui");
    static const bool pointed = [] {
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        return true;
    }();
    (void)pointed;
}

Context make_test_context(TestContextOptions options) {
    Config config;
    config.product_name = options.product_name;
    config.version = "1.0.0";
    config.identifier = options.identifier;
    config.security.csp = options.csp;
    PackageInfo package{options.product_name, Version{1, 0, 0, {}, {}}, "Sash", "GUI tests",
                        "sash-gui-tests"};
    const auto& pixels = test_icon_pixels();
    return Context{std::move(config),     AssetTable(store_assets(options.index_html)),
                   Image{pixels, 32, 32}, std::nullopt,
                   std::move(package),    CommandGate(std::move(options.grants))};
}

// std::exchange sets the flag and returns its old value, so any second call fails, even if the
// first one failed partway.
Result<std::unique_ptr<GuiApp>> GuiApp::create(Builder builder, Context context, SiteData site_data) {
    // A GTK application stays registered on the session bus until the
    // process ends, and a second one cannot register beside it.
    static bool created_before = false;
    if (std::exchange(created_before, true))
        return make_error("one application per test process: run the tests through CTest, or one at a time");
    if (site_data == SiteData::Private)
        use_private_site_data();
    auto built = std::move(builder).build(std::move(context));
    if (!built)
        return std::move(built).take_error();
    std::unique_ptr<GuiApp> gui(new GuiApp(std::move(built).value()));
    GErrorPtr error;
    g_application_register(G_APPLICATION(gtk_backend::application(gui->m_app)), nullptr, out_ptr(error));
    if (error)
        return make_error(std::string("the GTK application could not be registered: ") + error->message);
    return gui;
}

// Destroys each window's widget first, then drains so the resulting events run before the
// application is torn down.
GuiApp::~GuiApp() {
    for (auto& window : m_app.windows())
        gtk_widget_destroy(GTK_WIDGET(gtk_backend::gtk_window(*window)));
    drain_main_loop();
}

// Runs only already-pending events without blocking, capped at 5 seconds so sources that keep
// re-arming cannot stall teardown.
void drain_main_loop() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

// Requiring a main resource excludes the moment before any load has started, when is_loading is
// also false.
bool wait_until_loaded(Window& window, std::chrono::milliseconds timeout) {
    return eventually_pumping(
        [&] {
            auto* view = gtk_backend::web_view(window);
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_main_resource(view) != nullptr;
        },
        timeout);
}

// The flag lives on this stack frame, so the handler is disconnected before returning, timeout
// included.
bool load(Window& window, std::string_view address, std::chrono::milliseconds timeout) {
    struct Counter {
        bool finished = false;
    } counter;
    auto on_change = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<Counter*>(data)->finished = true;
    };
    gulong handler =
        g_signal_connect(gtk_backend::web_view(window), "load-changed", G_CALLBACK(on_change), &counter);
    // A string_view need not be NUL-terminated, so it is copied before c_str is handed to WebKit.
    std::string uri(address);
    webkit_web_view_load_uri(gtk_backend::web_view(window), uri.c_str());
    bool finished = eventually_pumping([&] { return counter.finished; }, timeout);
    g_signal_handler_disconnect(gtk_backend::web_view(window), handler);
    return finished;
}

Result<boost::json::value> run_js(Window& window, std::string_view script, const char* world,
                                  std::chrono::milliseconds timeout) {
    std::string source(script);
    return await_javascript(
        [&](auto outcome) {
            using Outcome = typename decltype(outcome)::element_type;
            auto* call = new JsCall<Outcome>{outcome, webkit_web_view_evaluate_javascript_finish};
            webkit_web_view_evaluate_javascript(gtk_backend::web_view(window), source.c_str(), -1, world,
                                                nullptr, nullptr, js_finished<Outcome>, call);
        },
        timeout);
}

// The body runs as an async function's body, and WebKit waits for its returned promise before
// finishing.
Result<boost::json::value> run_async_js(Window& window, std::string_view body, const char* world,
                                        std::chrono::milliseconds timeout) {
    std::string source(body);
    return await_javascript(
        [&](auto outcome) {
            using Outcome = typename decltype(outcome)::element_type;
            auto* call = new JsCall<Outcome>{outcome, webkit_web_view_call_async_javascript_function_finish};
            webkit_web_view_call_async_javascript_function(gtk_backend::web_view(window), source.c_str(), -1,
                                                           nullptr, world, nullptr, nullptr,
                                                           js_finished<Outcome>, call);
        },
        timeout);
}

// configure, when given, adjusts the "main" window loading index.html before it is built.
Result<std::shared_ptr<Window>> build_main_window(const AppHandle& app,
                                                  const std::function<void(WindowBuilder&)>& configure) {
    WindowBuilder builder(app, "main", "index.html");
    if (configure)
        configure(builder);
    return builder.build();
}

// no-store makes WebKit fetch each page again; without a body function, the page text is the
// request path.
sash_test::ServerOptions html_pages(std::function<std::string(const sash_test::Request&)> body) {
    sash_test::ServerOptions options;
    options.handler = [body = std::move(body)](const sash_test::Request& request,
                                               sash_test::Exchange& exchange) {
        std::string text = body ? body(request) : request.path();
        exchange.respond(200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                         "<!DOCTYPE html><html><body>" + text + "</body></html>");
    };
    return options;
}

bool saw_path(const sash_test::TestServer& server, std::string_view path) {
    for (const auto& request : server.requests())
        if (request.path() == path)
            return true;
    return false;
}

} // namespace sash::test
