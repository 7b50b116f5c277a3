// The page script, the navigation filter and the URL opener together in a
// real WebKitGTK window under Xvfb: pages come from loopback servers, and
// hand-overs reach a recording default handler through GIO's real lookup.

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gui_fixture.hpp"
#include "main/filter_navigation.hpp"
#include "main/focus_existing_instance.hpp"
#include "main/navigation_decision.hpp"
#include "main/page_script.hpp"
#include "recording_url_handler.hpp"
#include "sash/facilities/opener.hpp"
#include "sash/glib_ptr.hpp"
#include "sash_test/process.hpp"
#include "sash_test/server.hpp"

namespace velto_desktop {
namespace {

using sash::testing::RecordingUrlHandler;

std::string js_string(std::string_view text) {
    return boost::json::serialize(boost::json::string(text));
}

// Anchors of every kind the page script and the opener's click listener
// tell apart; the page also records the page commands it sends and their
// answers, and marks itself so that a reload would show.
std::string test_page(const std::string& other_origin) {
    return R"(<script>
window.OTHER = )" +
           js_string(other_origin) + R"(;
window.__stay = true;
window.__commands = [];
window.__replies = [];
addEventListener('sash:invoke', function (e) { __commands.push(JSON.parse(e.detail)); });
addEventListener('sash:reply', function (e) { __replies.push(JSON.parse(e.detail)); });
</script>
<a id="blank-same" target="_blank" href="/next?from=blank">same</a>
<a id="blank-other" target="_blank" href=")" +
           other_origin + R"(/landing?a=1&amp;b=2">other</a>
<a id="blank-pictured" target="_blank" href=")" +
           other_origin + R"(/pictured"><img id="image" width="20" height="20" alt=""></a>
<a id="blank-no-href" target="_blank">no address</a>
<a id="blank-empty-href" target="_blank" href="">empty address</a>
<a id="blank-mail" target="_blank" href="mailto:someone@other.example">mail</a>
<a id="blank-telephone" target="_blank" href="tel:+100200">telephone</a>
<a id="blank-file-transfer" target="_blank" href="ftp://127.0.0.1/file">file transfer</a>
<a id="blank-stopped" target="_blank" href=")" +
           other_origin + R"(/stopped">stopped</a>
<a id="ordinary-other" href=")" +
           other_origin + R"(/ordinary">ordinary</a>
<script>
document.getElementById('blank-stopped').addEventListener('click', function (e) { e.stopPropagation(); });
</script>)";
}

struct NativeOpen {
    std::string uri;
};

class MainWindowTest : public testing::Test {
  protected:
    // A script the window runs at document start just before the page
    // script, for tests that stand in for what the web view brings.
    virtual std::string script_before_page_script() const { return {}; }

