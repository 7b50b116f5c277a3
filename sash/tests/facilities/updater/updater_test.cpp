/*
 * Tests the updater against a loopback TLS server that answers with a fixed status and body. Each
 * fixture test builds an Updater pointed at that server, which trusts the server through the
 * shared test authority's CA file. It runs check() on the runtime and inspects both the returned
 * Result and the requests the server recorded. A separate table passes JSON facility settings
 * through read_updater_settings and checks which endpoints are accepted and the exact error texts.
 * The server starts with the fixture, so each test sets its handler with answer or set_handler
 * before running a check.
 */
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "sash/facilities/updater.hpp"
#include "sash/runtime.hpp"
#include "sash_test/ca.hpp"
#include "sash_test/server.hpp"

namespace {

using namespace std::chrono_literals;
using CheckResult = sash::Result<std::optional<sash::Update>>;

// Every request the fixture's updater sends targets this path; the query test appends to it and
// expects the target to come back unchanged.
const std::string feed_path = "/desktop-updates/latest.json";

// Its first name is the key the newer-version test places under "platforms", so that entry is the
// one the update is read from.
const sash::PlatformTarget linux_target{"linux-x86_64-deb", "linux-x86_64"};

// Runs a check on the runtime and waits for it, with a generous bound so that
// a hang fails the test instead of stalling it.
std::optional<CheckResult> run_check(const sash::Updater& updater) {
    // Held through a shared_ptr so the coroutine frame keeps the promise alive even after a
    // timed-out wait has returned and dropped this function's copy.
    auto promise = std::make_shared<std::promise<CheckResult>>();
    auto future = promise->get_future();
    // The promise is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while captures would die with this temporary lambda at the end of the statement.
    sash::spawn([](const sash::Updater& u, std::shared_ptr<std::promise<CheckResult>> p) -> sash::Task<void> {
        p->set_value(co_await u.check());
    }(updater, promise));
    // A null optional marks a hang, distinct from a check that finished with an error; every
    // caller asserts has_value before looking further.
    if (future.wait_for(30s) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// Trusted yields a certificate the test authority signed; passing Untrusted gives one the
// updater's extra CA file does not vouch for.
sash_test::ServerOptions tls_server(sash_test::Certificate certificate = sash_test::Certificate::Trusted) {
    sash_test::ServerOptions options;
    options.tls = sash_test::Tls::On;
    options.certificate = certificate;
    return options;
}

class UpdaterAgainstServer : public testing::Test {
  protected:
    // The server is listening before any test body runs; until a handler is set it has nothing
    // test-specific to answer.
    UpdaterAgainstServer() : m_server(tls_server()) {}

    // The current version is 1.0.9, which is why a 1.2.0 feed is an update and a 1.0.9 feed is
    // not. The extra CA file is what lets the TLS handshake with the fixture's server succeed.
    sash::Updater updater(std::string path = feed_path) {
        sash::UpdaterSettings settings{{m_server.url(path)}, "cHVia2V5"};
        sash::UpdaterOptions options;
        options.extra_ca_file = sash_test::TestCa::global().ca_file().string();
        options.target = linux_target;
        auto created =
            sash::Updater::create(std::move(settings), sash::Version::parse("1.0.9").value(), options);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
        // returning void; the failure is recorded and the next line still runs.
        EXPECT_TRUE(created.ok()) << created.error();
        return std::move(created).value();
    }

    // Every later request gets this status with a JSON content type; the empty default body suits
    // 204.
    void answer(int status, std::string body = {}) {
        m_server.set_handler([status, body](const sash_test::Request&, sash_test::Exchange& exchange) {
            exchange.respond(status, {{"Content-Type", "application/json"}}, body);
        });
    }

    sash_test::TestServer m_server;
};

// A 204 is an ok result with no update, and exactly one request shows the check made no second
// attempt.
TEST_F(UpdaterAgainstServer, NoContentIsNoUpdate) {
    answer(204);
    auto result = run_check(updater());
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok()) << result->error();
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(m_server.requests().size(), 1u);
}

// The name is used only by the name generator below as each instance's suffix.
struct StatusCase {
    const char* name;
    int status;
};

class UpdaterStatus : public UpdaterAgainstServer, public testing::WithParamInterface<StatusCase> {};

TEST_P(UpdaterStatus, OutsideTwoHundredsFailsWithTheFixedText) {
    // The body is a well-formed feed offering a newer version, so the failure can come only from
    // the status.
    answer(GetParam().status, R"({"version":"9.9.9","url":"https://a.example/x","signature":"s"})");
    auto result = run_check(updater());
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), "Could not fetch a valid release JSON from the remote");
}

// Each case's name becomes its test suffix, e.g. not_found for status 404.
INSTANTIATE_TEST_SUITE_P(Table, UpdaterStatus,
                         testing::Values(StatusCase{"not_found", 404}, StatusCase{"server_error", 500},
                                         StatusCase{"forbidden", 403}),
                         [](const auto& info) { return std::string(info.param.name); });

// Version 1.2.0 is above 1.0.9, so an Update is returned. Its url and signature come from the
// "linux-x86_64-deb" platform entry, while notes and pub_date come from the top level.
TEST_F(UpdaterAgainstServer, AFeedOfferingANewerVersionIsAnUpdate) {
    answer(200, R"({"version":"1.2.0","notes":"Fixes","pub_date":"2026-01-31T12:00:00Z","platforms":{)"
                R"("linux-x86_64-deb":{"url":"https://dl.velto.example/velto.deb","signature":"c2ln"}}})");
    auto result = run_check(updater());
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok()) << result->error();
    ASSERT_TRUE(result->value().has_value());
    const sash::Update& update = *result->value();
    EXPECT_EQ(update.version.to_string(), "1.2.0");
    EXPECT_EQ(update.download.url, "https://dl.velto.example/velto.deb");
    EXPECT_EQ(update.download.signature, "c2ln");
    EXPECT_EQ(update.notes, "Fixes");
    EXPECT_EQ(update.pub_date, "2026-01-31T12:00:00Z");
}

// 203 is read as a feed like 200; its version equals the current 1.0.9, so the result is ok with
// no update rather than the fixed fetch error.
TEST_F(UpdaterAgainstServer, OtherSuccessStatusesAreReadAsAFeed) {
    answer(203, R"({"version":"1.0.9","url":"https://a.example/x","signature":"s"})");
    auto result = run_check(updater());
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok()) << result->error();
    EXPECT_FALSE(result->value().has_value());
}

// Only the "invalid JSON" substring is checked; the rest of the message is free to vary.
TEST_F(UpdaterAgainstServer, ABodyThatIsNotAFeedFailsTheCheck) {
    answer(200, "<html>maintenance</html>");
    auto result = run_check(updater());
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_NE(result->error().find("invalid JSON"), std::string::npos) << result->error();
}

// The expected headers are exact; no Cookie header and an empty body are checked too.
TEST_F(UpdaterAgainstServer, TheRequestIsAPlainGetOfTheConfiguredAddress) {
    answer(204);
    // A query of its own stays exactly as configured; nothing is added.
    auto result = run_check(updater(feed_path + "?channel=stable"));
    ASSERT_TRUE(result.has_value() && result->ok());
    ASSERT_EQ(m_server.requests().size(), 1u);
    const auto request = m_server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, feed_path + "?channel=stable");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "sash-updater/1.0");
    EXPECT_FALSE(request.header("Cookie").has_value());
    EXPECT_TRUE(request.body.empty());
}

