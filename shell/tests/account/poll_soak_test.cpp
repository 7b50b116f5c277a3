// A soak of the account poll: thousands of attempts, with short pauses, against
// a stand-in service that rotates through the faults a real service and
// network produce (no answer, a slow body, a reset in mid-body, a 20 MB body,
// a redirect loop, a body that is no JSON, 401, a certificate nobody trusts,
// summaries with and without counts). It checks that the process stays flat
// once warmed up (resident memory, the heap in use, open files, threads) and
// that every attempt is accounted for: the service's view of each attempt
// and the poll's log records agree exactly, fault kind by fault kind.
//
// CI runs a short version. VELTO_SOAK_ATTEMPTS sets the number of attempts
// (rounded up to whole fault cycles) and VELTO_SOAK_SECONDS the time cap, for
// example: VELTO_SOAK_ATTEMPTS=4000 VELTO_SOAK_SECONDS=1500 ctest -L soak

#include <malloc.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "poll_harness.hpp"
#include "sash_test/ca.hpp"
#include "sash_test/log_capture.hpp"
#include "sash_test/server.hpp"

using namespace std::chrono_literals;
using sash_test::Exchange;
using sash_test::Request;
using sash_test::TestServer;
using velto_desktop::testing::PollHarness;

namespace {

constexpr std::string_view summary_path = "/api/v1/desktop/me";
constexpr std::string_view loop_path = "/loop";
constexpr std::string_view cookie_name = "velto_poll";
constexpr std::size_t default_attempts = 160;
constexpr std::chrono::seconds default_cap = 300s;
constexpr std::size_t warm_up_cycles = 2;
// The poll's own limit per request. Every fault that is not about time is
// answered in a small fraction of it; only the hang waits for all of it.
constexpr auto request_limit = 2000ms;
constexpr auto attempt_pause = 1ms;

// The heap and the allocator's bookkeeping belong to the sanitizer's own
// allocator in a sanitizer build, where mallinfo2 says nothing, and resident
// memory there holds the sanitizer's quarantine of freed blocks (256 MB by
// default), which fills over the soak whatever the program does; the leak
// checker covers that build instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memory_is_measurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool memory_is_measurable = false;
#else
constexpr bool memory_is_measurable = true;
#endif
#else
constexpr bool memory_is_measurable = true;
#endif

enum class Fault {
    // 200 with a summary whose count is higher than any before it.
    Summary,
    // The same, with status 500: the poll reads it like any other.
    ServerErrorSummary,
    // 200 with a summary that carries no count.
    NoCount,
    // The connection is accepted and never answered.
    Hang,
    // A summary without a count, sent a few bytes at a time.
    SlowBody,
    // The head and part of the body, then a TCP reset.
    ResetMidBody,
    // 20 MB that are not JSON.
    HugeBody,
    // Redirects to a path that redirects to itself.
    RedirectLoop,
    // 200 with a body that is not JSON.
    InvalidJson,
    Unauthorized,
    // A redirect to a server whose certificate no authority of the client signed.
    UntrustedTls,
};

constexpr std::array all_faults{
    Fault::Summary,     Fault::ServerErrorSummary, Fault::NoCount,      Fault::Hang,
    Fault::SlowBody,    Fault::ResetMidBody,       Fault::HugeBody,     Fault::RedirectLoop,
    Fault::InvalidJson, Fault::Unauthorized,       Fault::UntrustedTls,
};

const char* name_of(Fault fault) {
    switch (fault) {
    case Fault::Summary:
        return "Summary";
    case Fault::ServerErrorSummary:
        return "ServerErrorSummary";
    case Fault::NoCount:
        return "NoCount";
    case Fault::Hang:
        return "Hang";
    case Fault::SlowBody:
        return "SlowBody";
    case Fault::ResetMidBody:
        return "ResetMidBody";
    case Fault::HugeBody:
        return "HugeBody";
    case Fault::RedirectLoop:
        return "RedirectLoop";
    case Fault::InvalidJson:
        return "InvalidJson";
    case Fault::Unauthorized:
        return "Unauthorized";
    case Fault::UntrustedTls:
        return "UntrustedTls";
    }
    return "?";
}

// One cycle of faults; the soak runs whole cycles.
constexpr std::array cycle{
    Fault::Summary,      Fault::Hang,         Fault::Summary,
    Fault::SlowBody,     Fault::Summary,      Fault::ResetMidBody,
    Fault::Summary,      Fault::HugeBody,     Fault::Summary,
    Fault::RedirectLoop, Fault::Summary,      Fault::InvalidJson,
    Fault::Summary,      Fault::Unauthorized, Fault::Summary,
    Fault::UntrustedTls, Fault::Summary,      Fault::ServerErrorSummary,
    Fault::NoCount,      Fault::Summary,
};

Fault fault_of(std::size_t attempt) {
    return cycle[attempt % cycle.size()];
}

bool carries_count(Fault fault) {
    return fault == Fault::Summary || fault == Fault::ServerErrorSummary;
}

std::size_t environment_number(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' && value > 0 ? static_cast<std::size_t>(value) : fallback;
}

std::size_t planned_attempts() {
    const std::size_t wanted = environment_number("VELTO_SOAK_ATTEMPTS", default_attempts);
    // Whole cycles, and at least one measured cycle after the warm-up.
    const std::size_t cycles = std::max((wanted + cycle.size() - 1) / cycle.size(), warm_up_cycles + 1);
    return cycles * cycle.size();
}

std::chrono::seconds time_cap() {
    return std::chrono::seconds(environment_number("VELTO_SOAK_SECONDS", default_cap.count()));
}

struct ProcessSample {
    std::int64_t resident_kib = 0;
    std::int64_t heap_bytes = 0;
    std::int64_t open_files = 0;
    std::int64_t threads = 0;
};

std::int64_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

std::int64_t entries_in(const char* directory) {
    std::error_code error;
    std::int64_t count = 0;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

ProcessSample sample_process() {
    ProcessSample sample;
    sample.resident_kib = resident_kib();
    if constexpr (memory_is_measurable) {
        const struct mallinfo2 heap = mallinfo2();
        sample.heap_bytes = static_cast<std::int64_t>(heap.uordblks + heap.hblkhd);
    }
    sample.open_files = entries_in("/proc/self/fd");
    sample.threads = entries_in("/proc/self/task");
    return sample;
}

std::ostream& operator<<(std::ostream& out, const ProcessSample& sample) {
    return out << "resident " << sample.resident_kib << " KiB, heap " << sample.heap_bytes / 1024
               << " KiB, open files " << sample.open_files << ", threads " << sample.threads;
}

// The poll's log records of the attempts of one fault kind, sorted by what
// they say.
struct Records {
    std::size_t poll_failed = 0;
    std::size_t unauthenticated = 0;
    std::size_t notification_failed = 0;
    std::vector<std::string> unexpected;

    void add(const sash_test::LogRecord& record) {
        if (record.level == spdlog::level::warn && record.message.starts_with("desktop/me poll failed: "))
            ++poll_failed;
        else if (record.level == spdlog::level::debug && record.message == "not authenticated yet (401)")
            ++unauthenticated;
        else if (record.level == spdlog::level::warn &&
                 record.message.starts_with("native notification failed: "))
            ++notification_failed;
        else
            unexpected.push_back(record.message);
    }
};

// The records by the fault kind of the attempt that wrote them.
using Tally = std::map<Fault, Records>;

std::ostream& operator<<(std::ostream& out, const Records& records) {
    return out << "poll failed " << records.poll_failed << ", not authenticated " << records.unauthenticated
               << ", notification failed " << records.notification_failed << ", unexpected "
               << records.unexpected.size();
}

// The stand-in service and what it saw. Attempts are numbered by the order in
// which their requests for the summary arrive. The poll sends one request at
// a time, so when the request of attempt k arrives, every record of the
// attempts before k has been written and the poll is waiting: that is where
// the service counts the records so far and samples the process.
class Service {
  public:
    Service(std::size_t planned, sash_test::LogCapture& log)
        : m_planned(planned), m_log(log),
          m_untrusted({.tls = sash_test::Tls::On,
                       .certificate = sash_test::Certificate::Untrusted,
                       .handler = [](const Request&, Exchange& exchange) { exchange.respond(200); }}),
          m_server({.tls = sash_test::Tls::On, .handler = [this](const Request& request, Exchange& exchange) {
                        handle(request, exchange);
                    }}) {}

    ~Service() {
        // The handler uses this object: the servers stop before it goes.
        m_server.stop();
        m_untrusted.stop();
    }

    std::string origin() const { return m_server.origin(); }

    // Waits until the attempt after the last planned one has arrived.
    bool wait_until_done(std::chrono::seconds cap) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, cap, [&] { return m_final.has_value(); });
    }

