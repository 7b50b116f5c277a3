// Real launches of a small application on the builder: the first listens,
// later ones hand over and end with status 0 before any later facility is
// set up, and nothing a connection sends can stop the listener.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sash/facilities/single_instance.hpp"
#include "sash_test/eventually.hpp"
#include "sash_test/process.hpp"
#include "sash_test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using sash::single_instance::encode_handover;
using sash::single_instance::Handover;
using Bytes = std::vector<std::uint8_t>;

// Generous bounds: they only keep a broken build from hanging the run.
constexpr auto bound = 30s;
// Only used by the case that gives the directory to another user, which chown allows only for
// root.
constexpr uid_t nobody = 65534;

// Combined with the pid in SetUp, so each test and each concurrently running test binary gets its
// own identifier and socket directory.
std::atomic<int> identifier_counter{0};

// A file the probe has not written yet reads as no lines, so the polling helpers see nothing
// recorded.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Skips the field's first and last character and reads the lowercase hex digits between them in
// pairs: "[6162]" gives "ab", and a two-character field gives an empty string.
std::string unhex(std::string_view field) {
    std::string bytes;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 1; i + 1 < field.size(); i += 2)
        bytes.push_back(char(value(field[i]) << 4 | value(field[i + 1])));
    return bytes;
}

// Splits at single spaces. The first field is the working directory and the rest are the arguments
// in order. On the last field find returns npos and substr takes the rest of the line.
Handover parse_record(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        auto space = line.find(' ', start);
        fields.push_back(unhex(line.substr(start, space - start)));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    Handover handover;
    handover.cwd = fields.front();
    handover.args.assign(fields.begin() + 1, fields.end());
    return handover;
}

