/*
 * Starts a test child with fork and execve and tracks it until it ends. launch builds every string
 * and pointer array before forking, so the child only changes directory, may remove that
 * directory, and execs. wait_for_exit polls a non-blocking waitpid through wait_until and caches
 * the status. signal and the destructor read that cached status and leave a reaped child alone;
 * the destructor kills and reaps a child that is still running.
 */
#include "child_process.hpp"

#include <cstdlib>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

ChildProcess ChildProcess::launch(const LaunchSpec& spec) {
    // Starts from the current environment; an entry without '=' is skipped, and for a repeated
    // name the later entry wins.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // An override with no value removes the variable from the child's environment instead of
    // setting it.
    for (const auto& [name, value] : spec.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    // Everything the child touches is made before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> env_texts;
    // The map is ordered, so the child sees its variables sorted by name.
    for (const auto& [name, value] : env)
        env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // Copied because execve needs non-const char pointers into storage that lives until exec.
    std::vector<std::string> argv_texts = spec.argv;
    std::vector<char*> argv;
    for (auto& text : argv_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        // Status 126 marks a failed chdir or rmdir, and 127 an execve that returned. With
        // remove_cwd set and cwd empty, rmdir("") fails, giving 126.
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0)
            _exit(126);
        if (spec.remove_cwd && rmdir(spec.cwd.c_str()) != 0)
            _exit(126);
        execve(spec.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return ChildProcess(pid);
}

// The moved-from object gets pid -1, so its destructor and signal do nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status) {}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds bound) {
    if (m_status)
        return m_status;
    wait_until(
        [this] {
            int raw = 0;
            // With WNOHANG, waitpid returns 0 while the child runs; the status is recorded only
            // when it returns this pid.
            if (waitpid(m_pid, &raw, WNOHANG) != m_pid)
                return false;
            // A child ended by SIGKILL (9) is stored as -9.
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            return true;
        },
        bound);
    return m_status;
}

void ChildProcess::signal(int number) {
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, number);
}

// The condition is checked before the deadline, so a zero bound still checks once; between checks
// it sleeps 20 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
