// The main window as setup_shell builds it, on the compiled-in start page, and
// the program's page command sent from that page, in a real window under Xvfb.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>

#include "context.hpp"
#include "gui_fixture.hpp"
#include "main/dispatch_command.hpp"
#include "main/shell.hpp"
#include "sash/facilities/updater.hpp"
#include "sash_test/ca.hpp"
#include "sash_test/server.hpp"

namespace {

using sash::test::eventually_pumping;
using sash::test::run_async_js;
using sash::test::run_js;

// Both the Service handler and feed_requests compare request paths against this exact string, so a
// request counts as a feed request only on an exact match.
constexpr std::string_view feed_path = "/desktop-updates/latest.json";

// Builds the feed body by plain concatenation with the version left unescaped, so the version must
// hold no quote; feed("1.2.0") gives a body whose version field is "1.2.0", which the update test
// expects back as "update available: 1.2.0".
std::string feed(std::string_view version) {
    return std::string(R"({"version":")") + std::string(version) +
           R"(","url":"https://dl.velto.example/velto.deb","signature":"c2ln"})";
}

// The service: the update feed answers as the test says, every other address
// with a small page that reports nothing.
struct Service {
    // The test body locks this while it changes feed_status and feed_body, and the handler locks
    // it while reading them, so one reply never pairs an old status with a new body.
    std::mutex mutex;
    // Starts at 204, which the update test shows the program reports as "up-to-date"; the
    // two-calls test relies on this default.
    int feed_status = 204;
    std::string feed_body;

    sash_test::ServerOptions options() {
        sash_test::ServerOptions o;
        o.tls = sash_test::Tls::On;
        // The handler captures this, so the Service must outlive the server; the fixture declares
        // m_service before m_server, so it is destroyed after it.
        o.handler = [this](const sash_test::Request& request, sash_test::Exchange& exchange) {
            if (request.path() == feed_path) {
                std::lock_guard lock(mutex);
                exchange.respond(feed_status, {{"Content-Type", "application/json"}}, feed_body);
                return;
            }
            // This path gets 401 with no body; every path other than these two gets the small HTML
            // page together with a cookie.
            if (request.path() == "/api/v1/desktop/me") {
                exchange.respond(401);
                return;
            }
            exchange.respond(200, {{"Content-Type", "text/html"}, {"Set-Cookie", "seen=1; Max-Age=600"}},
                             "<!DOCTYPE html><title>panel</title><p>panel</p>");
        };
        return o;
    }
};

class StartPageWindow : public testing::Test {
  protected:
    // Runs once, before any test of the suite.
    static void SetUpTestSuite() { sash::test::use_private_site_data(); }

    // The server is started first because the Settings need its origin. The updater is given the
    // test authority's file so it accepts the server's certificate. dispatch_command is installed
    // so the page's invoke calls reach it. If the app cannot be made, the fatal assertion ends
    // SetUp and gtest skips the test body.
    void SetUp() override {
        m_server = std::make_unique<sash_test::TestServer>(m_service.options());
        auto settings =
            velto_desktop::Settings{m_server->origin(), "static.velto.example", "cHVia2V5", "Velto"};
        auto context =
            velto_desktop::create_application_context(velto_desktop::start_page_assets(), settings);
        sash::UpdaterOptions updater;
        updater.extra_ca_file = sash_test::TestCa::global().ca_file().string();
        sash::Builder builder;
        builder.facility(std::make_unique<sash::UpdaterFacility>(updater));
        builder.invoke_handler(velto_desktop::dispatch_command);
        auto app = sash::test::GuiApp::create(std::move(builder), std::move(context));
        ASSERT_TRUE(app) << app.error();
        m_app = std::move(app).value();
    }

    const sash::AppHandle& app() { return m_app->app(); }

    // Uses EXPECT rather than ASSERT because ASSERT cannot return a value; on failure it returns
    // an empty pointer, and each caller asserts on that.
    std::shared_ptr<sash::Window> open_main_window_as_setup_does() {
        sash::AppHandle handle = app();
        auto set_up = velto_desktop::setup_shell(handle);
        EXPECT_TRUE(set_up) << set_up.error();
        auto window = app().get_window("main");
        EXPECT_TRUE(window);
        if (window) {
            EXPECT_TRUE(sash::test::wait_until_loaded(*window));
        }
        return window;
    }

    // The main window on the start page, without the background tasks, so
    // that the only feed requests are the page's own.
    std::shared_ptr<sash::Window> open_start_page_only() {
        auto window = sash::test::build_main_window(app());
        EXPECT_TRUE(window) << window.error();
        EXPECT_TRUE(sash::test::wait_until_loaded(**window));
        return *window;
    }

    // Returns a null JSON value when the script fails, so the caller's comparison fails instead of
    // dereferencing an error.
    boost::json::value js(sash::Window& window, std::string_view script) {
        auto value = run_js(window, script);
        EXPECT_TRUE(value) << value.error();
        return value ? *value : boost::json::value();
    }