    void SetUp() override {
        // Before anything asks GLib for the XDG directories.
        RecordingUrlHandler::instance().clear();

        sash::Builder builder;
        builder.facility(
            std::make_unique<sash::OpenerFacility>(sash::OpenerSettings{.link_click_script = true}));
        auto gui = sash::test::GuiApp::create(std::move(builder));
        ASSERT_TRUE(gui) << gui.error();
        m_gui = std::move(gui).value();

        sash::AppHandle filter_handle = m_gui->app();
        auto window = sash::test::build_main_window(m_gui->app(), [&](sash::WindowBuilder& b) {
            if (auto before = script_before_page_script(); !before.empty())
                b.initialization_script_for_main_only(before);
            b.initialization_script_for_main_only(std::string(page_script()))
                .on_navigation([this, filter_handle](const boost::urls::url_view& target) {
                    bool allowed = filter_navigation(filter_handle, target);
                    if (!allowed)
                        m_cancelled.emplace_back(target.buffer());
                    return allowed;
                });
        });
        ASSERT_TRUE(window) << window.error();
        m_window = window.value();
        ASSERT_TRUE(sash::test::wait_until_loaded(*m_window));

        // Watches the web view's own window opening, which the window layer
        // answers with no window; this handler answers the same.
        m_create_handler = g_signal_connect(
            sash::gtk_backend::web_view(*m_window), "create",
            G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                auto* request = webkit_navigation_action_get_request(action);
                static_cast<MainWindowTest*>(self)->m_native_opens.push_back(
                    NativeOpen{webkit_uri_request_get_uri(request)});
                return nullptr;
            }),
            this);
    }

    void TearDown() override {
        if (m_window)
            g_signal_handler_disconnect(sash::gtk_backend::web_view(*m_window), m_create_handler);
        m_window.reset();
        m_gui.reset();
    }

    static RecordingUrlHandler& handler() { return RecordingUrlHandler::instance(); }

    std::string page_address() { return m_site.origin() + "/page"; }

    void open_test_page(const std::string& address) {
        ASSERT_TRUE(sash::test::load(*m_window, address));
        ASSERT_EQ(js("window.__stay === true"), boost::json::value(true));
    }

    boost::json::value js(std::string_view script) {
        auto value = sash::test::run_js(*m_window, script);
        EXPECT_TRUE(value) << value.error() << " in " << script;
        return value ? value.value() : boost::json::value();
    }

    std::string js_text(std::string_view script) {
        auto value = js(script);
        return value.is_string() ? std::string(value.as_string()) : std::string();
    }

    std::string current_address() {
        const char* uri = webkit_web_view_get_uri(sash::gtk_backend::web_view(*m_window));
        return uri ? uri : "";
    }

    bool navigates_to(const std::string& address) {
        return sash::test::eventually_pumping([&] {
            return current_address() == address &&
                   !webkit_web_view_is_loading(sash::gtk_backend::web_view(*m_window));
        });
    }

    // The document that was loaded is still there: no navigation, no reload.
    void expect_page_stayed(const std::string& address) {
        EXPECT_EQ(current_address(), address);
        EXPECT_EQ(js("window.__stay === true"), boost::json::value(true));
    }

    // Starts one more hand-over and waits for it: when it has arrived alone,
    // what the test did before opened nothing.
    void expect_nothing_handed_over(const std::string& opener_origin_js = "OTHER") {
        std::string marker = js_text(opener_origin_js + " + '/marker'");
        js("window.open(" + opener_origin_js + " + '/marker'), null");
        EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{marker});
    }

    sash_test::TestServer m_other{sash::test::html_pages()};
    sash_test::TestServer m_site{sash::test::html_pages([this](const sash_test::Request& request) {
        return request.path().starts_with("/page") ? test_page(m_other.origin()) : request.path();
    })};
    std::unique_ptr<sash::test::GuiApp> m_gui;
    std::shared_ptr<sash::Window> m_window;
    std::vector<std::string> m_cancelled;
    std::vector<NativeOpen> m_native_opens;
    gulong m_create_handler = 0;
};

struct OpenCase {
    const char* name;
    // The script's argument to window.open, written in the test page's terms.
    const char* argument;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowOpenHandsOver : public MainWindowTest, public testing::WithParamInterface<OpenCase> {};

// The default handler gets exactly the address the page's URL parser made of
// the argument, with every mark and letter as the page had it.
TEST_P(WindowOpenHandsOver, ToTheDefaultHandlerAndThePageStays) {
    open_test_page(page_address());
    std::string argument = GetParam().argument;
    std::string expected = js_text("new URL(" + argument + ", location.href).href");
    ASSERT_TRUE(expected.starts_with(m_other.origin())) << expected;

    EXPECT_EQ(js("window.open(" + argument + ", 'ignored', 'popup')"), boost::json::value(nullptr));
    EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{expected});
    ASSERT_EQ(m_cancelled.size(), 1u);
    EXPECT_TRUE(m_cancelled[0].starts_with(m_site.origin() + "/__ext_open__?u=")) << m_cancelled[0];
    expect_page_stayed(page_address());
    EXPECT_TRUE(m_native_opens.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WindowOpenHandsOver,
    testing::Values(
        OpenCase{"OtherOrigin", "OTHER + '/landing'"},
        OpenCase{"CapitalisedScheme", "OTHER.replace('http:', 'HTTP:') + '/Capitals'"},
        OpenCase{"SchemeRelative", "OTHER.replace('http:', '') + '/no-scheme'"},
        OpenCase{"MarksAndBlanks", "OTHER + '/a b/c+d?x=1&y=a b&z=%2B+&u=v#frag=1&u=2'"},
        OpenCase{"NonAsciiLetters",
                 "OTHER + '/\u0633\u0644\u0627\u0645?\u0646\u0627\u0645=\u0645\u0642\u062f\u0627\u0631#"
                 "\u0628\u062e\u0634'"}),
    [](const auto& info) { return std::string(info.param.name); });

class WindowOpenInPlace : public MainWindowTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(WindowOpenInPlace, NavigatesTheWindowItself) {
    open_test_page(page_address());
    std::string argument = GetParam().argument;
    std::string expected = js_text("new URL(" + argument + ", location.href).href");

