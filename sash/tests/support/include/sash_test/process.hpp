#pragma once
// Real child processes for tests: started without a shell, with their own
// arguments, working directory and environment, their output read as lines,
// waited for within a bound, and ended when dropped.
//
// The test reaps its children itself (waitpid); nothing else, not GLib's
// child watch either, collects their status behind its back.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace sash_test {

struct Launch {
    // The program: a path, or a name looked up in PATH; empty: argv[0].
    std::string program;
    std::vector<std::string> argv; // argv[0] included
    // Overrides of the test's own environment; nothing unsets the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string cwd; // empty: the test's own
    // The child removes its working directory before it starts the program,
    // so that the program finds it gone.
    bool remove_cwd = false;

    enum class Stream { Inherited, Captured, Discarded };
    Stream stdout_stream = Stream::Inherited;
    Stream stderr_stream = Stream::Inherited;
};

class Process {
  public:
    // Throws std::runtime_error when the program cannot be started.
    explicit Process(Launch launch);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Ends a child that still runs with SIGTERM, then SIGKILL, each given
    // 30 seconds. A child also gets SIGTERM when the thread that started it
    // ends, so that a test killed at its time limit leaves nothing running.
    ~Process();

    pid_t pid() const { return m_pid; }

    // The exit status, or minus the signal that ended it, once it ended
    // within the bound; nothing while it still runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds bound);
    bool running() { return !wait_for_exit(std::chrono::milliseconds(0)); }
    void signal(int number);

    // What the child wrote to its captured streams, read until it closes
    // them or the bound elapses; nothing at the bound.
    std::optional<std::string> read_output(std::chrono::milliseconds bound);
    // The same split into lines, without their line ends.
    std::optional<std::vector<std::string>> output_lines(std::chrono::milliseconds bound);
    // The next line the child writes, without its line end, once it is
    // complete within the bound; nothing at the bound or when the child
    // closes its streams first.
    std::optional<std::string> read_line(std::chrono::milliseconds bound);

  private:
    // Reads what is there within the bound; false at the bound or the end.
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_output = -1; // the read end of the captured streams' pipe
    std::string m_text;
    std::optional<int> m_status;
};

struct ProcessExit {
    // The exit status, or 1000 plus the signal that ended the process; -1 if
    // it could not be started or did not end within the bound.
    int status = -1;
    std::string stderr_text;
};

// Runs argv[0] with the given arguments and this process's environment, with
// GTK's accessibility bridge off (NO_AT_BRIDGE=1), so that its complaints
// about a missing accessibility bus never mix into what the program writes.
ProcessExit run_to_exit(const std::vector<std::string>& argv,
                        std::chrono::milliseconds bound = std::chrono::seconds(90));

} // namespace sash_test
