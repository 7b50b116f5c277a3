/*
 * Tests of TestServer driven by real clients: a libcurl easy handle for well-formed HTTP and
 * HTTPS, and a bare socket for malformed or stalled traffic. Each test builds a server whose
 * handler answers through Exchange, sends requests, then reads the server's record of them:
 * method, target, headers, body, how each ended and on which connection. Parameterized suites
 * cover body framings, certificate variants, both transports, ways of cutting a body and stopping
 * the server while a connection hangs. The server records asynchronously, so tests wait for an
 * ending, request or connection before reading.
 */
#include "sash_test/server.hpp"

#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace sash_test {
// Defined in the namespace of Tls so argument-dependent lookup finds it and GoogleTest prints Tls
// parameters as words.
void PrintTo(Tls tls, std::ostream* out) {
    *out << (tls == Tls::On ? "Tls" : "Plain");
}
} // namespace sash_test

namespace {

using namespace std::chrono_literals;
using sash_test::Certificate;
using sash_test::Ending;
using sash_test::Exchange;
using sash_test::Request;
using sash_test::ServerOptions;
using sash_test::TestCa;
using sash_test::TestServer;
using sash_test::Tls;

// status stays 0 when no response arrived; headers holds every header line received raw, including
// those of a redirect response that was followed.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

// A libcurl easy handle that keeps its connections between requests, so that
// keep-alive is visible on the server.
class Client {
  public:
    // Each Client owns one easy handle for its whole life, so the connection cache carries over
    // between its fetches.
    Client() : m_curl(curl_easy_init()) {}
    ~Client() { curl_easy_cleanup(m_curl); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Stops reading the body after this many bytes, which fails the transfer.
    void limit_body(std::size_t bytes) { m_limit = bytes; }

    // m_reply points at the local Reply only while the transfer runs, so the callbacks fill it;
    // curl_easy_reset clears the previous fetch's options but keeps open connections, which is
    // what lets keep-alive show.
    Reply fetch(const std::string& url, const std::function<void(CURL*)>& configure = {}) {
        Reply reply;
        m_reply = &reply;
        curl_easy_reset(m_curl);
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        // NOSIGNAL keeps libcurl from using signals for timeouts in a threaded process; NOPROXY
        // "*" stops proxy variables in the environment from rerouting loopback requests.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, 30'000L);
        // The test CA is trusted by default; configure runs after these options, so a test can
        // override any of them, as the TLS cases do with CAINFO and the stall case with the
        // timeout.
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, TestCa::global().ca_file().c_str());
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Client::on_body);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &Client::on_header);
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
        if (configure) {
            configure(m_curl);
        }
        reply.code = curl_easy_perform(m_curl);
        // The response code is read even after a failed transfer, so a cut reply still shows its
        // status.
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &reply.status);
        m_reply = nullptr;
        return reply;
    }

  private:
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* client = static_cast<Client*>(self);
        // Returning 0 instead of the offered count makes libcurl abort the transfer with
        // CURLE_WRITE_ERROR; the piece that would pass the limit is refused whole, so body never
        // exceeds it.
        if (client->m_reply->body.size() + count > client->m_limit) {
            return 0;
        }
        client->m_reply->body.append(data, size * count);
        return size * count;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        static_cast<Client*>(self)->m_reply->headers.append(data, size * count);
        return size * count;
    }

    CURL* m_curl;
    Reply* m_reply = nullptr;
    // SIZE_MAX means no limit until limit_body is called.
    std::size_t m_limit = SIZE_MAX;
};

