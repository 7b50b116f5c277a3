#pragma once
// Real child processes for the hand-over tests: started with their own
// argument list, working directory and environment, ended when dropped.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct LaunchSpec {
    std::string program;
    std::vector<std::string> argv; // argv[0] included
    std::string cwd;               // empty: the test's own
    // The child removes its working directory before it starts the program,
    // so that the program finds it gone.
    bool remove_cwd = false;
    // Overrides of the test's environment; nothing unsets the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class ChildProcess {
  public:
    // Aborts the test binary when fork fails: nothing sensible can follow.
    static ChildProcess launch(const LaunchSpec& spec);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }

    // The exit status, or minus the signal that ended it, once it ended
    // within the bound; nothing while it still runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds bound);
    void signal(int number);

  private:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Polls the condition until it holds or the generous bound elapses.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound);
