#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <pthread.h>
#include <unistd.h>

#include "context.hpp"
#include "main/dispatch_command.hpp"
#include "main/focus_existing_instance.hpp"
#include "main/shell.hpp"
#include "sash/facilities/dialog.hpp"
#include "sash/facilities/notification.hpp"
#include "sash/facilities/opener.hpp"
#include "sash/facilities/os.hpp"
#include "sash/facilities/registered_only.hpp"
#include "sash/facilities/single_instance.hpp"
#include "sash/facilities/updater.hpp"
#include "sash/facilities/vault.hpp"
#include "sash/fatal.hpp"
#include "sash/trace.hpp"

namespace velto_desktop {

namespace {

// The full name is kept for the thread's own report; the kernel keeps only
// the first 15 bytes as the thread's name.
constexpr const char* context_thread_name = "generated sash context creation";
constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

struct ContextThread {
    ContextFactory create;
    const sash::EmbeddedAssets* assets;
    std::optional<sash::Context> context;
    bool panicked = false;
};

void* create_context_on_thread(void* data) {
    auto* job = static_cast<ContextThread*>(data);
    pthread_setname_np(pthread_self(), std::string(context_thread_name).substr(0, 15).c_str());
    sash::trace::mark("context thread started");
    try {
        job->context.emplace(job->create(*job->assets));
        sash::trace::mark("context created");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thread '%s' panicked:\n%s\n", context_thread_name, error.what());
        job->panicked = true;
    } catch (...) {
        std::fprintf(stderr, "thread '%s' panicked\n", context_thread_name);
        job->panicked = true;
    }
    return nullptr;
}

} // namespace

// The app's own choices about the framework. It registers the file-system,
// process and store facilities without using them and defines no capability
// (its grants, shell/config/grants.json, are empty), so the gate refuses
// every facility command and every command from a remote page. It keeps the standard application
// menu, opens no channel, and its package name, "velto-desktop", is what a
// failed start-up names ("error while running velto-desktop: ...").
sash::Builder make_builder() {
    sash::Builder builder;
    builder.facility(std::make_unique<sash::SingleInstanceFacility>(focus_existing_instance))
        .facility(std::make_unique<sash::NotificationFacility>())
        .facility(std::make_unique<sash::UpdaterFacility>())
        .facility(std::make_unique<sash::OpenerFacility>(sash::OpenerSettings{.link_click_script = true}))
        .facility(std::make_unique<sash::FsFacility>())
        .facility(std::make_unique<sash::OsInfoFacility>())
        .facility(std::make_unique<sash::ProcessFacility>())
        .facility(std::make_unique<sash::DialogFacility>())
        .facility(std::make_unique<sash::StoreFacility>())
        .facility(std::make_unique<sash::VaultFacility>(vault_key_from_password));
    builder.setup(setup_shell);
    builder.invoke_handler(dispatch_command);
    return builder;
}

void run_application(sash::Builder builder, ContextFactory create_context,
                     const sash::EmbeddedAssets& assets) {
    ContextThread job{std::move(create_context), &assets, std::nullopt, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_thread_stack);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, create_context_on_thread, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        sash::fatal_stop("unable to create thread with 8MiB stack", std::strerror(created));
    pthread_join(thread, nullptr);
    sash::trace::mark("context thread joined");
    if (job.panicked || !job.context) {
        static constexpr char line[] = "the generated Sash `Context` panicked during creation\n";
        std::fflush(stderr);
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
        _exit(101);
    }
    std::move(builder).run(std::move(*job.context));
}

void main() {
    sash::trace::mark("main");
    run_application(
        make_builder(), [](const sash::EmbeddedAssets& assets) { return create_application_context(assets); },
        start_page_assets());
}

} // namespace velto_desktop