// A bare TCP client for the cases where libcurl would be too polite: it sends
// what it is told and never reads unless asked.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A failed connect is recorded rather than thrown, so the test asserts it through
        // connected().
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    bool send(std::string_view bytes) {
        // MSG_NOSIGNAL turns a send to a closed peer into a failed return instead of a SIGPIPE
        // that would end the test process.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Reads until the server closes the connection or the bound passes.
    std::string read_to_end(std::chrono::milliseconds bound = 10s) {
        std::string all;
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{m_fd, POLLIN, 0};
            // Polls in 100ms steps so the deadline is rechecked while nothing arrives; a timeout
            // or poll error simply loops.
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t count = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative count an error such as a reset; both mark
            // the connection closed, so saw_close does not tell them apart.
            if (count <= 0) {
                m_closed = true;
                break;
            }
            all.append(buffer, static_cast<std::size_t>(count));
        }
        return all;
    }
    bool saw_close() const { return m_closed; }

  private:
    int m_fd;
    bool m_connected = false;
    bool m_closed = false;
};

// Builds "Name: value" as it appears in the raw header text, for substring searches.
std::string header_line(std::string_view name, std::string_view value) {
    return std::string(name) + ": " + std::string(value);
}

TEST(TestServer, AnswersAndRecordsAPlainRequest) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        exchange.respond(200, {{"X-Answer", "yes"}}, "hello");
    }});
    ASSERT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(server.port()));

    Client client;
    // libcurl reads the list during the transfer, so it is freed only after fetch returns.
    curl_slist* extra = curl_slist_append(nullptr, "X-Test: One");
    Reply reply = client.fetch(server.url("/path?q=1"),
                               [&](CURL* curl) { curl_easy_setopt(curl, CURLOPT_HTTPHEADER, extra); });
    curl_slist_free_all(extra);

    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello");
    EXPECT_NE(reply.headers.find(header_line("X-Answer", "yes")), std::string::npos);
    ASSERT_TRUE(server.wait_for_ending(0));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/path?q=1");
    EXPECT_EQ(requests[0].path(), "/path");
    // The header was sent as X-Test, so lookup by "x-test" shows it ignores case; an absent header
    // gives std::nullopt.
    EXPECT_EQ(requests[0].header("x-test"), "One");
    EXPECT_EQ(requests[0].header("X-Missing"), std::nullopt);
    EXPECT_EQ(requests[0].ending, Ending::Completed);
    // Both counts are 5, the length of "hello": the bytes written match the Content-Length
    // announced.
    EXPECT_EQ(requests[0].body_bytes_written, 5u);
    EXPECT_EQ(requests[0].body_bytes_announced, 5u);
}

TEST(TestServer, AnswersNotFoundWithoutAHandler) {
    TestServer server;
    Client client;
    Reply reply = client.fetch(server.url("/"));
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "");
}

TEST(TestServer, RefusesAMalformedRequest) {
    TestServer server;
    RawClient raw(server.port());
    ASSERT_TRUE(raw.connected());
    // Not a valid request line: the server answers 400, closes the connection and records no
    // request.
    ASSERT_TRUE(raw.send("NOT A REQUEST\r\n\r\n"));
    EXPECT_TRUE(raw.read_to_end().starts_with("HTTP/1.1 400 "));
    EXPECT_TRUE(raw.saw_close());
    EXPECT_TRUE(server.requests().empty());
}

// headers are raw lines for CURLOPT_HTTPHEADER; a row whose first line mentions chunked gets no
// announced size.
struct BodyCase {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
};

// Rows print as their names, which keeps CTest's test names readable.
void PrintTo(const BodyCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestBody : public testing::TestWithParam<BodyCase> {};

struct Upload {
    std::string_view left;
    // Copies at most 7 bytes per call; returning 0 tells libcurl the body is done. The 103-byte
    // chunked body takes 15 calls with data, 14 of 7 bytes and one of 5, then one returning 0.
    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        auto* upload = static_cast<Upload*>(self);
        // Small pieces, so that a chunked upload has several chunks.
        std::size_t piece = std::min({upload->left.size(), size * count, std::size_t{7}});
        std::copy_n(upload->left.data(), piece, buffer);
        upload->left.remove_prefix(piece);
        return piece;
    }
};

