/*
 * Tests the HTTP client against local test servers: the headers it sends, bodies of every framing,
 * connection reuse, cookies, redirect limits and scheme rules, the body size bound, the time
 * limit, cancellation, and TLS trust and failures. Each test builds a client with make_client from
 * test_options, sends a GET, and then reads the head and the body as two separate awaited steps;
 * fetch joins both steps for tests that only care about the outcome. The server keeps a record of
 * each request it received (headers, how the exchange ended, bytes written), so tests can check
 * what the client sent and whether it gave up a transfer. The slow lookup tests depend on a name
 * service that holds lookups until TearDown releases them.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "http_test_env.hpp"
#include "sash/http.hpp"
#include "sash_test/ca.hpp"
#include "sash_test/server.hpp"
#include "sash_test/slow_lookup.hpp"
#include "sash_test/temp_dir.hpp"

using namespace std::chrono_literals;
using sash_http_test::run_to_end;
using sash_test::Ending;
using sash_test::Exchange;
using sash_test::Request;
using sash_test::TestServer;

namespace {

// Settings shared by the tests: cookies on, a 30 s limit long enough that only tests which lower
// it end by timeout, and the test authority's CA file so TLS test servers are trusted. A test
// needing something else copies these and changes one field.
sash::http::ClientOptions test_options() {
    sash::http::ClientOptions options;
    options.user_agent = "Sash-Test/1.0";
    options.cookie_store = true;
    options.timeout = 30s;
    options.extra_ca_file = sash_test::TestCa::global().ca_file().string();
    return options;
}

sash::http::Client make_client(sash::http::ClientOptions options = test_options()) {
    // create reports unusable options, such as a missing CA file, as an error; throwing turns that
    // into a failed test rather than a test running without a client.
    auto client = sash::http::Client::create(std::move(options));
    if (!client)
        throw std::runtime_error(client.error());
    return std::move(client).value();
}

// The whole exchange from the test thread: the head, then the body.
struct Fetched {
    // Stays 0 unless both the head and the body arrived.
    long status = 0;
    std::string body;
};

// Runs the head and then the body, stopping at the first failure, so the error may come from
// either step: connect, TLS or redirects for the head, or the size bound or time limit for the
// body.
sash::Result<Fetched> fetch(const sash::http::Client& client, const std::string& url) {
    auto response = run_to_end(client.get(url));
    if (!response)
        return std::move(response).take_error();
    auto body = run_to_end(response->body());
    if (!body)
        return std::move(body).take_error();
    return Fetched{response->status(), std::move(body).value()};
}

sash::Task<std::optional<sash::Result<sash::http::Response>>>
get_within(const sash::http::Client& client, std::string url, std::chrono::milliseconds limit) {
    // Yields nullopt when limit passes before the head arrives, in which case with_timeout
    // abandons the get; the cancellation tests rely on this.
    co_return co_await sash::with_timeout(client.get(std::move(url)), limit);
}

// Scans this process's memory map for a line naming libcurl's shared object; where the file cannot
// be opened the loop never runs and the answer is false.
bool libcurl_is_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl.so") != std::string::npos)
            return true;
    return false;
}

// The program starts without libcurl: the first client opens it. The check
// runs in a fresh process of this test binary, where no client was made yet.
TEST(HttpClientLoadingDeathTest, TheFirstClientOpensLibcurlAndServesAtOnce) {
    // The threadsafe style re-runs the test binary for the child instead of forking it, so the
    // child starts with nothing that earlier tests loaded in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit does not unwind the stack, so the server and client live in an inner block that is
    // left before the exit. The child reports through its exit code and a stderr line, and the
    // expected text shows which check failed.
    EXPECT_EXIT(
        {
            bool before = libcurl_is_mapped();
            bool after = false;
            std::string fetched;
            {
                TestServer server({.handler = [](const Request&, Exchange& exchange) {
                    exchange.respond(200, {{"Content-Type", "text/plain"}}, "first");
                }});
                auto client = make_client();
                after = libcurl_is_mapped();
                auto answer = fetch(client, server.url("/"));
                fetched = answer ? answer->body : "error: " + answer.error();
            }
            std::fprintf(stderr, "mapped before: %d, after: %d, body: %s\n", before, after, fetched.c_str());
            std::exit(!before && after && fetched == "first" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "mapped before: 0, after: 1, body: first");
}

TEST(HttpClientTest, SendsItsUserAgentAndAcceptAndReadsTheAnswer) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        exchange.respond(200, {{"Content-Type", "text/plain"}, {"X-Answer", "yes"}}, "hello");
    }});
    auto client = make_client();
    // The head comes back first; the body stays on the response until body() is awaited.
    auto response = run_to_end(client.get(server.url("/api/thing")));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200);
    bool saw_answer_header = false;
    // Looks for the exact name and value pair among the returned headers.
    for (const auto& [name, value] : response->headers())
        saw_answer_header |= name == "X-Answer" && value == "yes";
    EXPECT_TRUE(saw_answer_header);
    auto body = run_to_end(response->body());
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "hello");

    // requests() holds what the server received, in order; this test makes only one request.
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/thing");
    EXPECT_EQ(request.header("User-Agent"), "Sash-Test/1.0");
    EXPECT_EQ(request.header("Accept"), "*/*");
    // The cookie store is on but still empty, so no Cookie header goes out.
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
}

