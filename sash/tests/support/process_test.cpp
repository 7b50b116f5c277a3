// The shared child-process type, against real programs of the system.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sash_test/eventually.hpp"
#include "sash_test/process.hpp"

namespace {

using namespace std::chrono_literals;
using sash_test::Launch;
using sash_test::Process;

// Standard output is captured because read_line and output_lines read from it.
Launch shell(std::string script) {
    Launch launch;
    launch.argv = {"sh", "-c", std::move(script)};
    launch.stdout_stream = Launch::Stream::Captured;
    return launch;
}

TEST(Process, GivesItsOutputAsLinesAndItsExitStatus) {
    // printf leaves no newline after "three", yet it still counts as the last line; the shell's
    // exit 3 becomes the status.
    Process child(shell("printf 'one\\ntwo\\nthree'; exit 3"));
    EXPECT_EQ(child.output_lines(sash_test::patience), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(child.wait_for_exit(sash_test::patience), 3);
}

TEST(Process, ReadsOneLineWhileTheChildRuns) {
    // exec turns the shell into sleep, so the signal reaches the sleeping program itself; a death
    // by signal reads as the negated signal number, here -SIGKILL.
    Process child(shell("echo ready; exec sleep 600"));
    EXPECT_EQ(child.read_line(sash_test::patience), "ready");
    EXPECT_TRUE(child.running());
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait_for_exit(sash_test::patience), -SIGKILL);
}

TEST(Process, SetsAndUnsetsEnvironmentVariables) {
    setenv("SASH_TEST_INHERITED", "from the test", 1);
    setenv("SASH_TEST_REMOVED", "present", 1);
    auto launch = shell("echo \"$SASH_TEST_INHERITED|$SASH_TEST_SET|${SASH_TEST_REMOVED-unset}\"");
    // A std::nullopt value removes the variable from the child's environment;
    // ${SASH_TEST_REMOVED-unset} prints "unset" only when the variable is absent.
    launch.env = {{"SASH_TEST_SET", "set"}, {"SASH_TEST_REMOVED", std::nullopt}};
    Process child(std::move(launch));
    EXPECT_EQ(child.read_line(sash_test::patience), "from the test|set|unset");
    unsetenv("SASH_TEST_INHERITED");
    unsetenv("SASH_TEST_REMOVED");
}

TEST(Process, KeepsNoDescriptorOfTheTestButItsStandardStreams) {
    // Without O_CLOEXEC the descriptor would survive exec, so "closed" shows that Process shuts it
    // before starting the program.
    int held = open("/dev/null", O_RDONLY); // not close-on-exec
    ASSERT_GE(held, 0);
    Process child(shell("[ -e /proc/self/fd/" + std::to_string(held) + " ] && echo held || echo closed"));
    EXPECT_EQ(child.read_line(sash_test::patience), "closed");
    close(held);
}

TEST(Process, EndsItsChildWhenDropped) {
    pid_t pid = 0;
    {
        Launch launch;
        launch.argv = {"sleep", "600"};
        Process child(std::move(launch));
        pid = child.pid();
        ASSERT_TRUE(child.running());
    }
    // Ended and reaped: it is no longer a child of the test.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    // waitpid failing with ECHILD shows the destructor both ended and reaped the child.
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ThrowsForAProgramThatCannotStart) {
    Launch missing;
    missing.argv = {"/nonexistent/program"};
    EXPECT_THROW(Process{std::move(missing)}, std::runtime_error);
}

TEST(RunToExit, GivesTheStandardErrorAndTheSignalAsStatus) {
    auto exit = sash_test::run_to_exit({"/bin/sh", "-c", "echo complaint >&2; kill -TERM $$"});
    EXPECT_EQ(exit.stderr_text, "complaint\n");
    // run_to_exit reports a death by signal as 1000 plus the signal number, unlike the negative
    // value from wait_for_exit.
    EXPECT_EQ(exit.status, 1000 + SIGTERM);
}

TEST(Eventually, AnswersWhetherTheConditionCameToHold) {
    int looks = 0;
    // The condition is checked repeatedly until it holds; with a 0ms bound and a condition that
    // never holds the answer is false.
    EXPECT_TRUE(sash_test::eventually([&] { return ++looks == 3; }, sash_test::patience));
    EXPECT_FALSE(sash_test::eventually([] { return false; }, 0ms));
}

} // namespace
