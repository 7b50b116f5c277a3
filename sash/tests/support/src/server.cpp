/*
 * Runs an HTTP/1.x server on a kernel-chosen loopback port, optionally over TLS with a leaf
 * certificate from TestCa, for tests to drive clients against. An acceptor thread waits on the
 * listening socket and on a wake eventfd, and starts one thread per accepted connection. Each
 * Connection parses requests, records them under the Impl mutex, and hands an Exchange to the
 * current handler, which writes the answer and so sets how the exchange ended. A condition
 * variable lets tests wait for requests, endings and connections. stop() signals the eventfd,
 * which every blocking wait also polls, then shuts sockets down and joins all threads.
 */
#include "sash_test/server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "sash/text.hpp"

namespace sash_test {

namespace {

// read_request answers 400 once more than this much is buffered without the blank line ending the
// head. The check runs after each read, so the buffer can pass the limit by one read's worth.
constexpr std::size_t max_head_bytes = 64 * 1024;
// Bounds a chunk-size or trailer line in a chunked request body.
constexpr std::size_t max_line_bytes = 64 * 1024;
// OpenSSL writes whole records; writing one record's worth at a time lets the
// byte count follow what the kernel really accepted.
constexpr std::size_t tls_write_bytes = 16 * 1024;
// Caps one plain send call, so each write_some reports progress at most this often.
constexpr std::size_t plain_write_bytes = 64 * 1024;
// Bounds how long either closing path waits on the client before closing anyway.
constexpr auto drain_limit = std::chrono::seconds(1);

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A substring search on the lowercased value, so the token must be given in lowercase:
// "Keep-Alive, Close" contains "close".
bool contains_token(std::string_view value, std::string_view token) {
    std::string folded(value);
    std::transform(folded.begin(), folded.end(), folded.begin(), lower);
    return folded.find(token) != std::string::npos;
}

// Header names compare without regard to ASCII case, and the first matching header wins; later
// duplicates are ignored.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (sash::equals_ignoring_ascii_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The whole text must be a number in the base. Empty text, trailing characters such as "12a", a
// sign or an overflow all give nullopt. In base 16, "1f" gives 31.
std::optional<std::uint64_t> parse_number(std::string_view text, int base = 10) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Unknown codes get the generic phrase "Status", so any number can still be sent.
const char* reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// 1xx, 204 and 304 carry no body: 100 gives false, 200 and 404 give true.
bool status_has_body(int status) {
    return status >= 200 && status != 204 && status != 304;
}

// A peer that has gone away turns writes into SIGPIPE. OpenSSL writes with
// write(2), so MSG_NOSIGNAL cannot help; blocking the signal in the server's
// own threads keeps the test process alive without touching its other threads.
void block_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error("test server: " + what + ": " + std::strerror(errno));
}

// ALPN callback. The protocol list uses the wire format, a length byte followed by "http/1.1".
// Without an overlap with the client's list, NOACK lets the handshake continue with no protocol
// selected.
int select_http1(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                 unsigned int in_length, void*) {
    static const unsigned char http1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, out_length, http1, sizeof http1, in, in_length) ==
        OPENSSL_NPN_NEGOTIATED) {
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

} // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    return find_header(headers, name);
}

// The target up to any query: "/a?b=1" gives "/a".
std::string Request::path() const {
    return target.substr(0, target.find('?'));
}

// State shared by the acceptor, every connection thread and the test thread.
struct TestServer::Impl {
    ServerOptions options;
    int listen_fd = -1;
    // Becomes readable, and stays so, when the server stops; every wait polls it.
    int wake_fd = -1;
    std::uint16_t port = 0;
    SSL_CTX* tls = nullptr;
    // Read without the lock by connection threads to decide endings and reuse.
    std::atomic<bool> stopping{false};

    // Makes stop() run once, even when an explicit stop and the destructor both call it.
    std::mutex stop_mutex;
    bool stopped = false;

    // Guards records, connections, accepted, the handler, each connection's done flag and the
    // closing of each connection's fd.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> records;
    std::list<std::unique_ptr<detail::Connection>> connections;
    // Total sockets accepted, which also numbers connections from 1.
    std::uint64_t accepted = 0;
    std::thread acceptor;

