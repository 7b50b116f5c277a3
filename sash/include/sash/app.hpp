#pragma once
// The application handle: a cheap, reference-counted copy of the running
// application that every closure and task holds its own of.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "sash/command.hpp"
#include "sash/config.hpp"

namespace sash {

class AppHandle;
class Facility;
class Window;
struct Context;

namespace detail {
struct AppState;
AppState& state_of(const AppHandle& app);
} // namespace detail

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::AppState> state) : m_state(std::move(state)) {}

    const Config& config() const;
    const PackageInfo& package_info() const;
    const Context& context() const;

    // The window with this label, or nothing. Safe from any thread.
    std::shared_ptr<Window> get_window(std::string_view label) const;
    std::vector<std::shared_ptr<Window>> windows() const;

    // The registered facility of this type, or nothing.
    template <class F> F* facility() const {
        for (Facility* f : facility_list())
            if (auto* typed = dynamic_cast<F*>(f))
                return typed;
        return nullptr;
    }
    Facility* facility(std::string_view name) const;

    // Emits a page event with a JSON payload to every page. Safe from any thread.
    void emit(std::string_view event, const boost::json::value& payload) const;

    // Runs fn on the main loop later. False when the loop has stopped.
    bool post_to_main(std::function<void()> fn) const;

    // Asks the event loop to end; the process exits with this status.
    void exit(int status) const;

  private:
    friend detail::AppState& detail::state_of(const AppHandle& app);
    std::vector<Facility*> facility_list() const;
    std::shared_ptr<detail::AppState> m_state;
};

} // namespace sash
