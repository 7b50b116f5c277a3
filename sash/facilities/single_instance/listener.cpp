#include "listener.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>

#include "sash/log.hpp"

namespace sash::single_instance {

namespace {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;
using CallbackStrand = asio::strand<asio::any_io_executor>;

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

// The body is taken in pieces of at most this size, so what a connection
// holds in memory is what it has sent, never what its header announced.
constexpr std::size_t body_piece = 64 * 1024;

Task<Result<std::vector<std::uint8_t>>> read_frame(LocalSocket& socket) {
    std::vector<std::uint8_t> frame(handover_header_size);
    auto [header_error, header_read] = co_await asio::async_read(socket, asio::buffer(frame), no_throw);
    if (header_error)
        co_return make_error("connection ended inside the hand-over header: " + header_error.message());
    auto body_size = handover_body_size(frame);
    if (!body_size)
        co_return std::move(body_size).take_error();
    const std::size_t frame_size = handover_header_size + *body_size;
    while (frame.size() < frame_size) {
        const std::size_t have = frame.size();
        frame.resize(have + std::min(body_piece, frame_size - have));
        auto piece = asio::buffer(frame.data() + have, frame.size() - have);
        auto [body_error, body_read] = co_await asio::async_read(socket, piece, no_throw);
        if (body_error)
            co_return make_error("connection ended inside the hand-over body: " + body_error.message());
    }
    co_return frame;
}

// Everything the connections share: the application, the callback and the
// strand that runs the callback for one hand-over at a time.
struct Dispatch {
    AppHandle app;
    SecondInstanceCallback callback;
    CallbackStrand strand;
    std::shared_ptr<spdlog::logger> logger;
};

// One call of the callback, queued on the strand. A plain function object
// rather than a capturing lambda: it is handed to Asio by value and may be
// moved across threads.
struct CallBack {
    std::shared_ptr<const Dispatch> dispatch;
    Handover handover;

    void operator()() {
        try {
            dispatch->callback(dispatch->app, std::move(handover.args), std::move(handover.cwd));
        } catch (...) {
            // A throwing callback must not end the listener: later launches
            // would then hand over to no one.
            dispatch->logger->error("second-instance callback threw");
        }
    }
};

// Reads one connection's hand-over under its own time limit, closes the
// connection and queues the call. Each connection has a task of its own, so
// a connection that sends nothing holds up no other.
Task<void> serve_connection(LocalSocket socket, std::shared_ptr<const Dispatch> dispatch) {
    std::optional<Result<Handover>> received;
    try {
        received.emplace(co_await receive_handover(socket, handover_read_limit));
    } catch (const std::exception& error) {
        received.emplace(make_error(error.what()));
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    if (!*received) {
        dispatch->logger->warn("hand-over ignored: {}", received->error());
        co_return;
    }
    if (!dispatch->callback)
        co_return;
    // The strand runs the calls in the order in which their hand-overs were
    // read, each only after the one before it has returned.
    asio::post(dispatch->strand, CallBack{dispatch, std::move(*received).value()});
}

} // namespace

Result<void> check_peer_user(int socket_fd) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return make_error(std::string("cannot read the peer's credentials: ") + std::strerror(errno));
    if (peer.uid != geteuid())
        return make_error("hand-over from user " + std::to_string(peer.uid) + " refused");
    return {};
}

Task<Result<Handover>> receive_handover(LocalSocket& socket, std::chrono::steady_clock::duration limit) {
    if (auto peer = check_peer_user(socket.native_handle()); !peer)
        co_return std::move(peer).take_error();
    auto frame = co_await with_timeout(read_frame(socket), limit);
    if (!frame)
        co_return make_error("hand-over not read within its time limit");
    if (!*frame)
        co_return std::move(*frame).take_error();
    co_return decode_handover(frame->value());
}

Task<void> serve_handovers(asio::local::stream_protocol::acceptor acceptor, AppHandle app,
                           SecondInstanceCallback callback) {
    auto logger = log::target("sash::single_instance");
    const auto executor = acceptor.get_executor();
    auto dispatch = std::make_shared<const Dispatch>(
        Dispatch{std::move(app), std::move(callback), asio::make_strand(executor), logger});
    for (;;) {
        auto [accept_error, socket] = co_await acceptor.async_accept(no_throw);
        if (accept_error == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (accept_error) {
            // Running out of descriptors, say, passes; a pause keeps the
            // loop from spinning on an error that repeats at once.
            logger->warn("accepting a hand-over failed: {}", accept_error.message());
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        asio::co_spawn(executor, serve_connection(std::move(socket), dispatch), [](std::exception_ptr) {});
    }
}

} // namespace sash::single_instance