    // Counts over the server's whole request history since SetUp, so it includes requests from
    // every earlier step of the same test.
    std::size_t feed_requests() {
        auto requests = m_server->requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.path() == feed_path; });
    }

    // Destruction runs in reverse order: the app goes first, then the server, then the Service
    // whose handler the server holds.
    Service m_service;
    std::unique_ptr<sash_test::TestServer> m_server;
    std::unique_ptr<sash::test::GuiApp> m_app;
};

TEST_F(StartPageWindow, SetupOpensTheMainWindowOnTheStartPage) {
    auto window = open_main_window_as_setup_does();
    ASSERT_TRUE(window);
    EXPECT_STREQ(gtk_window_get_title(sash::gtk_backend::gtk_window(*window)), "Velto");
    // The start page comes from the program's own sash scheme, not from the test server.
    EXPECT_EQ(js(*window, "location.href"), "sash://localhost/index.html");
    // 1280 by 800 is the page's viewport inside the main window as built.
    EXPECT_EQ(js(*window, "[innerWidth, innerHeight]"), (boost::json::array{1280, 800}));
    EXPECT_EQ(js(*window, "navigator.userAgent"), "Velto-Desktop/1.0 (Sash)");
    EXPECT_EQ(js(*window, "document.documentElement.lang + ' ' + document.documentElement.dir"), "fa rtl");
    // Compared code point by code point, so the page's text must match exactly, including the
    // combining mark and the comma.
    EXPECT_EQ(js(*window, "document.querySelector('.tagline').textContent"),
              "\u0633\u0627\u0645\u0627\u0646\u0647\u0654 \u0645\u062f\u06cc\u0631\u06cc\u062a "
              "\u0628\u0631\u0646\u062f\u060c "
              "\u0645\u0648\u062c\u0648\u062f\u06cc \u0648 \u0641\u0631\u0648\u0634");
    // The cards lead to the service origin the program was built with.
    auto origin = velto_desktop::compiled_settings().service_origin;
    EXPECT_EQ(js(*window, "Array.from(document.querySelectorAll('a.card')).map(a => a.href)"),
              (boost::json::array{origin + "/admin/index", origin + "/store/index", origin + "/concept/index",
                                  origin + "/organizer/index"}));
    // The style sheet and the icon loaded under the policy.
    EXPECT_EQ(js(*window, "getComputedStyle(document.body).backgroundColor"), "rgb(245, 240, 229)");
    // A natural width of 256 shows the icon was actually decoded, not merely referenced.
    EXPECT_EQ(js(*window, "document.querySelector('.brand-mark').naturalWidth"), 256);
    // Compares with === true, so only a flag of exactly true passes, not any truthy value.
    EXPECT_EQ(js(*window, "window.__veltoExtPatched === true"), true);
}

TEST_F(StartPageWindow, StartPageCarriesThePolicyItIsServedWith) {
    auto window = open_start_page_only();
    ASSERT_TRUE(window);
    // A synchronous request shows every header of a local answer.
    auto policy = js(*window, "(() => { const r = new XMLHttpRequest(); r.open('GET', '/index.html', false);"
                              " r.send(); return r.getResponseHeader('Content-Security-Policy'); })()");
    // getResponseHeader gives null when the header is absent, so this asserts the policy exists
    // before it is searched.
    ASSERT_TRUE(policy.is_string());
    std::string text(policy.as_string());
    // Each directive is looked up as a substring, so the directives' order and any extra
    // directives do not matter; the static host comes from the second Settings field given in
    // SetUp.
    for (const char* directive :
         {"default-src 'self' https://127.0.0.1 https://*.127.0.0.1",
          "script-src 'self' 'unsafe-inline' https://127.0.0.1",
          "style-src 'self' 'unsafe-inline' https://127.0.0.1", "img-src 'self' data: https:",
          "connect-src 'self' https://127.0.0.1 https://*.127.0.0.1 https://static.velto.example"})
        EXPECT_NE(text.find(directive), std::string::npos) << directive << " in " << text;
}

