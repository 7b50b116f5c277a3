#include "sash/command.hpp"

#include <atomic>

#include <boost/json/serialize.hpp>

namespace sash {

struct Responder::State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    Deliver deliver;
    std::atomic<bool> replied{false};
};

Responder::Responder(Deliver deliver) : m_state(std::make_shared<State>(std::move(deliver))) {}

void Responder::resolve(const boost::json::value& value) const {
    if (m_state && !m_state->replied.exchange(true))
        m_state->deliver(true, boost::json::serialize(value));
}

void Responder::reject(const boost::json::value& value) const {
    if (m_state && !m_state->replied.exchange(true))
        m_state->deliver(false, boost::json::serialize(value));
}

bool Responder::replied() const { return m_state && m_state->replied.load(); }

} // namespace sash
