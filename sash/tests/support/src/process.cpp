#include "sash_test/process.hpp"

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sash_test {

ProcessExit run_to_exit(const std::vector<std::string>& argv) {
    // Everything the child uses is made before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<std::string> texts = argv;
    std::vector<char*> args;
    for (auto& text : texts)
        args.push_back(text.data());
    args.push_back(nullptr);
    std::string bridge_off = "NO_AT_BRIDGE=1";
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "NO_AT_BRIDGE=", 13) != 0)
            env.push_back(*entry);
    env.push_back(bridge_off.data());
    env.push_back(nullptr);

    ProcessExit exit;
    int pipe_fds[2];
    if (argv.empty() || pipe(pipe_fds) != 0)
        return exit;
    pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return exit;
    }
    if (child == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        exit.stderr_text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return exit;
}

} // namespace sash_test
