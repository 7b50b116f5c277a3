#include <cstdlib>
#include <fstream>
#include <ostream>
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
    EXPECT_EQ(outcome.stderr_text,
              "error while running velto-desktop: the opener facility could not start\n");
    EXPECT_EQ(outcome.record, "first\nopener\n");
}

// The real program with its thread starts failing from a given one on: the
// first is the context-creation thread's, the next ones are the runtime's,
// which the build creates first. Whichever fails, the process ends with the
// fatal stop's text alone and status 101, and a runtime that had started
// some of its threads does not wait for them forever.
struct ThreadStartCase {
    const char* name;
    int first_failure;
    std::string report;
};

std::ostream& operator<<(std::ostream& out, const ThreadStartCase& c) {
    return out << c.name;
}

class ThreadStartFailure : public testing::TestWithParam<ThreadStartCase> {};

TEST_P(ThreadStartFailure, GivesTheFatalStopAndStatus101) {
    std::string sanitizer_options = "ASAN_OPTIONS=";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        sanitizer_options += std::string(options) + ":";
    // The preloaded library comes before the sanitizer's runtime, which
    // would otherwise refuse to start.
    sanitizer_options += "verify_asan_link_order=0";
    auto exit = sash_test::run_to_exit({"/usr/bin/env", "LD_PRELOAD=" VELTO_THREAD_START_FAILURE,
                                        "VELTO_FAIL_THREAD_START=" + std::to_string(GetParam().first_failure),
                                        sanitizer_options, VELTO_DESKTOP_PROGRAM});
    EXPECT_EQ(exit.status, 101);
    EXPECT_EQ(exit.stderr_text, GetParam().report);
}

const std::string runtime_failure = "error while running velto-desktop: the runtime could not start its "
                                    "threads: Resource temporarily unavailable\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadStartFailure,
    testing::Values(
        ThreadStartCase{"context_creation_thread", 1,
                        "unable to create thread with 8MiB stack: Resource temporarily unavailable\n"},
        ThreadStartCase{"first_runtime_thread", 2, runtime_failure},
        ThreadStartCase{"second_runtime_thread", 3, runtime_failure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupTest, AFailingSetupHookIsReportedAndEndsWith101) {
    auto outcome = run_probe("setup-fails");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.stderr_text,
              "Failed to setup app: error encountered during setup hook: no window for you\n");
}

} // namespace