TEST(HttpClientTest, AChosenAcceptReplacesTheDefaultAndNothingElseIsAdded) {
    TestServer server;
    auto options = test_options();
    options.accept = "application/json";
    auto client = make_client(options);
    ASSERT_TRUE(fetch(client, server.url("/")));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Accept"), "application/json");
    // Any header beyond these three fails the test and is printed, so a header added by the
    // transport would show up here.
    for (const auto& [name, value] : request.headers)
        EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept") << name << ": " << value;
}

TEST(HttpClientTest, BodiesArriveWholeWhateverTheirFraming) {
    // 3 MiB plus 17 bytes, which is not a multiple of any power-of-two buffer size, so the last
    // read is a partial one.
    const std::string large(3 * 1024 * 1024 + 17, 'x');
    TestServer server({.handler = [&](const Request& request, Exchange& exchange) {
        if (request.path() == "/large") {
            exchange.respond(200, {}, large);
        } else if (request.path() == "/chunked") {
            exchange.send_head(200, {{"Transfer-Encoding", "chunked"}});
            exchange.send_chunk("first ");
            exchange.send_chunk("second");
            exchange.end_chunks();
        } else {
            // Any other path, here /empty, gets 204 with no body, which must read as an empty
            // string rather than an error.
            exchange.respond(204);
        }
    }});
    auto client = make_client();
    auto large_body = fetch(client, server.url("/large"));
    ASSERT_TRUE(large_body) << large_body.error();
    // Comparing sizes first gives a short message on a mismatch instead of printing megabytes of
    // 'x'.
    EXPECT_EQ(large_body->body.size(), large.size());
    EXPECT_EQ(large_body->body, large);
    auto chunked = fetch(client, server.url("/chunked"));
    ASSERT_TRUE(chunked) << chunked.error();
    EXPECT_EQ(chunked->body, "first second");
    auto empty = fetch(client, server.url("/empty"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->status, 204);
    EXPECT_EQ(empty->body, "");
}

TEST(HttpClientTest, ConnectionsCarryOverBetweenRequestsOfOneClient) {
    TestServer server(
        {.handler = [](const Request&, Exchange& exchange) { exchange.respond(200, {}, "ok"); }});
    auto client = make_client();
    ASSERT_TRUE(fetch(client, server.url("/one")));
    ASSERT_TRUE(fetch(client, server.url("/two")));
    ASSERT_TRUE(fetch(client, server.url("/three")));
    // Three requests in a row over one connection show that the client keeps it open after each
    // body has been read.
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClientTest, ACookieSetByOneAnswerGoesWithTheNextButNeverToAnotherClient) {
    TestServer server({.handler = [](const Request& request, Exchange& exchange) {
        if (request.path() == "/login")
            exchange.respond(200, {{"Set-Cookie", "session=abc123; Path=/; HttpOnly"}}, "in");
        else
            exchange.respond(200, {}, "page");
    }});
    auto client = make_client();
    // A second client built from the same settings, which must have its own cookie store.
    auto other = make_client();
    ASSERT_TRUE(fetch(client, server.url("/login")));
    ASSERT_TRUE(fetch(client, server.url("/next")));
    ASSERT_TRUE(fetch(other, server.url("/next")));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
    // Only name=value goes back; Path and HttpOnly are attributes the store keeps for itself.
    EXPECT_EQ(requests[1].header("Cookie"), "session=abc123");
    EXPECT_EQ(requests[2].header("Cookie"), std::nullopt);
}

TEST(HttpClientTest, WithoutACookieStoreNothingIsKept) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        exchange.respond(200, {{"Set-Cookie", "session=abc123; Path=/"}}, "in");
    }});
    auto options = test_options();
    // With the store off, the Set-Cookie header from /a is dropped and /b goes out without a
    // Cookie header.
    options.cookie_store = false;
    auto client = make_client(options);
    ASSERT_TRUE(fetch(client, server.url("/a")));
    ASSERT_TRUE(fetch(client, server.url("/b")));
    EXPECT_EQ(server.requests().at(1).header("Cookie"), std::nullopt);
}