    EXPECT_EQ(js("window.open(" + argument + ")"), boost::json::value(nullptr));
    EXPECT_TRUE(navigates_to(expected)) << current_address();
    EXPECT_TRUE(m_cancelled.empty());
    EXPECT_TRUE(m_native_opens.empty());
    EXPECT_TRUE(handler().records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WindowOpenInPlace,
    testing::Values(OpenCase{"Relative", "'next?x=1'"}, OpenCase{"RootRelative", "'/next#top'"},
                    OpenCase{"SameOrigin", "location.origin + '/next'"},
                    OpenCase{"CapitalisedScheme", "location.origin.replace('http:', 'HTTP:') + '/next'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FallbackCase {
    const char* name;
    const char* arguments;
    // What the call answers, and the calls the web view's function saw, as JSON.
    const char* result;
    const char* calls;
};

void PrintTo(const FallbackCase& c, std::ostream* out) {
    *out << c.name;
}

// Stands in for the web view's own window.open, which the page script saves
// before replacing it: it records its receiver and arguments, and throws when
// asked to.
constexpr const char* recording_window_open = R"((function () {
  window.__calls = [];
  window.open = function () {
    var args = Array.prototype.slice.call(arguments);
    window.__calls.push({ receiver: this === window, args: args });
    if (args[1] === 'throws') throw new Error('refused');
    return 'opened with ' + args.length;
  };
})();)";

class WindowOpenFallsBack : public MainWindowTest, public testing::WithParamInterface<FallbackCase> {
  protected:
    std::string script_before_page_script() const override { return recording_window_open; }
};

// Anything but a web address goes to the saved function, with the window as
// receiver and the call's arguments unchanged, and its answer is returned.
TEST_P(WindowOpenFallsBack, ToTheSavedFunction) {
    open_test_page(page_address());
    EXPECT_EQ(js("window.open(" + std::string(GetParam().arguments) + ")"),
              boost::json::parse(GetParam().result));
    EXPECT_EQ(js("window.__calls"), boost::json::parse(GetParam().calls));
    EXPECT_TRUE(m_cancelled.empty());
    expect_page_stayed(page_address());
    expect_nothing_handed_over();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WindowOpenFallsBack,
    testing::Values(
        FallbackCase{"NoArgument", "", R"("opened with 0")", R"([{"receiver": true, "args": []}])"},
        FallbackCase{"EmptyText", "'', 'empty'", R"("opened with 2")",
                     R"([{"receiver": true, "args": ["", "empty"]}])"},
        FallbackCase{"FalsyValue", "0, 'zero', 'popup'", R"("opened with 3")",
                     R"([{"receiver": true, "args": [0, "zero", "popup"]}])"},
        FallbackCase{"MailAddress", "'mailto:someone@other.example', 'mailer', 'popup'", R"("opened with 3")",
                     R"([{"receiver": true, "args": ["mailto:someone@other.example", "mailer", "popup"]}])"},
        FallbackCase{"BlankPage", "'about:blank'", R"("opened with 1")",
                     R"([{"receiver": true, "args": ["about:blank"]}])"},
        FallbackCase{"SavedFunctionThrows", "'mailto:someone@other.example', 'throws'", "null",
                     R"([{"receiver": true, "args": ["mailto:someone@other.example", "throws"]}])"}),
    [](const auto& info) { return std::string(info.param.name); });

class WithoutWindowOpen : public MainWindowTest {
  protected:
    std::string script_before_page_script() const override { return "window.open = undefined;"; }
};

TEST_F(WithoutWindowOpen, FallingBackAnswersNull) {
    open_test_page(page_address());
    EXPECT_EQ(js("[window.open(), window.open('mailto:someone@other.example')]"),
              boost::json::parse("[null, null]"));
    expect_page_stayed(page_address());
}

// The web view's own function is still what an ordinary call reaches.
TEST_F(MainWindowTest, FallingBackReachesTheWebViewsOwnFunction) {
    open_test_page(page_address());
    EXPECT_EQ(js("window.open('mailto:someone@other.example', 'mailer')"), boost::json::value(nullptr));
    ASSERT_TRUE(sash::test::eventually_pumping([&] { return !m_native_opens.empty(); }));
    EXPECT_EQ(m_native_opens[0].uri, "mailto:someone@other.example");
    expect_page_stayed(page_address());
}

// The printed page's address reaches the default browser as the page has it,
// marks, blanks and letters included.
TEST_F(MainWindowTest, PrintOnAWebPageHandsOverThePagesAddress) {
    open_test_page(m_site.origin() + "/page/print me+now?q=a b&c=%2B+&u=x&\u0646\u0627\u0645=\u0645#frag");
    std::string address = js_text("location.href");

    EXPECT_EQ(js("window.print()"), boost::json::value(nullptr));
    EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{address});
    expect_page_stayed(address);
}