    explicit Impl(ServerOptions server_options) : options(std::move(server_options)) {}
    ~Impl();

    void start();
    void stop();
    void accept_loop();
    void reap_finished();
    std::size_t record(const Request& request, std::uint64_t connection);
    // Returns a copy, so set_handler can replace the handler while a copy is running.
    Handler current_handler() const {
        std::lock_guard lock(mutex);
        return options.handler;
    }
};

namespace detail {

enum class ReadState { Ok, Closed, Malformed };

struct ReadResult {
    // Closed is the default, so a head cut off by the peer reads as an ordinary close and gets no
    // 400.
    ReadState state = ReadState::Closed;
    Request request;
    bool keep_alive = false;
};

struct Connection {
    TestServer::Impl& server;
    // Closed only by this connection's thread, under the server's mutex, so
    // that stop() never shuts down a number that was reused.
    int fd;
    std::uint64_t id;
    SSL* ssl = nullptr;
    // Whether a TLS close_notify may still be sent.
    bool tls_intact = false;
    // Bytes received but not yet consumed. They carry over from one request to the next, so
    // pipelined requests are kept.
    std::string input;
    // Set under the server mutex as run's last step, so that reap_finished can join the thread.
    bool done = false;
    std::thread thread;

    Connection(TestServer::Impl& owner, int socket, std::uint64_t number)
        : server(owner), fd(socket), id(number) {}
    ~Connection() {
        if (ssl) {
            SSL_free(ssl);
        }
    }

    void run();
    bool handshake();
    ReadResult read_request();
    bool read_body(ReadResult& result);
    std::optional<std::string> read_line();
    bool fill(std::size_t count);
    bool read_more();
    std::size_t write_some(std::string_view bytes);
    bool write_all(std::string_view bytes);
    // Returns false when the server is stopping.
    bool wait_for_wake(std::chrono::milliseconds timeout);
    void close_gracefully();
    void close_with_reset();
    void close_fd();
};

// Appends the result of one read to input. It returns false on end-of-file, any error, or a closed
// fd.
bool Connection::read_more() {
    if (fd < 0) {
        return false;
    }
    char buffer[64 * 1024];
    ssize_t count = 0;
    if (ssl) {
        int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            // Only a clean close_notify from the peer leaves tls_intact set, so close_gracefully
            // answers with its own. Any other failure clears it.
            tls_intact = SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN && tls_intact;
            ERR_clear_error();
        }
        count = got;
    } else {
        do {
            count = ::recv(fd, buffer, sizeof buffer, 0);
        } while (count < 0 && errno == EINTR);
    }
    if (count <= 0) {
        return false;
    }
    input.append(buffer, static_cast<std::size_t>(count));
    return true;
}

// Keeps reading until input holds at least count bytes. False means the connection ended first.
bool Connection::fill(std::size_t count) {
    while (input.size() < count) {
        if (!read_more()) {
            return false;
        }
    }
    return true;
}

// Returns the line without its CRLF. It gives up once more than max_line_bytes are buffered with
// no CRLF.
std::optional<std::string> Connection::read_line() {
    std::size_t end;
    while ((end = input.find("\r\n")) == std::string::npos) {
        if (input.size() > max_line_bytes || !read_more()) {
            return std::nullopt;
        }
    }
    std::string line = input.substr(0, end);
    input.erase(0, end + 2);
    return line;
}