struct RedirectCase {
    // Also used as the gtest parameter name, so it must be a valid identifier.
    const char* name;
    int hops;          // redirects before the final answer
    int status;        // the redirect status used
    bool succeeds;     // whether the final answer is reached
    const char* error; // part of the error text otherwise
};

// gtest calls this to name the case in failure messages instead of dumping the struct's bytes.
void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class RedirectTest : public testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTest, FollowsUpToTheLimitAndAnswersWithTheFinalHead) {
    const auto& c = GetParam();
    TestServer server({.handler = [&](const Request& request, Exchange& exchange) {
        // Paths are /0, /1 and so on; each hop below c.hops redirects to the next number. For hops
        // = 2 the chain is /0 → /1 → /2, and /2 answers 200.
        int hop = std::stoi(request.path().substr(1));
        if (hop < c.hops)
            exchange.redirect(c.status, "/" + std::to_string(hop + 1));
        else
            exchange.respond(200, {{"X-Final", "yes"}}, "final");
    }});
    auto client = make_client();
    auto response = run_to_end(client.get(server.url("/0")));
    if (!c.succeeds) {
        ASSERT_FALSE(response);
        EXPECT_NE(response.error().find(c.error), std::string::npos) << response.error();
        return;
    }
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200);
    ASSERT_EQ(response->headers().size(), 2u); // X-Final and Content-Length only: the last head alone
    auto body = run_to_end(response->body());
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "final");
}

// Ten and eleven bracket the client's redirect limit: ten hops reach the final answer, eleven end
// in an error whose text contains "redirect". The other cases cover the 302, 303 and 308 statuses.
INSTANTIATE_TEST_SUITE_P(Redirects, RedirectTest,
                         testing::Values(RedirectCase{"one_found", 1, 302, true, ""},
                                         RedirectCase{"see_other", 1, 303, true, ""},
                                         RedirectCase{"permanent_and_temporary", 2, 308, true, ""},
                                         RedirectCase{"ten_is_the_limit", 10, 301, true, ""},
                                         RedirectCase{"eleven_is_too_many", 11, 302, false, "redirect"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, ARedirectToAnotherProtocolIsRefused) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        // Only http and https targets are followed; a redirect to a file URL must end the request
        // with an error.
        exchange.redirect(302, "file:///etc/passwd");
    }});
    auto client = make_client();
    auto response = run_to_end(client.get(server.url("/")));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("Unsupported protocol"), std::string::npos) << response.error();
}

// --- No downgrade: the scheme a redirect may lead to depends on where the
// request started.

struct SchemeRedirectCase {
    const char* name;
    // TLS of the server the request starts at.
    sash_test::Tls from;
    // TLS of the server the redirect points to.
    sash_test::Tls to;
    // Whether the client goes on to the target.
    bool followed;
};