// The start page's address is on the local origin, so printing it opens
// nothing; the sentinel navigation is cancelled all the same.
TEST_F(MainWindowTest, PrintOnTheLocalPageOpensNothing) {
    std::string local = current_address();
    ASSERT_TRUE(local.starts_with("sash://localhost/")) << local;

    js("window.print()");
    ASSERT_TRUE(sash::test::eventually_pumping([&] { return !m_cancelled.empty(); }));
    EXPECT_EQ(m_cancelled[0],
              "sash://localhost/__ext_open__?u=" + js_text("encodeURIComponent(location.href)"));
    expect_nothing_handed_over(js_string(m_other.origin()));
    EXPECT_EQ(current_address(), local);
}

// A click on an element of the test page, with or without Ctrl and Shift.
// Each table below holds the clicks of one outcome, so that a failure's name
// says which behaviour broke.
struct ClickCase {
    const char* name;
    const char* element;
    bool ctrl = false;
    bool shift = false;
};

void PrintTo(const ClickCase& c, std::ostream* out) {
    *out << c.name;
}

std::string click_case_name(const testing::TestParamInfo<ClickCase>& info) {
    return info.param.name;
}

class Click : public MainWindowTest, public testing::WithParamInterface<ClickCase> {
  protected:
    // Opens the test page and clicks the element; gives the address of the
    // anchor it lies in (empty when it has none) and whether the page's
    // listeners cancelled the click.
    std::pair<std::string, boost::json::value> click() {
        const auto& c = GetParam();
        open_test_page(page_address());
        std::string anchor_address =
            js_text("(document.getElementById(" + js_string(c.element) + ").closest('a') || {}).href || ''");
        auto prevented =
            js("!document.getElementById(" + js_string(c.element) +
               ").dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, composed: true, "
               "view: window, button: 0, ctrlKey: " +
               (c.ctrl ? "true" : "false") + ", shiftKey: " + (c.shift ? "true" : "false") + "}))");
        return {anchor_address, prevented};
    }

    // Left to the web view or sent to the window itself: the window goes to
    // the anchor's address and nothing is handed over.
    void expect_window_goes_to(const std::string& anchor_address) {
        EXPECT_TRUE(navigates_to(anchor_address)) << current_address();
        EXPECT_TRUE(m_cancelled.empty());
        EXPECT_TRUE(handler().records().empty());
        EXPECT_TRUE(m_native_opens.empty());
    }
};

