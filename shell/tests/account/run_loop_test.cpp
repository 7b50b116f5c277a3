#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/run_loop.hpp"
#include "notification_bus.hpp"
#include "poll_harness.hpp"
#include "sash/facilities/notification.hpp"
#include "sash_test/ca.hpp"
#include "sash_test/eventually.hpp"
#include "sash_test/log_capture.hpp"
#include "sash_test/peak_memory.hpp"
#include "sash_test/server.hpp"
#include "sash_test/slow_lookup.hpp"
#include "sash_test/temp_dir.hpp"

using namespace std::chrono_literals;
using sash_test::Ending;
using sash_test::Exchange;
using sash_test::Request;
using sash_test::TestServer;
using Clock = std::chrono::steady_clock;
using velto_desktop::testing::PollHarness;

namespace {

constexpr auto generous = 30s;
const std::string fixed_text = "اعلان جدید در Velto";

// One answer of the stand-in service.
struct Answer {
    enum class Kind {
        Whole,
        // Accepts the request and never answers.
        Hang,
        // Sends the head, then holds the body back.
        StalledBody,
        // Sends a chunked body of 1 GiB as fast as it is taken.
        Endless,
    };
    Kind kind = Kind::Whole;
    int status = 200;
    std::string body;
    sash_test::Headers headers;
};

Answer summary(std::int64_t unread, int status = 200) {
    return {Answer::Kind::Whole,
            status,
            R"({"ok":true,"notifications":{"unread":)" + std::to_string(unread) + "}}",
            {{"Content-Type", "application/json"}}};
}

Answer raw(std::string body, int status = 200) {
    return {Answer::Kind::Whole, status, std::move(body), {}};
}

Answer of_kind(Answer::Kind kind, int status = 200) {
    return {kind, status, {}, {}};
}

// When each answer was over, by request index.
struct Timeline {
    std::mutex mutex;
    std::vector<Clock::time_point> arrived;
    std::vector<Clock::time_point> answered;
};

// The service: answers its requests from a script, one answer per request
// and the last one again for every later request.
class Service {
  public:
    explicit Service(std::vector<Answer> script)
        : m_script(std::move(script)), m_timeline(std::make_shared<Timeline>()), m_server(options()) {}

    TestServer& server() { return m_server; }

    // Waits until this many requests have been answered.
    bool wait_for_answers(std::size_t count, std::chrono::milliseconds bound) const {
        return sash_test::eventually(
            [&] {
                std::lock_guard lock(m_timeline->mutex);
                return m_timeline->answered.size() >= count;
            },
            bound);
    }
    std::string origin() const { return m_server.origin(); }
    std::shared_ptr<Timeline> timeline() const { return m_timeline; }

  private:
    sash_test::ServerOptions options() {
        sash_test::ServerOptions options;
        options.tls = sash_test::Tls::On;
        options.handler = [script = m_script, timeline = m_timeline](const Request&, Exchange& exchange) {
            std::size_t index;
            {
                std::lock_guard lock(timeline->mutex);
                index = timeline->arrived.size();
                timeline->arrived.push_back(Clock::now());
            }
            const Answer& answer = script.at(std::min(index, script.size() - 1));
            switch (answer.kind) {
            case Answer::Kind::Whole:
                exchange.respond(answer.status, answer.headers, answer.body);
                break;
            case Answer::Kind::Hang:
                exchange.hold_open();
                break;
            case Answer::Kind::StalledBody:
                exchange.send_head(answer.status, {{"Content-Length", "100"}});
                exchange.hold_open();
                break;
            case Answer::Kind::Endless:
                exchange.send_head(answer.status, {{"Transfer-Encoding", "chunked"}});
                exchange.stream_chunks(std::uint64_t(1) << 30);
                break;
            }
            std::lock_guard lock(timeline->mutex);
            timeline->answered.resize(std::max(timeline->answered.size(), index + 1));
            timeline->answered[index] = Clock::now();
        };
        return options;
    }

    std::vector<Answer> m_script;
    std::shared_ptr<Timeline> m_timeline;
    TestServer m_server;
};

class PollTest : public testing::Test {
  protected:
    void TearDown() override {
        stop_poll();
        // A lookup's thread ends by itself once the name service answers.
        EXPECT_TRUE(sash_test::release_held_lookups(generous));
    }

