/*
 * Tests that OpenerFacility hands each accepted address unchanged to the recording default
 * handler, refuses malformed ones without launching anything, and logs one warning when no handler
 * exists for the scheme.
 */
#include "sash/facilities/opener.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "recording_url_handler.hpp"
#include "sash/log.hpp"

namespace {

using sash::testing::RecordingUrlHandler;

class OpenerTest : public testing::Test {
protected:
    // The handler is one instance for the whole process, so its record file is cleared before each
    // test to leave only that test's hand-overs.
    void SetUp() override { handler().clear(); }
    static RecordingUrlHandler& handler() { return RecordingUrlHandler::instance(); }

    sash::OpenerFacility m_opener;
};

struct AddressCase {
    const char* name;
    std::string address;
};

class OpenerHandsOver : public OpenerTest, public testing::WithParamInterface<AddressCase> {};

// The handler receives the address byte for byte: GIO splits the handler's
// command line itself, so no shell ever rewrites or runs any of it.
TEST_P(OpenerHandsOver, DeliversTheExactAddressToTheDefaultHandler) {
    ASSERT_TRUE(m_opener.open_url(GetParam().address).ok());
    EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{GetParam().address});
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenerHandsOver,
    testing::Values(AddressCase{"Plain", "https://other.example/"},
                    AddressCase{"QueryAndFragment", "https://other.example/a b?x=1&y=2+3#top"},
                    AddressCase{"NonAsciiLetters", "http://other.example/\u0633\u0644\u0627\u0645?q=\u00e9"},
                    AddressCase{"BarePrefix", "http://"},
                    AddressCase{"ShellMarks", "https://other.example/$(id);`id`|id&'\"\\*?~%u%f"},
                    AddressCase{"MailAddress", "mailto:someone@other.example"}),
    [](const auto& info) { return std::string(info.param.name); });

class OpenerRefuses : public OpenerTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(OpenerRefuses, FailsAtOnceAndStartsNothing) {
    EXPECT_FALSE(m_opener.open_url(GetParam().address).ok());
    // A hand-over started later arrives alone: the refused one started none.
    const std::string marker = "https://marker.example/";
    ASSERT_TRUE(m_opener.open_url(marker).ok());
    // The whole list must equal just the marker, so a launch by the refused address would show up
    // as an extra or different record.
    EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{marker});
}

INSTANTIATE_TEST_SUITE_P(Addresses, OpenerRefuses,
                         testing::Values(AddressCase{"NoScheme", "other.example/page"},
                                         AddressCase{"Empty", ""},
                                         AddressCase{"NulByte", std::string("https://a.example/\0.b.example", 29)}),
                         [](const auto& info) { return std::string(info.param.name); });

// base_sink calls sink_it_ with mutex_ held, and warnings takes the same mutex, so the test thread
// reads a consistent list.
class WarningRecorder final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> warnings() {
        std::lock_guard lock(mutex_);
        return m_warnings;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (message.level == spdlog::level::warn)
            m_warnings.emplace_back(message.payload.begin(), message.payload.end());
    }
    void flush_() override {}

private:
    std::vector<std::string> m_warnings;
};

TEST_F(OpenerTest, LogsAHandOverThatFindsNoHandler) {
    auto logger = sash::log::target("sash::opener");
    auto recorder = std::make_shared<WarningRecorder>();
    logger->sinks().push_back(recorder);
    // The level is raised so the warning is not filtered out before it reaches the sink.
    logger->set_level(spdlog::level::debug);

    // The failure is found after open_url has returned, so the call itself
    // succeeds: the hand-over never holds up the caller.
    ASSERT_TRUE(m_opener.open_url("sash-test-no-handler:anything").ok());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The handler lookup fails after open_url has returned and is reported through the default
    // main context, so that context is iterated until a warning arrives; the deadline is checked
    // only between iterations.
    while (recorder->warnings().empty() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);

    // The logger outlives the test, so it is silenced and its sinks dropped before the asserts,
    // leaving later tests' messages out of this recorder.
    logger->set_level(spdlog::level::off);
    logger->sinks().clear();
    ASSERT_EQ(recorder->warnings().size(), 1u);
    EXPECT_TRUE(handler().records().empty());
}

} // namespace