void PrintTo(const SchemeRedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class SchemeRedirectTest : public testing::TestWithParam<SchemeRedirectCase> {};

TEST_P(SchemeRedirectTest, AnHttpsRequestNeverGoesOnOverPlainHttp) {
    const auto& c = GetParam();
    // The target is made first because start's handler captures it by reference to build the
    // redirect URL.
    TestServer target({.tls = c.to, .handler = [](const Request&, Exchange& exchange) {
                           exchange.respond(200, {}, "final");
                       }});
    TestServer start({.tls = c.from, .handler = [&](const Request& request, Exchange& exchange) {
                          if (request.path() == "/login")
                              exchange.respond(200, {{"Set-Cookie", "session=abc123; Path=/"}}, "in");
                          else
                              exchange.redirect(302, target.url("/final"));
                      }});
    auto client = make_client();
    // A cookie for 127.0.0.1, which a followed redirect would carry along.
    ASSERT_TRUE(fetch(client, start.url("/login")));
    auto response = run_to_end(client.get(start.url("/moved")));
    if (!c.followed) {
        ASSERT_FALSE(response);
        EXPECT_NE(response.error().find("Unsupported protocol"), std::string::npos) << response.error();
        // The error must name http, the scheme that was refused.
        EXPECT_NE(response.error().find("http"), std::string::npos) << response.error();
        // The target saw nothing, so the cookie from /login never reached plain HTTP.
        EXPECT_TRUE(target.requests().empty());
        return;
    }
    ASSERT_TRUE(response) << response.error();
    auto body = run_to_end(response->body());
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "final");
    ASSERT_EQ(target.requests().size(), 1u);
}

// Only https to http is refused; an upgrade from http and same-scheme moves are followed.
INSTANTIATE_TEST_SUITE_P(
    Schemes, SchemeRedirectTest,
    testing::Values(SchemeRedirectCase{"https_to_https", sash_test::Tls::On, sash_test::Tls::On, true},
                    SchemeRedirectCase{"https_to_http", sash_test::Tls::On, sash_test::Tls::Off, false},
                    SchemeRedirectCase{"http_to_https", sash_test::Tls::Off, sash_test::Tls::On, true},
                    SchemeRedirectCase{"http_to_http", sash_test::Tls::Off, sash_test::Tls::Off, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The downgrade rule holds across the whole chain: /first → /second stays on https, and the 307
// that follows to plain http is then refused.
TEST(HttpClientTest, AnHttpsRequestRedirectedToHttpsThenHttpStopsBeforeTheDowngrade) {
    TestServer plain(
        {.handler = [](const Request&, Exchange& exchange) { exchange.respond(200, {}, "clear"); }});
    TestServer secure({.tls = sash_test::Tls::On, .handler = [&](const Request& request, Exchange& exchange) {
                           if (request.path() == "/first")
                               exchange.redirect(301, "/second");
                           else
                               exchange.redirect(307, plain.url("/third"));
                       }});
    auto client = make_client();
    auto response = run_to_end(client.get(secure.url("/first")));
    ASSERT_FALSE(response);
    // Both https hops were made; the plain server received nothing.
    EXPECT_EQ(secure.requests().size(), 2u);
    EXPECT_TRUE(plain.requests().empty());
}

// --- Bounded bodies.

enum class Framing { Length, Chunked };

struct BodyLimitCase {
    const char* name;
    Framing framing;
    std::uint64_t size;
    // Whether the body is read whole (true) or refused (false).
    bool read;
};

void PrintTo(const BodyLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyLimitTest : public testing::TestWithParam<BodyLimitCase> {};

// 256 KiB = 262144 bytes, the number that appears in the expected error text.
constexpr std::size_t body_limit = 256 * 1024;

TEST_P(BodyLimitTest, ABodyBeyondTheBoundEndsTheRequest) {
    const auto& c = GetParam();
    TestServer server({.handler = [&](const Request&, Exchange& exchange) {
        if (c.framing == Framing::Length) {
            // Content-Length states the size in the head. The chunked path carries no size, so
            // only the bytes counted as they arrive can trip the bound.
            exchange.respond(200, {}, std::string(c.size, 'b'));
            return;
        }
        exchange.send_head(200, {{"Transfer-Encoding", "chunked"}});
        exchange.stream_chunks(c.size);
    }});
    auto options = test_options();
    options.max_body_bytes = body_limit;
    auto client = make_client(options);
    auto fetched = fetch(client, server.url("/"));
    if (c.read) {
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(fetched->body.size(), c.size);
        return;
    }
    ASSERT_FALSE(fetched);
    // The message states the bound in bytes: 262144 for body_limit.
    EXPECT_EQ(fetched.error(), "the response body is too large: more than 262144 bytes");
    // Waits up to 10 s for the server to finish exchange 0.
    ASSERT_TRUE(server.wait_for_ending(0, 10s));
    // A body far beyond the socket buffers shows that the transfer was given
    // up at the bound, not read to its end.
    if (c.size > 64 * body_limit) {
        // Only chunked_without_end gets here: 2^30 bytes is well above 64 × 262144 = 16 MiB, so a
        // write count under 16 MiB means the client closed early.
        EXPECT_EQ(server.requests().at(0).ending, Ending::ClientClosed);
        EXPECT_LT(server.requests().at(0).body_bytes_written, 64 * body_limit);
    }
}

// Each framing is tried at exactly the bound, which is read, and one byte over, which is refused;
// so the bound is inclusive.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyLimitTest,
    testing::Values(BodyLimitCase{"announced_at_the_bound", Framing::Length, body_limit, true},
                    BodyLimitCase{"chunked_at_the_bound", Framing::Chunked, body_limit, true},
                    BodyLimitCase{"announced_one_byte_over", Framing::Length, body_limit + 1, false},
                    BodyLimitCase{"chunked_one_byte_over", Framing::Chunked, body_limit + 1, false},
                    BodyLimitCase{"chunked_without_end", Framing::Chunked, std::uint64_t(1) << 30, false}),
    [](const auto& info) { return std::string(info.param.name); });

// test_options sets no max_body_bytes, and a 5 MiB chunked body, twenty times the bound used
// above, arrives whole.
TEST(HttpClientTest, WithoutABoundALargeBodyIsReadWhole) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        exchange.send_head(200, {{"Transfer-Encoding", "chunked"}});
        exchange.stream_chunks(5 * 1024 * 1024);
    }});
    auto client = make_client();
    auto fetched = fetch(client, server.url("/"));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->body.size(), 5u * 1024 * 1024);
}