    // The application with its notification facility, built on the
    // program's own configuration.
    const sash::AppHandle& app() { return m_poll.app(); }

    void start_poll(std::string origin, std::chrono::milliseconds pause = 200ms,
                    std::chrono::milliseconds limit = 60s,
                    std::string ca_file = sash_test::TestCa::global().ca_file().string()) {
        auto settings = PollHarness::settings_for(std::move(origin), pause, limit);
        settings.extra_ca_file = std::move(ca_file);
        m_poll.start(std::move(settings));
    }

    bool poll_ended_within(std::chrono::milliseconds bound) { return m_poll.ended_within(bound); }
    void stop_poll() { m_poll.stop(generous); }

    std::vector<std::string> bodies(const sash_test::NotificationServer& server) {
        std::vector<std::string> all;
        for (const auto& received : server.received())
            all.push_back(received.body);
        return all;
    }

    sash_test::LogCapture m_log{"velto_desktop::account"};

  private:
    PollHarness m_poll{PollHarness::Notifications::Registered};
};

TEST_F(PollTest, AsksForTheSummaryAsTheDesktopClientWithNothingElse) {
    Service service({summary(0)});
    start_poll(service.origin());
    ASSERT_TRUE(service.server().wait_for_requests(1, generous));
    auto request = service.server().requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/v1/desktop/me");
    EXPECT_EQ(request.header("User-Agent"), "Velto-Desktop/1.0 (Sash)");
    EXPECT_EQ(request.header("Accept"), "*/*");
    for (const auto& [name, value] : request.headers)
        EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept") << name << ": " << value;
}

TEST_F(PollTest, NotifiesEveryGrowthWhateverTheStatus) {
    auto bus = sash_test::PrivateSessionBus::start();
    ASSERT_TRUE(bus);
    auto notifications =
        sash_test::NotificationServer::start(bus->address(), sash_test::ServerBehaviour::Answer);
    ASSERT_TRUE(notifications);
    Service service({summary(5, 500), summary(6, 200), summary(9, 403), summary(1243, 404)});
    start_poll(service.origin());

    ASSERT_TRUE(notifications->wait_for_notifications(3, generous));
    ASSERT_TRUE(service.server().wait_for_requests(6, generous));
    EXPECT_EQ(bodies(*notifications),
              (std::vector<std::string>{fixed_text, "3 " + fixed_text, "1234 " + fixed_text}));
    for (const auto& received : notifications->received()) {
        EXPECT_EQ(received.summary, "Velto");
        EXPECT_EQ(received.app_name, "Velto");
        EXPECT_EQ(received.desktop_entry, app().config().identifier);
    }
    EXPECT_EQ(velto_desktop::account::LAST_UNREAD.load(), 1243);
    EXPECT_TRUE(m_log.records().empty());
}

TEST_F(PollTest, A401IsNotedAndItsBodyNeverRead) {
    // The head says a body follows, but it never comes: waiting for it would
    // hold the attempt for the whole minute-long limit.
    Service service({of_kind(Answer::Kind::StalledBody, 401)});
    start_poll(service.origin());
    ASSERT_TRUE(service.server().wait_for_ending(0, generous));
    EXPECT_EQ(service.server().requests().at(0).ending, Ending::ClientClosed);
    ASSERT_TRUE(service.server().wait_for_requests(2, generous));
    auto records = m_log.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].level, spdlog::level::debug);
    EXPECT_EQ(records[0].message, "not authenticated yet (401)");
    EXPECT_EQ(velto_desktop::account::LAST_UNREAD.load(), -1);
    EXPECT_FALSE(velto_desktop::account::BASELINE_TAKEN.load());
}

TEST_F(PollTest, UnreadableSummariesAreSkippedWithoutARecord) {
    auto bus = sash_test::PrivateSessionBus::start();
    ASSERT_TRUE(bus);
    auto notifications =
        sash_test::NotificationServer::start(bus->address(), sash_test::ServerBehaviour::Answer);
    ASSERT_TRUE(notifications);
    Service service({summary(5), raw("<!doctype html><html><body>Sign in</body></html>"),
                     raw(R"({"notifications":{"unread":7}})"), summary(6)});
    start_poll(service.origin());

    // The skipped summaries took nothing: 6 is compared with 5.
    ASSERT_TRUE(notifications->wait_for_notifications(1, generous));
    ASSERT_TRUE(service.server().wait_for_requests(5, generous));
    EXPECT_EQ(bodies(*notifications), std::vector<std::string>{fixed_text});
    EXPECT_TRUE(m_log.records().empty());
}

