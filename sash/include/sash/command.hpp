#pragma once
// Page commands: a named request from a page, checked by the gate, then
// handed to a facility or the command hook, answered once.

#include <functional>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

namespace sash {

class AppHandle;

// The means of replying to one page command. Copies share one reply: the
// first resolve or reject is delivered, later ones are ignored. Safe to use
// from any thread; the reply reaches the page through the main loop.
class Responder {
  public:
    // Delivers a JSON text as the resolved (ok) or rejected value.
    using Deliver = std::function<void(bool ok, std::string json)>;

    Responder() = default;
    explicit Responder(Deliver deliver);

    void resolve(const boost::json::value& value) const;
    void reject(const boost::json::value& value) const;
    bool replied() const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct Invoke {
    std::string window_label; // the calling page's window
    std::string name;         // the command's full name as sent
    boost::json::value args;  // as the page sent them
    std::string document;     // the sending document's address
    Responder responder;
};

// The command hook: answers handled (true) or not handled (false). When it
// answers handled it has taken over the responder.
using CommandHook = std::function<bool(const AppHandle& app, Invoke& invoke)>;

} // namespace sash