// --- A name lookup that never ends holds up no limit, no cancellation and
// no client going away.

class SlowLookupTest : public testing::Test {
  protected:
    void TearDown() override {
        // Every lookup's thread ends by itself once the name service answers,
        // however its request ended.
        EXPECT_TRUE(sash_test::release_held_lookups(30s));
    }

    // Port 9 on a host whose lookup the name service holds, so the request never gets past name
    // resolution. Only the limit, a cancellation or the client going away can end it.
    static std::string slow_url() { return std::string("https://") + sash_test::slow_lookup_host + ":9/"; }
};

// Ends once the name service holds a lookup, so that a request raced against
// it is cancelled while its lookup is under way.
sash::Task<void> until_a_lookup_is_held() {
    // Polls every 10 ms and returns at once if a lookup is already held.
    while (sash_test::held_lookups() == 0)
        co_await sash::sleep_for(10ms);
}

sash::Task<bool> cancelled_during_lookup(const sash::http::Client& client, std::string url) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The || operator resumes when the first of the two finishes and cancels the other; index 1
    // means the watcher won, so the get was cancelled during its lookup.
    auto outcome = co_await (client.get(std::move(url)) || until_a_lookup_is_held());
    co_return outcome.index() == 1;
}

TEST_F(SlowLookupTest, TheClientsLimitEndsTheRequestWhileTheLookupIsHeld) {
    auto options = test_options();
    options.timeout = 1s;
    auto client = make_client(options);
    auto response = run_to_end(client.get(slow_url()));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("Timeout"), std::string::npos) << response.error();
    // The request ended while the name service still held its lookup.
    EXPECT_EQ(sash_test::held_lookups(), 1u);
}

TEST_F(SlowLookupTest, CancellingAndDroppingTheClientReturnWhileTheLookupIsHeld) {
    {
        auto client = make_client(); // a 30 s limit: only the cancellation can end it soon
        // True means the get lost the race and was cancelled.
        EXPECT_TRUE(run_to_end(cancelled_during_lookup(client, slow_url())));
    } // the client goes away here, and its engine thread with it
    // Still 1 after the client is gone: neither the cancellation nor the teardown waited for the
    // held lookup.
    EXPECT_EQ(sash_test::held_lookups(), 1u);
}