TEST_F(PollTest, ARequestWithoutAnswerIsLoggedWhenTheLimitPasses) {
    Service service({of_kind(Answer::Kind::Hang), summary(0)});
    start_poll(service.origin(), 200ms, 1500ms);
    ASSERT_TRUE(m_log.wait_for("desktop/me poll failed: ", generous));
    auto records = m_log.records();
    EXPECT_EQ(records.at(0).level, spdlog::level::warn);
    EXPECT_NE(records.at(0).message.find("Timeout"), std::string::npos) << records.at(0).message;
    EXPECT_TRUE(service.server().wait_for_requests(2, generous));
}

TEST_F(PollTest, ABodyThatStallsIsSkippedWithoutARecord) {
    Service service({of_kind(Answer::Kind::StalledBody), summary(0)});
    // The limit must pass only while the body stalls, never before the head
    // has arrived, which takes seconds on a loaded machine under
    // ThreadSanitizer.
    start_poll(service.origin(), 200ms, 4000ms);
    ASSERT_TRUE(service.server().wait_for_requests(2, generous));
    EXPECT_EQ(service.server().requests().at(0).ending, Ending::ClientClosed);
    EXPECT_TRUE(m_log.records().empty());
}

TEST_F(PollTest, AHeldNameLookupEndsTheAttemptAtItsLimitWithTheWarning) {
    const auto limit = 2000ms;
    const auto started = Clock::now();
    // One attempt only: the next would come a minute later.
    start_poll(std::string("https://") + sash_test::slow_lookup_host + ":9", 60s, limit);
    ASSERT_TRUE(m_log.wait_for("desktop/me poll failed: ", generous));
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, limit - 50ms);
    EXPECT_LT(elapsed, limit + 500ms);
    // The attempt ended while the name service still held its lookup.
    EXPECT_EQ(sash_test::held_lookups(), 1u);
    auto records = m_log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_NE(records[0].message.find("Timeout"), std::string::npos) << records[0].message;
}