TEST_P(RequestBody, ReachesTheHandlerWhole) {
    const BodyCase& row = GetParam();
    TestServer server({.handler = [](const Request& request, Exchange& exchange) {
        exchange.respond(200, {}, request.body);
    }});
    Client client;
    curl_slist* extra = nullptr;
    for (const auto& line : row.headers) {
        extra = curl_slist_append(extra, line.c_str());
    }
    Upload upload{row.body};
    Reply reply = client.fetch(server.url("/upload"), [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Upload::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, extra);
        // Rows without a chunked header announce their exact size, 0 for Empty; chunked rows leave
        // the size unset, so libcurl frames the upload in chunks.
        if (!extra || std::string_view(row.headers.front()).find("chunked") == std::string_view::npos) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(row.body.size()));
        }
    });
    curl_slist_free_all(extra);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, row.body);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, row.body);
}

// The four framings: a Content-Length body, an empty body, a chunked body in 7-byte pieces, and an
// Expect: 100-continue upload where libcurl waits for the interim answer before sending the body.
INSTANTIATE_TEST_SUITE_P(
    Framings, RequestBody,
    testing::Values(BodyCase{"ContentLength", "a=1&b=2", {}}, BodyCase{"Empty", "", {}},
                    BodyCase{"Chunked", std::string(100, 'c') + "end", {"Transfer-Encoding: chunked"}},
                    BodyCase{"ExpectContinue", "waited for", {"Expect: 100-continue"}}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// Three requests: /old redirected to /chunks, then /chunks again on the same handle; all on
// connection 1, with one connection in total, proves keep-alive survives both the redirect and the
// chunked body.
TEST(TestServer, KeepsTheConnectionAliveAcrossARedirectAndAChunkedBody) {
    TestServer server({.handler = [](const Request& request, Exchange& exchange) {
        if (request.path() == "/old") {
            exchange.redirect(302, "/chunks");
            return;
        }
        exchange.send_head(200, {{"Transfer-Encoding", "chunked"}});
        exchange.send_chunk("ab");
        // An empty chunk mid-body must not end the body early: the client still receives "abcd"
        // and the connection stays reusable.
        exchange.send_chunk("");
        exchange.send_chunk("cd");
        exchange.end_chunks();
    }});
    Client client;
    Reply reply = client.fetch(server.url("/old"),
                               [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L); });
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, "abcd");
    Reply again = client.fetch(server.url("/chunks"));
    EXPECT_EQ(again.body, "abcd");

    ASSERT_TRUE(server.wait_for_ending(2));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/old");
    EXPECT_EQ(requests[1].target, "/chunks");
    for (const auto& request : requests) {
        EXPECT_EQ(request.ending, Ending::Completed) << request.target;
        EXPECT_EQ(request.connection, 1u) << request.target;
    }
    EXPECT_EQ(server.connection_count(), 1u);
}

// hand_over_ca false swaps the test CA for the system bundle path, which does not hold it.
struct TlsCase {
    const char* name;
    Certificate certificate;
    bool hand_over_ca;
    CURLcode expected;
};

void PrintTo(const TlsCase& row, std::ostream* out) {
    *out << row.name;
}

class TlsServer : public testing::TestWithParam<TlsCase> {};