struct FailureCase {
    const char* name;
    // Picks which of the three servers, if any, the case talks to, so every test can build all
    // three servers while each case names only one.
    std::string (*url)(const TestServer& plain, const TestServer& untrusted, const TestServer& wrong_name);
    const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Options for a TLS server presenting the given kind of certificate; all other fields keep
// ServerOptions' own values.
sash_test::ServerOptions tls_server(sash_test::Certificate certificate) {
    sash_test::ServerOptions options;
    options.tls = sash_test::Tls::On;
    options.certificate = certificate;
    return options;
}

class RequestFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(RequestFailureTest, EndsWithoutAResponseAndSaysWhy) {
    TestServer plain;
    TestServer untrusted(tls_server(sash_test::Certificate::Untrusted));
    TestServer wrong_name(tls_server(sash_test::Certificate::WrongName));
    // The URL is taken before plain stops, so connection_refused points at a port where nothing
    // listens any more.
    const std::string url = GetParam().url(plain, untrusted, wrong_name);
    plain.stop();
    auto client = make_client();
    auto response = run_to_end(client.get(url));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find(GetParam().error), std::string::npos) << response.error();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RequestFailureTest,
    testing::Values(
        FailureCase{"connection_refused",
                    [](const TestServer& s, const TestServer&, const TestServer&) { return s.url("/"); },
                    "Couldn't connect to server"},
        FailureCase{"untrusted_certificate",
                    [](const TestServer&, const TestServer& s, const TestServer&) { return s.url("/"); },
                    "SSL peer certificate"},
        FailureCase{"certificate_for_another_name",
                    [](const TestServer&, const TestServer&, const TestServer& s) { return s.url("/"); },
                    "SSL peer certificate"},
        FailureCase{"unsupported_scheme",
                    [](const TestServer&, const TestServer&, const TestServer&) {
                        // A scheme the client refuses, so no server is involved.
                        return std::string("ftp://127.0.0.1/");
                    },
                    "Unsupported protocol"},
        FailureCase{"not_an_address",
                    [](const TestServer&, const TestServer&, const TestServer&) {
                        // Not a URL at all; the error only needs to contain "URL".
                        return std::string("not an address");
                    },
                    "URL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, TrustsTheExtraAuthorityBesideTheSystemsOwn) {
    // This server's certificate is trusted only through extra_ca_file from test_options.
    TestServer server({.tls = sash_test::Tls::On, .handler = [](const Request&, Exchange& exchange) {
                           exchange.respond(200, {}, "secure");
                       }});
    auto client = make_client();
    auto fetched = fetch(client, server.url("/"));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->body, "secure");
}

TEST(HttpClientTest, ExtraTrustAnchorsThatCannotBeUsedFailTheBuild) {
    sash_test::TempDir dir;
    auto not_pem = dir.write_file("not.pem", "just text\n");
    // A path that does not exist and a file that is not PEM: both must make create fail, with the
    // path named in the error.
    for (const std::string& path : {(dir / "missing.pem").string(), not_pem.string()}) {
        auto options = test_options();
        options.extra_ca_file = path;
        auto client = sash::http::Client::create(options);
        ASSERT_FALSE(client) << path;
        EXPECT_NE(client.error().find(path), std::string::npos) << client.error();
    }
}

TEST(HttpClientTest, TheLimitEndsARequestThatNeverGetsAnAnswer) {
    // hold_open keeps the connection without ever answering, so only the 1 s limit can end the
    // request.
    TestServer server({.handler = [](const Request&, Exchange& exchange) { exchange.hold_open(); }});
    auto options = test_options();
    options.timeout = 1s;
    auto client = make_client(options);
    auto response = run_to_end(client.get(server.url("/")));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("Timeout"), std::string::npos) << response.error();
}

TEST(HttpClientTest, TheLimitCoversTheBodyToo) {
    // The head comes at once, the body only after the limit has passed.
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        // The 4 s pause is well past the 1.5 s limit, yet the head comes at once; so the head
        // succeeds and only the body times out.
        exchange.send_head(200, {{"Content-Length", "4"}});
        exchange.sleep(4s);
        exchange.send_raw("late");
    }});
    auto options = test_options();
    options.timeout = 1500ms;
    auto client = make_client(options);
    auto response = run_to_end(client.get(server.url("/")));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200);
    auto body = run_to_end(response->body());
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().find("Timeout"), std::string::npos) << body.error();
}