    std::size_t attempts() const {
        std::lock_guard lock(m_mutex);
        return m_attempts;
    }

    struct Outcome {
        std::size_t attempts = 0;
        std::size_t loop_requests = 0;
        // Requests the server had recorded between the two samples.
        std::size_t recorded_in_between = 0;
        Tally tally;
        ProcessSample warmed_up;
        ProcessSample final;
        std::optional<std::string> final_cookie;
        std::int64_t last_count = -1;
        std::size_t untrusted_connections = 0;
        std::size_t untrusted_requests = 0;
    };

    Outcome outcome() const {
        std::lock_guard lock(m_mutex);
        Outcome outcome;
        outcome.attempts = m_attempts;
        outcome.loop_requests = m_loop_requests;
        outcome.recorded_in_between = m_server_requests_at_final - m_server_requests_at_warm_up;
        outcome.tally = m_tally;
        outcome.warmed_up = m_warmed_up.value_or(ProcessSample{});
        outcome.final = m_final.value_or(ProcessSample{});
        outcome.final_cookie = m_final_cookie;
        outcome.last_count = m_last_count;
        outcome.untrusted_connections = m_untrusted.connection_count();
        outcome.untrusted_requests = m_untrusted.requests().size();
        return outcome;
    }

  private:
    void handle(const Request& request, Exchange& exchange) {
        if (request.path() == loop_path) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_final)
                    ++m_loop_requests;
            }
            exchange.redirect(302, loop_path);
            return;
        }
        if (request.path() != summary_path) {
            exchange.respond(404);
            return;
        }

        std::size_t attempt = 0;
        {
            std::lock_guard lock(m_mutex);
            attempt = m_attempts++;
            if (attempt > 0 && attempt <= m_planned)
                attribute_records(fault_of(attempt - 1));
            if (attempt % cycle.size() == 0 && attempt <= m_planned)
                take_stock(attempt, request);
        }
        // Past the plan the poll gets bodies it skips without a record, until
        // the test stops it.
        if (attempt >= m_planned) {
            exchange.respond(200, {}, "not a summary");
            return;
        }
        answer(fault_of(attempt), attempt, exchange);
    }

    // Under the mutex, when the next attempt arrives: every record so far
    // was written by the attempt before it. Counted and dropped as they
    // come, so that the capture does not grow over thousands of attempts.
    void attribute_records(Fault fault) {
        for (const sash_test::LogRecord& record : m_log.records())
            m_tally[fault].add(record);
        m_log.clear();
    }

    // Under the mutex, at the start of a cycle.
    void take_stock(std::size_t attempt, const Request& request) {
        if (attempt == warm_up_cycles * cycle.size()) {
            m_warmed_up = sample_process();
            m_server_requests_at_warm_up = m_server.requests().size();
        }
        if (attempt == m_planned) {
            m_final = sample_process();
            m_final_cookie = request.header("Cookie");
            // The server keeps a record of every request, which the heap
            // check allows for.
            m_server_requests_at_final = m_server.requests().size();
            m_changed.notify_all();
        }
    }

    void answer(Fault fault, std::size_t attempt, Exchange& exchange) {
        const std::string count = std::to_string(attempt);
        switch (fault) {
        case Fault::Summary:
        case Fault::ServerErrorSummary: {
            {
                std::lock_guard lock(m_mutex);
                m_last_count = static_cast<std::int64_t>(attempt);
            }
            const std::string body =
                R"({"ok":true,"user_type":"brand","notifications":{"unread":)" + count + "}}";
            // The same cookie every time: the jar must replace it, not grow.
            exchange.respond(fault == Fault::Summary ? 200 : 500,
                             {{"Content-Type", "application/json"},
                              {"Set-Cookie", std::string(cookie_name) + "=" + count + "; Path=/; Secure"}},
                             body);
            return;
        }
        case Fault::NoCount:
            exchange.respond(200, {{"Content-Type", "application/json"}}, R"({"ok":true,"name":"Velto"})");
            return;
        case Fault::Hang:
            exchange.hold_open();
            return;
        case Fault::SlowBody: {
            const std::string body =
                R"({"ok":true,"name":"a slow answer","server_time":"2026-01-01T00:00:00Z"})";
            exchange.send_head(
                200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}});
            for (std::size_t at = 0; at < body.size(); at += 16) {
                if (!exchange.sleep(20ms) || !exchange.send_raw(std::string_view(body).substr(at, 16)))
                    return;
            }
            return;
        }
        case Fault::ResetMidBody: {
            exchange.send_head(200, {{"Content-Type", "application/json"}, {"Content-Length", "4096"}});
            exchange.send_raw(R"({"ok":true,"notifications":{"unread":)");
            exchange.reset();
            return;
        }
        case Fault::HugeBody:
            exchange.respond(200, {{"Content-Type", "application/json"}}, huge_body());
            return;
        case Fault::RedirectLoop:
            exchange.redirect(302, loop_path);
            return;
        case Fault::InvalidJson:
            exchange.respond(200, {{"Content-Type", "application/json"}}, R"({"ok":true,"notifications":)");
            return;
        case Fault::Unauthorized:
            exchange.respond(401, {{"Content-Type", "application/json"}}, R"({"ok":false})");
            return;
        case Fault::UntrustedTls:
            exchange.redirect(302, m_untrusted.url(summary_path));
            return;
        }
    }

    static const std::string& huge_body() {
        static const std::string body(20 * 1024 * 1024, 'x');
        return body;
    }

    const std::size_t m_planned;
    sash_test::LogCapture& m_log;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_attempts = 0;
    std::size_t m_loop_requests = 0;
    std::size_t m_server_requests_at_warm_up = 0;
    std::size_t m_server_requests_at_final = 0;
    std::int64_t m_last_count = -1;
    Tally m_tally;
    std::optional<ProcessSample> m_warmed_up;
    std::optional<ProcessSample> m_final;
    std::optional<std::string> m_final_cookie;

    TestServer m_untrusted;
    TestServer m_server;
};

