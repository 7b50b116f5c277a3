// The running instance reads hand-overs only from its own user. The private
// directory keeps others from reaching the socket at all, so this check is
// shown on a socket that everyone can reach, with a peer that really runs
// under another user id.

#include <chrono>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "listener.hpp"
#include "sash_test/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace sash::single_instance;

// The user and group id the child switches to in the another_user row. Switching to it needs root,
// which is why that row is skipped otherwise.
constexpr uid_t nobody = 65534;

struct PeerCase {
    const char* name;
    bool drop_to_nobody;
    bool accepted;
};

class SingleInstancePeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(SingleInstancePeer, OnlyTheOwnUserIsRead) {
    const auto& row = GetParam();
    // Only the cross-user row needs root, because an ordinary user cannot take on a different uid.
    // The same-user row runs under any account.
    if (row.drop_to_nobody && geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer under another user id";

    sash_test::TempDir dir("si");
    // Mode 0755 lets a peer running under another user id traverse the test directory to reach the
    // socket inside it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string path = (dir / "s").string();
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connecting to a Unix socket needs write permission on the socket file. Without this, the
    // other user would stop at connect with exit 4 and never reach the check under test.
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    // The frame is encoded before fork, so the child only writes bytes that are already built. A
    // failed encode ends the test before any child exists.
    auto frame = encode_handover(Handover{{"prog", "--from-peer"}, "/"});
    ASSERT_TRUE(frame);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order is groups, then gid, then uid, because after setresuid the process can no
        // longer change its groups. Exit codes 3, 4 and 5 show in the status below which step
        // failed.
        if (row.drop_to_nobody && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                                   setresuid(nobody, nobody, nobody) != 0))
            _exit(3);
        int peer = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(4);
        if (write(peer, frame->data(), frame->size()) != ssize_t(frame->size()))
            _exit(5);
        close(peer);
        _exit(0);
    }

    // Waits up to 30 seconds for the child to connect, instead of letting accept block forever.
    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30'000), 1) << "the peer never connected";
    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    int status = 0;
    // The child's write returned the full size before it exited, so the whole frame is already
    // queued on the accepted socket when the receive starts.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer failed with " << status;

    asio::io_context io;
    asio::local::stream_protocol::socket socket(io);
    // The accepted descriptor is handed to asio, and from here the asio socket owns it.
    socket.assign(asio::local::stream_protocol(), accepted);
    std::optional<sash::Result<Handover>> received;
    asio::co_spawn(
        io,
        [&]() -> sash::Task<void> {
            // The test reads the frame only after accept, so acceptance or refusal must come from
            // receive_handover itself.
            received.emplace(co_await receive_handover(socket, std::chrono::seconds(30)));
        },
        asio::detached);
    // The coroutine is the only work on the context, so run returns once it has stored its result.
    io.run();
    close(listener);

    ASSERT_TRUE(received.has_value());
    if (row.accepted) {
        ASSERT_TRUE(*received) << received->error();
        EXPECT_EQ((*received)->args, (std::vector<std::string>{"prog", "--from-peer"}));
    } else {
        ASSERT_FALSE(*received);
        // A refusal is recognised by the word "user" in its error text.
        EXPECT_NE(received->error().find("user"), std::string::npos) << received->error();
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, SingleInstancePeer,
                         ::testing::Values(PeerCase{"same_user", false, true},
                                           PeerCase{"another_user", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