// Makes one write and returns the bytes accepted. Any failure returns 0, which callers take as the
// end of the connection, and over TLS it also clears tls_intact.
std::size_t Connection::write_some(std::string_view bytes) {
    if (fd < 0) {
        return 0;
    }
    if (ssl) {
        int size = static_cast<int>(std::min(bytes.size(), tls_write_bytes));
        int written = SSL_write(ssl, bytes.data(), size);
        if (written <= 0) {
            tls_intact = false;
            ERR_clear_error();
            return 0;
        }
        return static_cast<std::size_t>(written);
    }
    ssize_t written;
    do {
        written = ::send(fd, bytes.data(), std::min(bytes.size(), plain_write_bytes), MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

bool Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t written = write_some(bytes);
        if (written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// True when the whole timeout passes without a stop. Each poll waits at most 60 s so the value
// fits poll's int; 90 s runs as 60000 ms, then 30000 ms. A poll error just polls again.
bool Connection::wait_for_wake(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return !server.stopping;
        }
        pollfd wake{server.wake_fd, POLLIN, 0};
        int ready = ::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready > 0) {
            return false;
        }
    }
}

// Blocking SSL_accept on the socket. On failure, ssl stays allocated for the destructor to free,
// and tls_intact stays false, so no close_notify is sent.
bool Connection::handshake() {
    ssl = SSL_new(server.tls);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        ERR_clear_error();
        return false;
    }
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        return false;
    }
    tls_intact = true;
    return true;
}

// Reads until the blank line after the head. It parses the request line and headers, takes the
// head out of input, then reads the body.
ReadResult Connection::read_request() {
    ReadResult result;
    std::size_t end;
    for (;;) {
        // Clients may send empty lines between requests.
        while (input.starts_with("\r\n")) {
            input.erase(0, 2);
        }
        end = input.find("\r\n\r\n");
        if (end != std::string::npos) {
            break;
        }
        if (input.size() > max_head_bytes) {
            result.state = ReadState::Malformed;
            return result;
        }
        if (!read_more()) {
            return result;
        }
    }
    std::string_view head(input.data(), end);
    // From here, every early return reports a bad request.
    result.state = ReadState::Malformed;

    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::size_t first_space = request_line.find(' ');
    std::size_t last_space = request_line.rfind(' ');
    // At least two spaces are needed. Method ends at the first, version follows the last, and the
    // target is everything between: "GET /a b HTTP/1.1" gives target "/a b".
    if (first_space == std::string_view::npos || last_space == first_space) {
        return result;
    }
    std::string_view version = request_line.substr(last_space + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return result;
    }
    result.request.method = request_line.substr(0, first_space);
    result.request.target = request_line.substr(first_space + 1, last_space - first_space - 1);

    while (line_end != std::string_view::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                      : line_end - start);
        std::size_t colon = line.find(':');
        // Each header line needs a colon that is not its first character. Values are trimmed of
        // spaces and tabs; names are kept as sent.
        if (colon == std::string_view::npos || colon == 0) {
            return result;
        }
        result.request.headers.emplace_back(std::string(line.substr(0, colon)),
                                            std::string(trim(line.substr(colon + 1))));
    }
    input.erase(0, end + 4);

    auto connection = result.request.header("Connection");
    // HTTP/1.1 keeps the connection unless it says close; HTTP/1.0 keeps it only when it asks for
    // keep-alive.
    if (version == "HTTP/1.1") {
        result.keep_alive = !(connection && contains_token(*connection, "close"));
    } else {
        result.keep_alive = connection && contains_token(*connection, "keep-alive");
    }
    // A body that fails, including a client closing midway, makes the whole request malformed.
    if (!read_body(result)) {
        return result;
    }
    result.state = ReadState::Ok;
    return result;
}

