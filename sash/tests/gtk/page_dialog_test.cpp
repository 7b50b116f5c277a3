// The page's own dialogs in a real window: alert, confirm, prompt and the
// leave-page question never show a dialog and never hold up the page, in the
// main frame of a local document and of a loopback page, and in subframes.
// WebKit's "script-dialog" signal is watched with an emission hook, which
// sees every emission before any handler.

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gui_fixture.hpp"
#include "sash/facilities/dialog.hpp"

namespace sash::test {
namespace {

// Whatever the page asked, and whether anything stood in the web view or on
// the screen for it afterwards.
struct DialogWatch {
    std::vector<WebKitScriptDialogType> asked;
};

gboolean record_dialog(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    if (count >= 2) {
        auto* dialog = static_cast<WebKitScriptDialog*>(g_value_get_boxed(&values[1]));
        static_cast<DialogWatch*>(data)->asked.push_back(webkit_script_dialog_get_dialog_type(dialog));
    }
    return TRUE;
}

int children_of(GtkWidget* widget) {
    int count = 0;
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }, &count);
    return count;
}

// A page that records the page commands it sends and their answers; its
// subframe, from another origin, reports what its own dialogs answered.
std::string page_with_frame(const std::string& frame_origin) {
    return R"(<script>
window.__commands = [];
window.__replies = [];
addEventListener('sash:invoke', function (e) { __commands.push(JSON.parse(e.detail)); });
addEventListener('sash:reply', function (e) { __replies.push(JSON.parse(e.detail)); });
addEventListener('message', function (e) { window.__frame = e.data; });
</script><iframe src=")" +
           frame_origin + R"(/frame"></iframe>)";
}

constexpr const char* frame_page = R"(<script>
var answers = [alert('from the frame') === undefined, confirm('leave?'), prompt('name?', 'preset')];
parent.postMessage(JSON.stringify(answers), '*');
</script>)";

enum class Page { Local, Panel };

void PrintTo(Page page, std::ostream* out) {
    *out << (page == Page::Local ? "local document" : "panel");
}

class PageDialogs : public testing::TestWithParam<Page> {
  protected:
    void SetUp() override {
        Builder builder;
        builder.facility(std::make_unique<DialogFacility>());
        TestContextOptions options;
        options.index_html =
            "<!DOCTYPE html><html><body>" + page_with_frame(m_frames.origin()) + "</body></html>";
        auto gui = GuiApp::create(std::move(builder), make_test_context(options));
        ASSERT_TRUE(gui) << gui.error();
        m_gui = std::move(gui).value();
        // The signal exists once the class has been made.
        g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
        m_hook = g_signal_add_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0,
                                            record_dialog, &m_watch, nullptr);
        auto window = build_main_window(m_gui->app());
        ASSERT_TRUE(window) << window.error();
        m_window = window.value();
        ASSERT_TRUE(wait_until_loaded(*m_window));
        drain_main_loop();
        m_web_view_children = children_of(GTK_WIDGET(gtk_backend::web_view(*m_window)));
        m_toplevels = toplevel_count();
        // The frame's script runs while its page loads.
        ASSERT_TRUE(frame_has_answered());
        if (GetParam() == Page::Panel) {
            m_watch.asked.clear();
            ASSERT_TRUE(load(*m_window, m_panel.url("/panel")));
            ASSERT_TRUE(frame_has_answered());
        }
        m_frame_dialogs = std::exchange(m_watch.asked, {});
    }

    bool frame_has_answered() {
        return eventually_pumping(
            [&] { return js("typeof window.__frame") == boost::json::value("string"); });
    }

    void TearDown() override {
        if (m_hook)
            g_signal_remove_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), m_hook);
        m_window.reset();
        m_gui.reset();
    }

    boost::json::value js(std::string_view script) {
        auto value = run_js(*m_window, script);
        EXPECT_TRUE(value) << value.error() << " in " << script;
        return value ? value.value() : boost::json::value();
    }

    // Nothing stands in the web view or beside the window for a dialog: as
    // many widgets as before any dialog was asked for.
    static int toplevel_count() {
        GList* toplevels = gtk_window_list_toplevels();
        int count = static_cast<int>(g_list_length(toplevels));
        g_list_free(toplevels);
        return count;
    }

    void expect_no_dialog_shown() {
        drain_main_loop();
        EXPECT_EQ(children_of(GTK_WIDGET(gtk_backend::web_view(*m_window))), m_web_view_children);
        EXPECT_EQ(toplevel_count(), m_toplevels);
    }

    sash_test::TestServer m_frames{
        html_pages([](const sash_test::Request&) { return std::string(frame_page); })};
    sash_test::TestServer m_panel{html_pages([this](const sash_test::Request& request) {
        return request.path() == "/panel" ? page_with_frame(m_frames.origin()) : request.path();
    })};
    std::unique_ptr<GuiApp> m_gui;
    std::shared_ptr<Window> m_window;
    DialogWatch m_watch;
    std::vector<WebKitScriptDialogType> m_frame_dialogs;
    int m_web_view_children = 0;
    int m_toplevels = 0;
    gulong m_hook = 0;
};

