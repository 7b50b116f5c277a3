/*
 * Starts a child program for a test with fork and execve, with a chosen environment, working
 * directory and standard streams. The constructor throws when the program is not found or exec
 * fails; it learns of a failed exec through a close-on-exec report pipe. Captured stdout and
 * stderr share one pipe, which read_some drains into a text buffer used by read_line, read_output
 * and output_lines. wait_for_exit polls waitpid and caches the status. The destructor ends a child
 * still running with SIGTERM, then SIGKILL. run_to_exit wraps this for a one-shot run with stderr
 * captured.
 */
#include "sash_test/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include <glib.h>

#include "sash/glib_ptr.hpp"
#include "sash_test/eventually.hpp"

extern char** environ;

namespace sash_test {

namespace {

// Leaves fd at -1, so a second call on the same variable does nothing.
void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

Process::Process(Launch launch) {
    if (launch.argv.empty())
        throw std::runtime_error("no program to start");
    // A bare name such as "sh" is looked up in PATH. A name with a slash is used as it is,
    // relative to the test's working directory.
    std::string program = launch.program.empty() ? launch.argv[0] : launch.program;
    if (program.find('/') == std::string::npos) {
        sash::GCharPtr found(g_find_program_in_path(program.c_str()));
        if (!found)
            throw std::runtime_error("cannot start " + program + ": not found in PATH");
        program = found.get();
    }

    // The map keeps the last value for each name and sorts entries, so the child's environment is
    // sorted by name.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // An entry with no value removes that variable from the inherited environment instead of
    // setting it.
    for (const auto& [name, value] : launch.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    // Everything the child touches is made before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : env)
        env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& text : launch.argv)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    // When both streams are captured they share the one pipe, so their text arrives interleaved in
    // a single buffer.
    const bool capture =
        launch.stdout_stream == Launch::Stream::Captured || launch.stderr_stream == Launch::Stream::Captured;

    int output[2] = {-1, -1};
    if (capture && pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    // The child reports a failed exec through this pipe, which exec closes.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) {
        close_fd(output[0]);
        close_fd(output[1]);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // Taken before fork so the child can tell whether its parent already exited before prctl took
    // effect.
    const pid_t parent = getpid();

    m_pid = fork();
    if (m_pid < 0) {
        int error = errno;
        close_fd(output[0]);
        close_fd(output[1]);
        close_fd(report[0]);
        close_fd(report[1]);
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(error));
    }
    if (m_pid == 0) {
        // Sends errno to the parent through the report pipe, then exits with the given code: 126
        // for setup steps and 127 for execve.
        auto fail = [&](int code) {
            int error = errno;
            [[maybe_unused]] auto written = write(report[1], &error, sizeof error);
            _exit(code);
        };
        // The child gets SIGTERM when its parent dies, so a crashed test leaves no stray process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The test may have ended between fork and prctl.
        if (getppid() != parent)
            _exit(125);
        // Streams left at their other setting are not touched, so they stay the test's own.
        auto route = [&](Launch::Stream stream, int target) {
            if (stream == Launch::Stream::Captured) {
                if (dup2(output[1], target) < 0)
                    fail(126);
            } else if (stream == Launch::Stream::Discarded) {
                int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (null < 0 || dup2(null, target) < 0)
                    fail(126);
            }
        };
        route(launch.stdout_stream, STDOUT_FILENO);
        route(launch.stderr_stream, STDERR_FILENO);
        // As GLib's spawn does, the child keeps only its standard streams:
        // whatever else the test holds open closes on exec.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)
            fail(126);
        // Removing the directory after chdir leaves the child running in a deleted working
        // directory.
        if (launch.remove_cwd && rmdir(launch.cwd.c_str()) != 0)
            fail(126);
        execve(program.c_str(), argv.data(), envp.data());
        fail(127);
    }
    close_fd(output[1]);
    // The parent's write ends are closed before the read below. Otherwise the report pipe would
    // never reach end-of-file, and the pipe output would stay open after the child exits.
    close_fd(report[1]);
    m_output = output[0];
    // A successful exec closes report[1] through O_CLOEXEC, so the read sees end-of-file and got
    // is 0. Only a fail() call delivers a full int. A child that leaves with 125 also gives 0, so
    // construction succeeds.
    int error = 0;
    ssize_t got;
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close_fd(report[0]);
    if (got == sizeof error) {
        // Reaps the failed child. m_status = -1 marks it as finished so the destructor sends no
        // signals.
        waitpid(m_pid, nullptr, 0);
        m_status = -1;
        close_fd(m_output);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
}

// A cached status means the child was reaped. Otherwise it gets 30 s after SIGTERM, then SIGKILL
// and another 30 s wait.
Process::~Process() {
    close_fd(m_output);
    if (m_status)
        return;
    ::kill(m_pid, SIGTERM);
    if (!wait_for_exit(std::chrono::seconds(30))) {
        ::kill(m_pid, SIGKILL);
        wait_for_exit(std::chrono::seconds(30));
    }
}

// Polls every 20 ms through eventually with WNOHANG. The status is the exit code, or the negated
// signal number: a child killed by SIGKILL gives -9. Once set, the status never changes. nullopt
// means the child had not exited by the bound.
std::optional<int> Process::wait_for_exit(std::chrono::milliseconds bound) {
    eventually(
        [&] {
            if (m_status)
                return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return m_status.has_value();
        },
        bound);
    return m_status;
}

// Signals only a child not yet reaped, so a pid that may have been reused is never signalled.
void Process::signal(int number) {
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, number);
}

// Appends at most one read of up to 4096 bytes and returns true. It returns false when the
// deadline passes or the pipe closes; a closed pipe sets m_output to -1 and makes every later call
// return false.
bool Process::read_some(std::chrono::steady_clock::time_point deadline) {
    while (m_output >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{m_output, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) {
            close_fd(m_output);
            return false;
        }
        // An EINTR or a timed-out poll goes round again, and the remaining time is recomputed from
        // the deadline.
        if (polled <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(m_output, buffer, sizeof buffer);
        if (n > 0) {
            m_text.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        // End-of-file, or a read error other than EINTR, closes the pipe. An interrupted read
        // leaves it open and loops.
        if (n == 0 || errno != EINTR)
            close_fd(m_output);
    }
    return false;
}

// Reads until every writer of the pipe has closed it, and returns all buffered text, including
// text read_line has not consumed. If the bound passes first it returns nullopt and keeps the text
// buffered for a later call.
std::optional<std::string> Process::read_output(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (read_some(deadline)) {
    }
    if (m_output >= 0)
        return std::nullopt;
    return std::exchange(m_text, {});
}

// Returns the next line without its newline. Text after the last newline is not returned once the
// pipe closes; it stays in m_text for read_output.
std::optional<std::string> Process::read_line(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (auto end = m_text.find('\n'); end != std::string::npos) {
            std::string line = m_text.substr(0, end);
            m_text.erase(0, end + 1);
            return line;
        }
        if (!read_some(deadline))
            return std::nullopt;
    }
}

// Splits on newline without keeping a trailing empty piece: "a\n\nb\n" gives {"a", "", "b"}.
std::optional<std::vector<std::string>> Process::output_lines(std::chrono::milliseconds bound) {
    auto text = read_output(bound);
    if (!text)
        return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        lines.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Never throws. A launch failure is caught and leaves exit as default-constructed, and a missing
// output or status also leaves those fields as default-constructed. The read and the wait each get
// the full bound, so a run can take up to twice the bound.
ProcessExit run_to_exit(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    ProcessExit exit;
    try {
        Launch launch;
        launch.argv = argv;
        launch.env = {{"NO_AT_BRIDGE", "1"}};
        launch.stderr_stream = Launch::Stream::Captured;
        Process process(std::move(launch));
        auto text = process.read_output(bound);
        exit.stderr_text = text.value_or("");
        auto status = process.wait_for_exit(bound);
        // Signal deaths are moved above 1000 so they cannot look like exit codes: SIGTERM gives
        // -15, stored as 1000 - (-15) = 1015.
        if (status)
            exit.status = *status >= 0 ? *status : 1000 - *status;
    } catch (const std::runtime_error&) {
    }
    return exit;
}

} // namespace sash_test