// chunked framing wins over Content-Length. An unparsable Content-Length fails, and an absent or
// zero length means no body.
bool Connection::read_body(ReadResult& result) {
    Request& request = result.request;
    auto encoding = request.header("Transfer-Encoding");
    bool chunked = encoding && contains_token(*encoding, "chunked");
    std::optional<std::uint64_t> length;
    if (!chunked) {
        if (auto text = request.header("Content-Length")) {
            length = parse_number(*text);
            if (!length) {
                return false;
            }
        }
    }
    if (!chunked && length.value_or(0) == 0) {
        return true;
    }
    auto expect = request.header("Expect");
    // 100 Continue is sent only when a body is really expected, just before reading it.
    if (expect && contains_token(*expect, "100-continue") && !write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    if (!chunked) {
        if (!fill(*length)) {
            return false;
        }
        request.body = input.substr(0, *length);
        input.erase(0, *length);
        return true;
    }
    for (;;) {
        auto line = read_line();
        if (!line) {
            return false;
        }
        // Chunk extensions after ';' are dropped: "1a;x=y" gives a 26-byte chunk.
        std::string_view size_text = trim(std::string_view(*line).substr(0, line->find(';')));
        auto size = parse_number(size_text, 16);
        if (!size) {
            return false;
        }
        if (*size == 0) {
            // Trailers are read and dropped.
            for (;;) {
                auto trailer = read_line();
                if (!trailer) {
                    return false;
                }
                if (trailer->empty()) {
                    return true;
                }
            }
        }
        // Each chunk's data must be followed by CRLF, so size + 2 bytes are needed.
        if (!fill(*size + 2) || input.compare(*size, 2, "\r\n") != 0) {
            return false;
        }
        request.body.append(input, 0, *size);
        input.erase(0, *size + 2);
    }
}

// Under the server mutex so that stop(), which shuts down every fd >= 0 under the same lock, never
// touches a number already closed and reused.
void Connection::close_fd() {
    std::lock_guard lock(server.mutex);
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Sends close_notify when TLS is intact and half-closes the write side. It then discards input
// until the client closes, the server stops, or drain_limit passes, and only then closes.
void Connection::close_gracefully() {
    if (fd < 0) {
        return;
    }
    if (ssl && tls_intact) {
        SSL_shutdown(ssl);
        ERR_clear_error();
    }
    ::shutdown(fd, SHUT_WR);
    // Closing with unread input makes the kernel send a reset, which can cost
    // the client the end of the answer; read until the client closes too.
    auto deadline = std::chrono::steady_clock::now() + drain_limit;
    while (!server.stopping && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {server.wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents) {
            break;
        }
        if (fds[0].revents) {
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                break;
            }
        }
    }
    close_fd();
}

// Waits until the kernel send queue reported by SIOCOUTQ is empty. It checks for a stop every
// millisecond, for at most drain_limit. Then SO_LINGER with a zero timeout makes close send a
// reset instead of a FIN.
void Connection::close_with_reset() {
    if (fd < 0) {
        return;
    }
    // Give what was already written a moment to reach the client, so that a
    // test sees the reset after the bytes and not instead of them.
    auto deadline = std::chrono::steady_clock::now() + drain_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
            break;
        }
        if (!wait_for_wake(std::chrono::milliseconds(1))) {
            break;
        }
    }
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    tls_intact = false;
    close_fd();
}

// Serves requests on one connection until it cannot be reused. Each request is recorded before the
// handler runs, so tests see it even while the handler blocks.
void Connection::run() {
    block_sigpipe();
    // With TLS, a failed handshake skips straight to closing.
    bool reusable = !server.tls || handshake();
    while (reusable) {
        ReadResult read = read_request();
        if (read.state == ReadState::Closed) {
            break;
        }
        if (read.state == ReadState::Malformed) {
            // A malformed request gets a bare 400, and the connection is closed.
            write_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        std::size_t index = server.record(read.request, id);
        Exchange exchange(*this, index, read.request.method == "HEAD");
        try {
            if (Handler handler = server.current_handler()) {
                handler(read.request, exchange);
            }
        } catch (const std::exception& error) {
            std::cerr << "test server: the handler threw: " << error.what() << '\n';
            exchange.close();
        } catch (...) {
            std::cerr << "test server: the handler threw\n";
            exchange.close();
        }
        // A handler that wrote nothing and ended nothing gets a 404, unless the server is
        // stopping.
        if (!exchange.m_ended && !exchange.m_sent_anything && !server.stopping) {
            exchange.respond(404);
        }
        // An ending already set by the handler (reset, close, hold_open, a failed write) means the
        // socket state is unknown, so the connection is not reused.
        if (exchange.m_ended) {
            break;
        }
        // Reuse needs a cleanly framed answer, keep-alive from the request, no Connection: close
        // from the handler, and no stop. An answer announcing Content-Length 10 but writing 4
        // bytes ends as ServerClosed, and the connection is closed.
        reusable =
            exchange.finished_cleanly() && read.keep_alive && !exchange.m_close_after && !server.stopping;
        exchange.end(exchange.finished_cleanly() ? Ending::Completed
                     : server.stopping           ? Ending::ServerStopped
                                                 : Ending::ServerClosed);
    }
    close_gracefully();
    std::lock_guard lock(server.mutex);
    done = true;
}

} // namespace detail

