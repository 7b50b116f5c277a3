// A later launch of the real program brings the running instance's main
// window to the front. Each test has an X server of its own with a window
// manager, so that minimizing and focus behave as on a desktop, and runs
// every instance of the program without a network beyond its own host.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "recording_url_handler.hpp"
#include "sash/glib_ptr.hpp"
#include "sash_test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using sash::testing::RecordingUrlHandler;

// A generous bound for anything a test waits for; never a measure of speed.
constexpr auto patience = 60s;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound = patience) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// A child process started without a shell; ended with SIGTERM, then
// SIGKILL, when dropped.
class Process {
  public:
    Process(std::vector<std::string> argv, const Environment& overrides, const std::string& cwd = {},
            bool read_output = false) {
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        sash::GStrvPtr env(g_get_environ());
        for (const auto& [name, value] : overrides)
            env.reset(g_environ_setenv(env.release(), name.c_str(), value.c_str(), TRUE));
        sash::GErrorPtr error;
        gint output = -1;
        bool spawned = g_spawn_async_with_pipes(
            cwd.empty() ? nullptr : cwd.c_str(), args.data(), env.get(),
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &m_pid, nullptr,
            read_output ? &output : nullptr, nullptr, sash::out_ptr(error));
        if (!spawned)
            throw std::runtime_error("cannot start " + argv[0] + ": " + (error ? error->message : ""));
        m_output = output;
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    ~Process() {
        if (m_output >= 0)
            close(m_output);
        if (m_status)
            return;
        kill(m_pid, SIGTERM);
        if (!wait_for_exit(10s)) {
            kill(m_pid, SIGKILL);
            wait_for_exit(10s);
        }
    }

    // The exit status, or minus the signal that ended it.
    std::optional<int> wait_for_exit(std::chrono::milliseconds bound = patience) {
        wait_until(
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

    bool running() { return !wait_for_exit(0ms); }

    // The first line the process writes on its standard output.
    std::string read_line() {
        std::string line;
        char c = 0;
        while (m_output >= 0 && read(m_output, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

  private:
    GPid m_pid = -1;
    int m_output = -1;
    std::optional<int> m_status;
};

// Runs a tool to its end and gives its standard output, or nothing when it
// fails.
std::optional<std::string> run_tool(const std::vector<std::string>& argv, const std::string& display) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& arg : copy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    sash::GStrvPtr env(g_environ_setenv(g_get_environ(), "DISPLAY", display.c_str(), TRUE));
    sash::GCharPtr owned;
    gint status = -1;
    bool ran = g_spawn_sync(nullptr, args.data(), env.get(),
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                            sash::out_ptr(owned), nullptr, &status, nullptr);
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return std::string(owned ? owned.get() : "");
}

class SecondLaunch : public testing::Test {
  protected:
    void SetUp() override {
        // The program's own default handler is the recorder, so that a
        // later launch's address argument would show if it opened anything.
        RecordingUrlHandler::instance().clear();

        m_xvfb.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24",
                                                "-nolisten", "tcp"},
                       Environment{}, std::string{}, true);
        m_display = ":" + m_xvfb->read_line();
        ASSERT_NE(m_display, ":") << "the X server did not start";
        m_window_manager.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                                 Environment{{"DISPLAY", m_display}});
        ASSERT_TRUE(wait_until([&] {
            auto check = tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            return check && check->find("window id") != std::string::npos;
        })) << "the window manager did not start";

        std::filesystem::create_directories(m_dir / "runtime");
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
    }

    std::optional<std::string> tool(const std::vector<std::string>& argv) {
        return run_tool(argv, m_display);
    }

    // Every instance runs in a network namespace of its own, where not even
    // the loopback interface is up: nothing it tries reaches another host.
    std::unique_ptr<Process> launch(std::vector<std::string> arguments = {}, const std::string& cwd = {}) {
        std::vector<std::string> argv{"unshare"};
        if (geteuid() != 0)
            argv.push_back("--map-root-user");
        argv.insert(argv.end(), {"--net", "--", VELTO_DESKTOP_PROGRAM});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Environment env{{"DISPLAY", m_display},
                        {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
                        {"XDG_DATA_HOME", (m_dir / "data").string()},
                        {"XDG_CACHE_HOME", (m_dir / "cache").string()},
                        {"NO_AT_BRIDGE", "1"},
                        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
        return std::make_unique<Process>(std::move(argv), env, cwd);
    }

    // The main window as the window manager knows it, once it is shown.
    std::string main_window() {
        std::string id;
        wait_until([&] {
            auto found = tool({"xdotool", "search", "--onlyvisible", "--name", "^Velto$"});
            if (found && !found->empty())
                id = found->substr(0, found->find('\n'));
            return !id.empty();
        });
        return id;
    }

    bool is_minimized(const std::string& window) {
        auto state = tool({"xprop", "-id", window, "WM_STATE"});
        return state && state->find("Iconic") != std::string::npos;
    }

    bool is_shown_and_active(const std::string& window) {
        auto state = tool({"xprop", "-id", window, "WM_STATE"});
        auto active = tool({"xdotool", "getactivewindow"});
        return state && state->find("Normal") != std::string::npos && active &&
               active->substr(0, active->find('\n')) == window;
    }

    void minimize(const std::string& window) {
        ASSERT_TRUE(tool({"xdotool", "windowminimize", window}));
        ASSERT_TRUE(wait_until([&] { return is_minimized(window); }));
    }

    // Another application's window, which holds the focus until the main
    // window takes it.
    void focus_another_window() {
        if (!m_other_window)
            m_other_window.emplace(
                std::vector<std::string>{"xmessage", "-name", "other-application", "other"},
                Environment{{"DISPLAY", m_display}});
        std::string other;
        ASSERT_TRUE(wait_until([&] {
            auto found = tool({"xdotool", "search", "--onlyvisible", "--classname", "other-application"});
            if (found && !found->empty())
                other = found->substr(0, found->find('\n'));
            return !other.empty();
        }));
        ASSERT_TRUE(tool({"xdotool", "windowactivate", other}));
        ASSERT_TRUE(wait_until([&] {
            auto active = tool({"xdotool", "getactivewindow"});
            return active && active->substr(0, active->find('\n')) == other;
        }));
    }

    sash_test::TempDir m_dir{"velto-second-launch"};
    std::optional<Process> m_xvfb;
    std::optional<Process> m_window_manager;
    std::optional<Process> m_other_window;
    std::string m_display;
};

// A later launch with arguments of every kind hands over and ends with
// status 0; the running instance restores and focuses its window, opens
// nothing and keeps running.
TEST_F(SecondLaunch, RestoresAndFocusesTheMinimizedMainWindow) {
    auto first = launch();
    std::string window = main_window();
    ASSERT_FALSE(window.empty()) << "the main window did not appear";
    minimize(window);
    focus_another_window();

    auto later = launch({"--an-option", "/a/path", "https://other.example/page"}, m_dir.path().string());
    EXPECT_EQ(later->wait_for_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return is_shown_and_active(window); }));
    EXPECT_TRUE(first->running());
    EXPECT_EQ(main_window(), window);
    EXPECT_TRUE(RecordingUrlHandler::instance().records().empty());
}

// Each launch leads to its own call: the window comes back every time it
// was minimized before a launch.
TEST_F(SecondLaunch, EveryLaterLaunchBringsTheWindowBack) {
    auto first = launch();
    std::string window = main_window();
    ASSERT_FALSE(window.empty()) << "the main window did not appear";
    for (int round = 0; round < 3; ++round) {
        minimize(window);
        focus_another_window();
        auto later = launch({"round-" + std::to_string(round)});
        EXPECT_EQ(later->wait_for_exit(), 0) << round;
        EXPECT_TRUE(wait_until([&] { return is_shown_and_active(window); })) << round;
    }
    EXPECT_TRUE(first->running());
}

// Launches in quick succession are taken one after the other; every one
// ends with status 0 and the window is back in front.
TEST_F(SecondLaunch, LaunchesInQuickSuccessionAllHandOver) {
    auto first = launch();
    std::string window = main_window();
    ASSERT_FALSE(window.empty()) << "the main window did not appear";
    minimize(window);
    focus_another_window();

    std::vector<std::unique_ptr<Process>> later;
    for (int i = 0; i < 4; ++i)
        later.push_back(launch({"launch-" + std::to_string(i)}));
    for (auto& launch : later)
        EXPECT_EQ(launch->wait_for_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return is_shown_and_active(window); }));
    EXPECT_TRUE(first->running());
}

