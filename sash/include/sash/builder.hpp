#pragma once
// The application builder: facilities in registration order, the setup hook
// and the command hook; run builds the application and runs the event loop.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sash/app.hpp"
#include "sash/command.hpp"
#include "sash/context.hpp"
#include "sash/facility.hpp"
#include "sash/result.hpp"

namespace sash {

using SetupHook = std::function<Result<void>(AppHandle& app)>;

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& facility(std::unique_ptr<Facility> facility);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHook hook);

    // The standard application menu is used when no menu was set and this
    // flag is on (the default).
    bool uses_standard_menu() const;
    const std::vector<std::unique_ptr<Facility>>& facilities() const;

    // Builds the application: the standard menu, the runtime and the event
    // loop, the built-in facilities, the channel facility, then the registered
    // facilities in order. The first failure, returned or thrown, is
    // returned and nothing after it is set up.
    Result<AppHandle> build(Context context) &&;

    // Builds and runs the event loop; never returns. A build failure stops
    // the process with "error while running <package name>: <error>" and
    // status 101, the package name being the context's.
    [[noreturn]] void run(Context context) &&;

  private:
    Result<AppHandle> build_steps(Context context) &&;

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace sash