Exchange::Exchange(detail::Connection& connection, std::size_t index, bool head_only)
    : m_connection(connection), m_index(index), m_head_only(head_only) {}

// The first ending wins, and later calls are ignored. Tests wait on this through changed.
void Exchange::end(Ending ending) {
    if (m_ended) {
        return;
    }
    m_ended = true;
    std::lock_guard lock(m_connection.server.mutex);
    m_connection.server.records[m_index].ending = ending;
    m_connection.server.changed.notify_all();
}

// Writes all bytes or ends the exchange. Body bytes are published to the record after every
// partial write, so tests can watch a transfer progress. m_sent_anything is set even when nothing
// got through, which holds back the fallback 404.
bool Exchange::write(std::string_view bytes, bool body) {
    if (m_ended) {
        return false;
    }
    m_sent_anything = true;
    while (!bytes.empty()) {
        std::size_t written = m_connection.write_some(bytes);
        if (written == 0) {
            end(m_connection.server.stopping ? Ending::ServerStopped : Ending::ClientClosed);
            return false;
        }
        bytes.remove_prefix(written);
        if (body) {
            m_body_written += written;
            std::lock_guard lock(m_connection.server.mutex);
            m_connection.server.records[m_index].body_bytes_written = m_body_written;
        }
    }
    return true;
}

// True only when a final head was sent and the body matches its framing. That means no body, a
// terminating chunk, or exactly the announced Content-Length. A head with neither framing header
// never counts as clean.
bool Exchange::finished_cleanly() const {
    if (!m_head_sent) {
        return false;
    }
    if (m_no_body) {
        return true;
    }
    if (m_chunked) {
        return m_chunks_ended;
    }
    return m_announced && *m_announced == m_body_written;
}

