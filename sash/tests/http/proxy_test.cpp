/*
 * Checks which way the client's plain and secure requests go under the proxy variables and the
 * desktop proxy setting. Two test servers stand in for the proxy and the target. Each case sets
 * its variables and the desktop setting, builds a client and fetches from the target. Which server
 * then recorded a request, and with what request target, tells the route taken. Secure requests
 * are followed only as far as the CONNECT that the proxy receives and refuses.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_test_env.hpp"
#include "sash/http.hpp"
#include "sash_test/server.hpp"

using namespace std::chrono_literals;
using sash_http_test::run_to_end;
using sash_test::Exchange;
using sash_test::Request;
using sash_test::TestServer;

namespace {

// Which of the two test servers a case expects to answer.
enum class Route { Proxy, Direct };

struct ProxyCase {
    const char* name;
    // Variables set before the client is built; "{proxy}" stands for the
    // proxy's origin, "{target}" for the target's host.
    std::vector<std::pair<std::string, std::string>> environment;
    // The desktop's setting, "{proxy}" again standing for the proxy.
    std::string desktop;
    Route route;
};

// Lets GoogleTest print a failing parameter by its case name instead of by its bytes.
void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

std::string fill_in(std::string text, const TestServer& proxy) {
    for (auto [placeholder, value] : {std::pair<std::string, std::string>{"{proxy}", proxy.origin()},
                                      std::pair<std::string, std::string>{"{target}", "127.0.0.1"}}) {
        if (auto at = text.find(placeholder); at != std::string::npos)
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

// Sets nothing about proxies, so the route comes from the environment and the desktop setting
// alone.
sash::http::ClientOptions plain_options() {
    sash::http::ClientOptions options;
    options.user_agent = "Sash-Test/1.0";
    options.timeout = 30s;
    return options;
}

class ProxyTest : public testing::TestWithParam<ProxyCase> {
  protected:
    void TearDown() override { sash_http_test::set_desktop_proxy("direct://"); }
};

TEST_P(ProxyTest, PlainRequestsTakeTheRouteTheSettingsChoose) {
    const auto& c = GetParam();
    TestServer proxy(
        {.handler = [](const Request&, Exchange& exchange) { exchange.respond(200, {}, "from proxy"); }});
    TestServer target(
        {.handler = [](const Request&, Exchange& exchange) { exchange.respond(200, {}, "direct"); }});
    sash_http_test::ScopedEnvironment environment;
    for (const auto& [name, value] : c.environment)
        environment.set(name, fill_in(value, proxy));
    sash_http_test::set_desktop_proxy(fill_in(c.desktop, proxy));

    auto client = sash::http::Client::create(plain_options());
    ASSERT_TRUE(client) << client.error();
    // Variables changed after the client is built play no part.
    environment.set("HTTP_PROXY", "http://127.0.0.1:9");
    environment.set("http_proxy", "http://127.0.0.1:9");

    // The query is kept so the two request-target forms differ visibly: the proxy sees the whole
    // URL, the target only the path and query.
    const std::string url = target.url("/api/v1/thing?x=1");
    auto response = run_to_end(client->get(url));
    ASSERT_TRUE(response) << response.error();
    auto body = run_to_end(response->body());
    ASSERT_TRUE(body) << body.error();

    if (c.route == Route::Proxy) {
        EXPECT_EQ(*body, "from proxy");
        ASSERT_EQ(proxy.requests().size(), 1u);
        // A proxy is asked for the whole address: the request's absolute form.
        EXPECT_EQ(proxy.requests()[0].target, url);
        // The proxy's handler only answers and never forwards, so the target must have seen
        // nothing.
        EXPECT_TRUE(target.requests().empty());
    } else {
        EXPECT_EQ(*body, "direct");
        EXPECT_TRUE(proxy.requests().empty());
        ASSERT_EQ(target.requests().size(), 1u);
        EXPECT_EQ(target.requests()[0].target, "/api/v1/thing?x=1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ProxyTest,
    testing::Values(
        ProxyCase{"upper_case_http_proxy", {{"HTTP_PROXY", "{proxy}"}}, "direct://", Route::Proxy},
        ProxyCase{"lower_case_http_proxy", {{"http_proxy", "{proxy}"}}, "direct://", Route::Proxy},
        ProxyCase{"upper_case_all_proxy", {{"ALL_PROXY", "{proxy}"}}, "direct://", Route::Proxy},
        ProxyCase{"lower_case_all_proxy", {{"all_proxy", "{proxy}"}}, "direct://", Route::Proxy},
        ProxyCase{"https_proxy_leaves_http_alone",
                  {{"HTTPS_PROXY", "http://127.0.0.1:9"}},
                  "direct://",
                  Route::Direct},
        ProxyCase{"no_proxy_names_the_host",
                  {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "{target}"}},
                  "direct://",
                  Route::Direct},
        ProxyCase{"lower_case_no_proxy_star",
                  {{"HTTP_PROXY", "{proxy}"}, {"no_proxy", "*"}},
                  "direct://",
                  Route::Direct},
        ProxyCase{"nothing_set", {}, "direct://", Route::Direct},
        ProxyCase{"desktop_setting_when_the_environment_names_none", {}, "{proxy}", Route::Proxy},
        ProxyCase{"environment_before_desktop_setting",
                  {{"HTTP_PROXY", "{proxy}"}},
                  "http://127.0.0.1:9",
                  Route::Proxy},
        ProxyCase{"desktop_setting_when_only_https_is_set",
                  {{"HTTPS_PROXY", "http://127.0.0.1:9"}},
                  "{proxy}",
                  Route::Proxy}),
    [](const auto& info) { return std::string(info.param.name); });

struct TunnelCase {
    const char* name;
    const char* variable; // "" when the desktop's setting names the proxy
};

void PrintTo(const TunnelCase& c, std::ostream* os) {
    *os << c.name;
}

class TunnelTest : public testing::TestWithParam<TunnelCase> {
  protected:
    void TearDown() override { sash_http_test::set_desktop_proxy("direct://"); }
};

TEST_P(TunnelTest, SecureRequestsAskTheProxyForATunnel) {
    TestServer proxy({.handler = [](const Request&, Exchange& exchange) { exchange.respond(403); }});
    sash_http_test::ScopedEnvironment environment;
    // An empty variable selects the desktop setting and leaves the environment as the process
    // found it.
    if (*GetParam().variable)
        environment.set(GetParam().variable, proxy.origin());
    else
        sash_http_test::set_desktop_proxy(proxy.origin());
    auto client = sash::http::Client::create(plain_options());
    ASSERT_TRUE(client) << client.error();

    auto response = run_to_end(client->get("https://127.0.0.1:9/secure"));
    // The test proxy refuses the tunnel, so the request ends without a
    // response, and the proxy's refusal is not taken for the server's answer.
    ASSERT_FALSE(response);
    // The proxy saw one request, the CONNECT, whose target is the authority form: host and port
    // with no scheme or path.
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[0].target, "127.0.0.1:9");
}

// ALL_PROXY covers secure requests as well, and the desktop case reaches the proxy without any
// variable set by the test.
INSTANTIATE_TEST_SUITE_P(Settings, TunnelTest,
                         testing::Values(TunnelCase{"upper_case_https_proxy", "HTTPS_PROXY"},
                                         TunnelCase{"lower_case_https_proxy", "https_proxy"},
                                         TunnelCase{"all_proxy", "ALL_PROXY"},
                                         TunnelCase{"desktop_setting", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