TEST_P(TlsServer, IsTrustedOnlyWithTheTestCa) {
    const TlsCase& row = GetParam();
    TestServer server(
        {.tls = Tls::On, .certificate = row.certificate, .handler = [](const Request&, Exchange& exchange) {
             exchange.respond(200, {}, "secret");
         }});
    ASSERT_EQ(server.origin(), "https://127.0.0.1:" + std::to_string(server.port()));
    Client client;
    Reply reply = client.fetch(server.url("/"), [&](CURL* curl) {
        if (!row.hand_over_ca) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, "/etc/ssl/certs/ca-certificates.crt");
        }
    });
    EXPECT_EQ(reply.code, row.expected) << curl_easy_strerror(reply.code);
    if (row.expected == CURLE_OK) {
        EXPECT_EQ(reply.body, "secret");
        EXPECT_EQ(server.requests().size(), 1u);
    } else {
        // A handshake that fails verification leaves no recorded request.
        EXPECT_TRUE(server.requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsServer,
    testing::Values(TlsCase{"Trusted", Certificate::Trusted, true, CURLE_OK},
                    TlsCase{"TrustedButCaNotGiven", Certificate::Trusted, false,
                            CURLE_PEER_FAILED_VERIFICATION},
                    TlsCase{"Untrusted", Certificate::Untrusted, true, CURLE_PEER_FAILED_VERIFICATION},
                    TlsCase{"WrongName", Certificate::WrongName, true, CURLE_PEER_FAILED_VERIFICATION}),
    [](const testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

TEST(TestServer, TlsCertificateAlsoNamesLocalhost) {
    TestServer server({.tls = Tls::On, .handler = [](const Request&, Exchange& exchange) {
                           exchange.respond(200, {}, "ok");
                       }});
    std::string pin = "localhost:" + std::to_string(server.port()) + ":127.0.0.1";
    curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
    Client client;
    Reply reply = client.fetch("https://localhost:" + std::to_string(server.port()) + "/",
                               [&](CURL* curl) { curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve); });
    curl_slist_free_all(resolve);
    EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.body, "ok");
}

// The cases that depend on how bytes reach the socket run over both transports.
class EitherTransport : public testing::TestWithParam<Tls> {};

// The head announces 100 bytes but only 10 follow; the client times out after 300ms, and
// destroying it drops the connection, so the server records ClientClosed with 10 of 100 bytes
// written.
TEST_P(EitherTransport, StalledBodyEndsWhenTheClientGivesUp) {
    TestServer server({.tls = GetParam(), .handler = [](const Request&, Exchange& exchange) {
                           exchange.send_head(200, {{"Content-Length", "100"}});
                           exchange.send_raw("0123456789");
                           exchange.hold_open();
                       }});
    {
        Client client;
        Reply reply = client.fetch(server.url("/"),
                                   [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 300L); });
        EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(reply.body, "0123456789");
    }
    ASSERT_TRUE(server.wait_for_ending(0));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.ending, Ending::ClientClosed);
    EXPECT_EQ(request.body_bytes_written, 10u);
    EXPECT_EQ(request.body_bytes_announced, 100u);
}

struct CutCase {
    const char* name;
    std::function<void(Exchange&)> cut;
    CURLcode expected;
    Ending ending;
};

void PrintTo(const CutCase& row, std::ostream* out) {
    *out << row.name;
}

class CutBody : public testing::TestWithParam<CutCase> {};

TEST_P(CutBody, ReachesTheClientAsItsOwnFailure) {
    const CutCase& row = GetParam();
    // The handler captures row by reference; it stays valid because the parameter outlives the
    // server.
    TestServer server({.handler = [&](const Request&, Exchange& exchange) {
        exchange.send_head(200, {{"Content-Length", "100"}});
        exchange.send_raw("0123456789");
        row.cut(exchange);
        // After either cut, a further send_raw must fail.
        EXPECT_FALSE(exchange.send_raw("more"));
    }});
    Client client;
    Reply reply = client.fetch(server.url("/"));
    EXPECT_EQ(reply.code, row.expected) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.body, "0123456789");
    ASSERT_TRUE(server.wait_for_ending(0));
    EXPECT_EQ(server.requests().at(0).ending, row.ending);
}

