// A launcher for start-up failures: it runs the program's own start-up
// machinery with one part made to fail, chosen by its first argument.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "context.hpp"
#include "main/shell.hpp"
#include "sash/builder.hpp"
#include "sash_test/assets.hpp"

namespace {

// Writes its name to the record file when it is set up, and fails if asked.
class RecordingFacility final : public sash::Facility {
  public:
    RecordingFacility(std::string name, std::string record, bool fails)
        : m_name(std::move(name)), m_record(std::move(record)), m_fails(fails) {}
    std::string_view name() const override { return m_name; }
    // The name is appended before the failure is decided, so the record lists every facility
    // reached, including the failing one; startup_test expects "first\nopener\n".
    sash::Result<void> setup(const sash::AppHandle&) override {
        // Opening the file in append mode on each call lets the lines from successive facilities
        // pile up in setup order.
        std::ofstream(m_record, std::ios::app) << m_name << "\n";
        if (m_fails)
            return sash::make_error("the " + m_name + " facility could not start");
        return {};
    }

  private:
    std::string m_name;
    std::string m_record;
    bool m_fails;
};

} // namespace

// argv[1] names the scenario and argv[2] is the record file; too few arguments, or an unknown
// scenario, return 2.
int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::string scenario = argv[1];
    std::string record = argv[2];

    // The context factory throws before any facility is set up, so the record stays empty.
    if (scenario == "context-panics") {
        sash::Builder builder;
        builder.facility(std::make_unique<RecordingFacility>("first", record, false));
        velto_desktop::run_application(
            std::move(builder),
            [](const sash::EmbeddedAssets&) -> sash::Context {
                throw std::runtime_error("the context could not be made");
            },
            sash_test::no_documents());
    }
    // Only the second of the three facilities fails, so "after" must never appear in the record.
    if (scenario == "facility-fails") {
        sash::Builder builder;
        builder.facility(std::make_unique<RecordingFacility>("first", record, false))
            .facility(std::make_unique<RecordingFacility>("opener", record, true))
            .facility(std::make_unique<RecordingFacility>("after", record, false));
        velto_desktop::run_application(
            std::move(builder),
            [](const sash::EmbeddedAssets& assets) {
                return velto_desktop::create_application_context(assets);
            },
            sash_test::no_documents());
    }
    if (scenario == "setup-fails") {
        sash::Builder builder;
        builder.setup(
            [](sash::AppHandle&) -> sash::Result<void> { return sash::make_error("no window for you"); });
        velto_desktop::run_application(
            std::move(builder),
            [](const sash::EmbeddedAssets& assets) {
                return velto_desktop::create_application_context(assets);
            },
            sash_test::no_documents());
    }
    // Also reached if run_application returns for a known scenario.
    return 2;
}
