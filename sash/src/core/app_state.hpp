#pragma once
// The application's shared state behind every AppHandle copy. Internal to Sash.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform.hpp"
#include "sash/app.hpp"
#include "sash/builder.hpp"
#include "sash/context.hpp"
#include "sash/facility.hpp"
#include "sash/window.hpp"

namespace sash::detail {

struct AppState {
    explicit AppState(Context context) : platform(make_platform()), context(std::move(context)) {}

    // Declared first, so that the event loop outlives everything else here.
    std::unique_ptr<Platform> platform;
    Context context;
    // Built-in facilities first, the channel facility, then the registered
    // ones in registration order.
    std::vector<std::unique_ptr<Facility>> builtin;
    std::vector<std::unique_ptr<Facility>> registered;
    SetupHook setup_hook;
    CommandHook command_hook;

    // The key the messaging layer puts into each page; a command that does
    // not carry it is dropped.
    std::string invoke_key;

    std::atomic<bool> loop_stopped{false};
    std::atomic<int> exit_status{0};

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;

    // Scripts every page gets: the messaging layer and the facilities' own.
    std::vector<std::string> page_scripts() const;
};

// The state behind a handle; for Sash's own code (AppHandle keeps it private).
AppState& state_of(const AppHandle& app);

// Registers a built window under its label (replacing nothing: labels are
// unique) and forgets it when it is destroyed.
void register_window(AppState& state, std::shared_ptr<Window> window);
void unregister_window(AppState& state, std::string_view label);

// Delivers a page event to one window's pages (main thread).
void deliver_event(Window& window, std::string_view event, const std::string& payload_json);

} // namespace sash::detail
