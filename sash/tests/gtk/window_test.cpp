// The GTK window and its web view, under Xvfb: what the page and a loopback
// server see of the window's settings, the navigation filter, the local
// origin, and the window's life in the application.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app_state.hpp"
#include "gtk/backend.hpp"
#include "gui_fixture.hpp"
#include "sash/facilities/os.hpp"
#include "sash/glib_ptr.hpp"

namespace sash::test {
namespace {

// Both strings go into the window builder and are compared exactly with what GTK, the loopback
// server and the page report.
constexpr const char* test_title = "Sash Test Window";
constexpr const char* test_agent = "Sash-Test-Agent/1.0 (Sash)";

class WindowTest : public testing::Test {
  protected:
    // Each test gets a fresh app and main window. Subclasses override SetUp to call start with
    // their own builder or context.
    void SetUp() override { start(Builder(), make_test_context()); }

    // start builds the app and the main window, then waits for the first document to load. An
    // ASSERT failure here returns only from start, and gtest still marks the test as failed.
    void start(Builder builder, Context context) {
        auto gui = GuiApp::create(std::move(builder), std::move(context));
        ASSERT_TRUE(gui) << gui.error();
        m_gui = std::move(gui).value();
        auto window = build_main_window(m_gui->app(), [this](WindowBuilder& b) {
            b.title(test_title)
                .inner_size(1280, 800)
                .min_inner_size(800, 600)
                .resizable(true)
                .user_agent(test_agent)
                .on_navigation([this](const boost::urls::url_view& target) {
                    // Every target is recorded before the verdict is asked, so filter_saw also
                    // finds targets that were cancelled or whose verdict threw.
                    m_seen.push_back(std::string(target.buffer()));
                    // The filter reads m_verdict at each call, so a test can change its decisions
                    // by assigning m_verdict without rebuilding the window.
                    return m_verdict(target);
                });
        });
        ASSERT_TRUE(window) << window.error();
        m_window = window.value();
        ASSERT_TRUE(wait_until_loaded(*m_window));
    }

    std::pair<std::int64_t, std::int64_t> page_size() {
        // The script answers a two-element array such as [1280, 800].
        auto size = run_js(*m_window, "[window.innerWidth, window.innerHeight]");
        if (!size || !size->is_array())
            return {-1, -1};
        return {size->as_array()[0].to_number<std::int64_t>(), size->as_array()[1].to_number<std::int64_t>()};
    }

    bool page_size_becomes(std::int64_t width, std::int64_t height) {
        // Size changes reach the page asynchronously, so the page is queried again on each check
        // while the main loop is pumped.
        return eventually_pumping([&] {
            return page_size() == std::pair<std::int64_t, std::int64_t>{width, height};
        });
    }

    bool filter_saw(std::string_view address) {
        // The match is exact on the full address text, so an escaped form such as %7C must be
        // given as the filter received it.
        return std::find(m_seen.begin(), m_seen.end(), address) != m_seen.end();
    }

