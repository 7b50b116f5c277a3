#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl(VELTO_STARTUP_PROBE, VELTO_STARTUP_PROBE, scenario.c_str(), record_template, nullptr);
        _exit(127);
    }
    close(pipe_fds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        outcome.stderr_text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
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