// Cancelled; the anchor's address goes to the default handler.
class HandedOverClick : public Click {};

TEST_P(HandedOverClick, GivesTheAnchorsAddressToTheDefaultHandler) {
    auto [anchor_address, prevented] = click();
    EXPECT_EQ(prevented, boost::json::value(true));
    EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{anchor_address});
    expect_page_stayed(page_address());
    EXPECT_TRUE(m_native_opens.empty());
}

INSTANTIATE_TEST_SUITE_P(Anchors, HandedOverClick,
                         testing::Values(ClickCase{"NewWindowOtherOrigin", "blank-other"},
                                         ClickCase{"ImageInsideNewWindowLink", "image"},
                                         ClickCase{"CtrlOnNewWindowLink", "blank-other", true, false},
                                         ClickCase{"PageStopsPropagation", "blank-stopped"}),
                         click_case_name);

// Cancelled; the window itself goes to the anchor's address.
class InPlaceClick : public Click {};

TEST_P(InPlaceClick, SendsTheWindowToTheAnchorsAddress) {
    auto [anchor_address, prevented] = click();
    EXPECT_EQ(prevented, boost::json::value(true));
    expect_window_goes_to(anchor_address);
}

INSTANTIATE_TEST_SUITE_P(Anchors, InPlaceClick,
                         testing::Values(ClickCase{"NewWindowSameOrigin", "blank-same"}), click_case_name);

// Left to the web view, which navigates the window.
class NavigatingClick : public Click {};

TEST_P(NavigatingClick, IsLeftToTheWebViewWhichNavigates) {
    auto [anchor_address, prevented] = click();
    EXPECT_EQ(prevented, boost::json::value(false));
    expect_window_goes_to(anchor_address);
}

INSTANTIATE_TEST_SUITE_P(Anchors, NavigatingClick,
                         testing::Values(ClickCase{"OrdinaryLink", "ordinary-other"}), click_case_name);

// Cancelled by the opener's script, whose page command the gate refuses.
class RefusedClick : public Click {};

TEST_P(RefusedClick, SendsAPageCommandTheGateRefuses) {
    auto [anchor_address, prevented] = click();
    EXPECT_EQ(prevented, boost::json::value(true));
    ASSERT_TRUE(
        sash::test::eventually_pumping([&] { return js("__replies.length") == boost::json::value(1); }));
    auto sent = js("__commands");
    ASSERT_EQ(sent.as_array().size(), 1u);
    EXPECT_EQ(sent.as_array()[0].at("name"), "plugin:opener|open_url");
    EXPECT_EQ(sent.as_array()[0].at("args").at("url"), boost::json::value(anchor_address));
    EXPECT_EQ(js("__replies[0].ok"), boost::json::value(false));
    EXPECT_NE(js_text("__replies[0].value").find("not allowed"), std::string::npos);
    expect_page_stayed(page_address());
    expect_nothing_handed_over();
}

INSTANTIATE_TEST_SUITE_P(Anchors, RefusedClick,
                         testing::Values(ClickCase{"NewWindowEmptyAddress", "blank-empty-href"},
                                         ClickCase{"NewWindowMailAddress", "blank-mail"},
                                         ClickCase{"NewWindowTelephone", "blank-telephone"},
                                         ClickCase{"CtrlOnOrdinaryLink", "ordinary-other", true, false},
                                         ClickCase{"ShiftOnOrdinaryLink", "ordinary-other", false, true}),
                         click_case_name);

// Nobody cancels it, and nothing comes of it.
class LeftAloneClick : public Click {};

TEST_P(LeftAloneClick, ChangesNothing) {
    auto [anchor_address, prevented] = click();
    EXPECT_EQ(prevented, boost::json::value(false));
    EXPECT_EQ(js("__commands.length"), boost::json::value(0));
    expect_page_stayed(page_address());
    expect_nothing_handed_over();
}