    std::unique_ptr<GuiApp> m_gui;
    std::shared_ptr<Window> m_window;
    std::vector<std::string> m_seen;
    // The default verdict allows every target, which lets the first document load in start.
    std::function<bool(const boost::urls::url_view&)> m_verdict = [](const boost::urls::url_view&) {
        return true;
    };
};

TEST_F(WindowTest, HasItsTitleIconAndMenuBar) {
    EXPECT_STREQ(gtk_window_get_title(gtk_backend::gtk_window(*m_window)), test_title);
    EXPECT_TRUE(gtk_window_get_resizable(gtk_backend::gtk_window(*m_window)));

    GdkPixbuf* icon = gtk_window_get_icon(gtk_backend::gtk_window(*m_window));
    ASSERT_NE(icon, nullptr);
    // The window icon must be the context's 32 by 32 image with alpha.
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    // The pixels are the context's own, not a copy.
    EXPECT_EQ(gdk_pixbuf_read_pixels(icon), m_gui->app().context().default_window_icon.rgba.data());

    // The window's single child is a container. Its children include the menu bar, which counts
    // only if it is mapped.
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(gtk_backend::gtk_window(*m_window)));
    ASSERT_TRUE(GTK_IS_CONTAINER(content));
    GList* children = gtk_container_get_children(GTK_CONTAINER(content));
    bool menubar_shown = false;
    for (GList* child = children; child; child = child->next)
        if (GTK_IS_MENU_BAR(child->data) && gtk_widget_get_mapped(GTK_WIDGET(child->data)))
            menubar_shown = true;
    g_list_free(children);
    EXPECT_TRUE(menubar_shown);
}

// The WM_CLASS property of a window: name and class, each ending in a NUL.
std::string wm_class_of(GdkWindow* window) {
    GdkAtom type = nullptr;
    gint format = 0;
    gint length = 0;
    std::unique_ptr<guchar, GFreeDeleter> data;
    // At most 1024 units are requested. On failure the empty string returned never equals the
    // expected two-part value.
    if (!gdk_property_get(window, gdk_atom_intern_static_string("WM_CLASS"), GDK_NONE, 0, 1024, FALSE, &type,
                          &format, &length, out_ptr(data)))
        return {};
    // length bytes are copied, including the NULs. For an identifier "a.b" the expected text is
    // "a.b\0a.b\0", eight bytes.
    return std::string(reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(length));
}

// The desktop matches a window to its desktop entry by WM class, so both of
// its parts must be the identifier exactly, not a capitalised form of it, on
// the window and on the hidden leader window of its group, which also carries
// the window's title and so is what a search by title may find first.
TEST_F(WindowTest, WmClassIsTheApplicationIdentifier) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_backend::gtk_window(*m_window)));
    ASSERT_NE(window, nullptr);
    const std::string identifier = m_gui->app().context().config.identifier;
    const std::string expected = identifier + '\0' + identifier + '\0';
    EXPECT_EQ(wm_class_of(window), expected);
    // The leader is one of the display's toplevel windows, though never shown.
    GList* toplevels = gdk_screen_get_toplevel_windows(gdk_window_get_screen(window));
    std::size_t others = 0;
    for (GList* item = toplevels; item; item = item->next) {
        auto* toplevel = static_cast<GdkWindow*>(item->data);
        if (toplevel == window)
            continue;
        // others counts only the toplevels checked, so the final check fails if the group leader
        // was never found.
        ++others;
        EXPECT_EQ(wm_class_of(toplevel), expected);
    }
    g_list_free(toplevels);
    EXPECT_GE(others, 1u);
}

TEST_F(WindowTest, PageSeesTheInnerSize) {
    EXPECT_TRUE(page_size_becomes(1280, 800)) << page_size().first;
}

TEST_F(WindowTest, CannotBeMadeSmallerThanTheMinimumInnerSize) {
    ASSERT_TRUE(page_size_becomes(1280, 800));
    // Asking for 300 by 200 is below the minimum, so the page should settle at 800 by 600.
    gtk_window_resize(gtk_backend::gtk_window(*m_window), 300, 200);
    EXPECT_TRUE(page_size_becomes(800, 600)) << page_size().first << "x" << page_size().second;

    // Larger again: the window stays resizable.
    int menubar = 0;
    // At the minimum size the page is 600 tall, so the window height minus 600 is taken as the
    // extra height around the page. For example, a reported height of 630 gives 30, and asking for
    // 730 then gives a 700-tall page.
    gtk_window_get_size(gtk_backend::gtk_window(*m_window), nullptr, &menubar);
    menubar -= 600;
    gtk_window_resize(gtk_backend::gtk_window(*m_window), 1000, 700 + menubar);
    EXPECT_TRUE(page_size_becomes(1000, 700));
}

TEST_F(WindowTest, UserAgentIsExactlyTheGivenText) {
    sash_test::TestServer server(html_pages());
    // The first request the server records must carry the agent text unchanged, and the page's
    // navigator must report the same text.
    ASSERT_TRUE(load(*m_window, server.origin() + "/agent"));
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("User-Agent"), test_agent);
    EXPECT_EQ(run_js(*m_window, "navigator.userAgent").value(), test_agent);
}

TEST_F(WindowTest, IsRegisteredUnderItsLabelUntilClosed) {
    // The window is registered under the label "main". A second window with that label fails to
    // build.
    EXPECT_EQ(m_gui->app().get_window("main"), m_window);
    auto second = build_main_window(m_gui->app());
    EXPECT_FALSE(second);

    ASSERT_TRUE(m_window->close());
    // The window leaves the registry only after the close is handled, so the loop is pumped until
    // the lookup answers null.
    EXPECT_TRUE(eventually_pumping([&] { return m_gui->app().get_window("main") == nullptr; }));
}

TEST_F(WindowTest, ShowFromAnotherThreadReachesTheWindow) {
    // The window is hidden first so that becoming visible proves the show reached it. All three
    // calls are made off the main thread, and their effect is seen only once the main loop runs.
    gtk_widget_hide(GTK_WIDGET(gtk_backend::gtk_window(*m_window)));
    std::atomic<bool> posted{false};
    std::thread other(
        [&] { posted = m_window->show().ok() && m_window->unminimize().ok() && m_window->set_focus().ok(); });
    other.join();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(eventually_pumping(
        [&] { return gtk_widget_get_visible(GTK_WIDGET(gtk_backend::gtk_window(*m_window))); }));
}

