#pragma once
// Webview windows: a native window holding one web view. The backend makes
// them; its own header reaches the native handles.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/url/url_view.hpp>

#include "sash/result.hpp"

namespace sash {

class AppHandle;

// Asked on the main thread for every navigation of the main frame before any
// request is made: true allows it, false cancels it.
using NavigationFilter = std::function<bool(const boost::urls::url_view& target)>;

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    // Requests handed to the main loop; they fail only when the loop has stopped.
    virtual Result<void> show() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> close() = 0;

    // Main thread only.
    virtual void evaluate_script(const std::string& script) = 0;
};

struct WindowSettings {
    std::string label;
    std::string document; // a local document, "index.html"
    std::string title;
    std::optional<std::pair<double, double>> inner_size;
    std::optional<std::pair<double, double>> min_inner_size;
    bool resizable = true;
    std::optional<std::string> user_agent;
    std::vector<std::string> main_frame_scripts;
    NavigationFilter navigation_filter;
};

class WindowBuilder {
  public:
    WindowBuilder(const AppHandle& app, std::string label, std::string document);
    ~WindowBuilder();

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    WindowBuilder& resizable(bool resizable);
    WindowBuilder& user_agent(std::string user_agent);
    WindowBuilder& initialization_script_for_main_only(std::string script);
    WindowBuilder& on_navigation(NavigationFilter filter);

    // Main thread only. The window is registered under its label.
    Result<std::shared_ptr<Window>> build();

  private:
    std::unique_ptr<AppHandle> m_app;
    WindowSettings m_settings;
};

} // namespace sash