// lstat, so a symlink at the path does not count as a socket.
bool is_socket(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A raw connection to the instance socket, as anything of this user could
// open one, sending whatever the test gives it.
class RawConnection {
  public:
    // A failed connect only leaves connected() false, so every test asserts on it before sending.
    explicit RawConnection(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path longer than sun_path instead of overrunning it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(m_fd); }
    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
    // test binary; a partial send also counts as failure.
    bool send(const Bytes& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Whether the running instance closed its end within the bound.
    bool closed_by_peer_within(std::chrono::milliseconds bound) {
        pollfd ready{m_fd, POLLIN, 0};
        // poll reports readiness when the peer closes or sends, and 0 on timeout, which counts as
        // not closed.
        if (poll(&ready, 1, int(bound.count())) != 1)
            return false;
        char byte;
        // recv returning 0 is end-of-file and a negative value an error such as a reset. A
        // received byte means the peer is still talking, so it does not count as closed.
        return recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

  private:
    int m_fd;
    bool m_connected = false;
};

class SingleInstanceLaunch : public ::testing::Test {
  protected:
    // The runtime directory handed to the probe as XDG_RUNTIME_DIR and the records directory are
    // both created 0700 inside the test's temporary root.
    void SetUp() override {
        m_runtime = (m_root / "run").string();
        m_records = (m_root / "records").string();
        ASSERT_EQ(mkdir(m_runtime.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_records.c_str(), 0700), 0);
        // For example pid 4242 on its third test gives "org.sash.test.si4242n2".
        m_identifier =
            "org.sash.test.si" + std::to_string(getpid()) + "n" + std::to_string(identifier_counter++);
    }

    void TearDown() override {
        // The children are released first, then the fallback directory under /tmp is removed;
        // errors are ignored because the directory may not exist.
        m_children.clear();
        std::error_code ignored;
        std::filesystem::remove_all("/tmp/sash-" + std::to_string(geteuid()) + "/" + m_identifier, ignored);
    }

    // An empty argv makes launch use the probe's own name as the single argument.
    struct Launch {
        std::vector<std::string> argv;
        std::string cwd;
        bool remove_cwd = false;
        // Outer unset gives the private runtime directory. Outer set passes its inner value, which
        // may be empty, as XDG_RUNTIME_DIR.
        std::optional<std::optional<std::string>> runtime_dir; // unset: the test's private one
        std::optional<int> callback_delay_ms;
    };

    // Returned references stay valid because m_children holds unique_ptrs that do not move when
    // the vector grows.
    sash_test::Process& launch() { return launch(Launch()); }
    sash_test::Process& launch_with(std::vector<std::string> argv) {
        Launch options;
        options.argv = std::move(argv);
        return launch(options);
    }

    sash_test::Process& launch(const Launch& options) {
        sash_test::Launch spec;
        spec.program = SINGLE_INSTANCE_PROBE;
        spec.argv = options.argv.empty() ? std::vector<std::string>{"single_instance_probe"} : options.argv;
        spec.cwd = options.cwd;
        spec.remove_cwd = options.remove_cwd;
        // The probe is told its instance identifier and records directory through the environment.
        spec.env = {{"SI_PROBE_IDENTIFIER", m_identifier},
                    {"SI_PROBE_RECORDS", m_records},
                    {"XDG_RUNTIME_DIR", options.runtime_dir ? *options.runtime_dir : m_runtime}};
        // The callback delay is passed only when a test asks for it.
        if (options.callback_delay_ms)
            spec.env.emplace_back("SI_PROBE_CALLBACK_DELAY_MS", std::to_string(*options.callback_delay_ms));
        // Each launch is kept until TearDown, so processes from earlier rounds of a test stay
        // owned too.
        m_children.push_back(std::make_unique<sash_test::Process>(std::move(spec)));
        return *m_children.back();
    }

    // Each line of a record file is one pid; std::stoi throws on a line that is not a number.
    std::vector<pid_t> pids_in(const std::string& file) const {
        std::vector<pid_t> pids;
        for (const auto& line : read_lines(m_records + "/" + file))
            pids.push_back(std::stoi(line));
        return pids;
    }

    bool has_pid(const std::string& file, pid_t pid) const {
        auto pids = pids_in(file);
        return std::find(pids.begin(), pids.end(), pid) != pids.end();
    }

    // True once the child's pid is in the ready record within the bound. The unusable-directory
    // tests show that ready does not by itself mean listening.
    bool wait_ready(const sash_test::Process& child) const {
        return sash_test::eventually([&] { return has_pid("ready", child.pid()); }, bound);
    }

    std::vector<Handover> handovers() const {
        std::vector<Handover> all;
        for (const auto& line : read_lines(m_records + "/handovers"))
            all.push_back(parse_record(line));
        return all;
    }

    // At least count, so callers check the exact size afterwards.
    bool wait_handovers(std::size_t count) const {
        return sash_test::eventually([&] { return handovers().size() >= count; }, bound);
    }

    // The instance directory inside the private runtime directory; the unusable-directory tests
    // arrange this same path before any launch.
    std::string socket_path() const { return m_runtime + "/" + m_identifier + "/instance.sock"; }

    sash_test::TempDir m_root{"si"};
    std::string m_runtime;
    std::string m_records;
    std::string m_identifier;
    std::vector<std::unique_ptr<sash_test::Process>> m_children;
};

// --- A later launch hands over its arguments and working directory.

enum class Cwd { Plain, NotUtf8, Removed };

struct HandoverCase {
    const char* name;
    std::vector<std::string> argv;
    Cwd cwd;
};

class SingleInstanceHandOver : public SingleInstanceLaunch,
                               public ::testing::WithParamInterface<HandoverCase> {};

// The first launch must be ready before the later one starts, or the later one could become the
// listener itself.
TEST_P(SingleInstanceHandOver, LaterLaunchExitsZeroBeforeLaterFacilities) {
    const auto& row = GetParam();
    sash_test::Process& first = launch();
    ASSERT_TRUE(wait_ready(first));

    Launch later;
    later.argv = row.argv;
    std::string expected_cwd;
    switch (row.cwd) {
    case Cwd::Plain:
        later.cwd = (m_root / "work dir").string();
        ASSERT_EQ(mkdir(later.cwd.c_str(), 0700), 0);
        // The expected directory is the resolved path, so symlinks in the temporary root do not
        // cause a mismatch.
        expected_cwd = std::filesystem::canonical(later.cwd).string();
        break;
    // For a non-UTF-8 or removed directory, expected_cwd stays empty: the hand-over must still
    // happen, carrying an empty working directory.
    case Cwd::NotUtf8:
        later.cwd = (m_root / "bad\xff").string();
        ASSERT_EQ(mkdir(later.cwd.c_str(), 0700), 0);
        break;
    case Cwd::Removed:
        later.cwd = (m_root / "gone").string();
        // The child enters the directory and removes it before exec, so the probe starts in a
        // directory that is gone.
        later.remove_cwd = true;
        ASSERT_EQ(mkdir(later.cwd.c_str(), 0700), 0);
        break;
    }
    sash_test::Process& second = launch(later);

    EXPECT_EQ(second.wait_for_exit(bound), 0);
    ASSERT_TRUE(wait_handovers(1));
    auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, row.argv);
    EXPECT_EQ(received[0].cwd, expected_cwd);
    // Only the first pid in later-facility shows that the later launch ended before setting up
    // later facilities.
    EXPECT_EQ(pids_in("later-facility"), std::vector<pid_t>{first.pid()});
    EXPECT_EQ(pids_in("ready"), std::vector<pid_t>{first.pid()});
    // A zero bound checks once without waiting, so a still-running first instance gives no status.
    EXPECT_FALSE(first.wait_for_exit(0ms)) << "the running instance must keep running";
}

// Covers spaces, an empty argument, a full path as program name and argument bytes that are not
// UTF-8, which are passed on unchanged, unlike a non-UTF-8 working directory.
INSTANTIATE_TEST_SUITE_P(
    Launches, SingleInstanceHandOver,
    ::testing::Values(HandoverCase{"options_path_and_address",
                                   {"velto-desktop", "--open", "/home/u/file.txt",
                                    "https://velto.example/a?b=c"},
                                   Cwd::Plain},
                      HandoverCase{"spaces_persian_and_empty_arguments",
                                   {"velto-desktop", "two words", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", ""},
                                   Cwd::Plain},
                      HandoverCase{"program_name_only", {"/opt/velto/velto-desktop"}, Cwd::Plain},
                      HandoverCase{"argument_bytes_not_utf8", {"velto-desktop", "\xff\xfe"}, Cwd::Plain},
                      HandoverCase{"working_directory_not_utf8", {"velto-desktop"}, Cwd::NotUtf8},
                      HandoverCase{"working_directory_removed", {"velto-desktop"}, Cwd::Removed}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The listener survives what it is sent and serves the next launch.

enum class Hold { CloseAfterSending, KeepOpen };

struct GarbageCase {
    const char* name;
    Bytes bytes;
    Hold hold;
};

class SingleInstanceGarbage : public SingleInstanceLaunch,
                              public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(SingleInstanceGarbage, NoCallAndTheNextLaunchIsServed) {
    const auto& row = GetParam();
    sash_test::Process& first = launch();
    ASSERT_TRUE(wait_ready(first));

    // Connected before the later launch, so the listener has this connection queued first.
    auto connection = std::make_unique<RawConnection>(socket_path());
    ASSERT_TRUE(connection->connected());
    // connect_and_close and silent_sender send nothing at all.
    if (!row.bytes.empty()) {
        ASSERT_TRUE(connection->send(row.bytes));
    }
    // With KeepOpen the connection stays open until the test ends, so the listener must serve the
    // later launch while this connection is still open.
    if (row.hold == Hold::CloseAfterSending)
        connection.reset();

    // The garbage connection is first in the queue, so a call it caused
    // would come before this launch's.
    sash_test::Process& second = launch_with({"velto-desktop", "--after-garbage"});
    EXPECT_EQ(second.wait_for_exit(bound), 0);
    ASSERT_TRUE(wait_handovers(1));
    auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    // Exactly one record, carrying the later launch's arguments, shows the garbage led to no call.
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"velto-desktop", "--after-garbage"}));
}

Bytes good_frame() {
    return encode_handover(Handover{{"velto-desktop", "--garbage"}, "/"}).value();
}

// The fixed seed gives the same 256 bytes on every run.
Bytes random_bytes() {
    std::mt19937 generator(1);
    Bytes bytes(256);
    for (auto& b : bytes)
        b = std::uint8_t(generator());
    return bytes;
}

// Magic followed by the length in four little-endian bytes, with no body.
Bytes header_announcing(std::uint32_t length) {
    Bytes frame = {'S', 'S', 'I', '1'};
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(std::uint8_t(length >> shift));
    return frame;
}

Bytes first_part(Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// oversize_length announces 0xffffffff body bytes and stays open, so the listener must not wait
// for a body that size. slow_sender stops two bytes before the end of the body and stays open.
INSTANTIATE_TEST_SUITE_P(
    Connections, SingleInstanceGarbage,
    ::testing::Values(GarbageCase{"random_bytes", random_bytes(), Hold::CloseAfterSending},
                      GarbageCase{"wrong_magic",
                                  [] {
                                      Bytes b = good_frame();
                                      // Only the first magic byte is changed; the rest of the
                                      // frame is valid.
                                      b[0] = 'X';
                                      return b;
                                  }(),
                                  Hold::CloseAfterSending},
                      GarbageCase{"oversize_length", header_announcing(0xffffffffu), Hold::KeepOpen},
                      GarbageCase{"truncated_header", first_part(good_frame(), 5), Hold::CloseAfterSending},
                      GarbageCase{"truncated_body", first_part(good_frame(), good_frame().size() - 2),
                                  Hold::CloseAfterSending},
                      GarbageCase{"count_beyond_the_body",
                                  [] {
                                      // Announces eight body bytes. The first four give a
                                      // little-endian argument count far above what eight bytes
                                      // can hold, and four zero bytes follow.
                                      Bytes b = header_announcing(8);
                                      for (std::uint8_t x : {0xff, 0xff, 0xff, 0x0f, 0, 0, 0, 0})
                                          b.push_back(x);
                                      return b;
                                  }(),
                                  Hold::CloseAfterSending},
                      GarbageCase{"connect_and_close", {}, Hold::CloseAfterSending},
                      GarbageCase{"silent_sender", {}, Hold::KeepOpen},
                      GarbageCase{"slow_sender_stalls_inside_the_body",
                                  first_part(good_frame(), good_frame().size() - 2), Hold::KeepOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// --- One call per launch, in order, one at a time.

TEST_F(SingleInstanceLaunch, SeveralLaunchesInARowEachLeadToOneCallInOrder) {
    sash_test::Process& first = launch();
    ASSERT_TRUE(wait_ready(first));
    std::vector<std::vector<std::string>> sent;
    // Each later launch is waited for before the next one starts, so the records must come back in
    // the order sent.
    for (int i = 0; i < 5; ++i) {
        sent.push_back({"velto-desktop", "--launch", std::to_string(i)});
        EXPECT_EQ(launch_with(sent.back()).wait_for_exit(bound), 0) << "launch " << i;
    }
    ASSERT_TRUE(wait_handovers(sent.size()));
    auto received = handovers();
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(received[i].args, sent[i]) << "call " << i;
    // None of the five later launches reached later facilities; only the first did.
    EXPECT_EQ(pids_in("later-facility"), std::vector<pid_t>{first.pid()});
}

TEST_F(SingleInstanceLaunch, LaunchesAtOnceAreCalledBackOneAtATime) {
    // A slow callback widens the window in which a second call could start
    // before the first returned.
    Launch slow_callback;
    // The 200 ms delay makes an overlap of calls likely, if the listener allowed one.
    slow_callback.callback_delay_ms = 200;
    sash_test::Process& first = launch(slow_callback);
    ASSERT_TRUE(wait_ready(first));
    std::vector<sash_test::Process*> later;
    // Four launches are started without waiting for one another.
    for (int i = 0; i < 4; ++i)
        later.push_back(&launch_with({"velto-desktop", std::to_string(i)}));
    for (auto* child : later)
        EXPECT_EQ(child->wait_for_exit(bound), 0);
    ASSERT_TRUE(wait_handovers(later.size()));

    auto log = read_lines(m_records + "/callback-log");
    // Each call logs a begin and an end, so four calls give 8 lines. Strict alternation shows no
    // call began before the previous one ended.
    ASSERT_EQ(log.size(), 2 * later.size());
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i], i % 2 == 0 ? "begin" : "end") << "entry " << i;
    std::vector<std::string> seen;
    for (const auto& h : handovers())
        seen.push_back(h.args.at(1));
    // Sorted, because the arrival order of simultaneous launches is not fixed; each of 0 to 3 must
    // still get exactly one call.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(SingleInstanceLaunch, IdleConnectionsHoldUpNoLaterLaunch) {
    sash_test::Process& first = launch();
    ASSERT_TRUE(wait_ready(first));
    // Six connections of this user that sit idle, accepted before the real
    // launch: three that send nothing and three that stop inside a frame.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<RawConnection>(socket_path()));
        ASSERT_TRUE(idle.back()->connected());
        // Odd i (1, 3, 5) send a frame missing its last two bytes; even i (0, 2, 4) send nothing.
        if (i % 2 == 1) {
            ASSERT_TRUE(idle.back()->send(first_part(good_frame(), good_frame().size() - 2)));
        }
    }

    sash_test::Process& later = launch_with({"velto-desktop", "--past-the-idle"});
    ASSERT_EQ(later.wait_for_exit(bound), 0);
    // The later launch ends once its hand-over is written; reading it must
    // not wait for the idle connections' time limits.
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_handovers(1));
    // Under one second, well below what waiting out the idle connections' limits would take.
    EXPECT_LT(std::chrono::steady_clock::now() - written, 1s);
    auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"velto-desktop", "--past-the-idle"}));

    // Each idle connection is still ended by its own limit, without a call.
    for (std::size_t i = 0; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->closed_by_peer_within(bound)) << "connection " << i;
    // Closing the idle connections produced no further call.
    EXPECT_EQ(handovers().size(), 1u);
}