// A reset reaches libcurl as a receive error; a plain close before the 100 announced bytes reaches
// it as a partial file.
INSTANTIATE_TEST_SUITE_P(Ways, CutBody,
                         testing::Values(CutCase{"Reset", [](Exchange& exchange) { exchange.reset(); },
                                                 CURLE_RECV_ERROR, Ending::ServerReset},
                                         CutCase{"Close", [](Exchange& exchange) { exchange.close(); },
                                                 CURLE_PARTIAL_FILE, Ending::ServerClosed}),
                         [](const testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(EitherTransport, RecordsThatTheClientDroppedALargeBody) {
    // 32 MiB cannot fit in a 64 KiB send buffer, so the server is still writing when the client
    // stops after 1024 bytes, leaving body_bytes_written below the announced size.
    static const std::string large(32 * 1024 * 1024, 'x');
    TestServer server(
        {.tls = GetParam(),
         .handler = [](const Request&, Exchange& exchange) { exchange.respond(200, {}, large); },
         .send_buffer_bytes = 64 * 1024});
    {
        Client client;
        client.limit_body(1024);
        Reply reply = client.fetch(server.url("/large"));
        EXPECT_EQ(reply.code, CURLE_WRITE_ERROR);
    }
    ASSERT_TRUE(server.wait_for_ending(0));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.ending, Ending::ClientClosed);
    EXPECT_EQ(request.body_bytes_announced, large.size());
    EXPECT_LT(request.body_bytes_written, large.size());
}

INSTANTIATE_TEST_SUITE_P(Transports, EitherTransport, testing::Values(Tls::Off, Tls::On),
                         [](const testing::TestParamInfo<Tls>& info) {
                             return info.param == Tls::On ? "Tls" : "Plain";
                         });

enum class Send { Nothing, Request };

// send chooses whether the raw client sends a request before the stop, or only connects.
struct HangCase {
    const char* name;
    Tls tls;
    Send send;
    std::function<void(Exchange&)> hang;
    std::size_t send_buffer_bytes = 0;
};

void PrintTo(const HangCase& row, std::ostream* out) {
    *out << row.name;
}

class StopWhileHanging : public testing::TestWithParam<HangCase> {};

// stop must return while the handler hangs; a recorded request ends as ServerStopped, and the raw
// client sees its connection closed.
TEST_P(StopWhileHanging, EndsTheConnectionAndReturns) {
    const HangCase& row = GetParam();
    TestServer server({.tls = row.tls,
                       .handler = [&](const Request&, Exchange& exchange) { row.hang(exchange); },
                       .send_buffer_bytes = static_cast<int>(row.send_buffer_bytes)});
    RawClient raw(server.port());
    ASSERT_TRUE(raw.connected());
    if (row.send == Send::Request) {
        ASSERT_TRUE(raw.send("GET /hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // Waiting first makes sure the server holds the request or connection when stop runs.
        ASSERT_TRUE(server.wait_for_requests(1));
    } else {
        ASSERT_TRUE(server.wait_for_connections(1));
    }

    server.stop();

    if (row.send == Send::Request) {
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].ending, Ending::ServerStopped);
    }
    // Consumes whatever the server wrote and returns on close or after its default 10s bound.
    raw.read_to_end();
    EXPECT_TRUE(raw.saw_close());
}

// Built once on first use and shared, so the 32 MiB string is made once.
const std::string& huge_body() {
    static const std::string body(32 * 1024 * 1024, 'h');
    return body;
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, StopWhileHanging,
    testing::Values(HangCase{"IdleConnection", Tls::Off, Send::Nothing, {}},
                    HangCase{"TlsHandshakeNeverStarted", Tls::On, Send::Nothing, {}},
                    HangCase{"HeldOpen", Tls::Off, Send::Request,
                             [](Exchange& exchange) { exchange.hold_open(); }},
                    HangCase{"HeadThenStall", Tls::Off, Send::Request,
                             [](Exchange& exchange) {
                                 exchange.send_head(200, {{"Content-Length", "10"}});
                                 exchange.hold_open();
                             }},
                    HangCase{"LongSleep", Tls::Off, Send::Request,
                             [](Exchange& exchange) {
                                 // Responds only if sleep returns true; the case returns only if
                                 // stop ends the hour-long sleep instead of waiting it out.
                                 if (exchange.sleep(std::chrono::hours(1))) {
                                     exchange.respond(200);
                                 }
                             }},
                    HangCase{"WriteToAClientThatNeverReads", Tls::Off, Send::Request,
                             [](Exchange& exchange) { exchange.respond(200, {}, huge_body()); }, 64 * 1024}),
    [](const testing::TestParamInfo<HangCase>& info) { return std::string(info.param.name); });

} // namespace