// The records each fault kind's attempts write.
struct Expected {
    std::map<Fault, Records> records;
    std::size_t loop_requests = 0;
    std::size_t untrusted = 0;
    // The count, and the cookie, of the last summary that carried one.
    std::int64_t last_count = -1;
};

Expected expected_for(std::size_t planned) {
    Expected expected;
    bool baseline_taken = false;
    for (std::size_t attempt = 0; attempt < planned; ++attempt) {
        const Fault fault = fault_of(attempt);
        Records& records = expected.records[fault];
        if (fault == Fault::Hang || fault == Fault::RedirectLoop || fault == Fault::UntrustedTls)
            ++records.poll_failed;
        if (fault == Fault::Unauthorized)
            ++records.unauthenticated;
        // At most 10 redirects are followed; the eleventh ends the attempt.
        if (fault == Fault::RedirectLoop)
            expected.loop_requests += 10;
        if (fault == Fault::UntrustedTls)
            ++expected.untrusted;
        if (carries_count(fault)) {
            // Every count is higher than the one before, so each summary
            // that carries one alerts but the first, which takes the
            // baseline. No notification facility is registered, so each
            // alert is a record.
            if (baseline_taken)
                ++records.notification_failed;
            baseline_taken = true;
            expected.last_count = static_cast<std::int64_t>(attempt);
        }
    }
    return expected;
}

