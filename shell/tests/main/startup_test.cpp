#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sash_test/process.hpp"

namespace {

struct Outcome {
    int status = -1;
    std::string stderr_text;
    std::string record;
};

Outcome run_probe(const std::string& scenario) {
    char record_template[] = "/tmp/velto-startup-XXXXXX";
    int record_fd = mkstemp(record_template);
    close(record_fd);
    auto exit = sash_test::run_to_exit({VELTO_STARTUP_PROBE, scenario, record_template});
    Outcome outcome{exit.status, std::move(exit.stderr_text), {}};
    std::ifstream in(record_template);
    std::stringstream text;
    text << in.rdbuf();
    outcome.record = text.str();
    unlink(record_template);
    return outcome;
}

TEST(StartupTest, AFailingContextCreationEndsWithOneLineAndStatus101) {
    auto outcome = run_probe("context-panics");
    EXPECT_EQ(outcome.status, 101);
    // The thread's own report first, then exactly the one line of main's.
    const std::string line = "the generated Sash `Context` panicked during creation\n";
    ASSERT_GE(outcome.stderr_text.size(), line.size());
    EXPECT_EQ(outcome.stderr_text.substr(outcome.stderr_text.size() - line.size()), line);
    EXPECT_NE(outcome.stderr_text.find("generated sash context creation"), std::string::npos);
    EXPECT_EQ(outcome.record, "") << "no facility may be set up";
}

TEST(StartupTest, AFailingFacilityStopsTheBuildAndLaterOnesAreNotSetUp) {
    auto outcome = run_probe("facility-fails");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.stderr_text, "error while running velto-desktop: the opener facility could not start\n");
    EXPECT_EQ(outcome.record, "first\nopener\n");
}

TEST(StartupTest, AFailingSetupHookIsReportedAndEndsWith101) {
    auto outcome = run_probe("setup-fails");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.stderr_text, "Failed to setup app: error encountered during setup hook: no window for you\n");
}

} // namespace