INSTANTIATE_TEST_SUITE_P(Anchors, LeftAloneClick,
                         testing::Values(ClickCase{"NewWindowWithoutAddress", "blank-no-href"},
                                         ClickCase{"NewWindowNonWebAddress", "blank-file-transfer"}),
                         click_case_name);

// Tests with real input through the X server; the build runs them alone, so
// that no other test's window lies over this one.
class RealInput : public MainWindowTest {};

// A real pointer click, as the user makes it, takes the whole road: the
// capture listener, the sentinel navigation, the filter and the hand-over.
TEST_F(RealInput, ClickOnANewWindowLinkOpensTheDefaultBrowser) {
    open_test_page(page_address());
    std::string anchor_address = js_text("document.getElementById('blank-other').href");
    auto box = js("(function () { var r = document.getElementById('blank-other').getBoundingClientRect();"
                  " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(box.is_array());
    int x = static_cast<int>(box.as_array()[0].to_number<double>());
    int y = static_cast<int>(box.as_array()[1].to_number<double>());
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(sash::gtk_backend::web_view(*m_window)));
    ASSERT_NE(surface, nullptr);
    int left = 0;
    int top = 0;
    gdk_window_get_origin(surface, &left, &top);
    // The X server's own input path, as a mouse would use it.
    std::string root_x = std::to_string(left + x);
    std::string root_y = std::to_string(top + y);
    sash_test::Launch launch;
    launch.argv = {"xdotool", "mousemove", "--sync", root_x, root_y, "click", "1"};
    sash_test::Process xdotool(std::move(launch));
    ASSERT_EQ(xdotool.wait_for_exit(sash_test::patience), 0);

    EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{anchor_address});
    expect_page_stayed(page_address());
    EXPECT_TRUE(m_native_opens.empty());
}

TEST_F(MainWindowTest, ScriptPatchesADocumentOnlyOnce) {
    open_test_page(page_address());
    EXPECT_EQ(js("window.__veltoExtPatched"), boost::json::value(true));
    EXPECT_EQ(js("/native code/.test(String(window.open)) || /native code/.test(String(window.print))"),
              boost::json::value(false));

    js("window.__open = window.open; window.__print = window.print; null");
    js(std::string(page_script()) + "; null");
    EXPECT_EQ(js("window.open === window.__open && window.print === window.__print"),
              boost::json::value(true));

    // One click still makes one hand-over.
    js("document.getElementById('blank-other').click(), null");
    EXPECT_EQ(handler().wait_for_records(1).size(), 1u);
    EXPECT_EQ(m_cancelled.size(), 1u);
}

struct QueryCase {
    const char* name;
    const char* query;
};

void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.name;
}

class QueryDecoding : public MainWindowTest, public testing::WithParamInterface<QueryCase> {};