class PollSoak : public testing::Test {
  protected:
    void TearDown() override { stop_poll(); }

    void start_poll(std::string origin) {
        m_poll.start(PollHarness::settings_for(std::move(origin), attempt_pause, request_limit));
    }
    void stop_poll() { m_poll.stop(30s); }

    sash_test::LogCapture m_log{"velto_desktop::account"};

  private:
    // No notification facility is registered: each alert is a record.
    PollHarness m_poll{PollHarness::Notifications::Absent};
};

TEST_F(PollSoak, StaysFlatAndAccountsForEveryAttempt) {
    const std::size_t planned = planned_attempts();
    const std::chrono::seconds cap = time_cap();
    RecordProperty("attempts", static_cast<int>(planned));

    Service service(planned, m_log);
    start_poll(service.origin());
    ASSERT_TRUE(service.wait_until_done(cap))
        << "only " << service.attempts() << " of " << planned << " attempts within " << cap.count() << " s";
    stop_poll();

    const Service::Outcome outcome = service.outcome();
    const Expected expected = expected_for(planned);
    std::cout << "after " << warm_up_cycles * cycle.size() << " attempts: " << outcome.warmed_up << "\n"
              << "after " << planned << " attempts: " << outcome.final << "\n";

    // Every attempt is accounted for, each fault kind on its own.
    EXPECT_GT(outcome.attempts, planned);
    for (const Fault fault : all_faults) {
        const Records& seen = outcome.tally.contains(fault) ? outcome.tally.at(fault) : Records{};
        const Records& wanted = expected.records.at(fault);
        std::cout << name_of(fault) << ": " << seen << "\n";
        EXPECT_EQ(seen.poll_failed, wanted.poll_failed) << name_of(fault);
        EXPECT_EQ(seen.unauthenticated, wanted.unauthenticated) << name_of(fault);
        EXPECT_EQ(seen.notification_failed, wanted.notification_failed) << name_of(fault);
        EXPECT_TRUE(seen.unexpected.empty()) << name_of(fault) << ": " << seen.unexpected.front();
    }
    for (const auto& [fault, seen] : outcome.tally)
        EXPECT_TRUE(expected.records.contains(fault)) << name_of(fault) << " was not planned: " << seen;
    EXPECT_EQ(outcome.loop_requests, expected.loop_requests);
    EXPECT_EQ(outcome.untrusted_connections, expected.untrusted);
    EXPECT_EQ(outcome.untrusted_requests, 0u);
    EXPECT_EQ(velto_desktop::account::LAST_UNREAD.load(), expected.last_count);
    EXPECT_TRUE(velto_desktop::account::BASELINE_TAKEN.load());
    // One cookie, the latest: the jar replaced it on every summary.
    EXPECT_EQ(outcome.final_cookie, std::string(cookie_name) + "=" + std::to_string(expected.last_count));

    // The process stayed flat after the warm-up. The bounds leave room for
    // transfers and connections in flight and for what the allocator keeps,
    // but not for anything that grows with the attempts: a 20 MB body kept
    // once per cycle, a connection or a thread per attempt.
    const ProcessSample& before = outcome.warmed_up;
    const ProcessSample& after = outcome.final;
    EXPECT_LE(after.open_files, before.open_files + 6) << "open files grew";
    EXPECT_LE(after.threads, before.threads + 3) << "threads grew";
    if constexpr (memory_is_measurable) {
        EXPECT_LE(after.resident_kib, before.resident_kib + 64 * 1024) << "resident memory grew";
        // The stand-in service keeps a record of every request it answered,
        // about 1 KiB each with its share of the growing list; the rest of
        // the heap in use must not grow.
        const auto records_allowance = static_cast<std::int64_t>(outcome.recorded_in_between) * 1536;
        EXPECT_LE(after.heap_bytes, before.heap_bytes + records_allowance + 256 * 1024) << "the heap grew";
    }
}

} // namespace
