// Webview windows in GTK terms: a GtkApplicationWindow holding the standard
// menu bar and one WebKitWebView.

#include <cstdio>
#include <memory>
#include <thread>
#include <variant>

#include <boost/url/parse.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app_state.hpp"
#include "core/command_router.hpp"
#include "core/page_protocol.hpp"
#include "gtk/backend.hpp"
#include "gtk/download_gtk.hpp"
#include "gtk/web_context_gtk.hpp"
#include "sash/assets.hpp"
#include "sash/glib_ptr.hpp"
#include "sash/text.hpp"
#include "sash/trace.hpp"
#include "sash/window.hpp"

namespace sash {

namespace gtk_backend {

namespace {

// A size the web view gets when the builder names none.
constexpr int fallback_width = 800;
constexpr int fallback_height = 600;

int logical_pixels(double value) {
    return static_cast<int>(value + 0.5);
}

struct UserScriptDeleter {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

UserScriptPtr main_frame_script(const std::string& source, const char* world) {
    return UserScriptPtr(
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

void trace_load_event(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static constexpr const char* steps[] = {"load started", "load redirected", "load committed",
                                            "load finished"};
    if (event >= 0 && event < WebKitLoadEvent(std::size(steps)))
        trace::mark(steps[event]);
}

class WebViewWindow final : public Window, public std::enable_shared_from_this<WebViewWindow> {
  public:
    static Result<std::shared_ptr<WebViewWindow>> create(const AppHandle& app, WindowSettings settings);
    ~WebViewWindow() override;

    const std::string& label() const override { return m_settings.label; }
    Result<void> show() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> close() override;
    void evaluate_script(const std::string& script) override;
    GtkWindow* gtk_window() const { return GTK_WINDOW(m_window.get()); }
    WebKitWebView* web_view() const { return m_web_view.get(); }

    // Shows the window and starts loading its first document.
    void open();

  private:
    WebViewWindow(const AppHandle& app, WindowSettings settings)
        : m_app(app), m_settings(std::move(settings)) {}

    Result<void> build_widgets();
    void add_scripts();
    void size_window(GtkWidget* content);
    Result<void> post(void (*action)(WebViewWindow&));
    void connect(gpointer object, const char* signal, GCallback callback);
    void release_native_side();

    void on_destroy();
    void on_script_message(WebKitJavascriptResult* result);
    bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool on_response_policy(WebKitResponsePolicyDecision* decision);
    void send_reply(const page_protocol::ReplyAddress& address, bool ok, const std::string& value_json);

    static void destroy_trampoline(GtkWidget*, gpointer self);
    static void script_message_trampoline(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                          gpointer self);
    static gboolean decide_policy_trampoline(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer self);
    static gboolean script_dialog_trampoline(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

    AppHandle m_app;
    WindowSettings m_settings;
    GRef<GtkWidget> m_window;
    GRef<WebKitWebView> m_web_view;
    GRef<WebKitUserContentManager> m_content_manager;
    bool m_handler_registered = false;
    bool m_destroyed = false;
};

Result<std::shared_ptr<WebViewWindow>> WebViewWindow::create(const AppHandle& app, WindowSettings settings) {
    auto main_thread = std::this_thread::get_id();
    // GTK objects may only be released on the main thread, yet the last copy
    // of a window can be dropped by a task on the runtime.
    std::shared_ptr<WebViewWindow> window(new WebViewWindow(app, std::move(settings)),
                                          [main_thread](WebViewWindow* w) {
                                              if (std::this_thread::get_id() == main_thread)
                                                  delete w;
                                              else
                                                  post_to_main([w] { delete w; });
                                          });
    if (auto built = window->build_widgets(); !built)
        return std::move(built).take_error();
    return window;
}

WebViewWindow::~WebViewWindow() {
    release_native_side();
    if (m_window && !m_destroyed)
        gtk_widget_destroy(m_window.get());
}

void WebViewWindow::connect(gpointer object, const char* signal, GCallback callback) {
    // The window disconnects its own handlers when it goes, so the handlers
    // hold a plain pointer to it; the pointer is also what finds them again.
    g_signal_connect(object, signal, callback, this);
}

void WebViewWindow::release_native_side() {
    // Every handler is connected to one of these three, with this window as
    // its data.
    for (GObject* object :
         {G_OBJECT(m_content_manager.get()), G_OBJECT(m_web_view.get()), G_OBJECT(m_window.get())})
        if (object)
            g_signal_handlers_disconnect_by_data(object, this);
    if (m_handler_registered) {
        webkit_user_content_manager_unregister_script_message_handler_in_world(
            m_content_manager.get(), page_protocol::handler_name, page_protocol::bridge_world);
        m_handler_registered = false;
    }
}

Result<void> WebViewWindow::build_widgets() {
    auto* gtk_app = application(m_app);
    if (!gtk_app || !g_application_get_is_registered(G_APPLICATION(gtk_app)))
        return make_error("failed to create the window \"" + m_settings.label +
                          "\": the application is not running");
    auto context = shared_web_context(m_app);
    if (!context)
        return make_error("failed to create the window \"" + m_settings.label + "\": " + context.error());

    m_content_manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    add_scripts();
    // Connected before the handler exists, so that no message is missed.
    std::string detailed_signal = std::string("script-message-received::") + page_protocol::handler_name;
    connect(m_content_manager.get(), detailed_signal.c_str(), G_CALLBACK(script_message_trampoline));
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            m_content_manager.get(), page_protocol::handler_name, page_protocol::bridge_world))
        return make_error("failed to create the window \"" + m_settings.label + "\": no message handler");
    m_handler_registered = true;
    trace::mark("user scripts and isolated world added");

    auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    if (m_settings.user_agent)
        webkit_settings_set_user_agent(settings.get(), m_settings.user_agent->c_str());
    m_web_view = GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.value(), "user-content-manager",
                     m_content_manager.get(), "settings", settings.get(), nullptr)));
    trace::mark("web view created");
    connect(m_web_view.get(), "decide-policy", G_CALLBACK(decide_policy_trampoline));
    if (trace::enabled())
        connect(m_web_view.get(), "load-changed", G_CALLBACK(trace_load_event));
    // No page opens a window of its own or prints: "create" answers with no
    // view, and a print request is taken as done.
    connect(
        m_web_view.get(), "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }));
    connect(m_web_view.get(), "print",
            G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }));
    // No page dialog is ever shown, and none holds up the page: every frame's
    // alert, confirm, prompt and leave-page question is answered at once.
    connect(m_web_view.get(), "script-dialog", G_CALLBACK(script_dialog_trampoline));

