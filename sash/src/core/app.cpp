/*
 * Implements the handle through which the application is used: every AppHandle copy points to one
 * shared AppState. Its window map is guarded by windows_mutex, while config and facilities are
 * read without a lock. Events to pages are serialized once, then posted to the main thread per
 * window, where deliver_event runs them as script. post_to_main stops accepting work once
 * loop_stopped is set.
 */
#include "sash/app.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "core/app_state.hpp"
#include "sash/window.hpp"

namespace sash {

const Config& AppHandle::config() const {
    return m_state->context.config;
}
const PackageInfo& AppHandle::package_info() const {
    return m_state->context.package_info;
}
const Context& AppHandle::context() const {
    return m_state->context;
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
    std::lock_guard lock(m_state->windows_mutex);
    auto found = m_state->windows.find(label);
    return found == m_state->windows.end() ? nullptr : found->second;
}

// A copy is returned so callers such as emit can post work without holding the lock.
std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
    std::lock_guard lock(m_state->windows_mutex);
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [label, window] : m_state->windows)
        all.push_back(window);
    return all;
}

std::vector<Facility*> AppHandle::facility_list() const {
    std::vector<Facility*> all;
    for (auto& f : m_state->builtin)
        all.push_back(f.get());
    for (auto& f : m_state->registered)
        all.push_back(f.get());
    return all;
}

// Built-in facilities are searched before registered ones, so a registered facility named like a
// built-in one is never found here.
Facility* AppHandle::facility(std::string_view name) const {
    for (Facility* f : facility_list())
        if (f->name() == name)
            return f;
    return nullptr;
}

void AppHandle::emit(std::string_view event, const boost::json::value& payload) const {
    auto payload_json = boost::json::serialize(payload);
    std::string name(event);
    for (auto& window : windows()) {
        // Each task holds only a weak pointer, so a window destroyed before the task runs is
        // skipped.
        std::weak_ptr<Window> weak = window;
        post_to_main([weak, name, payload_json] {
            if (auto w = weak.lock())
                detail::deliver_event(*w, name, payload_json);
        });
    }
}

bool AppHandle::post_to_main(std::function<void()> fn) const {
    if (m_state->loop_stopped.load())
        return false;
    m_state->platform->post(std::move(fn));
    return true;
}

void AppHandle::exit(int status) const {
    m_state->exit_status = status;
    // The task keeps its own copy of the state pointer, so the platform lives until quit has run;
    // exit_status is stored first and read once the loop has ended.
    auto state = m_state;
    post_to_main([state] { state->platform->quit(); });
}

namespace detail {

AppState& state_of(const AppHandle& app) {
    return *app.m_state;
}

std::vector<std::string> AppState::page_scripts() const {
    std::vector<std::string> scripts;
    for (auto& f : builtin)
        for (auto& s : f->page_scripts())
            scripts.push_back(std::move(s));
    for (auto& f : registered)
        for (auto& s : f->page_scripts())
            scripts.push_back(std::move(s));
    return scripts;
}

void register_window(AppState& state, std::shared_ptr<Window> window) {
    std::lock_guard lock(state.windows_mutex);
    // Assignment keeps one window per label; a later window with the same label takes the slot.
    state.windows[window->label()] = std::move(window);
}

void unregister_window(AppState& state, std::string_view label) {
    std::lock_guard lock(state.windows_mutex);
    auto found = state.windows.find(label);
    if (found != state.windows.end())
        state.windows.erase(found);
}

void deliver_event(Window& window, std::string_view event, const std::string& payload_json) {
    // The payload is JSON text already; the event name is encoded as a JSON
    // string, so nothing from either is ever pasted into the script as code.
    auto name_json = boost::json::serialize(boost::json::string(event));
    window.evaluate_script("window.__sash_internal && window.__sash_internal.event(" + name_json + "," +
                           payload_json + ");");
}

} // namespace detail
} // namespace sash
