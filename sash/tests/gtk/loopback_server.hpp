#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for GUI tests: every request is answered
// by one handler and recorded, so a test can tell which requests were made.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sash::test {

struct HttpRequest {
    std::string method;
    std::string target;                         // as sent: path and query
    std::string path;                           // the target up to "?"
    std::map<std::string, std::string> headers; // names in lower case
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class LoopbackServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // Listens on 127.0.0.1 with a port of the system's choice.
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;

    std::vector<HttpRequest> requests() const;
    // True when a request for this path (without query) has arrived.
    bool saw(std::string_view path) const;

private:
    void accept_loop();
    void serve(int connection);

    Handler m_handler;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<HttpRequest> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

} // namespace sash::test