// The main frame's alert, confirm and prompt answer at once, and each sends
// the dialog facility's command, which the gate refuses.
TEST_P(PageDialogs, InTheMainFrameGoToTheRefusedCommand) {
    EXPECT_EQ(
        js("[alert('one') === undefined, confirm('two'), prompt('three', 'preset'), alert() === undefined]"),
        boost::json::parse("[true, false, null, true]"));
    ASSERT_TRUE(eventually_pumping([&] { return js("__replies.length") == boost::json::value(4); }));
    auto commands = js("__commands.map(function (c) { return [c.name, c.args.message]; })");
    EXPECT_EQ(commands,
              boost::json::parse(R"([["plugin:dialog|message", "one"], ["plugin:dialog|message", "two"],
                                               ["plugin:dialog|message", "three"], ["plugin:dialog|message", ""]])"));
    for (int i = 0; i < 4; ++i) {
        std::string reply = "__replies[" + std::to_string(i) + "]";
        EXPECT_EQ(js(reply + ".ok"), boost::json::value(false)) << i;
        EXPECT_EQ(js("JSON.parse(" + reply + ".value)"),
                  boost::json::value("Command plugin:dialog|message not allowed by ACL"))
            << i;
    }
    EXPECT_TRUE(m_watch.asked.empty());
    expect_no_dialog_shown();
}

// A fresh frame's own functions, which the page script never replaced, reach
// WebKit's dialog signal; they are answered at once all the same.
TEST_P(PageDialogs, OfAFreshFrameAreAnsweredAtOnce) {
    EXPECT_EQ(
        js("(function () { var w = document.body.appendChild(document.createElement('iframe')).contentWindow;"
           " return [w.alert('one') === undefined, w.confirm('two'), w.prompt('three', 'preset')]; })()"),
        boost::json::parse("[true, false, null]"));
    EXPECT_EQ(m_watch.asked,
              (std::vector<WebKitScriptDialogType>{WEBKIT_SCRIPT_DIALOG_ALERT, WEBKIT_SCRIPT_DIALOG_CONFIRM,
                                                   WEBKIT_SCRIPT_DIALOG_PROMPT}));
    expect_no_dialog_shown();
}

// A page that asks before it is left is left without a question.
TEST_P(PageDialogs, BeforeUnloadNeverAsks) {
    js("addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'stay'; }), "
       "null");
    // WebKit asks only on a page the user has used: a real click on it.
    auto* view = GTK_WIDGET(gtk_backend::web_view(*m_window));
    GdkWindow* surface = gtk_widget_get_window(view);
    ASSERT_NE(surface, nullptr);
    for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(surface));
        event->button.send_event = FALSE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = 5;
        event->button.y = 5;
        event->button.button = 1;
        gdk_event_set_device(
            event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface))));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    drain_main_loop();
    std::string next =
        GetParam() == Page::Panel ? m_panel.url("/next") : std::string("sash://localhost/next");
    js("location.href = '" + next + "', null");
    ASSERT_TRUE(eventually_pumping([&] {
        const char* uri = webkit_web_view_get_uri(gtk_backend::web_view(*m_window));
        return uri && uri == next && !webkit_web_view_is_loading(gtk_backend::web_view(*m_window));
    }));
    // The next document's own frame may ask its questions after it.
    ASSERT_FALSE(m_watch.asked.empty());
    EXPECT_EQ(m_watch.asked.front(), WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
    EXPECT_EQ(
        std::count(m_watch.asked.begin(), m_watch.asked.end(), WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM),
        1);
    expect_no_dialog_shown();
}

// A cross-origin subframe has no page script: its dialogs reach WebKit's
// signal and answer at once with what a dialog nobody confirms answers.
TEST_P(PageDialogs, InACrossOriginSubframeAreAnsweredAtOnce) {
    EXPECT_EQ(js("window.__frame"), boost::json::value("[true,false,null]"));
    EXPECT_EQ(m_frame_dialogs,
              (std::vector<WebKitScriptDialogType>{WEBKIT_SCRIPT_DIALOG_ALERT, WEBKIT_SCRIPT_DIALOG_CONFIRM,
                                                   WEBKIT_SCRIPT_DIALOG_PROMPT}));
    expect_no_dialog_shown();
}

INSTANTIATE_TEST_SUITE_P(Pages, PageDialogs, testing::Values(Page::Local, Page::Panel), [](const auto& info) {
    return info.param == Page::Local ? "OnTheLocalDocument" : "OnAPanel";
});

} // namespace
} // namespace sash::test
