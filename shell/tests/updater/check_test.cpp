/*
 * Tests perform_check, the updater's single feed check, against a local feed server and a capture
 * of the velto_desktop::updater log. A table maps each status and feed body to one of three
 * results: no update, an offered version text or a failure text. Every row must also leave exactly
 * one log record and exactly one request to the feed path. Further cases bound the check in time,
 * close an abandoned connection from the client side, survive a stalled name lookup, refuse a
 * redirect to plain http, cap an endless body, fail before logging when no endpoint exists, and
 * show that check_on_launch_after checks once after its delay.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "sash_test/peak_memory.hpp"
#include "sash_test/slow_lookup.hpp"
#include "updater/check.hpp"

namespace {

using namespace std::chrono_literals;
using velto_desktop::updater::CheckOutcome;
using velto_test::feed;
using velto_test::run_task;

// Selects which branch of the switch checks the outcome.
enum class Outcome { NoUpdate, Offered, Failed };

// One table row: the status and body the server answers with, the expected result, and the level
// and message of the single log record.
struct CheckCase {
    const char* name;
    int status;
    std::string body;
    Outcome outcome;
    std::string text; // the version text or the failure text
    spdlog::level::level_enum level;
    std::string record;
};

// The fixture supplies m_app, m_server, m_log and answer(), and the parameter supplies the row.
class PerformCheck : public velto_test::FeedServerTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(PerformCheck, StatesTheOutcomeAndLogsOneRecord) {
    const auto& c = GetParam();
    answer(c.status, c.body);
    // run_task drives the asynchronous check to its end; an empty optional fails the test before
    // the outcome is read.
    auto outcome = run_task(velto_desktop::updater::perform_check(m_app));
    ASSERT_TRUE(outcome.has_value());
    switch (c.outcome) {
    case Outcome::NoUpdate:
        // The error is streamed so that an unexpected failure shows its text.
        ASSERT_TRUE(outcome->ok()) << outcome->error();
        // ok with no value means no update, while ok with a value carries the offered version
        // text.
        EXPECT_FALSE(outcome->value().has_value());
        break;
    case Outcome::Offered:
        ASSERT_TRUE(outcome->ok()) << outcome->error();
        EXPECT_EQ(outcome->value(), c.text);
        break;
    case Outcome::Failed:
        ASSERT_FALSE(outcome->ok());
        EXPECT_EQ(outcome->error(), c.text);
        break;
    }
    const auto records = m_log.records();
    // Success and failure alike must leave exactly one record, at debug, info or warn depending on
    // the row.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].message, c.record);
    // A single request, even for 404 or 500: the check is expected not to retry.
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].target, velto_test::feed_path);
}

// Expected for any non-success status, whatever the body; the 404 row carries a valid feed and
// still fails with this text.
const std::string status_failure = "Could not fetch a valid release JSON from the remote";
// A feed that has both keys is rejected even when both give the same version.
const std::string both_names = "the update feed carries both \"version\" and \"name\"";

// Taken together, the rows show the running version is 1.0.9: an equal version and its pre-release
// 1.0.9-rc.1 count as no update; 1.2.0 is offered; a leading v is dropped from the offered text;
// build metadata 1.0.9+1 is offered. Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, PerformCheck,
    testing::Values(
        CheckCase{"no_content", 204, "", Outcome::NoUpdate, "", spdlog::level::debug, "no update available"},
        CheckCase{"not_found", 404, feed("2.0.0"), Outcome::Failed, status_failure, spdlog::level::warn,
                  "updater check failed: " + status_failure},
        CheckCase{"server_error", 500, "", Outcome::Failed, status_failure, spdlog::level::warn,
                  "updater check failed: " + status_failure},
        CheckCase{"same_version", 200, feed("1.0.9"), Outcome::NoUpdate, "", spdlog::level::debug,
                  "no update available"},
        CheckCase{"pre_release_of_current", 200, feed("1.0.9-rc.1"), Outcome::NoUpdate, "",
                  spdlog::level::debug, "no update available"},
        CheckCase{"newer", 200, feed("1.2.0"), Outcome::Offered, "1.2.0", spdlog::level::info,
                  "update available: 1.2.0"},
        CheckCase{"v_prefix", 200, feed("v1.1.0"), Outcome::Offered, "1.1.0", spdlog::level::info,
                  "update available: 1.1.0"},
        CheckCase{"build_of_current", 200, feed("1.0.9+1"), Outcome::Offered, "1.0.9+1", spdlog::level::info,
                  "update available: 1.0.9+1"},
        CheckCase{"version_and_name", 200,
                  R"({"version":"1.2.0","name":"1.2.0","url":"https://a.example/x","signature":"s"})",
                  Outcome::Failed, both_names, spdlog::level::warn, "updater check failed: " + both_names}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the feed-server fixture but installs its own handler in each test.
class PerformCheckTimeLimit : public velto_test::FeedServerTest {};

TEST_F(PerformCheckTimeLimit, AFeedAnsweringAfterSixSecondsTimesOutAfterFive) {
    m_server.set_handler([](const sash_test::Request&, sash_test::Exchange& exchange) {
        // The reply would come one second after the five-second limit that perform_check is
        // expected to enforce.
        if (exchange.sleep(6s))
            exchange.respond(200, {}, velto_test::feed("1.2.0"));
    });
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_task(velto_desktop::updater::perform_check(m_app));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    // Had the late answer been read, the outcome would be the offered update.
    EXPECT_EQ(outcome->error(), "timed out");
    // The 50 ms slack allows for timer jitter; the lower bound shows the check waited out the full
    // limit instead of failing early.
    EXPECT_GE(elapsed, 5s - 50ms);
    const auto records = m_log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    // The record names the limit in whole seconds, here the default of 5.
    EXPECT_EQ(records[0].message, "updater check timed out after 5s");
}

TEST_F(PerformCheckTimeLimit, TheAbandonedRequestIsClosedAtOnce) {
    m_server.set_handler(
        [](const sash_test::Request&, sash_test::Exchange& exchange) { exchange.hold_open(); });
    // perform_check_within takes the limit as an argument, so a 1 s limit keeps this test short;
    // the handler never answers.
    auto outcome = run_task(velto_desktop::updater::internal::perform_check_within(m_app, 1s));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), "timed out");
    EXPECT_TRUE(m_log.contains("updater check timed out after 1s"));
    // The bound is generous; without cancellation the connection would stay
    // open until the server stops.
    ASSERT_TRUE(m_server.wait_for_ending(0, 5000ms));
    // ClientClosed shows that the client, not the server, ended request 0 after the timeout.
    EXPECT_EQ(m_server.requests()[0].ending, sash_test::Ending::ClientClosed);
}

// --- Whatever the network does: a name lookup that does not end, a redirect
// that would downgrade, a body without end.

class PerformCheckSlowLookup : public testing::Test {
  protected:
    // The lookup's thread ends by itself once the name service answers.
    void TearDown() override { EXPECT_TRUE(sash_test::release_held_lookups(30s)); }

    // Only the log is needed here, because no server is ever reached.
    sash_test::LogCapture m_log{"velto_desktop::updater"};
};

TEST_F(PerformCheckSlowLookup, AHeldNameLookupTimesOutWithinTheLimit) {
    // Port 9 on a host whose name lookup the test library holds back, so the check stalls before
    // any connection.
    auto app = velto_test::build_app(std::string("https://") + sash_test::slow_lookup_host + ":9");
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run_task(velto_desktop::updater::perform_check(app));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), "timed out");
    EXPECT_GE(elapsed, 5s - 50ms);
    // The upper bound of 5.5 s shows the stalled lookup does not stretch the check past its limit.
    EXPECT_LT(elapsed, 5500ms);
    // The check ended, its client and engine thread gone, while the name
    // service still held the lookup.
    EXPECT_EQ(sash_test::held_lookups(), 1u);
    const auto records = m_log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_EQ(records[0].message, "updater check timed out after 5s");
}

class PerformCheckNetwork : public velto_test::FeedServerTest {};

TEST_F(PerformCheckNetwork, ARedirectToPlainHttpFailsTheCheckAndNothingGoesThere) {
    // A second server on plain http, which must receive nothing.
    sash_test::TestServer plain({.handler = [](const sash_test::Request&, sash_test::Exchange& exchange) {
        exchange.respond(200, {{"Content-Type", "application/json"}}, velto_test::feed("1.2.0"));
    }});
    m_server.set_handler([&](const sash_test::Request&, sash_test::Exchange& exchange) {
        // Sends the check to the plain server's feed path with a 302.
        exchange.redirect(302, plain.url(velto_test::feed_path));
    });
    auto outcome = run_task(velto_desktop::updater::perform_check(m_app));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    // Only a fragment of the error is matched; the log record below is compared against the full
    // text.
    EXPECT_NE(outcome->error().find("Unsupported protocol"), std::string::npos) << outcome->error();
    const auto records = m_log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_EQ(records[0].message, "updater check failed: " + outcome->error());
    // An empty request list shows the redirect was refused before it was followed.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(PerformCheckNetwork, AFeedWithoutEndFailsAsTooLargeAndMemoryStaysLow) {
    m_server.set_handler([](const sash_test::Request&, sash_test::Exchange& exchange) {
        exchange.send_head(200, {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}});
        // Streams 1 GiB (1 << 30 bytes) in chunks with no length, so only a size cap in the reader
        // can end the read.
        exchange.stream_chunks(std::uint64_t(1) << 30);
    });
    // Measures growth in resident memory from here until bytes() is read.
    const sash_test::PeakResidentGrowth peak;
    auto outcome = run_task(velto_desktop::updater::perform_check(m_app));
    const std::int64_t growth = peak.bytes();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    // 16777216 bytes is 2^24, or 16 MiB, the cap named in the error.
    const std::string too_large = "the response body is too large: more than 16777216 bytes";
    EXPECT_EQ(outcome->error(), too_large);
    EXPECT_TRUE(m_log.contains("updater check failed: " + too_large));
    // The client closes the stream once the cap is passed instead of draining the whole gigabyte.
    ASSERT_TRUE(m_server.wait_for_ending(0, 10000ms));
    EXPECT_EQ(m_server.requests()[0].ending, sash_test::Ending::ClientClosed);
    RecordProperty("peak_resident_growth_bytes", std::to_string(growth));
    // The bound is checked only when the peak figure belongs to this process alone; 40,000,000
    // leaves room above the 16 MiB cap.
    if (sash_test::peak_is_the_programs_own) {
        EXPECT_LT(growth, 40'000'000) << "peak resident memory grew by " << growth << " bytes";
    }
}

// Without a fixture, the app is built with no endpoints, so the failure comes from updater set-up,
// before any request.
TEST(PerformCheckSetUp, WithoutEndpointsFailsWithThePrefixAndNoRecord) {
    sash_test::LogCapture log("velto_desktop::updater");
    auto app = velto_test::build_app("https://127.0.0.1:9", velto_test::Endpoints::None);
    auto outcome = run_task(velto_desktop::updater::perform_check(app));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    // Set-up errors carry the "updater init failed: " prefix and, unlike check failures, leave no
    // log record.
    EXPECT_EQ(outcome->error(), "updater init failed: Updater does not have any endpoints set.");
    EXPECT_TRUE(log.records().empty());
}

class CheckOnLaunch : public velto_test::FeedServerTest {};

TEST_F(CheckOnLaunch, ChecksOnceAfterTheDelayAndKeepsOnlyTheRecord) {
    answer(200, feed("1.2.0"));
    const auto started = std::chrono::steady_clock::now();
    // Started the way the setup hook starts it: detached, nothing kept.
    sash::spawn(velto_desktop::updater::internal::check_on_launch_after(m_app, 1s, 5s));
    ASSERT_TRUE(m_server.wait_for_requests(1, 30000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s - 50ms);
    ASSERT_TRUE(m_log.wait_for("update available: 1.2.0", 30000ms));
    // Still one request after the record appears, so the launch check does not repeat.
    EXPECT_EQ(m_server.requests().size(), 1u);
    // The offered update leaves nothing but its one info record.
    EXPECT_EQ(m_log.records().size(), 1u);
}

} // namespace
