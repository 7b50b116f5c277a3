#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "account/run_loop.hpp"

namespace {

using velto_desktop::account::BASELINE_TAKEN;
using velto_desktop::account::LAST_UNREAD;

const std::string fixed_text = "اعلان جدید در Velto";

struct Step {
    // The summary as the service sends it.
    std::string body;
    // The notification body and the event payload, when this summary alerts.
    std::optional<std::pair<std::string, std::string>> alert;
    // LAST_UNREAD once the summary has been seen.
    std::int64_t last_unread;
};

struct AlertCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const AlertCase& c, std::ostream* os) {
    *os << c.name;
}

std::string unread(std::int64_t count) {
    return R"({"ok":true,"notifications":{"unread":)" + std::to_string(count) + "}}";
}

std::pair<std::string, std::string> alert(std::string body, std::string payload) {
    return {std::move(body), std::move(payload)};
}

class UnreadAlertTest : public testing::TestWithParam<AlertCase> {
  protected:
    void SetUp() override { velto_desktop::account::reset_unread_state_for_tests(); }
};

TEST_P(UnreadAlertTest, AlertsOnGrowthSinceThePreviousCount) {
    std::size_t index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("summary " + std::to_string(index++) + ": " + step.body);
        auto summary = velto_desktop::account::decode_me_response(step.body);
        ASSERT_TRUE(summary) << summary.error();
        auto raised = velto_desktop::account::unread_alert(*summary);
        ASSERT_EQ(raised.has_value(), step.alert.has_value());
        if (raised) {
            EXPECT_EQ(velto_desktop::account::notification_body(raised->growth), step.alert->first);
            EXPECT_EQ(boost::json::serialize(velto_desktop::account::event_payload(*raised)),
                      step.alert->second);
        }
        EXPECT_EQ(LAST_UNREAD.load(), step.last_unread);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, UnreadAlertTest,
    testing::Values(
        AlertCase{"first_count_only_takes_the_baseline", {{unread(5), std::nullopt, 5}}},
        AlertCase{"growth_by_one_and_by_three",
                  {{unread(5), std::nullopt, 5},
                   {unread(6), alert(fixed_text, "6"), 6},
                   {unread(9), alert("3 " + fixed_text, "9"), 9}}},
        AlertCase{"same_count_twice", {{unread(5), std::nullopt, 5}, {unread(5), std::nullopt, 5}}},
        AlertCase{"a_fall_then_a_rise_alerts_for_the_rise",
                  {{unread(9), std::nullopt, 9},
                   {unread(4), std::nullopt, 4},
                   {unread(5), alert(fixed_text, "5"), 5}}},
        AlertCase{"summaries_without_a_count_leave_the_statics_alone",
                  {{unread(3), std::nullopt, 3},
                   {R"({"ok":true})", std::nullopt, 3},
                   {R"({"ok":true,"notifications":null})", std::nullopt, 3},
                   {unread(5), alert("2 " + fixed_text, "5"), 5}}},
        AlertCase{
            "an_empty_notifications_object_counts_zero",
            {{R"({"ok":true,"notifications":{}})", std::nullopt, 0}, {unread(1), alert(fixed_text, "1"), 1}}},
        AlertCase{"a_negative_count_is_stored_and_blocks_the_next_alert",
                  {{unread(3), std::nullopt, 3},
                   {unread(-1), std::nullopt, -1},
                   {unread(2), std::nullopt, 2},
                   {unread(4), alert("2 " + fixed_text, "4"), 4}}},
        AlertCase{"a_large_growth_is_printed_in_full",
                  {{unread(9), std::nullopt, 9}, {unread(1243), alert("1234 " + fixed_text, "1243"), 1243}}},
        AlertCase{"ok_false_serves_like_ok_true",
                  {{R"({"ok":false,"notifications":{"unread":1}})", std::nullopt, 1},
                   {R"({"ok":false,"notifications":{"unread":2}})", alert(fixed_text, "2"), 2}}},
        AlertCase{"growth_up_to_the_largest_count",
                  {{unread(0), std::nullopt, 0},
                   {"{\"ok\":true,\"notifications\":{\"unread\":9223372036854775807}}",
                    alert("9223372036854775807 " + fixed_text, "9223372036854775807"), INT64_MAX}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnreadAlertStaticsTest, TheFirstCountTakesTheBaselineAndASummaryWithoutOneDoesNot) {
    velto_desktop::account::reset_unread_state_for_tests();
    auto without = velto_desktop::account::decode_me_response(R"({"ok":true})");
    ASSERT_TRUE(without);
    EXPECT_FALSE(velto_desktop::account::unread_alert(*without));
    EXPECT_EQ(LAST_UNREAD.load(), -1);
    EXPECT_FALSE(BASELINE_TAKEN.load());

    auto first = velto_desktop::account::decode_me_response(unread(5));
    ASSERT_TRUE(first);
    EXPECT_FALSE(velto_desktop::account::unread_alert(*first));
    EXPECT_EQ(LAST_UNREAD.load(), 5);
    EXPECT_TRUE(BASELINE_TAKEN.load());
}

TEST(NotificationBodyTest, TheFixedTextIsThirtyBytesWithoutAnyNumber) {
    const std::string body = velto_desktop::account::notification_body(1);
    EXPECT_EQ(body.size(), 30u);
    EXPECT_EQ(body.find_first_of("0123456789"), std::string::npos);
}

} // namespace
