#include "sash/facilities/single_instance.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "listener.hpp"
#include "sash/log.hpp"
#include "sash/runtime.hpp"
#include "sash/text.hpp"
#include "socket_location.hpp"

namespace sash {

namespace {

using namespace single_instance;
using LocalProtocol = boost::asio::local::stream_protocol;

// A later launch whose running instance does not take its bytes within this
// time gives up handing over and runs on by itself.
constexpr int send_limit_seconds = 5;

// The process-wide parent of the private directory when the runtime
// directory cannot be used; it is sticky, so no one else can rename ours.
constexpr std::string_view fallback_parent = "/tmp";

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }

  private:
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

std::string errno_text(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

struct ConnectAttempt {
    UniqueFd socket;
    int error = 0; // the errno of a failed attempt
};

ConnectAttempt connect_to(const std::string& path) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return {UniqueFd(), errno};
    // Bounds both a connect to a full backlog and the writes that follow.
    timeval limit{send_limit_seconds, 0};
    setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto address = socket_address(path);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {UniqueFd(), errno};
    return {std::move(socket), 0};
}

// The argument list exactly as the kernel started the process with it.
Result<std::vector<std::string>> own_arguments() {
    UniqueFd file(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (!file)
        return make_error(errno_text("cannot open /proc/self/cmdline"));
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return make_error(errno_text("cannot read /proc/self/cmdline"));
        if (count == 0)
            break;
        bytes.append(chunk, std::size_t(count));
        if (bytes.size() > max_handover_body)
            return make_error("argument list is larger than a hand-over may be");
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Empty when the directory is gone, unreachable or not valid UTF-8.
std::string own_working_directory() {
    std::string buffer(4096, '\0');
    while (buffer.size() <= (1u << 20)) {
        if (::getcwd(buffer.data(), buffer.size())) {
            buffer.resize(std::strlen(buffer.c_str()));
            return is_valid_utf8(buffer) ? buffer : std::string();
        }
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

Result<void> send_all(int socket, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: an instance that went away must not kill this one
        // with SIGPIPE; the launch then runs on by itself.
        ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return make_error(errno_text("cannot write the hand-over"));
        sent += std::size_t(count);
    }
    return {};
}

// Writes this launch's hand-over and ends the process with status 0; returns
// only when the hand-over could not be written.
Result<void> hand_over_and_exit(UniqueFd socket) {
    auto args = own_arguments();
    if (!args)
        return std::move(args).take_error();
    auto frame = encode_handover(Handover{std::move(*args), own_working_directory()});
    if (!frame)
        return std::move(frame).take_error();
    if (auto sent = send_all(socket.get(), *frame); !sent)
        return sent;
    socket = UniqueFd();
    // Nothing else of this launch may run: no later facility, no window, no
    // destructor of a half-built application.
    std::fflush(nullptr);
    _exit(0);
}

// Only a socket file is removed: anything else at the path is not ours to
// delete, and binding will then fail.
void remove_stale_socket(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
}

struct BindAttempt {
    UniqueFd socket;
    int error = 0;
};

BindAttempt bind_and_listen(const std::string& path) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return {UniqueFd(), errno};
    auto address = socket_address(path);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {UniqueFd(), errno};
    if (::listen(socket.get(), SOMAXCONN) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        return {UniqueFd(), error};
    }
    return {std::move(socket), 0};
}

// Serialises becoming the listener between launches that start together,
// so that one of them cannot remove the socket that another has just bound
// in the belief that it is stale. Released when the value goes.
UniqueFd lock_private_directory(const std::string& lock_path) {
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock)
        return lock;
    int result;
    do
        result = ::flock(lock.get(), LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return UniqueFd();
    return lock;
}

bool no_listener(int error) {
    return error == ENOENT || error == ECONNREFUSED;
}

} // namespace

Result<void> SingleInstanceFacility::setup(const AppHandle& app) {
    auto logger = log::target("sash::single_instance");
    // Every failure below leaves the launch running as an ordinary instance:
    // being unable to hand over or to listen never stops the program.
    auto run_on = [&](const std::string& why) {
        logger->warn("running without single-instance hand-over: {}", why);
        return Result<void>{};
    };

    auto location =
        prepare_socket_location(app.config().identifier, std::getenv("XDG_RUNTIME_DIR"), fallback_parent);
    if (!location)
        return run_on(location.error());
    const std::string& path = location->socket_path;

    auto attempt = connect_to(path);
    if (attempt.socket)
        return run_on(hand_over_and_exit(std::move(attempt.socket)).error());
    if (!no_listener(attempt.error))
        return run_on("cannot connect to " + path + ": " + std::strerror(attempt.error));

    auto lock = lock_private_directory(location->lock_path);
    if (!lock)
        logger->warn("becoming the listener without the directory lock: {}", std::strerror(errno));
    // Another launch may have become the listener while this one waited for
    // the lock; then this one is a later launch after all.
    attempt = connect_to(path);
    if (attempt.socket)
        return run_on(hand_over_and_exit(std::move(attempt.socket)).error());
    if (!no_listener(attempt.error))
        return run_on("cannot connect to " + path + ": " + std::strerror(attempt.error));
    if (attempt.error == ECONNREFUSED)
        remove_stale_socket(path);

    auto bound = bind_and_listen(path);
    if (!bound.socket && bound.error == EADDRINUSE) {
        // Without the lock, a launch that started together with this one
        // may have bound first: handing over to it is right once it listens.
        // If nothing listens (it has not reached listen yet, or the path
        // holds something that is not a socket), this launch runs on.
        attempt = connect_to(path);
        if (attempt.socket)
            return run_on(hand_over_and_exit(std::move(attempt.socket)).error());
        return run_on("another launch holds " + path + " but does not listen");
    }
    if (!bound.socket)
        return run_on("cannot listen on " + path + ": " + std::strerror(bound.error));

    auto executor = Runtime::global().executor();
    LocalProtocol::acceptor acceptor(executor);
    boost::system::error_code error;
    acceptor.assign(LocalProtocol(), bound.socket.get(), error);
    if (error)
        return run_on("cannot wait for hand-overs: " + error.message());
    bound.socket.release();
    spawn(serve_handovers(std::move(acceptor), app, m_callback));
    return {};
}

} // namespace sash