    m_window = GRef<GtkWidget>::ref(gtk_application_window_new(gtk_app));
    // The menu bar is packed by hand above the web view, so that the web
    // view's own area can be sized exactly.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(m_window.get()), FALSE);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (GMenuModel* menubar = gtk_application_get_menubar(gtk_app))
        gtk_box_pack_start(GTK_BOX(content), gtk_menu_bar_new_from_model(menubar), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), GTK_WIDGET(m_web_view.get()), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window.get()), content);

    gtk_window_set_title(gtk_window(), m_settings.title.c_str());
    gtk_window_set_resizable(gtk_window(), m_settings.resizable);
    const auto& icon = m_app.context().default_window_icon;
    if (icon.width > 0 && icon.height > 0 && icon.rgba.size() >= std::size_t(icon.width) * icon.height * 4) {
        // The pixels stay where they lie in the compiled-in data.
        auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
            icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
        gtk_window_set_icon(gtk_window(), pixbuf.get());
    }
    size_window(content);
    connect(m_window.get(), "destroy", G_CALLBACK(destroy_trampoline));
    trace::mark("window and menu bar built");
    return {};
}

void WebViewWindow::add_scripts() {
    auto add = [this](const std::string& source, const char* world) {
        auto script = main_frame_script(source, world);
        webkit_user_content_manager_add_script(m_content_manager.get(), script.get());
    };
    // The messaging layer comes first, so that every later script finds it.
    add(page_protocol::bridge_script(detail::state_of(m_app).invoke_key), page_protocol::bridge_world);
    add(page_protocol::page_api_script(), nullptr);
    for (const auto& script : detail::state_of(m_app).page_scripts())
        add(script, nullptr);
    for (const auto& script : m_settings.main_frame_scripts)
        add(script, nullptr);
}

