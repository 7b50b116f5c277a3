#pragma once
// A facility: a piece of native functionality registered with the builder,
// set up in registration order while the application is built.

#include <string>
#include <string_view>
#include <vector>

#include "sash/command.hpp"
#include "sash/result.hpp"

namespace sash {

class AppHandle;

class Facility {
  public:
    virtual ~Facility() = default;

    // The facility's key: the name its page commands carry
    // ("plugin:<name>|<command>") and its settings key.
    virtual std::string_view name() const = 0;

    // Set up while the application is built; a failure ends the build.
    virtual Result<void> setup(const AppHandle& app) {
        (void)app;
        return {};
    }

    // Scripts added to every page, at document start.
    virtual std::vector<std::string> page_scripts() const { return {}; }

    // A command addressed to this facility that the gate let through (the
    // command part of its name). Answers handled; not handled means
    // "Command {} not found".
    virtual bool handle(const AppHandle& app, Invoke& invoke) {
        (void)app;
        (void)invoke;
        return false;
    }
};

} // namespace sash