// --- Recovering from a killed instance, and two first launches at once.

TEST_F(SingleInstanceLaunch, StaleSocketOfAKilledInstanceIsRecovered) {
    sash_test::Process& killed = launch();
    ASSERT_TRUE(wait_ready(killed));
    // SIGKILL gives the instance no chance to remove its socket file.
    killed.signal(SIGKILL);
    // The exit is reported as minus the signal number.
    ASSERT_EQ(killed.wait_for_exit(bound), -SIGKILL);
    ASSERT_TRUE(is_socket(socket_path())) << "a killed instance leaves its socket file";

    // The next launch meets a socket file with no listener behind it and must take it over rather
    // than hand over to it.
    sash_test::Process& next = launch();
    ASSERT_TRUE(wait_ready(next)) << "the launch after the killed one must run and listen";
    sash_test::Process& later = launch_with({"velto-desktop", "--to-the-new-instance"});
    EXPECT_EQ(later.wait_for_exit(bound), 0);
    ASSERT_TRUE(wait_handovers(1));
    EXPECT_EQ(handovers()[0].args, (std::vector<std::string>{"velto-desktop", "--to-the-new-instance"}));
}

enum class Leftover { NoSocket, StaleSocket };

class SingleInstanceRace : public SingleInstanceLaunch, public ::testing::WithParamInterface<Leftover> {};

