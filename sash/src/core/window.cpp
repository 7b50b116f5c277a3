// The window builder: gathers a window's settings and hands them to the
// platform, which makes the window.

#include "sash/window.hpp"

#include "core/app_state.hpp"
#include "sash/app.hpp"

namespace sash {

// The builder keeps its own heap copy of the handle, so build can still reach the application
// after the caller's handle is gone; label and document are fixed here, and every other setting
// keeps its default until a setter below changes it.
WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, std::string document)
    : m_app(std::make_unique<AppHandle>(app)) {
    m_settings.label = std::move(label);
    m_settings.document = std::move(document);
}

WindowBuilder::~WindowBuilder() = default;

WindowBuilder& WindowBuilder::title(std::string title) {
    m_settings.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    m_settings.inner_size = {width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    m_settings.min_inner_size = {width, height};
    return *this;
}

WindowBuilder& WindowBuilder::resizable(bool resizable) {
    m_settings.resizable = resizable;
    return *this;
}

WindowBuilder& WindowBuilder::user_agent(std::string user_agent) {
    m_settings.user_agent = std::move(user_agent);
    return *this;
}

// Each call appends another script and keeps the earlier ones, in call order.
WindowBuilder& WindowBuilder::initialization_script_for_main_only(std::string script) {
    m_settings.main_frame_scripts.push_back(std::move(script));
    return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationFilter filter) {
    m_settings.navigation_filter = std::move(filter);
    return *this;
}

// build_window takes the settings by value, so m_settings is copied and the same builder can build
// again; the platform in the application's state makes the window, and its error comes back
// unchanged.
Result<std::shared_ptr<Window>> WindowBuilder::build() {
    return detail::state_of(*m_app).platform->build_window(*m_app, m_settings);
}

} // namespace sash