struct WindowOperation {
    const char* name;
    Result<void> (Window::*operation)();
};

// Test names carry the row's name; the row itself needs no other printing.
void PrintTo(const WindowOperation& row, std::ostream* out) {
    *out << row.name;
}

class WindowOperationAfterLoop : public WindowTest, public testing::WithParamInterface<WindowOperation> {};

TEST_P(WindowOperationAfterLoop, FailsOnceTheLoopHasStopped) {
    // The flag is set directly on the app state and reset right after the single call, so the rest
    // of the test and the teardown see a running loop.
    detail::state_of(m_gui->app()).loop_stopped = true;
    // The row's member pointer is called on the window. For example, the Close row calls
    // m_window->close().
    auto result = ((*m_window).*GetParam().operation)();
    detail::state_of(m_gui->app()).loop_stopped = false;
    EXPECT_FALSE(result);
}

INSTANTIATE_TEST_SUITE_P(Operations, WindowOperationAfterLoop,
                         testing::Values(WindowOperation{"Show", &Window::show},
                                         WindowOperation{"Unminimize", &Window::unminimize},
                                         WindowOperation{"SetFocus", &Window::set_focus},
                                         WindowOperation{"Close", &Window::close}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, PagesOpenNoWindowsAndPrintNothing) {
    auto toplevels = [] {
        GList* list = gtk_window_list_toplevels();
        auto count = g_list_length(list);
        g_list_free(list);
        return count;
    };
    auto before = toplevels();
    // window.open must answer null, and the comma expression returns 'printed' once print has
    // returned.
    EXPECT_EQ(run_js(*m_window, "window.open('about:blank') === null").value(), true);
    EXPECT_EQ(run_js(*m_window, "window.print(), 'printed'").value(), "printed");
    // Draining the main loop lets any window the page requested appear before the toplevels are
    // counted again.
    drain_main_loop();
    EXPECT_EQ(toplevels(), before);
    EXPECT_EQ(m_gui->app().windows().size(), 1u);
}

TEST_F(WindowTest, EvaluateScriptRunsInThePagesOwnWorld) {
    // A value set through evaluate_script is then read by run_js, so both must reach the same
    // script world.
    m_window->evaluate_script("window.__evaluated = 'yes';");
    EXPECT_EQ(run_js(*m_window, "window.__evaluated").value(), "yes");
}

TEST_F(WindowTest, FilterSeesTheFirstDocument) {
    // start's filter records the first document, so the local index page must be among the seen
    // targets.
    EXPECT_TRUE(filter_saw("sash://localhost/index.html"));
}

enum class Verdict { Allow, Cancel, Throw };

struct FilterCase {
    const char* name;
    Verdict verdict;
    bool requested;
};

// Test names carry the row's name; the row itself needs no other printing.
void PrintTo(const FilterCase& row, std::ostream* out) {
    *out << row.name;
}

class NavigationFilterTest : public WindowTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(NavigationFilterTest, DecidesBeforeAnyRequest) {
    sash_test::TestServer server(html_pages());
    // Only /decided gets the row's verdict. Every other target is allowed, so the page and its
    // /barrier fetch are unaffected. The Throw row expects no request, the same as Cancel.
    m_verdict = [verdict = GetParam().verdict](const boost::urls::url_view& target) {
        if (target.path() != "/decided")
            return true;
        switch (verdict) {
        case Verdict::Allow:
            return true;
        case Verdict::Cancel:
            return false;
        case Verdict::Throw:
            throw std::runtime_error("the filter failed");
        }
        // Reached only for a Verdict value outside the three listed.
        return true;
    };
    std::string decided = server.origin() + "/decided";
    ASSERT_TRUE(
        run_js(*m_window, "location.href = " + boost::json::serialize(boost::json::value(decided)) + ", 0"));
    // Waiting for the filter to see the target makes sure the decision was made before any check
    // on the server.
    ASSERT_TRUE(eventually_pumping([&] { return filter_saw(decided); }));
    if (GetParam().requested) {
        EXPECT_TRUE(eventually_pumping([&] { return saw_path(server, "/decided"); }));
        return;
    }
    // The page stays, and a request it makes after the decision reaches the
    // server, while the cancelled navigation's never does.
    auto barrier = run_async_js(
        *m_window, "await fetch(" + boost::json::serialize(boost::json::value(server.origin() + "/barrier")) +
                       ", { mode: 'no-cors' }); return location.href;");
    ASSERT_TRUE(barrier) << barrier.error();
    EXPECT_EQ(*barrier, "sash://localhost/index.html");
    EXPECT_TRUE(saw_path(server, "/barrier"));
    EXPECT_FALSE(saw_path(server, "/decided"));
}

INSTANTIATE_TEST_SUITE_P(Verdicts, NavigationFilterTest,
                         testing::Values(FilterCase{"Allowed", Verdict::Allow, true},
                                         FilterCase{"Cancelled", Verdict::Cancel, false},
                                         FilterCase{"FilterThrows", Verdict::Throw, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, CancelledNavigationLeavesThePageWhereItWas) {
    // Every target is refused, so after the loop drains the view's URI must still be the local
    // index page.
    m_verdict = [](const boost::urls::url_view&) { return false; };
    ASSERT_TRUE(run_js(*m_window, "location.href = 'sash://localhost/elsewhere', 0"));
    ASSERT_TRUE(eventually_pumping([&] { return filter_saw("sash://localhost/elsewhere"); }));
    drain_main_loop();
    EXPECT_STREQ(webkit_web_view_get_uri(gtk_backend::web_view(*m_window)), "sash://localhost/index.html");
}

// "|" stays raw in a web address's path but is not valid in a URI: the
// filter is asked all the same, with the character escaped, and the request
// that it allows goes out as the page wrote it.
TEST_F(WindowTest, TargetTheStrictParserRefusesReachesTheFilterEscaped) {
    sash_test::TestServer server(html_pages());
    // The page asks for /a|b. The filter is given /a%7Cb, while the server records the raw /a|b.
    ASSERT_TRUE(load(*m_window, server.origin() + "/a|b"));
    EXPECT_TRUE(filter_saw(server.origin() + "/a%7Cb"));
    EXPECT_TRUE(saw_path(server, "/a|b"));
}

TEST_F(WindowTest, TargetTheStrictParserRefusesCanBeCancelled) {
    sash_test::TestServer server(html_pages());
    m_verdict = [](const boost::urls::url_view&) { return false; };
    ASSERT_TRUE(run_js(
        *m_window, "location.href = " +
                       boost::json::serialize(boost::json::value(server.origin() + "/a|b?c={d}")) + ", 0"));
    // Each of |, { and } is escaped, so "/a|b?c={d}" reaches the filter as "/a%7Cb?c=%7Bd%7D".
    ASSERT_TRUE(eventually_pumping([&] { return filter_saw(server.origin() + "/a%7Cb?c=%7Bd%7D"); }));
    drain_main_loop();
    EXPECT_STREQ(webkit_web_view_get_uri(gtk_backend::web_view(*m_window)), "sash://localhost/index.html");
    EXPECT_FALSE(saw_path(server, "/a|b"));
}

// The local origin with the policy header that the context configures.
struct LocalCase {
    const char* name;
    // csp is the policy header value, and std::nullopt means no header is configured.
    std::optional<std::string> csp;
    // inline_script_runs tells whether the inline script in the head may run under that policy.
    bool inline_script_runs;
};

// Test names carry the row's name; the row itself needs no other printing.
void PrintTo(const LocalCase& row, std::ostream* out) {
    *out << row.name;
}

class LocalOriginTest : public WindowTest, public testing::WithParamInterface<LocalCase> {
  protected:
    void SetUp() override {
        TestContextOptions options;
        options.csp = GetParam().csp;
        // The inline script sets window.inline_ran, which shows whether the policy blocked it.
        options.index_html = "<!DOCTYPE html><html><head><script>window.inline_ran = true;</script></head>"
                             "<body>local</body></html>";
        start(Builder(), make_test_context(options));
    }
};

TEST_P(LocalOriginTest, ServesTheDocumentWithItsTypeAndPolicy) {
    EXPECT_EQ(run_js(*m_window, "document.contentType").value(), "text/html");
    // The same answer again, as the page's own request sees it. Only a
    // synchronous request shows every header of a custom-scheme answer; the
    // others show just the safelisted ones.
    auto answer = run_js(*m_window, R"JS(
        (() => {
            const xhr = new XMLHttpRequest();
            xhr.open('GET', location.href, false);
            xhr.send();
            return [xhr.status, xhr.getResponseHeader('Content-Type'), xhr.getResponseHeader('Content-Security-Policy'),
                    xhr.getResponseHeader('Access-Control-Allow-Origin')];
        })()
    )JS");
    ASSERT_TRUE(answer) << answer.error();
    boost::json::array expected{200, "text/html", nullptr, "sash://localhost"};
    if (GetParam().csp)
        expected[2] = GetParam().csp->c_str();
    EXPECT_EQ(*answer, expected);

    // The policy is enforced, not only sent.
    EXPECT_EQ(run_js(*m_window, "window.inline_ran === true").value(), GetParam().inline_script_runs);
    // The framework's own scripts are not the page's and are not held back.
    EXPECT_EQ(run_js(*m_window, "typeof window.__sash_internal.invoke").value(), "function");
    // The local origin must count as a secure context.
    EXPECT_EQ(run_js(*m_window, "window.isSecureContext").value(), true);
}

INSTANTIATE_TEST_SUITE_P(Policies, LocalOriginTest,
                         testing::Values(LocalCase{"WithoutPolicy", std::nullopt, true},
                                         LocalCase{"WithPolicy", "default-src 'self'; script-src 'self'",
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, RemotePagesCannotReachTheLocalOrigin) {
    sash_test::TestServer server(html_pages());
    ASSERT_TRUE(load(*m_window, server.origin() + "/remote"));
    // Each load resolves instead of rejecting, so the script always answers both outcomes, and
    // each must be 'refused'.
    auto outcome = run_async_js(*m_window, R"JS(
        const fetched = await fetch('sash://localhost/index.html').then(() => 'loaded', () => 'refused');
        const image = await new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('refused');
            img.src = 'sash://localhost/icon.png';
        });
        return [fetched, image];
    )JS");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(boost::json::serialize(*outcome), R"(["refused","refused"])");
}

TEST(WindowLife, ClosingTheOnlyWindowEndsTheApplication) {
    use_private_site_data();
    auto built = Builder().build(make_test_context());
    ASSERT_TRUE(built) << built.error();
    AppHandle app = std::move(built).value();
    struct Guard {
        AppHandle* app;
        bool timed_out = false;
    } guard_state{&app};
    // The 60-second guard quits the platform loop if closing the only window never ends it, so the
    // test fails with timed_out instead of hanging. guard_state on the stack outlives the timer
    // because the timer is either fired or removed before the function returns.
    guint guard = g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
            auto* state = static_cast<Guard*>(data);
            state->timed_out = true;
            detail::state_of(*state->app).platform->quit();
            return G_SOURCE_REMOVE;
        },
        &guard_state);
    // run calls the lambda once the app is ready. There the window is built and closed at once,
    // and run returns the exit status after the loop ends.
    int status = detail::state_of(app).platform->run(app, [](AppHandle& ready) {
        auto window = build_main_window(ready);
        if (window)
            (void)window.value()->close();
    });
    // If the guard has fired, its G_SOURCE_REMOVE has already removed the source, so the source is
    // removed here only when it is still pending.
    if (!guard_state.timed_out)
        g_source_remove(guard);
    EXPECT_FALSE(guard_state.timed_out);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(app.windows().empty());
}

class OsInfoTest : public WindowTest {
  protected:
    void SetUp() override {
        Builder builder;
        // The facility is added to the builder before start builds the app and window.
        builder.facility(std::make_unique<OsInfoFacility>());
        start(std::move(builder), make_test_context());
    }
};

TEST_F(OsInfoTest, EveryPageSeesTheSystemsFacts) {
    sash_test::TestServer server(html_pages());
    auto expected = current_os_info();
    EXPECT_EQ(expected.version.empty(), false);
    // The local origin and a remote page must both receive the same facts.
    for (const std::string& address :
         {std::string("sash://localhost/index.html"), server.origin() + "/remote"}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(load(*m_window, address));
        auto facts = run_js(*m_window, "window.__sash_os_info");
        ASSERT_TRUE(facts && facts->is_object());
        EXPECT_EQ(facts->at("type"), "linux");
        EXPECT_EQ(facts->at("platform"), "linux");
        EXPECT_EQ(facts->at("family"), "unix");
        EXPECT_EQ(facts->at("version"), expected.version.c_str());
        EXPECT_EQ(facts->at("arch"), expected.arch.c_str());
        EXPECT_EQ(facts->at("eol"), "\n");
        EXPECT_EQ(facts->at("exe_extension"), "");
        // A page cannot change what it was told.
        EXPECT_EQ(
            run_js(*m_window, "window.__sash_os_info.type = 'other', window.__sash_os_info.type").value(),
            "linux");
    }
#if defined(__x86_64__)
    // On x86_64 builds the architecture name is also checked literally.
    EXPECT_EQ(expected.arch, "x86_64");
#endif
}

} // namespace
} // namespace sash::test
