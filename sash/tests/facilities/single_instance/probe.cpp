// A small application on the real builder for the hand-over tests: the
// single-instance facility first, then a facility that records being set up.
// Each launch's outcome lands in files of the records directory:
//   ready            the pid of a launch whose build finished
//   later-facility   the pid of a launch that set up the facility after it
//   handovers        one line per callback: the working directory, then
//                    each argument, each as "x" and its bytes in hex
//   callback-log     "begin" and "end" around each callback
// Settings come from the environment, so that the argument list stays the
// test's own: SI_PROBE_IDENTIFIER, SI_PROBE_RECORDS, SI_PROBE_CALLBACK_DELAY_MS.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "sash/builder.hpp"
#include "sash/context.hpp"
#include "sash/facilities/single_instance.hpp"
#include "sash_test/assets.hpp"

namespace {

std::string records_dir;

void append_line(const std::string& file, const std::string& line) {
    std::string path = records_dir + "/" + file;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    // One write per line: O_APPEND keeps lines of different processes whole.
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string hex_field(const std::string& bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string field = "x";
    for (unsigned char c : bytes) {
        field.push_back(hex[c >> 4]);
        field.push_back(hex[c & 0xf]);
    }
    return field;
}

class SetupRecorder final : public sash::Facility {
  public:
    std::string_view name() const override { return "setup-recorder"; }
    sash::Result<void> setup(const sash::AppHandle&) override {
        append_line("later-facility", std::to_string(::getpid()));
        return {};
    }
};

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "single_instance_probe: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

} // namespace

int main() {
    records_dir = setting("SI_PROBE_RECORDS");
    std::string identifier = setting("SI_PROBE_IDENTIFIER");
    const char* delay_text = std::getenv("SI_PROBE_CALLBACK_DELAY_MS");
    auto delay = std::chrono::milliseconds(delay_text ? std::atoi(delay_text) : 0);

    sash::Config config;
    config.product_name = "Single Instance Probe";
    config.version = "0.0.1";
    config.identifier = identifier;
    sash::PackageInfo package;
    package.name = "single-instance-probe";
    package.package_name = "single-instance-probe";
    sash::Context context{std::move(config),  sash::AssetTable(sash_test::no_documents()),
                          sash::Image{},      std::nullopt,
                          std::move(package), sash::CommandGate(sash::Grants{})};

    auto on_handover = [delay](const sash::AppHandle&, std::vector<std::string> args, std::string cwd) {
        append_line("callback-log", "begin");
        std::this_thread::sleep_for(delay);
        std::string line = hex_field(cwd);
        for (const auto& arg : args)
            line += " " + hex_field(arg);
        append_line("handovers", line);
        append_line("callback-log", "end");
    };

    sash::Builder builder;
    builder.facility(std::make_unique<sash::SingleInstanceFacility>(on_handover));
    builder.facility(std::make_unique<SetupRecorder>());
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "single_instance_probe: %s\n", app.error().c_str());
        return 101;
    }
    append_line("ready", std::to_string(::getpid()));
    // The listener lives on the runtime's threads; this thread only waits
    // to be ended by the test.
    for (;;)
        ::pause();
}