TEST_F(StartPageWindow, CardsStandInTwoColumnsRightToLeftAndInOneWhenNarrow) {
    auto window = open_start_page_only();
    ASSERT_TRUE(window);
    // Positions are rounded to whole pixels so that equality checks are not upset by subpixel
    // layout.
    auto boxes = [&] {
        return js(*window,
                  "Array.from(document.querySelectorAll('a.card')).map(a => {"
                  " const r = a.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)]; })");
    };
    auto wide = boxes().as_array();
    ASSERT_EQ(wide.size(), 4u);
    auto x = [](const boost::json::value& v) { return v.as_array()[0].as_int64(); };
    auto y = [](const boost::json::value& v) { return v.as_array()[1].as_int64(); };
    // The brand manager card stands top right, the partner store card top left.
    EXPECT_EQ(y(wide[0]), y(wide[1]));
    EXPECT_GT(x(wide[0]), x(wide[1]));
    EXPECT_GT(y(wide[2]), y(wide[0]));
    EXPECT_EQ(x(wide[2]), x(wide[0]));

    // The window cannot be made narrower than 800 pixels; zooming the page
    // to 2.5 leaves it 512 CSS pixels wide, which the narrow layout is for.
    webkit_web_view_set_zoom_level(sash::gtk_backend::web_view(*window), 2.5);
    // Zooming relays the page out asynchronously, so the loop pumps events until the viewport has
    // shrunk past 600.
    ASSERT_TRUE(eventually_pumping([&] { return js(*window, "innerWidth").to_number<double>() <= 600; }));
    ASSERT_TRUE(eventually_pumping([&] {
        auto cards = boxes().as_array();
        // Waits until the second card shares the first card's x, which only happens once the
        // layout has switched to one column.
        return cards.size() == 4 && x(cards[1]) == x(cards[0]);
    }));
    auto cards = boxes().as_array();
    // Every card shares the first card's column and sits below the one before it.
    for (std::size_t i = 1; i < cards.size(); ++i) {
        EXPECT_EQ(x(cards[i]), x(cards[0]));
        EXPECT_GT(y(cards[i]), y(cards[i - 1]));
    }
}

TEST_F(StartPageWindow, CheckForUpdatesAnswersTheStartPageWithEachOutcome) {
    auto window = open_start_page_only();
    ASSERT_TRUE(window);
    // The try turns a rejection into {ok: false, v: error} and a resolution into {ok: value, v:
    // null}, so both outcomes come back as plain JSON.
    auto ask = [&](const char* name) {
        auto reply =
            run_async_js(*window, std::string("try { return {ok: await window.__sash_internal.invoke('") +
                                      name + "', {}), v: null}; } catch (e) { return {ok: false, v: e}; }");
        EXPECT_TRUE(reply) << reply.error();
        return reply ? *reply : boost::json::value();
    };
    {
        std::lock_guard lock(m_service.mutex);
        m_service.feed_status = 204;
    }
    EXPECT_EQ(ask("check_for_updates"), (boost::json::object{{"ok", "up-to-date"}, {"v", nullptr}}));
    {
        std::lock_guard lock(m_service.mutex);
        m_service.feed_status = 200;
        m_service.feed_body = feed("1.2.0");
    }
    EXPECT_EQ(ask("check_for_updates"),
              (boost::json::object{{"ok", "update available: 1.2.0"}, {"v", nullptr}}));
    {
        std::lock_guard lock(m_service.mutex);
        m_service.feed_status = 404;
    }
    // 404 makes the call reject, carrying the updater's own message.
    EXPECT_EQ(
        ask("check_for_updates"),
        (boost::json::object{{"ok", false}, {"v", "Could not fetch a valid release JSON from the remote"}}));
    // A misspelled command name is rejected before the updater runs, so it adds no feed request.
    EXPECT_EQ(ask("check_for_update"),
              (boost::json::object{{"ok", false}, {"v", "Command check_for_update not found"}}));
    // Three requests, one for each check_for_updates call; the start page made none of its own,
    // because the background tasks were not started.
    EXPECT_EQ(feed_requests(), 3u);
}

TEST_F(StartPageWindow, TwoCallsMakeTwoRequestsAndGetTwoReplies) {
    auto window = open_start_page_only();
    ASSERT_TRUE(window);
    auto replies =
        run_async_js(*window, "const calls = [window.__sash_internal.invoke('check_for_updates'),"
                              " window.__sash_internal.invoke('check_for_updates', {ignored: [1, 2]})];"
                              " return await Promise.all(calls);");
    ASSERT_TRUE(replies) << replies.error();
    // Promise.all keeps the calls' order, and the extra argument of the second call changes
    // nothing in its reply.
    EXPECT_EQ(*replies, (boost::json::array{"up-to-date", "up-to-date"}));
    // The calls are not merged: each one makes its own feed request.
    EXPECT_EQ(feed_requests(), 2u);
}

TEST_F(StartPageWindow, APanelCannotAskForUpdates) {
    auto window = open_start_page_only();
    ASSERT_TRUE(window);
    // A plain loopback panel: the web view does not trust the test authority.
    sash_test::TestServer panel(sash::test::html_pages());
    ASSERT_TRUE(sash::test::load(*window, panel.url("/admin/index")));
    auto reply = run_async_js(
        *window, "try { await window.__sash_internal.invoke('check_for_updates'); return 'resolved'; }"
                 " catch (e) { return e; }");
    ASSERT_TRUE(reply) << reply.error();
    // Once the window shows a server page instead of the start page, the command is refused by the
    // access list.
    EXPECT_EQ(*reply, "Command check_for_updates not allowed by ACL");
    // The refusal comes before the updater runs, and the start page itself requested nothing, so
    // the count stays at zero.
    EXPECT_EQ(feed_requests(), 0u);
}

} // namespace