TEST(HttpClientTest, TheLimitRunsWhileTheBodyWaitsToBeAskedFor) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        // Announces 10 bytes but sends only 4 and then goes silent, so the body can never
        // complete.
        exchange.send_head(200, {{"Content-Length", "10"}});
        exchange.send_raw("part");
        exchange.hold_open();
    }});
    auto options = test_options();
    options.timeout = 1s;
    auto client = make_client(options);
    auto response = run_to_end(client.get(server.url("/")));
    ASSERT_TRUE(response) << response.error();
    // The transfer is given up by the limit, with nobody reading it.
    ASSERT_TRUE(server.wait_for_ending(0, 20s));
    // The client closed even though body() was never awaited.
    EXPECT_EQ(server.requests().at(0).ending, Ending::ClientClosed);
    // Reading afterwards reports the timeout that has already happened.
    auto body = run_to_end(response->body());
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().find("Timeout"), std::string::npos) << body.error();
}

TEST(HttpClientTest, CancellingTheWaitForTheHeadDropsTheRequestAtOnce) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) { exchange.hold_open(); }});
    auto client = make_client(); // a 30 s limit: only the cancellation can end it soon
    // 200 ms is far below the client's 30 s limit; a nullopt outcome means with_timeout ended the
    // wait, not the client.
    auto outcome = run_to_end(get_within(client, server.url("/"), 200ms));
    EXPECT_FALSE(outcome.has_value());
    ASSERT_TRUE(server.wait_for_ending(0, 10s));
    EXPECT_EQ(server.requests().at(0).ending, Ending::ClientClosed);
}

TEST(HttpClientTest, CancellingTheWaitForTheBodyDropsTheTransferAtOnce) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        exchange.send_head(200, {{"Content-Length", "1000"}});
        exchange.hold_open();
    }});
    auto client = make_client();
    auto response = run_to_end(client.get(server.url("/")));
    ASSERT_TRUE(response) << response.error();
    // The head has already arrived; only the wait for the body is cut short after 200 ms.
    auto body = run_to_end(sash::with_timeout(response->body(), 200ms));
    EXPECT_FALSE(body.has_value());
    ASSERT_TRUE(server.wait_for_ending(0, 10s));
    EXPECT_EQ(server.requests().at(0).ending, Ending::ClientClosed);
}

TEST(HttpClientTest, DroppingAResponseAbortsItWithoutReadingTheBody) {
    // 8 MiB sent through a 16 KiB send buffer, so the server cannot write much ahead of the
    // client; a write count below 8 MiB shows the body was not drained.
    const std::string large(8 * 1024 * 1024, 'y');
    TestServer server(
        {.handler = [&](const Request&, Exchange& exchange) { exchange.respond(401, {}, large); },
         .send_buffer_bytes = 16 * 1024});
    auto client = make_client();
    {
        // The response is destroyed at the end of this block without body() ever being awaited.
        auto response = run_to_end(client.get(server.url("/")));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status(), 401);
    }
    ASSERT_TRUE(server.wait_for_ending(0, 10s));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.ending, Ending::ClientClosed);
    EXPECT_LT(request.body_bytes_written, large.size());
}

TEST(HttpClientTest, AResponseThatOutlivesItsClientEndsWithAnError) {
    TestServer server({.handler = [](const Request&, Exchange& exchange) {
        exchange.send_head(200, {{"Content-Length", "10"}});
        exchange.hold_open();
    }});
    // Declared outside the block so the response outlives the client made inside it.
    std::optional<sash::Result<sash::http::Response>> response;
    {
        auto client = make_client();
        response.emplace(run_to_end(client.get(server.url("/"))));
        ASSERT_TRUE(*response) << (*response).error();
    }
    ASSERT_TRUE(server.wait_for_ending(0, 10s));
    EXPECT_EQ(server.requests().at(0).ending, Ending::ClientClosed);
    // Reading after the client is gone gets a fixed error instead of waiting on the held-open
    // server.
    auto body = run_to_end((**response).body());
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "the HTTP client was closed");
}

} // namespace