TEST_P(SingleInstanceRace, TwoFirstLaunchesAtOnceLeaveOneListener) {
    // Five rounds, each ending with the listener killed.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // NoSocket deletes the previous round's leftover socket; StaleSocket keeps it, so from the
        // second round on both launches race over a stale file.
        if (GetParam() == Leftover::NoSocket)
            unlink(socket_path().c_str());
        // Cleared so the counts below refer to this round only.
        std::filesystem::remove(m_records + "/ready");
        std::filesystem::remove(m_records + "/handovers");

        sash_test::Process& a = launch_with({"velto-desktop", "a"});
        sash_test::Process& b = launch_with({"velto-desktop", "b"});
        // Exactly one runs on and listens; the other hands over to it.
        auto settled = [&] {
            // Settled once ready entries and ended launches add up to 2. Both launches ending also
            // gives 2, which the single-ready check below then fails.
            std::size_t ended = (a.wait_for_exit(0ms) ? 1 : 0) + (b.wait_for_exit(0ms) ? 1 : 0);
            return pids_in("ready").size() + ended == 2;
        };
        ASSERT_TRUE(sash_test::eventually(settled, bound));
        auto ready = pids_in("ready");
        ASSERT_EQ(ready.size(), 1u);
        sash_test::Process& listener = ready[0] == a.pid() ? a : b;
        sash_test::Process& handed = ready[0] == a.pid() ? b : a;
        // The launch that did not listen must have handed over and exited 0.
        EXPECT_EQ(handed.wait_for_exit(0ms), 0);
        ASSERT_TRUE(wait_handovers(1));
        // The second argument tells which launch's hand-over was received.
        EXPECT_EQ(handovers()[0].args[1], &handed == &a ? "a" : "b");

        // Killing it leaves a stale socket for the next round.
        listener.signal(SIGKILL);
        // Waited for, so the next round starts with no live listener.
        ASSERT_TRUE(listener.wait_for_exit(bound));
    }
}