// The filter's own form decoding gives what the page's URLSearchParams gives
// for the same text, down to the replacement of bytes that are not UTF-8.
TEST_P(QueryDecoding, AgreesWithThePagesUrlSearchParams) {
    std::string query = GetParam().query;
    auto page_pairs = js("Array.from(new URLSearchParams(" + js_string(query) + "))");
    ASSERT_TRUE(page_pairs.is_array());
    auto native_pairs = form_urlencoded_pairs(query);
    ASSERT_EQ(page_pairs.as_array().size(), native_pairs.size());
    for (std::size_t i = 0; i < native_pairs.size(); ++i) {
        EXPECT_EQ(page_pairs.as_array()[i].as_array()[0], boost::json::value(native_pairs[i].name)) << i;
        EXPECT_EQ(page_pairs.as_array()[i].as_array()[1], boost::json::value(native_pairs[i].value)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryDecoding,
    testing::Values(QueryCase{"PairsAndEmptyPieces", "&a=1&&b&=c&d=e=f&"},
                    QueryCase{"PlusAndEscapes", "a+b=c+d&%2B=%2b&x=%26%3D%23"},
                    QueryCase{"LonePercents", "a=%&b=%4&c=%4G&d=%%41"},
                    QueryCase{"Letters", "%D9%86%D8%A7%D9%85=%D9%85%D9%82%D8%AF%D8%A7%D8%B1&e=%F0%9F%98%80"},
                    QueryCase{"IllFormedUtf8",
                              "a=%FF&b=%C3%28&c=%E2%82&d=%C0%80%E0%80%80&e=%ED%A0%80&f=%F4%90%80%80"},
                    QueryCase{"ByteOrderMark", "%EF%BB%BFa=%EF%BB%BF"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class SentinelOrigin { Service, Local };

struct ReportedAddressCase {
    const char* name;
    // What follows the origin, as the page writes it: WebKit serialises it
    // by the URL Standard before the filter sees it.
    const char* rest;
    enum { Allowed, Cancelled } outcome;
    // For a cancelled navigation, the address the default handler gets,
    // byte for byte; nothing when it gets none.
    std::optional<std::string> opened;
};

void PrintTo(const ReportedAddressCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportedAddresses
    : public MainWindowTest,
      public testing::WithParamInterface<std::tuple<SentinelOrigin, ReportedAddressCase>> {};

// Every address WebKit reports is read, also where the URL Standard leaves
// characters raw that RFC 3986 refuses: a sentinel navigation is cancelled
// on the service's origin and on the local one, and the default handler gets
// exactly the "u" value that the page's own URLSearchParams reads.
TEST_P(ReportedAddresses, AreReadWhateverTheyHold) {
    auto [origin_kind, c] = GetParam();
    std::string origin;
    if (origin_kind == SentinelOrigin::Service) {
        open_test_page(page_address());
        origin = m_site.origin();
    } else {
        ASSERT_TRUE(current_address().starts_with("sash://localhost/")) << current_address();
        origin = "sash://localhost";
    }
    std::string before = current_address();
    std::string written = origin + c.rest;
    std::string serialised = js_text("new URL(" + js_string(written) + ").href");
    auto page_value = js("new URL(" + js_string(written) + ").searchParams.get('u')");

    js("location.href = " + js_string(written) + ", null");
    if (c.outcome == ReportedAddressCase::Allowed) {
        EXPECT_TRUE(navigates_to(serialised)) << current_address();
        EXPECT_TRUE(m_cancelled.empty());
        EXPECT_TRUE(handler().records().empty());
        return;
    }
    ASSERT_TRUE(sash::test::eventually_pumping([&] { return !m_cancelled.empty(); })) << serialised;
    EXPECT_EQ(current_address(), before);
    if (c.opened) {
        EXPECT_EQ(page_value, boost::json::value(*c.opened));
        EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{*c.opened});
    } else {
        expect_nothing_handed_over(js_string(m_other.origin()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sentinels, ReportedAddresses,
    testing::Combine(
        testing::Values(SentinelOrigin::Service, SentinelOrigin::Local),
        testing::Values(
            ReportedAddressCase{"Bar", "/__ext_open__?u=https://x.example/a|b",
                                ReportedAddressCase::Cancelled, "https://x.example/a|b"},
            ReportedAddressCase{"Braces", "/__ext_open__?u=https://x.example/{a}",
                                ReportedAddressCase::Cancelled, "https://x.example/{a}"},
            ReportedAddressCase{"Caret", "/__ext_open__?u=https://x.example/^a",
                                ReportedAddressCase::Cancelled, "https://x.example/^a"},
            ReportedAddressCase{"Backtick", "/__ext_open__?u=https://x.example/`a",
                                ReportedAddressCase::Cancelled, "https://x.example/`a"},
            ReportedAddressCase{"Brackets", "/__ext_open__?u=https://x.example/[a]",
                                ReportedAddressCase::Cancelled, "https://x.example/[a]"},
            ReportedAddressCase{"Backslash", "/__ext_open__?u=https://x.example/a\\b",
                                ReportedAddressCase::Cancelled, "https://x.example/a\\b"},
            ReportedAddressCase{"LonePercent", "/__ext_open__?u=https://x.example/100%&v=1",
                                ReportedAddressCase::Cancelled, "https://x.example/100%"},
            ReportedAddressCase{"PercentWithoutDigits", "/__ext_open__?u=https://x.example/%zz%4",
                                ReportedAddressCase::Cancelled, "https://x.example/%zz%4"},
            ReportedAddressCase{"AllTogether", "/__ext_open__?u=https://x.example/a|b{c}^`[d]\\e%",
                                ReportedAddressCase::Cancelled, "https://x.example/a|b{c}^`[d]\\e%"},
            ReportedAddressCase{"HashInsideFragment", "/__ext_open__?u=https://x.example/a|b#c#d|e",
                                ReportedAddressCase::Cancelled, "https://x.example/a|b"},
            ReportedAddressCase{"OnlyAFragment", "/__ext_open__#u=https://x.example/#a|b",
                                ReportedAddressCase::Cancelled, std::nullopt},
            ReportedAddressCase{"EscapedLineBreak", "/__ext_open__?u=https://x.example/a%0D%0AX:1",
                                ReportedAddressCase::Cancelled, std::nullopt},
            ReportedAddressCase{"RawEscapeSequence", "/__ext_open__?u=https://x.example/\x1b[2J",
                                ReportedAddressCase::Cancelled, std::nullopt},
            ReportedAddressCase{"RawBell",
                                "/__ext_open__?u=https://x.example/\x07"
                                "ring",
                                ReportedAddressCase::Cancelled, std::nullopt},
            ReportedAddressCase{"RawDelete", "/__ext_open__?u=https://x.example/\x7f",
                                ReportedAddressCase::Cancelled, std::nullopt},
            ReportedAddressCase{"EscapedNul", "/__ext_open__?u=https://x.example/%00",
                                ReportedAddressCase::Cancelled, std::nullopt},
            // The URL parser itself drops raw tabs and line breaks, so what
            // remains is an ordinary address and is handed over whole.
            ReportedAddressCase{"RawLineBreakDroppedByTheParser",
                                "/__ext_open__?u=https://x.example/a\r\n\tb", ReportedAddressCase::Cancelled,
                                "https://x.example/ab"},
            ReportedAddressCase{"OtherPath", "/other?u=https://x.example/a|b", ReportedAddressCase::Allowed,
                                std::nullopt},
            ReportedAddressCase{"SentinelWithABar", "/__ext_open__|?u=https://x.example/",
                                ReportedAddressCase::Allowed, std::nullopt})),
    [](const auto& info) {
        auto origin =
            std::get<0>(info.param) == SentinelOrigin::Service ? "OnTheServiceOrigin" : "OnTheLocalOrigin";
        return std::string(std::get<1>(info.param).name) + origin;
    });

// A later launch's hand-over reaches the callback on a runtime thread; the
// window is changed only through requests posted to the main loop.
TEST_F(MainWindowTest, LaterLaunchShowsAndFocusesAHiddenMainWindow) {
    auto* window = sash::gtk_backend::gtk_window(*m_window);
    gtk_widget_hide(GTK_WIDGET(window));
    sash::test::drain_main_loop();
    ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

    sash::AppHandle app = m_gui->app();
    std::thread listener([app] {
        focus_existing_instance(app, {"velto-desktop", "--option", "/a/path"}, "/tmp");
    });
    listener.join();
    EXPECT_TRUE(sash::test::eventually_pumping([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
    EXPECT_TRUE(sash::test::eventually_pumping([&] { return gtk_window_is_active(window); }));
    // The arguments and the working directory change nothing else.
    EXPECT_EQ(m_gui->app().windows().size(), 1u);
    expect_nothing_handed_over(js_string(m_other.origin()));
}

TEST(FocusExistingInstance, DoesNothingBeforeTheMainWindowExists) {
    auto gui = sash::test::GuiApp::create();
    ASSERT_TRUE(gui) << gui.error();
    sash::AppHandle app = gui.value()->app();
    std::thread listener([app] { focus_existing_instance(app, {"velto-desktop"}, ""); });
    listener.join();
    sash::test::drain_main_loop();
    EXPECT_TRUE(app.windows().empty());
}

} // namespace
} // namespace velto_desktop
