#include "loopback_server.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sash::test {

namespace {

// A browser may open a connection ahead of need and never use it; such a
// connection is given up after this long.
constexpr int idle_connection_ms = 10000;

// Header names are stored in lower case, so a lookup such as headers["host"] finds the header
// whatever casing the client sent.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

// Called only on a head that holds "\r\n\r\n", so the first "\r\n" is always found. "GET /a?b=1
// HTTP/1.1" gives method "GET", target "/a?b=1" and path "/a". The header loop stops at the empty
// line that ends the head. Lines without a colon are skipped, and a repeated header name keeps its
// last value. The result is false only when the request line lacks two spaces.
bool parse_head(const std::string& head, HttpRequest& request) {
    auto line_end = head.find("\r\n");
    std::string_view line(head.data(), line_end);
    auto first = line.find(' ');
    auto second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos)
        return false;
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    request.path = request.target.substr(0, request.target.find('?'));
    std::size_t position = line_end + 2;
    while (position < head.size()) {
        auto end = head.find("\r\n", position);
        if (end == std::string::npos || end == position)
            break;
        std::string_view header(head.data() + position, end - position);
        auto colon = header.find(':');
        if (colon != std::string_view::npos)
            request.headers[lower(std::string(header.substr(0, colon)))] = trim(header.substr(colon + 1));
        position = end + 2;
    }
    return true;
}

// MSG_NOSIGNAL makes a peer that has already closed produce an error rather than a SIGPIPE that
// would end the test process; any error or zero-byte send stops writing without a report.
void write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 64) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("the loopback server could not listen");
    m_port = ntohs(address.sin_port);
    // The acceptor starts last, once the listener, the port and the wake pipe are all ready.
    m_acceptor = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    m_stopping = true;
    // Writing a byte makes the wake end readable, so the acceptor's poll returns at once instead
    // of waiting out its one-second timeout.
    if (::write(m_wake[1], "x", 1) < 0) {
        // The acceptor also wakes on its own poll timeout.
    }
    m_acceptor.join();
    // The threads are moved out under the lock and joined without it, because a serve thread still
    // needs m_mutex to record its request. The acceptor was joined first, so no new thread can be
    // added.
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<HttpRequest> LoopbackServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool LoopbackServer::saw(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_requests.begin(), m_requests.end(), [&](const HttpRequest& r) { return r.path == path; });
}

void LoopbackServer::accept_loop() {
    while (!m_stopping) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // A readable wake pipe, a timeout or an error all lead back to the m_stopping check, so a
        // stop is noticed within about a second.
        if (::poll(fds, 2, 1000) <= 0 || !(fds[0].revents & POLLIN))
            continue;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // One thread per connection, kept so that the destructor can join it; the lock guards
        // against a concurrent swap in the destructor.
        m_connections.emplace_back([this, connection] { serve(connection); });
    }
}

void LoopbackServer::serve(int connection) {
    std::string head;
    char buffer[4096];
    // Only the head is read; any request body is ignored. Reading ends at the blank line, after
    // idle_connection_ms with no data, when the peer closes, or once the server is stopping.
    while (head.find("\r\n\r\n") == std::string::npos && !m_stopping) {
        pollfd fd{connection, POLLIN, 0};
        if (::poll(&fd, 1, idle_connection_ms) <= 0)
            break;
        auto n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    // A head that is incomplete or has a malformed request line is neither recorded nor answered;
    // the connection is just closed.
    if (head.find("\r\n\r\n") != std::string::npos && parse_head(head, request)) {
        {
            // The request is recorded before the handler runs, so saw() reports it even while the
            // handler is still working on it.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        HttpResponse response = m_handler(request);
        std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\n";
        reply += "Content-Type: " + response.content_type + "\r\n";
        reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        // Connection: close limits each connection to one request, and no-store makes the browser
        // ask the server again on every load, so each load is recorded.
        reply += "Cache-Control: no-store\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers)
            reply += name + ": " + value + "\r\n";
        reply += "\r\n" + response.body;
        write_all(connection, reply);
    }
    ::close(connection);
}

} // namespace sash::test