INSTANTIATE_TEST_SUITE_P(Leftovers, SingleInstanceRace,
                         ::testing::Values(Leftover::NoSocket, Leftover::StaleSocket), [](const auto& info) {
                             return std::string(info.param == Leftover::NoSocket ? "no_socket"
                                                                                 : "stale_socket");
                         });

// --- A directory that cannot be trusted: run on, do not listen.

struct UnusableCase {
    const char* name;
    // Receives the instance directory path and a separate private directory it may point at.
    std::function<void(const std::string& dir, const std::string& elsewhere)> arrange;
    bool needs_root = false;
};

class SingleInstanceUnusable : public SingleInstanceLaunch,
                               public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(SingleInstanceUnusable, LaunchesRunOnWithoutListening) {
    const auto& row = GetParam();
    // Handing a directory to another user takes root; other users skip this case.
    if (row.needs_root && geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    std::string dir = m_runtime + "/" + m_identifier;
    std::string elsewhere = (m_root / "elsewhere").string();
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // Arranged before either launch, so the first launch already finds the unusable directory.
    row.arrange(dir, elsewhere);

    sash_test::Process& first = launch();
    ASSERT_TRUE(wait_ready(first));
    sash_test::Process& second = launch_with({"velto-desktop", "--second"});
    ASSERT_TRUE(wait_ready(second)) << "the second launch must run on as well";

    // Both launches reach later facilities, because neither handed over.
    EXPECT_TRUE(has_pid("later-facility", first.pid()));
    EXPECT_TRUE(has_pid("later-facility", second.pid()));
    // No socket exists in the instance directory or in the directory a symlink could lead to.
    EXPECT_FALSE(is_socket(dir + "/instance.sock"));
    EXPECT_FALSE(is_socket(elsewhere + "/instance.sock"));
    EXPECT_TRUE(handovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Directories, SingleInstanceUnusable,
    ::testing::Values(UnusableCase{"readable_by_others",
                                   [](const std::string& dir, const std::string&) {
                                       // chmod follows mkdir because mkdir's mode is reduced by
                                       // the umask.
                                       mkdir(dir.c_str(), 0755);
                                       chmod(dir.c_str(), 0755);
                                   }},
                      UnusableCase{"symlink_to_a_private_directory",
                                   [](const std::string& dir, const std::string& elsewhere) {
                                       // A symlink is refused even though its target is private to
                                       // this user.
                                       symlink(elsewhere.c_str(), dir.c_str());
                                   }},
                      UnusableCase{"owned_by_another_user",
                                   [](const std::string& dir, const std::string&) {
                                       mkdir(dir.c_str(), 0700);
                                       // Ownership goes to the nobody uid, so the directory is
                                       // private but not this user's.
                                       chown(dir.c_str(), nobody, nobody);
                                   },
                                   true},
                      UnusableCase{"a_regular_file",
                                   [](const std::string& dir, const std::string&) {
                                       // A regular file where the directory belongs; the
                                       // descriptor is closed at once.
                                       close(open(dir.c_str(), O_CREAT | O_WRONLY, 0600));
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Without a usable runtime directory the private fallback serves.

struct FallbackCase {
    const char* name;
    std::optional<std::string> runtime_dir;
};

class SingleInstanceFallback : public SingleInstanceLaunch,
                               public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(SingleInstanceFallback, HandOverWorksThroughTheFallbackDirectory) {
    Launch options;
    // Sets the outer optional, so the case's value, including no value for "unset", replaces the
    // private runtime directory.
    options.runtime_dir.emplace(GetParam().runtime_dir);
    sash_test::Process& first = launch(options);
    ASSERT_TRUE(wait_ready(first));
    // The fallback socket lives under /tmp/sash-<euid>/<identifier>, which TearDown removes.
    EXPECT_TRUE(is_socket("/tmp/sash-" + std::to_string(geteuid()) + "/" + m_identifier + "/instance.sock"));

    // The same options are reused, so the later launch sees the same runtime value and reaches the
    // same fallback.
    options.argv = {"velto-desktop", "--via-fallback"};
    EXPECT_EQ(launch(options).wait_for_exit(bound), 0);
    ASSERT_TRUE(wait_handovers(1));
    EXPECT_EQ(handovers()[0].args, options.argv);
}

// Covers no value, a relative path and a path that does not exist.
INSTANTIATE_TEST_SUITE_P(RuntimeDirs, SingleInstanceFallback,
                         ::testing::Values(FallbackCase{"unset", std::nullopt},
                                           FallbackCase{"relative", "run"},
                                           FallbackCase{"missing", "/nonexistent/run"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