// Every reply sets a cookie; the second check must neither send it back nor reuse the first
// connection.
TEST_F(UpdaterAgainstServer, NoCookieSurvivesFromOneCheckToTheNext) {
    m_server.set_handler([](const sash_test::Request&, sash_test::Exchange& exchange) {
        exchange.respond(204, {{"Set-Cookie", "session=abc; Path=/; Max-Age=3600"}});
    });
    const sash::Updater checker = updater();
    ASSERT_TRUE(run_check(checker).has_value());
    ASSERT_TRUE(run_check(checker).has_value());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("Cookie").has_value());
    // A fresh client per check: the second request comes on a connection of its own.
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

// A second server whose certificate the test authority does not sign. Its request list stays empty
// because the check fails during the TLS handshake, before any request reaches it.
TEST_F(UpdaterAgainstServer, AServerTheCaDoesNotVouchForFailsTheCheck) {
    sash_test::TestServer untrusted(tls_server(sash_test::Certificate::Untrusted));
    sash::UpdaterOptions options;
    options.extra_ca_file = sash_test::TestCa::global().ca_file().string();
    auto created = sash::Updater::create({{untrusted.url(feed_path)}, "k"},
                                         sash::Version::parse("1.0.9").value(), options);
    ASSERT_TRUE(created.ok()) << created.error();
    auto result = run_check(*created);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    EXPECT_TRUE(untrusted.requests().empty());
}