TEST_F(PollTest, ARedirectToPlainHttpFailsTheRequestAndNoCookieLeavesInClear) {
    TestServer plain({.handler = [](const Request&, Exchange& exchange) {
        exchange.respond(200, {{"Content-Type", "application/json"}}, R"({"ok":true})");
    }});
    // The first answer sets a cookie that is not marked Secure, so a
    // followed redirect would carry it over plain http.
    Answer first = summary(0);
    first.headers.emplace_back("Set-Cookie", "poll_session=s1; Path=/");
    Answer moved = raw("", 302);
    moved.headers.emplace_back("Location", plain.url("/api/v1/desktop/me"));
    Service service({first, moved});
    start_poll(service.origin());
    ASSERT_TRUE(service.server().wait_for_requests(3, generous));
    ASSERT_TRUE(m_log.wait_for("desktop/me poll failed: ", generous));
    EXPECT_EQ(service.server().requests().at(1).header("Cookie"), "poll_session=s1");
    for (const auto& record : m_log.records()) {
        EXPECT_EQ(record.level, spdlog::level::warn);
        EXPECT_NE(record.message.find("Unsupported protocol"), std::string::npos) << record.message;
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(PollTest, ABodyWithoutEndIsSkippedWithoutARecordAndMemoryStaysLow) {
    Service service({of_kind(Answer::Kind::Endless), summary(0)});
    app(); // building the application is not the poll's memory
    const sash_test::PeakResidentGrowth peak;
    start_poll(service.origin());
    ASSERT_TRUE(service.server().wait_for_requests(2, generous));
    const std::int64_t growth = peak.bytes();
    ASSERT_TRUE(service.server().wait_for_ending(0, generous));
    const auto endless = service.server().requests().at(0);
    EXPECT_EQ(endless.ending, Ending::ClientClosed);
    EXPECT_LT(endless.body_bytes_written, std::uint64_t(64) << 20);
    EXPECT_TRUE(m_log.records().empty());
    RecordProperty("peak_resident_growth_bytes", std::to_string(growth));
    if (sash_test::peak_is_the_programs_own) {
        EXPECT_LT(growth, 40'000'000) << "peak resident memory grew by " << growth << " bytes";
    }
}

TEST_F(PollTest, TheNextAttemptWaitsThePauseAfterTheEndOfThePrevious) {
    Service service({summary(0)});
    const auto pause = 1500ms;
    start_poll(service.origin(), pause);
    ASSERT_TRUE(service.wait_for_answers(3, generous));
    auto timeline = service.timeline();
    std::lock_guard lock(timeline->mutex);
    for (std::size_t next = 1; next < 3; ++next)
        EXPECT_GE(timeline->arrived[next] - timeline->answered[next - 1], pause) << "attempt " << next;
}

TEST_F(PollTest, CookiesSetByTheServiceGoBackOnLaterPolls) {
    Answer first = summary(0);
    first.headers.emplace_back("Set-Cookie", "poll_session=s1; Path=/; Secure; HttpOnly");
    Service service({first, summary(0)});
    start_poll(service.origin());
    ASSERT_TRUE(service.server().wait_for_requests(3, generous));
    auto requests = service.server().requests();
    EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
    EXPECT_EQ(requests[1].header("Cookie"), "poll_session=s1");
    EXPECT_EQ(requests[2].header("Cookie"), "poll_session=s1");
}

TEST_F(PollTest, AnOriginThatIsNoAddressFailsEveryAttemptAndTheCycleGoesOn) {
    start_poll("not an origin");
    ASSERT_TRUE(m_log.wait_for("desktop/me poll failed: ", generous));
    sash_test::eventually([&] { return m_log.records().size() >= 2; }, generous);
    auto records = m_log.records();
    ASSERT_GE(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, spdlog::level::warn);
        EXPECT_TRUE(record.message.starts_with("desktop/me poll failed: ")) << record.message;
    }
}

TEST_F(PollTest, WithoutANotificationServerThePollGoesOn) {
    auto bus = sash_test::PrivateSessionBus::start();
    ASSERT_TRUE(bus);
    Service service({summary(5), summary(6), summary(7), summary(8)});
    start_poll(service.origin());
    ASSERT_TRUE(service.server().wait_for_requests(5, generous));
    EXPECT_EQ(velto_desktop::account::LAST_UNREAD.load(), 8);
    EXPECT_FALSE(m_log.contains("native notification failed"));
}

TEST_F(PollTest, AHungNotificationServerHoldsUpNoAttempt) {
    auto bus = sash_test::PrivateSessionBus::start();
    ASSERT_TRUE(bus);
    auto notifications =
        sash_test::NotificationServer::start(bus->address(), sash_test::ServerBehaviour::NeverAnswer);
    ASSERT_TRUE(notifications);
    Service service({summary(5), summary(6), summary(7), summary(8), summary(9)});
    start_poll(service.origin());
    // Each notification would keep a waiting caller for 25 s.
    ASSERT_TRUE(service.server().wait_for_requests(6, 20s));
    EXPECT_EQ(velto_desktop::account::LAST_UNREAD.load(), 9);
    EXPECT_TRUE(notifications->wait_for_calls(1, generous));
}

TEST_F(PollTest, WithoutAnySessionBusTheFailureIsLoggedAndThePollGoesOn) {
    sash_test::TempDir runtime_dir("velto-no-bus");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
    Service service({summary(5), summary(6), summary(7)});
    start_poll(service.origin());
    ASSERT_TRUE(service.server().wait_for_requests(4, generous));
    ASSERT_TRUE(m_log.wait_for("native notification failed: ", generous));
    auto records = m_log.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, spdlog::level::warn);
        EXPECT_TRUE(record.message.starts_with("native notification failed: no D-Bus session bus"))
            << record.message;
    }
}

TEST_F(PollTest, AClientThatCannotBeBuiltEndsThePollWithOneMessage) {
    Service service({summary(0)});
    app(); // whatever building the application writes is not the poll's
    testing::internal::CaptureStderr();
    start_poll(service.origin(), 200ms, 60s, "/nonexistent/velto-ca.pem");
    const bool ended = poll_ended_within(generous);
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(written,
              "failed to build curl client: cannot read the trust anchors in /nonexistent/velto-ca.pem\n");
    EXPECT_TRUE(service.server().requests().empty());
}

} // namespace