void WebViewWindow::size_window(GtkWidget* content) {
    int width = fallback_width;
    int height = fallback_height;
    if (m_settings.inner_size) {
        width = logical_pixels(m_settings.inner_size->first);
        height = logical_pixels(m_settings.inner_size->second);
    }
    // The inner size is the web view's own area. The window's default size
    // counts the menu bar too, so it is measured with the web view asking for
    // exactly the inner size; a box measures only the children it shows.
    gtk_widget_show_all(content);
    gtk_widget_set_size_request(GTK_WIDGET(m_web_view.get()), width, height);
    GtkRequisition needed;
    gtk_widget_get_preferred_size(content, &needed, nullptr);
    gtk_window_set_default_size(gtk_window(), needed.width, needed.height);

    // The minimum inner size is the web view's size request, which GTK turns
    // into the window's minimum.
    if (m_settings.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(m_web_view.get()),
                                    logical_pixels(m_settings.min_inner_size->first),
                                    logical_pixels(m_settings.min_inner_size->second));
    else
        gtk_widget_set_size_request(GTK_WIDGET(m_web_view.get()), -1, -1);
}

void WebViewWindow::open() {
    // The document is asked for before the window is shown: WebKit starts its
    // web and network processes with the first load, and they come up while
    // GTK maps the window.
    std::string_view document = m_settings.document;
    if (document.starts_with('/'))
        document.remove_prefix(1);
    std::string address = std::string(local_origin) + "/" + std::string(document);
    webkit_web_view_load_uri(m_web_view.get(), address.c_str());
    trace::mark("first document requested");
    gtk_widget_show_all(m_window.get());
    trace::mark("window shown");
}

Result<void> WebViewWindow::post(void (*action)(WebViewWindow&)) {
    std::weak_ptr<WebViewWindow> weak = weak_from_this();
    bool posted = m_app.post_to_main([weak, action] {
        if (auto window = weak.lock(); window && !window->m_destroyed)
            action(*window);
    });
    if (!posted)
        return make_error("the event loop has stopped");
    return {};
}

Result<void> WebViewWindow::show() {
    return post([](WebViewWindow& w) { gtk_widget_show(w.m_window.get()); });
}

Result<void> WebViewWindow::unminimize() {
    return post([](WebViewWindow& w) { gtk_window_deiconify(w.gtk_window()); });
}

Result<void> WebViewWindow::set_focus() {
    return post([](WebViewWindow& w) { gtk_window_present(w.gtk_window()); });
}

Result<void> WebViewWindow::close() {
    return post([](WebViewWindow& w) { gtk_window_close(w.gtk_window()); });
}

