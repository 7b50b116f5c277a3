#pragma once
// What GUI tests need to drive a real Sash application under Xvfb: a test
// context with its own local document, an application whose GTK side is
// registered so that windows can be built, main-loop pumping, JavaScript
// evaluation in a window's page, and loopback pages to navigate to.
//
// Nothing here touches GTK or the display until a test calls it, so test
// discovery runs without a display.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "gtk/backend.hpp"
#include "sash/app.hpp"
#include "sash/builder.hpp"
#include "sash/context.hpp"
#include "sash/result.hpp"
#include "sash/window.hpp"
#include "sash_test/eventually.hpp"
#include "sash_test/server.hpp"

namespace sash::test {

using namespace std::chrono_literals;

// A generous bound for anything a test waits for; never a measure of speed.
inline constexpr std::chrono::milliseconds default_timeout = sash_test::patience;

struct TestContextOptions {
    std::string identifier = "org.sash.GuiTests";
    std::string product_name = "Sash Tests";
    // The one local document; every local address is answered with it.
    std::string index_html =
        "<!DOCTYPE html><html><head><title>local</title></head><body>local</body></html>";
    std::optional<std::string> csp;
    Grants grants;
};

// A context as the program's would be, with the test's own local document
// and a 32x32 default window icon.
Context make_test_context(TestContextOptions options = {});

enum class SiteData {
    Private, // XDG data and cache directories of the test process's own, made once per process
    AsGiven, // the directories the environment names (for child processes that share them)
};

// Points the XDG data and cache directories at a directory of this process's
// own, made on the first call and removed at exit. Call it before anything
// starts GTK: GLib reads those directories only once.
void use_private_site_data();

class GuiApp {
  public:
    // Builds the application from the builder, as Builder::run would, and
    // registers its GTK application so that windows can be added. Once per
    // process: CTest runs every test case in a process of its own.
    static Result<std::unique_ptr<GuiApp>> create(Builder builder = Builder(),
                                                  Context context = make_test_context(),
                                                  SiteData site_data = SiteData::Private);
    ~GuiApp();

    const AppHandle& app() const { return m_app; }

  private:
    explicit GuiApp(AppHandle app) : m_app(std::move(app)) {}
    AppHandle m_app;
};

// Pumps the main loop until the predicate holds or the time is up; answers
// whether it holds.
using sash_test::eventually_pumping;

// Runs the main loop until nothing is pending, for at most five seconds: a
// source that keeps becoming ready must not keep a test from ending.
void drain_main_loop();

// Waits until the window's page has finished loading a document.
bool wait_until_loaded(Window& window, std::chrono::milliseconds timeout = default_timeout);

// Loads an address in the window and waits until it has finished loading.
bool load(Window& window, std::string_view address, std::chrono::milliseconds timeout = default_timeout);

// Evaluates an expression in the page's main frame and gives its value as
// JSON (undefined becomes null). A world name runs it in that script world
// instead of the page's own.
Result<boost::json::value> run_js(Window& window, std::string_view script, const char* world = nullptr,
                                  std::chrono::milliseconds timeout = default_timeout);

// Runs a function body in the page, awaiting the promise it may return:
// "return await fetch(...).then(r => r.status)".
Result<boost::json::value> run_async_js(Window& window, std::string_view body, const char* world = nullptr,
                                        std::chrono::milliseconds timeout = default_timeout);

// The window "main" on the local document, built with the given settings
// applied to a builder (label "main", document "index.html").
Result<std::shared_ptr<Window>> build_main_window(const AppHandle& app,
                                                  const std::function<void(WindowBuilder&)>& configure = {});

// Options for a loopback test server (sash_test::TestServer) whose every
// answer is an HTML document; the body is the path unless a function gives it.
sash_test::ServerOptions html_pages(std::function<std::string(const sash_test::Request&)> body = {});

// Whether a request for this path (the target without its query) has arrived.
bool saw_path(const sash_test::TestServer& server, std::string_view path);

} // namespace sash::test
