#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS. Each connection
// has its own thread and is kept alive between answers; a handler decides, per
// request, how the server behaves: a normal answer, a stalled or cut body, a
// reset, a redirect, a chunked body, or no answer at all. Every request is
// recorded with what became of its answer. Stopping never waits on a client.
//
//     sash_test::TestServer server({.tls = sash_test::Tls::On, .handler =
//         [](const sash_test::Request& request, sash_test::Exchange& exchange) {
//             if (request.path() == "/slow") {
//                 exchange.send_head(200, {{"Content-Length", "10"}});
//                 exchange.hold_open();
//                 return;
//             }
//             exchange.respond(200, {{"Content-Type", "application/json"}}, "{}");
//         }});
//     // Hand the client sash_test::TestCa::global().ca_file() and fetch
//     // server.url("/slow"); then look at server.requests().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sash_test/ca.hpp"

namespace sash_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    // Path and query as sent, such as "/api/me?x=1".
    std::string target;
    // In the order received, names as the client spelled them.
    Headers headers;
    // Decoded when the client sent it chunked.
    std::string body;

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The target without its query.
    std::string path() const;
};

// What became of the answer to a request.
enum class Ending {
    // The exchange is still going on.
    Pending,
    // A whole framed answer was sent (Content-Length, chunked, or no body).
    Completed,
    // The client closed or reset the connection first, seen as a failed write
    // or, while the server was holding the connection open, as end of input.
    ClientClosed,
    // The server closed the connection without a framed answer: the handler
    // called close() or returned after a body without Content-Length.
    ServerClosed,
    // The handler reset the connection.
    ServerReset,
    // The server was stopped while the exchange was going on.
    ServerStopped,
};

struct RecordedRequest : Request {
    // Which connection carried it, numbered from 1 in order of acceptance.
    std::uint64_t connection = 0;
    // Bytes written after the head (chunk framing included) that the kernel
    // accepted. A body larger than the socket buffers that the client stops
    // reading therefore shows fewer bytes than the body holds.
    std::uint64_t body_bytes_written = 0;
    // The Content-Length the answer announced, if any.
    std::optional<std::uint64_t> body_bytes_announced;
    Ending ending = Ending::Pending;
};

namespace detail {
struct Connection;
}

// One request's answer, in the hands of the handler. Every sending call
// returns false once the client is gone or the exchange has ended (reset,
// close, server stopping); later calls then do nothing.
class Exchange {
  public:
    // A whole answer. Content-Length is added unless the headers have one or
    // the status has no body; a HEAD request gets the head only.
    bool respond(int status, const Headers& headers = {}, std::string_view body = {});
    // An empty answer with a Location header.
    bool redirect(int status, std::string_view location);

    // Building blocks for the unusual answers. The head is the status line,
    // the headers as given (nothing added) and the blank line.
    bool send_head(int status, const Headers& headers = {});
    bool send_raw(std::string_view bytes);
    // One chunk of a "Transfer-Encoding: chunked" body (the head must say
    // so); an empty chunk is skipped, end_chunks() sends the last chunk.
    bool send_chunk(std::string_view data);
    bool end_chunks();
    // A chunked body of `total` bytes with end_chunks() after it, sent as
    // fast as the client takes it and never held whole in memory: for bodies
    // too long to build. The head must say chunked. Returns false once the
    // client has gone away.
    bool stream_chunks(std::uint64_t total);

    // Waits, but returns false at once when the server stops.
    bool sleep(std::chrono::milliseconds duration);
    // Keeps the connection open without sending anything until the client
    // closes it or the server stops.
    void hold_open();
    // Closes the connection at once with a TCP reset. What was sent before is
    // given up to a second to reach the client first.
    void reset();
    // Closes the connection normally; no more answers on it.
    void close();

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

  private:
    friend struct detail::Connection;
    Exchange(detail::Connection& connection, std::size_t index, bool head_only);

    bool write(std::string_view bytes, bool body);
    bool finished_cleanly() const;
    void end(Ending ending);

    detail::Connection& m_connection;
    std::size_t m_index;
    bool m_head_only;
    bool m_head_sent = false;
    bool m_no_body = false;
    bool m_chunked = false;
    bool m_chunks_ended = false;
    bool m_close_after = false;
    bool m_ended = false;
    bool m_sent_anything = false;
    std::optional<std::uint64_t> m_announced;
    std::uint64_t m_body_written = 0;
};

// Runs on the thread of the connection that carried the request; handlers of
// different connections run at the same time, so shared test state needs a lock.
using Handler = std::function<void(const Request&, Exchange&)>;

enum class Tls { Off, On };

struct ServerOptions {
    Tls tls = Tls::Off;
    // Which certificate a TLS server presents.
    Certificate certificate = Certificate::Trusted;
    // Without a handler every request gets an empty 404.
    Handler handler;
    // SO_SNDBUF for accepted connections; 0 keeps the system's default.
    int send_buffer_bytes = 0;
};

class TestServer {
  public:
    // Listens on 127.0.0.1 at a port the system picks; throws
    // std::runtime_error if it cannot.
    explicit TestServer(ServerOptions options = {});
    // Same as stop().
    ~TestServer();

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;
    // origin() followed by the target, which starts with "/".
    std::string url(std::string_view target) const;

    // Replaces the handler for requests that arrive from now on.
    void set_handler(Handler handler);

    // Every request so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until the request at that index (in order of arrival) has ended.
    bool wait_for_ending(std::size_t index,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Connections accepted so far, TLS handshakes that failed included.
    std::size_t connection_count() const;
    // Waits until at least `count` connections have been accepted.
    bool wait_for_connections(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Stops accepting, wakes every connection (blocked reads and writes,
    // sleeps, held connections) and joins their threads. Handlers that block
    // on something of their own are the test's business. Idempotent.
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace sash_test
