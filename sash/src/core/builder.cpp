#include "sash/builder.hpp"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include <boost/json/string.hpp>
#include <sodium.h>

#include "core/app_state.hpp"
#include "sash/fatal.hpp"
#include "sash/runtime.hpp"
#include "sash/trace.hpp"

namespace sash {

namespace {

// The framework's own facilities. They answer no page command: one addressed
// to them goes on only if a grant allows it, and is then answered "Command
// <name> not found".
class BuiltinFacility final : public Facility {
  public:
    explicit BuiltinFacility(std::string name) : m_name(std::move(name)) {}
    std::string_view name() const override { return m_name; }

  private:
    std::string m_name;
};

// The channel facility: pages fetch data of channels the native side opened.
// Sash offers no way to open a channel yet, so every fetch finds nothing.
class ChannelFacility final : public Facility {
  public:
    std::string_view name() const override { return "__channel__"; }
    bool handle(const AppHandle&, Invoke& invoke) override {
        if (invoke.name != "fetch")
            return false;
        invoke.responder.reject(boost::json::string("channel not found"));
        return true;
    }
};

// 32 bytes from libsodium's random source, as 64 lower-case hexadecimal
// digits.
std::string make_invoke_key() {
    if (sodium_init() < 0)
        throw std::runtime_error("the random source could not be initialised");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * sizeof bytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

} // namespace

struct Builder::Parts {
    std::vector<std::unique_ptr<Facility>> facilities;
    SetupHook setup = [](AppHandle&) { return Result<void>{}; };
    CommandHook command_hook = [](const AppHandle&, Invoke&) { return false; };
    bool standard_menu = true;
};

Builder::Builder() : m_parts(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
    m_parts->facilities.push_back(std::move(facility));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_parts->setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHook hook) {
    m_parts->command_hook = std::move(hook);
    return *this;
}

bool Builder::uses_standard_menu() const {
    return m_parts->standard_menu;
}
const std::vector<std::unique_ptr<Facility>>& Builder::facilities() const {
    return m_parts->facilities;
}

Result<AppHandle> Builder::build(Context context) && {
    // A step that throws (the runtime failing to start a thread, memory
    // running out) fails the build like one that returns its error.
    try {
        return std::move(*this).build_steps(std::move(context));
    } catch (const std::exception& error) {
        return make_error(error.what());
    } catch (...) {
        return make_error("an unknown exception");
    }
}

Result<AppHandle> Builder::build_steps(Context context) && {
    auto state = std::make_shared<detail::AppState>(std::move(context));
    state->setup_hook = std::move(m_parts->setup);
    state->command_hook = std::move(m_parts->command_hook);
    state->invoke_key = make_invoke_key();
    AppHandle app(state);

    // The runtime is created here so that facilities can spawn on it; the
    // event loop and the standard menu come with it.
    Runtime::global();
    trace::mark("runtime started");
    if (auto loop = state->platform->create_event_loop(state->context.config); !loop)
        return std::move(loop).take_error();
    trace::mark("GTK initialised");
    if (m_parts->standard_menu)
        if (auto menu = state->platform->install_standard_menu(app); !menu)
            return std::move(menu).take_error();
    trace::mark("standard menu built");

    for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu"})
        state->builtin.push_back(std::make_unique<BuiltinFacility>(name));
    state->builtin.push_back(std::make_unique<ChannelFacility>());
    for (auto& facility : state->builtin)
        if (auto ok = facility->setup(app); !ok)
            return std::move(ok).take_error();
    trace::mark("built-in facilities set up");

    // Registered facilities join the state one by one, so that a facility
    // never sees the ones after it before they are set up.
    for (auto& facility : m_parts->facilities) {
        state->registered.push_back(std::move(facility));
        if (auto ok = state->registered.back()->setup(app); !ok)
            return std::move(ok).take_error();
        trace::mark("facility set up:", std::string(state->registered.back()->name()).c_str());
    }
    m_parts->facilities.clear();
    return app;
}

void Builder::run(Context context) && {
    std::string package_name = context.package_info.package_name;
    auto built = std::move(*this).build(std::move(context));
    if (!built)
        fatal_stop("error while running " + package_name, built.error());
    AppHandle app = std::move(built).value();
    int status = detail::state_of(app).platform->run(app, [](AppHandle& ready) {
        auto& state = detail::state_of(ready);
        if (auto ok = state.setup_hook(ready); !ok) {
            // Reported like any fatal start-up failure: a crash dump is no
            // outcome for a user.
            fatal_stop("Failed to setup app: error encountered during setup hook", ok.error());
        }
    });
    detail::state_of(app).loop_stopped = true;
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status != 0 ? status : detail::state_of(app).exit_status.load());
}

} // namespace sash
