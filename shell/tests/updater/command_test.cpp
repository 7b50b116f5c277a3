/*
 * Tests how dispatch_command handles page commands named check_for_updates. Only that exact name
 * is claimed, and a claimed call returns at once, then replies later through the invoke's
 * responder. page_command builds the invoke as the main window's page would send it, and
 * RecordedReplies collects what comes back. Results are JSON-encoded: resolved with "up-to-date"
 * or "update available: X", or rejected with the failure text. Arguments are ignored, each call
 * makes its own request, and a feed that never answers is rejected as timed out.
 */
#include <chrono>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "main/dispatch_command.hpp"

namespace {

using namespace std::chrono_literals;
using velto_test::feed;

// Builds an invoke from window "main" on the bundled index page; boost::json::parse throws if args
// is not valid JSON, and the default is an empty object.
sash::Invoke page_command(std::string name, velto_test::RecordedReplies& replies, const char* args = "{}") {
    sash::Invoke invoke;
    invoke.window_label = "main";
    invoke.name = std::move(name);
    invoke.args = boost::json::parse(args);
    invoke.document = "sash://localhost/index.html";
    // Replies sent through this responder land in the recorder passed in.
    invoke.responder = replies.responder();
    return invoke;
}

struct NameCase {
    const char* name;
    std::string command;
};

class DispatchName : public velto_test::FeedServerTest, public testing::WithParamInterface<NameCase> {};

TEST_P(DispatchName, OnlyTheExactNameIsHandled) {
    // A 204 would produce "up-to-date" if a check ran; the empty request list below proves none
    // did.
    answer(204);
    velto_test::RecordedReplies replies;
    auto invoke = page_command(GetParam().command, replies);
    // false means not handled, so the invoke is left to the framework.
    EXPECT_FALSE(velto_desktop::dispatch_command(m_app, invoke));
    // Not handled: the hook neither replies nor starts a check; the framework
    // answers with its own rejection.
    EXPECT_FALSE(invoke.responder.replied());
    EXPECT_TRUE(replies.replies().empty());
    EXPECT_TRUE(m_server.requests().empty());
}

// Near misses: case, blanks, hyphens, a prefix, an embedded NUL (18 bytes, with the length given
// so the NUL is kept) and the empty name.
INSTANTIATE_TEST_SUITE_P(Table, DispatchName,
                         testing::Values(NameCase{"capitalised", "Check_For_Updates"},
                                         NameCase{"trailing_blank", "check_for_updates "},
                                         NameCase{"leading_blank", " check_for_updates"},
                                         NameCase{"hyphens", "check-for-updates"},
                                         NameCase{"prefix_only", "check_for_update"},
                                         NameCase{"trailing_nul", std::string("check_for_updates\0", 18)},
                                         NameCase{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// resolved says whether the reply resolves or rejects, and json is the exact encoded payload.
struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    const char* args;
    bool resolved;
    std::string json;
};

class CheckForUpdatesReply : public velto_test::FeedServerTest,
                             public testing::WithParamInterface<ReplyCase> {};

TEST_P(CheckForUpdatesReply, IsHandledAtOnceAndRepliesLater) {
    const auto& c = GetParam();
    // The feed answers a moment late, so that the hook has surely returned
    // before any reply exists.
    m_server.set_handler(
        [status = c.status, body = c.body](const sash_test::Request&, sash_test::Exchange& exchange) {
            if (exchange.sleep(300ms))
                exchange.respond(status, {{"Content-Type", "application/json"}}, body);
        });
    velto_test::RecordedReplies replies;
    auto invoke = page_command("check_for_updates", replies, c.args);
    EXPECT_TRUE(velto_desktop::dispatch_command(m_app, invoke));
    // Read right after the hook returns: the call is handled, but no reply exists yet.
    EXPECT_TRUE(replies.replies().empty());
    // Waits for one reply; false fails the test.
    ASSERT_TRUE(replies.wait_for(1));
    const auto got = replies.replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].resolved, c.resolved);
    EXPECT_EQ(got[0].json, c.json);
}

// Rows cover no content and the same version (up-to-date), a newer feed, a 404 rejection, object
// and array arguments that are ignored, and quotes in a failure text escaped inside the JSON
// string.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckForUpdatesReply,
    testing::Values(ReplyCase{"no_content", 204, "", "{}", true, R"("up-to-date")"},
                    ReplyCase{"same_version", 200, feed("1.0.9"), "{}", true, R"("up-to-date")"},
                    ReplyCase{"newer", 200, feed("1.2.0"), "{}", true, R"("update available: 1.2.0")"},
                    ReplyCase{"not_found", 404, "", "{}", false,
                              R"("Could not fetch a valid release JSON from the remote")"},
                    ReplyCase{"arguments_ignored", 200, feed("1.2.0"), R"({"force":true,"version":"9.9.9"})",
                              true, R"("update available: 1.2.0")"},
                    ReplyCase{"array_arguments_ignored", 204, "", "[1,null,\"x\"]", true, R"("up-to-date")"},
                    ReplyCase{
                        "failure_text_escaped_as_json", 200,
                        R"({"version":"1.2.0","name":"1.2.0","url":"https://a.example/x","signature":"s"})",
                        "{}", false, R"("the update feed carries both \"version\" and \"name\"")"}),
    [](const auto& info) { return std::string(info.param.name); });

class CheckForUpdatesCalls : public velto_test::FeedServerTest {};

// Two overlapping calls each get their own request and their own reply; nothing is merged between
// them.
TEST_F(CheckForUpdatesCalls, TwoCallsMakeTwoRequestsAndGetTwoReplies) {
    answer(200, feed("1.2.0"));
    velto_test::RecordedReplies first;
    velto_test::RecordedReplies second;
    auto one = page_command("check_for_updates", first);
    auto two = page_command("check_for_updates", second);
    EXPECT_TRUE(velto_desktop::dispatch_command(m_app, one));
    EXPECT_TRUE(velto_desktop::dispatch_command(m_app, two));
    ASSERT_TRUE(first.wait_for(1));
    ASSERT_TRUE(second.wait_for(1));
    EXPECT_EQ(m_server.requests().size(), 2u);
    for (const auto* replies : {&first, &second}) {
        const auto got = replies->replies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].resolved);
        EXPECT_EQ(got[0].json, R"("update available: 1.2.0")");
    }
}

TEST_F(CheckForUpdatesCalls, AFeedThatDoesNotAnswerIsRejectedAsTimedOut) {
    // The server never answers, so only the check's own time limit can end the call.
    m_server.set_handler(
        [](const sash_test::Request&, sash_test::Exchange& exchange) { exchange.hold_open(); });
    velto_test::RecordedReplies replies;
    auto invoke = page_command("check_for_updates", replies);
    ASSERT_TRUE(velto_desktop::dispatch_command(m_app, invoke));
    ASSERT_TRUE(replies.wait_for(1));
    const auto got = replies.replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].resolved);
    // Rejected with the same "timed out" text that perform_check yields.
    EXPECT_EQ(got[0].json, R"("timed out")");
}

} // namespace
