// A later launch of the real program brings the running instance's main
// window to the front. Each test has an X server of its own with a window
// manager, so that minimizing and focus behave as on a desktop, and runs
// every instance of the program without a network beyond its own host.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "recording_url_handler.hpp"
#include "sash_test/eventually.hpp"
#include "sash_test/process.hpp"
#include "sash_test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using sash::testing::RecordingUrlHandler;

// A generous bound for anything a test waits for: an X server, the window
// manager or the program under AddressSanitizer on a loaded two-core
// machine; never a measure of speed.
constexpr auto patience = 90s;

// Waits for the condition within the patience this file's waits need.
bool patiently(const std::function<bool()>& condition) {
    return sash_test::eventually(condition, patience);
}

using Environment = std::vector<std::pair<std::string, std::string>>;
using sash_test::Process;

// What starts a program with the test's environment and these overrides.
sash_test::Launch launch_of(std::vector<std::string> argv, const Environment& overrides,
                            const std::string& cwd = {}) {
    sash_test::Launch launch;
    launch.argv = std::move(argv);
    for (const auto& [name, value] : overrides)
        launch.env.emplace_back(name, value);
    launch.cwd = cwd;
    return launch;
}

// Runs a tool to its end and gives its standard output, or nothing when it
// fails.
std::optional<std::string> run_tool(const std::vector<std::string>& argv, const Environment& overrides) {
    auto launch = launch_of(argv, overrides);
    launch.stdout_stream = sash_test::Launch::Stream::Captured;
    launch.stderr_stream = sash_test::Launch::Stream::Discarded;
    try {
        Process tool(std::move(launch));
        auto output = tool.read_output(patience);
        if (!output || tool.wait_for_exit(patience) != 0)
            return std::nullopt;
        return output;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// An X server of the test's own, which only clients holding its cookie can
// use, so that nothing left over from another test can reach it.
//
// It never resets (-noreset). By default an X server resets when its last
// client leaves and, while resetting, drops every connection still being
// opened: when the first client to arrive was a short one (a tool asking
// whether the window manager is up yet), the window manager, connecting at
// that moment, found the display gone ("Failed to open the display").
//
// Its display number is claimed the way X servers and `xvfb-run -a` claim
// one from each other: through the lock file /tmp/.X<n>-lock, which the
// server takes before it creates its sockets and gives up only after it has
// removed them. A server started with -displayfd takes no lock: it settles
// on the first number whose abstract socket is free in its own network
// namespace, removes whatever socket file /tmp/.X11-unix holds for that
// number, and at its end removes the socket file by name even when a newer
// server has put its own there meanwhile. The program runs in a network
// namespace of its own and reaches the server only through that file. The
// numbers tried lie far above the low ones -displayfd servers take and are
// spread out, so that parallel tests rarely meet; a number another server
// holds shows at once, because our server then ends, and the next is tried.
class XServer {
  public:
    explicit XServer(const std::filesystem::path& dir) : m_authority((dir / "Xauthority").string()) {
        std::random_device random;
        std::uint8_t cookie[16];
        for (auto& byte : cookie)
            byte = static_cast<std::uint8_t>(random());
        int number = 1000 + static_cast<int>(random() % 8000);
        for (int attempt = 0; attempt < 50 && m_display.empty(); ++attempt, ++number) {
            write_authority(number, cookie);
            auto server = std::make_unique<Process>(
                launch_of({"Xvfb", ":" + std::to_string(number), "-auth", m_authority, "-nolisten", "tcp",
                           "-noreset", "-screen", "0", "1600x1200x24"},
                          Environment{}));
            bool settled = patiently([&] { return !server->running() || serves(number, server->pid()); });
            if (!settled)
                throw std::runtime_error("the X server on :" + std::to_string(number) +
                                         " never became ready");
            if (server->running()) {
                m_server = std::move(server);
                m_display = ":" + std::to_string(number);
            }
        }
        if (m_display.empty())
            throw std::runtime_error("no free X display number was found");
    }

    // What a client of this server needs in its environment.
    Environment client_environment() const { return {{"DISPLAY", m_display}, {"XAUTHORITY", m_authority}}; }
    const std::string& display() const { return m_display; }

  private:
    // The server is ours and ready once its lock names it and the socket
    // file a client in another network namespace would use accepts a
    // connection.
    static bool serves(int number, pid_t pid) {
        std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
        long holder = 0;
        if (!(lock >> holder) || holder != pid)
            return false;
        std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return false;
        path.copy(address.sun_path, path.size());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        return connected;
    }

    // An authority file with one MIT-MAGIC-COOKIE-1 entry for the display
    // on any host, in the format of Xau: each field a 16-bit big-endian
    // length (or the family) followed by its bytes.
    void write_authority(int number, const std::uint8_t (&cookie)[16]) const {
        std::string entry;
        auto field = [&](std::string_view bytes) {
            entry.push_back(static_cast<char>(bytes.size() >> 8));
            entry.push_back(static_cast<char>(bytes.size() & 0xff));
            entry.append(bytes);
        };
        const std::uint16_t family_wild = 0xffff;
        entry.push_back(static_cast<char>(family_wild >> 8));
        entry.push_back(static_cast<char>(family_wild & 0xff));
        field("");
        field(std::to_string(number));
        field("MIT-MAGIC-COOKIE-1");
        field(std::string_view(reinterpret_cast<const char*>(cookie), sizeof cookie));
        std::ofstream file(m_authority, std::ios::binary | std::ios::trunc);
        file.write(entry.data(), static_cast<std::streamsize>(entry.size()));
        if (!file.flush())
            throw std::runtime_error("cannot write " + m_authority);
    }

    std::string m_authority;
    std::string m_display;
    std::unique_ptr<Process> m_server;
};

class SecondLaunch : public testing::Test {
  protected:
    void SetUp() override {
        // The program's own default handler is the recorder, so that a
        // later launch's address argument would show if it opened anything.
        RecordingUrlHandler::instance().clear();

        m_x_server.emplace(m_dir.path());
        // The window manager is started once the server accepts clients,
        // and is ready once it has announced itself on the root window.
        m_window_manager.emplace(launch_of({"openbox", "--sm-disable"}, m_x_server->client_environment()));
        ASSERT_TRUE(patiently([&] {
            if (!m_window_manager->running())
                return true;
            auto check = tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            return check && check->find("window id") != std::string::npos;
        })) << "the window manager did not start on "
            << m_x_server->display();
        ASSERT_TRUE(m_window_manager->running()) << "the window manager ended on " << m_x_server->display();

        std::filesystem::create_directories(m_dir / "runtime");
        std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
    }

    std::optional<std::string> tool(const std::vector<std::string>& argv) {
        return run_tool(argv, m_x_server->client_environment());
    }

    // Every instance runs in a network namespace of its own, where not even
    // the loopback interface is up: nothing it tries reaches another host.
    std::unique_ptr<Process> launch(std::vector<std::string> arguments = {}, const std::string& cwd = {}) {
        std::vector<std::string> argv{"unshare"};
        if (geteuid() != 0)
            argv.push_back("--map-root-user");
        argv.insert(argv.end(), {"--net", "--", VELTO_DESKTOP_PROGRAM});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Environment env = m_x_server->client_environment();
        env.insert(env.end(), {{"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
                               {"XDG_DATA_HOME", (m_dir / "data").string()},
                               {"XDG_CACHE_HOME", (m_dir / "cache").string()},
                               {"NO_AT_BRIDGE", "1"},
                               {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                               {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}});
        return std::make_unique<Process>(launch_of(std::move(argv), env, cwd));
    }

    // The main window as the window manager knows it, once it is shown.
    std::string main_window() {
        std::string id;
        patiently([&] {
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
        ASSERT_TRUE(patiently([&] { return is_minimized(window); }));
    }

    // Another application's window, which holds the focus until the main
    // window takes it.
    void focus_another_window() {
        if (!m_other_window)
            m_other_window.emplace(launch_of({"xmessage", "-name", "other-application", "other"},
                                             m_x_server->client_environment()));
        std::string other;
        ASSERT_TRUE(patiently([&] {
            auto found = tool({"xdotool", "search", "--onlyvisible", "--classname", "other-application"});
            if (found && !found->empty())
                other = found->substr(0, found->find('\n'));
            return !other.empty();
        }));
        ASSERT_TRUE(tool({"xdotool", "windowactivate", other}));
        ASSERT_TRUE(patiently([&] {
            auto active = tool({"xdotool", "getactivewindow"});
            return active && active->substr(0, active->find('\n')) == other;
        }));
    }

    sash_test::TempDir m_dir{"velto-second-launch"};
    std::optional<XServer> m_x_server;
    std::optional<Process> m_window_manager;
    std::optional<Process> m_other_window;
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
    EXPECT_EQ(later->wait_for_exit(patience), 0);
    EXPECT_TRUE(patiently([&] { return is_shown_and_active(window); }));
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
        EXPECT_EQ(later->wait_for_exit(patience), 0) << round;
        EXPECT_TRUE(patiently([&] { return is_shown_and_active(window); })) << round;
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
        EXPECT_EQ(launch->wait_for_exit(patience), 0);
    EXPECT_TRUE(patiently([&] { return is_shown_and_active(window); }));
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
    ASSERT_TRUE(patiently([&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "runtime", ignored))
            if (is_socket(entry))
                return true;
        return false;
    })) << "the running instance never listened";

    auto later = launch({"--early"});
    EXPECT_EQ(later->wait_for_exit(patience), 0);
    std::string window = main_window();
    EXPECT_FALSE(window.empty());
    EXPECT_TRUE(first->running());
}

// Hide (Ctrl+H) in the standard menu, pressed as the user presses it.
class HideThenBack : public SecondLaunch {
  protected:
    void hide_with_the_shortcut(const std::string& window) {
        ASSERT_TRUE(tool({"xdotool", "windowactivate", "--sync", window}));
        ASSERT_TRUE(patiently([&] { return is_shown_and_active(window); }));
        ASSERT_TRUE(tool({"xdotool", "key", "--clearmodifiers", "ctrl+h"}));
        // Minimized, not withdrawn: the window manager still lists it.
        ASSERT_TRUE(patiently([&] { return is_minimized(window); })) << "Hide did not minimize the window";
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
    EXPECT_EQ(later->wait_for_exit(patience), 0);
    EXPECT_TRUE(patiently([&] { return is_shown_and_active(window); }));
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
    EXPECT_TRUE(patiently([&] { return is_shown_and_active(window); }));
    EXPECT_TRUE(first->running());
}

} // namespace