// Sends the headers as given, and infers the framing from them. A 1xx head leaves m_head_sent
// unset, so a final head can follow; once a final head is out, later calls return false without
// writing.
bool Exchange::send_head(int status, const Headers& headers) {
    if (m_ended || m_head_sent) {
        return false;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    if (auto encoding = find_header(headers, "Transfer-Encoding")) {
        m_chunked = contains_token(*encoding, "chunked");
    }
    if (auto length = find_header(headers, "Content-Length")) {
        m_announced = parse_number(*length);
    }
    if (auto connection = find_header(headers, "Connection")) {
        m_close_after = contains_token(*connection, "close");
    }
    // A HEAD request, or a status without a body, sends no body even when a Content-Length was
    // announced.
    m_no_body = m_head_only || !status_has_body(status);
    if (m_announced) {
        std::lock_guard lock(m_connection.server.mutex);
        m_connection.server.records[m_index].body_bytes_announced = m_announced;
    }
    // A 1xx head is followed by the real one.
    if (status >= 200) {
        m_head_sent = true;
    }
    return write(head, false);
}

// Adds Content-Length when the status has a body and no framing header was given: respond(200, {},
// "hello") sends Content-Length: 5. For HEAD the header still goes out, but the body is skipped.
bool Exchange::respond(int status, const Headers& headers, std::string_view body) {
    Headers all = headers;
    if (status_has_body(status) && !find_header(headers, "Content-Length") &&
        !find_header(headers, "Transfer-Encoding")) {
        all.emplace_back("Content-Length", std::to_string(body.size()));
    }
    if (!send_head(status, all)) {
        return false;
    }
    if (m_no_body) {
        return true;
    }
    return send_raw(body);
}

// The body is empty, so a body-carrying status gets Content-Length: 0.
bool Exchange::redirect(int status, std::string_view location) {
    return respond(status, {{"Location", std::string(location)}});
}

// Bytes count as body only after a final head, so raw bytes written before any head are not
// counted.
bool Exchange::send_raw(std::string_view bytes) {
    return write(bytes, m_head_sent);
}

// Empty data writes nothing, since a zero-size chunk would end the body; it returns whether the
// exchange is still open. 26 bytes go out as "1a\r\n", the data, then "\r\n". The framing bytes
// count toward body_bytes_written.
bool Exchange::send_chunk(std::string_view data) {
    if (data.empty()) {
        return !m_ended;
    }
    char size[32];
    auto [end, error] = std::to_chars(size, size + sizeof size, data.size(), 16);
    (void)error;
    std::string framed(size, end);
    framed += "\r\n";
    framed += data;
    framed += "\r\n";
    return write(framed, true);
}

bool Exchange::end_chunks() {
    if (!write("0\r\n\r\n", true)) {
        return false;
    }
    m_chunks_ended = true;
    return true;
}

// Sends total bytes of 'x' in 64 KiB chunks, then one smaller chunk for the rest, then the
// terminating chunk. With total = 150000, two full chunks carry 131072 bytes, and the remaining
// 18928 go in a chunk sized "49f0".
bool Exchange::stream_chunks(std::uint64_t total) {
    constexpr std::size_t piece = 64 * 1024;
    // One framed chunk, written again and again.
    char size[32];
    auto [end, error] = std::to_chars(size, size + sizeof size, piece, 16);
    (void)error;
    std::string framed(size, end);
    framed += "\r\n";
    framed.append(piece, 'x');
    framed += "\r\n";
    for (; total >= piece; total -= piece) {
        if (!write(framed, true)) {
            return false;
        }
    }
    if (total > 0 && !send_chunk(std::string(total, 'x'))) {
        return false;
    }
    return end_chunks();
}

// True when the whole duration passes without a stop.
bool Exchange::sleep(std::chrono::milliseconds duration) {
    return m_connection.wait_for_wake(duration);
}

// Blocks until the client closes, the server stops, or the fd is gone, and records which ending
// that was.
void Exchange::hold_open() {
    while (!m_ended) {
        if (m_connection.fd < 0) {
            end(Ending::ServerClosed);
            return;
        }
        pollfd fds[2] = {{m_connection.fd, POLLIN, 0}, {m_connection.server.wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            end(Ending::ServerClosed);
            return;
        }
        if (fds[1].revents) {
            end(Ending::ServerStopped);
            return;
        }
        // Whatever the client sends meanwhile is kept for the next request.
        if (fds[0].revents && !m_connection.read_more()) {
            end(m_connection.server.stopping ? Ending::ServerStopped : Ending::ClientClosed);
            return;
        }
    }
}

void Exchange::reset() {
    m_connection.close_with_reset();
    end(Ending::ServerReset);
}

void Exchange::close() {
    m_connection.close_gracefully();
    end(finished_cleanly() ? Ending::Completed : Ending::ServerClosed);
}

// stop() joins every thread first, because they use wake_fd and the TLS context freed below.
TestServer::Impl::~Impl() {
    stop();
    if (wake_fd >= 0) {
        ::close(wake_fd);
    }
    if (tls) {
        SSL_CTX_free(tls);
    }
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// acceptor thread starts last, so a throw leaves no thread running.
void TestServer::Impl::start() {
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        throw system_error("eventfd");
    }
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) {
        throw system_error("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw system_error("bind 127.0.0.1");
    }
    if (::listen(listen_fd, 128) != 0) {
        throw system_error("listen");
    }
    socklen_t size = sizeof address;
    if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw system_error("getsockname");
    }
    port = ntohs(address.sin_port);

    if (options.tls == Tls::On) {
        const TestCa& ca = TestCa::global();
        tls = SSL_CTX_new(TLS_server_method());
        // TLS 1.2 is the lowest version offered. The certificate and key must match, or setup
        // throws.
        if (!tls || SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate(tls, ca.leaf_certificate(options.certificate)) != 1 ||
            SSL_CTX_use_PrivateKey(tls, ca.leaf_key(options.certificate)) != 1 ||
            SSL_CTX_check_private_key(tls) != 1) {
            ERR_clear_error();
            throw std::runtime_error("test server: cannot set up TLS");
        }
        SSL_CTX_set_alpn_select_cb(tls, select_http1, nullptr);
    }
    acceptor = std::thread([this] { accept_loop(); });
}

// Waits on the listener and the wake fd. It starts one thread per accepted socket and returns once
// the server stops.
void TestServer::Impl::accept_loop() {
    block_sigpipe();
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents) {
            return;
        }
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // When out of file descriptors, the pending connection stays queued and poll would
            // return at once. Waiting 10 ms, or until a stop, keeps the loop from spinning.
            if (errno == EMFILE || errno == ENFILE) {
                pollfd wake{wake_fd, POLLIN, 0};
                ::poll(&wake, 1, 10);
            }
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A small send buffer makes writes block sooner, so tests can fill it quickly.
        if (options.send_buffer_bytes > 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options.send_buffer_bytes,
                         sizeof options.send_buffer_bytes);
        }
        // Joins finished connection threads before adding a new one, so the list does not grow
        // with dead connections.
        reap_finished();
        std::lock_guard lock(mutex);
        auto connection = std::make_unique<detail::Connection>(*this, fd, ++accepted);
        detail::Connection* raw = connection.get();
        connections.push_back(std::move(connection));
        // The new thread is started under the mutex. It needs the same mutex to close its fd or
        // set done, so it cannot finish before its entry is in the list.
        raw->thread = std::thread([raw] { raw->run(); });
        changed.notify_all();
    }
}