// A launch that arrives while the running instance is still starting finds
// no main window to change; it still ends with status 0, and the running
// instance goes on to open its window as usual.
TEST_F(SecondLaunch, BeforeTheMainWindowExistsChangesNothing) {
    auto first = launch();
    auto is_socket = [](const std::filesystem::directory_entry& entry) {
        std::error_code ignored;
        return entry.is_socket(ignored);
    };
    ASSERT_TRUE(wait_until([&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "runtime", ignored))
            if (is_socket(entry))
                return true;
        return false;
    })) << "the running instance never listened";

    auto later = launch({"--early"});
    EXPECT_EQ(later->wait_for_exit(), 0);
    std::string window = main_window();
    EXPECT_FALSE(window.empty());
    EXPECT_TRUE(first->running());
}

// Hide (Ctrl+H) in the standard menu, pressed as the user presses it.
class HideThenBack : public SecondLaunch {
  protected:
    void hide_with_the_shortcut(const std::string& window) {
        ASSERT_TRUE(tool({"xdotool", "windowactivate", "--sync", window}));
        ASSERT_TRUE(wait_until([&] { return is_shown_and_active(window); }));
        ASSERT_TRUE(tool({"xdotool", "key", "--clearmodifiers", "ctrl+h"}));
        // Minimized, not withdrawn: the window manager still lists it.
        ASSERT_TRUE(wait_until([&] { return is_minimized(window); })) << "Hide did not minimize the window";
        auto listed = tool({"xprop", "-root", "_NET_CLIENT_LIST"});
        ASSERT_TRUE(listed);
        EXPECT_NE(listed->find(window_id_in_hex(window)), std::string::npos) << *listed;
    }

    static std::string window_id_in_hex(const std::string& window) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", std::stoul(window));
        return text;
    }
};

TEST_F(HideThenBack, ALaterLaunchBringsTheMainWindowBack) {
    auto first = launch();
    std::string window = main_window();
    ASSERT_FALSE(window.empty()) << "the main window did not appear";
    hide_with_the_shortcut(window);

    auto later = launch({"--after-hide"});
    EXPECT_EQ(later->wait_for_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return is_shown_and_active(window); }));
    EXPECT_TRUE(first->running());
}

// What a taskbar does on a click: ask the window manager to activate the
// window, which un-minimizes it.
TEST_F(HideThenBack, TheWindowManagerBringsTheMainWindowBack) {
    auto first = launch();
    std::string window = main_window();
    ASSERT_FALSE(window.empty()) << "the main window did not appear";
    hide_with_the_shortcut(window);

    ASSERT_TRUE(tool({"xdotool", "windowactivate", window}));
    EXPECT_TRUE(wait_until([&] { return is_shown_and_active(window); }));
    EXPECT_TRUE(first->running());
}

} // namespace
