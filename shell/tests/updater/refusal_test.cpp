#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Exit {
    int status = -1;
    std::string stderr_text;
};

Exit run_probe(const std::string& origin) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl(VELTO_REFUSAL_PROBE, VELTO_REFUSAL_PROBE, origin.c_str(), nullptr);
        _exit(127);
    }
    close(pipe_fds[1]);
    Exit exit;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        exit.stderr_text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return exit;
}

TEST(UpdaterSetUp, AnHttpFeedAddressStopsStartUp) {
    const auto exit = run_probe("http://127.0.0.1:9");
    EXPECT_EQ(exit.status, 101);
    EXPECT_EQ(exit.stderr_text,
              "error while running velto-desktop: the updater endpoint "
              "\"http://127.0.0.1:9/desktop-updates/latest.json\" does not use the https scheme\n");
}

} // namespace