void WebViewWindow::evaluate_script(const std::string& script) {
    if (m_destroyed)
        return;
    webkit_web_view_evaluate_javascript(m_web_view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewWindow::on_destroy() {
    // Kept alive until the handler returns, though the registry lets go.
    auto self = shared_from_this();
    m_destroyed = true;
    release_native_side();
    if (m_app.get_window(label()).get() == this)
        detail::unregister_window(detail::state_of(m_app), label());
}

void WebViewWindow::on_script_message(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::variant<page_protocol::PageMessage, page_protocol::Dropped> read =
        page_protocol::Dropped{page_protocol::DropReason::Malformed, "the message is not a string"};
    if (value && jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        read = page_protocol::read_page_message(text ? text.get() : "", detail::state_of(m_app).invoke_key);
    }
    if (auto* dropped = std::get_if<page_protocol::Dropped>(&read)) {
        // One line for whoever runs the program; it never shows the expected
        // key, which is what guards the channel.
        const char* what = dropped->reason == page_protocol::DropReason::WrongKey
                               ? "with a wrong messaging key"
                               : "that could not be read";
        std::fprintf(stderr, "sash: dropped a page command %s in window \"%s\": %s\n", what, label().c_str(),
                     dropped->detail.c_str());
        return;
    }
    auto message = std::get<page_protocol::PageMessage>(std::move(read));

    // The sender's address is the main frame's, as the web view knows it:
    // only the main frame's bridge can send at all.
    const char* document = webkit_web_view_get_uri(m_web_view.get());
    std::weak_ptr<WebViewWindow> weak = weak_from_this();
    AppHandle app = m_app;
    Responder responder([weak, app, address = message.reply_to](bool ok, std::string json) {
        app.post_to_main([weak, address, ok, json = std::move(json)] {
            if (auto window = weak.lock(); window && !window->m_destroyed)
                window->send_reply(address, ok, json);
        });
    });
    Invoke invoke{label(), message.name, std::move(message.args), document ? document : "", responder};
    try {
        detail::dispatch_invoke(m_app, std::move(invoke));
    } catch (...) {
        // What went wrong inside is not the page's to read.
        responder.reject(boost::json::string("Command " + message.name + " failed"));
    }
}

void WebViewWindow::send_reply(const page_protocol::ReplyAddress& address, bool ok,
                               const std::string& value_json) {
    auto script = page_protocol::reply_script(address, ok, value_json);
    webkit_web_view_evaluate_javascript(m_web_view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        page_protocol::bridge_world, nullptr, nullptr, nullptr, nullptr);
}

bool WebViewWindow::on_response_policy(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers || !is_attachment(soup_message_headers_get_one(headers, "Content-Disposition")))
        return false;
    // A response sent as an attachment is saved only when it answers a
    // navigation of the main frame; in a frame or as a resource it is
    // dropped, so no frame can write into the user's folders.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return true;
    }
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!address) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return true;
    }
    approve_download(m_app, m_web_view.get(), address);
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return true;
}

bool WebViewWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return on_response_policy(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    // Only navigations are the filter's; new-window requests never get a
    // window, and other responses are left to WebKit. WebKitGTK asks the same
    // way about navigations inside frames and does not say which frame is
    // meant, so the filter sees those too.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !m_settings.navigation_filter)
        return false;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // WebKit writes addresses by the URL Standard, which leaves characters
    // raw that the strict parser refuses; they are escaped first, so that the
    // filter reads every address and decodes the same text the page would.
    std::string address = rfc3986_escaped(uri ? uri : "");
    auto target = boost::urls::parse_uri(address);
    bool allowed = false;
    if (target) {
        try {
            allowed = m_settings.navigation_filter(*target);
        } catch (...) {
            // A filter that fails cannot have said yes.
            allowed = false;
        }
    }
    // An address that cannot be read even so is not let through: the filter
    // could not have judged it.
    if (allowed)
        return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

void WebViewWindow::destroy_trampoline(GtkWidget*, gpointer self) {
    try {
        static_cast<WebViewWindow*>(self)->on_destroy();
    } catch (...) {
    }
}

void WebViewWindow::script_message_trampoline(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                              gpointer self) {
    try {
        static_cast<WebViewWindow*>(self)->on_script_message(result);
    } catch (...) {
    }
}

gboolean WebViewWindow::decide_policy_trampoline(WebKitWebView*, WebKitPolicyDecision* decision,
                                                 WebKitPolicyDecisionType type, gpointer self) {
    try {
        return static_cast<WebViewWindow*>(self)->on_decide_policy(decision, type);
    } catch (...) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

gboolean WebViewWindow::script_dialog_trampoline(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    // Answered as a dialog that nobody confirms: confirm gives false and
    // prompt gives null. Leaving a page is never held up by a question, as
    // closing the window is not.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    else if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
}

} // namespace

GtkWindow* gtk_window(const Window& window) {
    return static_cast<const WebViewWindow&>(window).gtk_window();
}

WebKitWebView* web_view(const Window& window) {
    return static_cast<const WebViewWindow&>(window).web_view();
}

Result<std::shared_ptr<Window>> build_window(const AppHandle& app, WindowSettings settings) {
    if (app.get_window(settings.label))
        return make_error("a window with the label \"" + settings.label + "\" already exists");
    auto created = WebViewWindow::create(app, std::move(settings));
    if (!created)
        return std::move(created).take_error();
    std::shared_ptr<WebViewWindow> window = std::move(created).value();
    detail::register_window(detail::state_of(app), window);
    window->open();
    return std::shared_ptr<Window>(window);
}

} // namespace gtk_backend

} // namespace sash