// Moves done connections out under the lock, then joins and destroys them after the lock is
// released.
void TestServer::Impl::reap_finished() {
    std::list<std::unique_ptr<detail::Connection>> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto next = std::next(it);
            if ((*it)->done) {
                finished.splice(finished.end(), connections, it);
            }
            it = next;
        }
    }
    for (auto& connection : finished) {
        connection->thread.join();
    }
}

// Returns the request's index in records. Records are never removed, so the index stays valid for
// the Exchange.
std::size_t TestServer::Impl::record(const Request& request, std::uint64_t connection) {
    std::lock_guard lock(mutex);
    RecordedRequest recorded;
    static_cast<Request&>(recorded) = request;
    recorded.connection = connection;
    records.push_back(std::move(recorded));
    changed.notify_all();
    return records.size() - 1;
}

// Sets the flag and signals the eventfd so every wait returns, then joins the acceptor so no
// connection arrives later. It shuts down each open socket so blocked reads, writes and TLS calls
// return. The list is swapped out and joined outside the lock, because the threads need the mutex
// to finish. The last notify lets test waiters recheck.
void TestServer::Impl::stop() {
    std::lock_guard stop_lock(stop_mutex);
    if (stopped) {
        return;
    }
    stopped = true;
    stopping = true;
    if (wake_fd >= 0) {
        std::uint64_t one = 1;
        // Nothing reads the eventfd, so its counter stays nonzero and it stays readable from now
        // on.
        [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
    }
    if (acceptor.joinable()) {
        acceptor.join();
    }
    if (listen_fd >= 0) {
        ::close(listen_fd);
        listen_fd = -1;
    }
    std::list<std::unique_ptr<detail::Connection>> all;
    {
        std::lock_guard lock(mutex);
        for (auto& connection : connections) {
            if (connection->fd >= 0) {
                ::shutdown(connection->fd, SHUT_RDWR);
            }
        }
        all.swap(connections);
    }
    for (auto& connection : all) {
        connection->thread.join();
    }
    changed.notify_all();
}

TestServer::TestServer(ServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    m_impl->start();
}

TestServer::~TestServer() = default;

std::uint16_t TestServer::port() const {
    return m_impl->port;
}

std::string TestServer::origin() const {
    return std::string(m_impl->options.tls == Tls::On ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string TestServer::url(std::string_view target) const {
    return origin() + std::string(target);
}

void TestServer::set_handler(Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options.handler = std::move(handler);
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->records;
}

// Counts every request recorded since start, across all connections.
bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->records.size() >= count; });
}

// index follows the order of requests(). It returns false if that request is not recorded or has
// not ended within the timeout.
bool TestServer::wait_for_ending(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        return index < m_impl->records.size() && m_impl->records[index].ending != Ending::Pending;
    });
}

// All connections ever accepted, including closed ones.
std::size_t TestServer::connection_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->accepted;
}

bool TestServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->accepted >= count; });
}

void TestServer::stop() {
    m_impl->stop();
}

} // namespace sash_test
