#include "sash/facilities/opener.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "recording_url_handler.hpp"
#include "sash_test/log_capture.hpp"

namespace {

using sash::testing::RecordingUrlHandler;

class OpenerTest : public testing::Test {
  protected:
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
    EXPECT_EQ(handler().wait_for_records(1), std::vector<std::string>{marker});
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenerRefuses,
    testing::Values(AddressCase{"NoScheme", "other.example/page"}, AddressCase{"Empty", ""},
                    AddressCase{"NulByte", std::string("https://a.example/\0.b.example", 29)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenerTest, LogsAHandOverThatFindsNoHandler) {
    sash_test::LogCapture log("sash::opener");
    // The failure is found after open_url has returned, so the call itself
    // succeeds: the hand-over never holds up the caller.
    ASSERT_TRUE(m_opener.open_url("sash-test-no-handler:anything").ok());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.records().empty() && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10 * 1000);
    }

    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_TRUE(handler().records().empty());
}

} // namespace
