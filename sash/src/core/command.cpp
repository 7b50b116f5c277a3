/*
 * Carries a page command to its handler and back. Responder copies share one State, so whichever
 * copy replies first sends the one answer. dispatch_invoke routes each command through the gate,
 * then to a facility or the command hook.
 */
#include "sash/command.hpp"

#include <atomic>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "core/app_state.hpp"
#include "core/command_router.hpp"
#include "sash/app.hpp"
#include "sash/facility.hpp"
#include "sash/gate.hpp"

namespace sash {

struct Responder::State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    Deliver deliver;
    std::atomic<bool> replied{false};
};

Responder::Responder(Deliver deliver) : m_state(std::make_shared<State>(std::move(deliver))) {}

void Responder::resolve(const boost::json::value& value) const {
    // exchange makes the first of resolve or reject win; later calls, and calls on a Responder
    // without state, do nothing.
    if (m_state && !m_state->replied.exchange(true))
        m_state->deliver(true, boost::json::serialize(value));
}

void Responder::reject(const boost::json::value& value) const {
    if (m_state && !m_state->replied.exchange(true))
        m_state->deliver(false, boost::json::serialize(value));
}

bool Responder::replied() const {
    return m_state && m_state->replied.load();
}

namespace detail {

void dispatch_invoke(const AppHandle& app, Invoke invoke) {
    auto& state = state_of(app);
    if (auto refusal = state.context.gate.check(invoke.name, invoke.document)) {
        invoke.responder.reject(boost::json::string(*refusal));
        return;
    }
    auto parsed = split_command_name(invoke.name);
    if (parsed.is_facility) {
        std::string facility_name(parsed.facility);
        std::string command(parsed.command);
        if (Facility* facility = app.facility(facility_name)) {
            // The facility sees only the bare command, e.g. "listen" for "plugin:event|listen".
            invoke.name = command;
            if (facility->handle(app, invoke))
                return;
        }
        invoke.responder.reject(boost::json::string("Command " + command + " not found"));
        return;
    }
    // The name is copied first because the hook takes the invoke by reference and may change or
    // move from it.
    std::string name = invoke.name;
    if (state.command_hook && state.command_hook(app, invoke))
        return;
    invoke.responder.reject(boost::json::string("Command " + name + " not found"));
}

} // namespace detail

} // namespace sash
