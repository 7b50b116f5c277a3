#include "listener.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>

#include "sash/log.hpp"

namespace sash::single_instance {

namespace {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

Task<Result<std::vector<std::uint8_t>>> read_frame(LocalSocket& socket) {
    std::vector<std::uint8_t> frame(handover_header_size);
    auto [header_error, header_read] = co_await asio::async_read(socket, asio::buffer(frame), no_throw);
    if (header_error)
        co_return make_error("connection ended inside the hand-over header: " + header_error.message());
    auto body_size = handover_body_size(frame);
    if (!body_size)
        co_return std::move(body_size).take_error();
    frame.resize(handover_header_size + *body_size);
    auto body = asio::buffer(frame.data() + handover_header_size, *body_size);
    auto [body_error, body_read] = co_await asio::async_read(socket, body, no_throw);
    if (body_error)
        co_return make_error("connection ended inside the hand-over body: " + body_error.message());
    co_return frame;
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
        std::optional<Result<Handover>> received;
        try {
            received.emplace(co_await receive_handover(socket, handover_read_limit));
        } catch (const std::exception& error) {
            received.emplace(make_error(error.what()));
        }
        boost::system::error_code ignored;
        socket.close(ignored);
        if (!*received) {
            logger->warn("hand-over ignored: {}", received->error());
            continue;
        }
        if (!callback)
            continue;
        Handover handover = std::move(*received).value();
        try {
            callback(app, std::move(handover.args), std::move(handover.cwd));
        } catch (...) {
            // A throwing callback must not end the listener: later launches
            // would then hand over to no one.
            logger->error("second-instance callback threw");
        }
    }
}

} // namespace sash::single_instance