// One row of the settings table, read from the facilities JSON as given.
struct SettingsCase {
    const char* name;
    const char* facilities;
    // Empty when the settings are accepted; otherwise the whole error text.
    std::string error;
    // Compared only when error is empty.
    std::size_t endpoints = 0;
};

class UpdaterSettingsTable : public testing::TestWithParam<SettingsCase> {};

// Parses the case's JSON text and passes its top-level object to the reader.
TEST_P(UpdaterSettingsTable, ReadsOnlyHttpsEndpointsAndTheKey) {
    const auto& c = GetParam();
    auto settings = sash::read_updater_settings(boost::json::parse(c.facilities).as_object());
    if (c.error.empty()) {
        ASSERT_TRUE(settings.ok()) << settings.error();
        EXPECT_EQ(settings->endpoints.size(), c.endpoints);
    } else {
        ASSERT_FALSE(settings.ok());
        EXPECT_EQ(settings.error(), c.error);
    }
}

// The active and dialog switches do not affect reading, and the scheme check ignores case. With no
// updater entry, or no endpoints member, the result is zero endpoints with no error, and pubkey is
// only demanded when an updater entry exists. Any non-https endpoint, not only the first, fails
// with its own address in the text.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterSettingsTable,
    testing::Values(
        SettingsCase{
            "configured",
            R"({"updater":{"active":true,"dialog":true,"endpoints":["https://velto.example/desktop-updates/latest.json"],"pubkey":"k"}})",
            "", 1},
        SettingsCase{
            "switches_off_change_nothing",
            R"({"updater":{"active":false,"dialog":false,"endpoints":["https://velto.example/u.json"],"pubkey":"k"}})",
            "", 1},
        SettingsCase{"upper_case_scheme",
                     R"({"updater":{"endpoints":["HTTPS://velto.example/u.json"],"pubkey":"k"}})", "", 1},
        SettingsCase{"no_endpoints_member", R"({"updater":{"pubkey":"k"}})", "", 0},
        SettingsCase{"no_updater_entry", R"({})", "", 0},
        SettingsCase{"http_refused",
                     R"({"updater":{"endpoints":["http://127.0.0.1:1/latest.json"],"pubkey":"k"}})",
                     "the updater endpoint \"http://127.0.0.1:1/latest.json\" does not use the https scheme"},
        SettingsCase{
            "second_endpoint_http_refused",
            R"({"updater":{"endpoints":["https://a.example/u.json","ftp://a.example/u.json"],"pubkey":"k"}})",
            "the updater endpoint \"ftp://a.example/u.json\" does not use the https scheme"},
        SettingsCase{"relative_refused", R"({"updater":{"endpoints":["/latest.json"],"pubkey":"k"}})",
                     "the updater endpoint \"/latest.json\" is not a valid absolute address: mismatch"},
        SettingsCase{"endpoints_not_array",
                     R"({"updater":{"endpoints":"https://a.example/u.json","pubkey":"k"}})",
                     "the updater setting \"endpoints\" is not an array"},
        SettingsCase{"missing_pubkey", R"({"updater":{"endpoints":["https://a.example/u.json"]}})",
                     "the updater setting \"pubkey\" is missing or not a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading settings accepts zero endpoints, but creating an updater from them fails with this fixed
// message.
TEST(UpdaterCreate, WithoutEndpointsFailsWithTheFixedText) {
    auto created = sash::Updater::create({{}, "k"}, sash::Version::parse("1.0.9").value());
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "Updater does not have any endpoints set.");
}

} // namespace
