/*
 * Tests the update feed in two steps. decode_update_feed turns a JSON body into a feed, or an
 * error naming the member at fault. judge_update_feed then compares that feed with the running
 * version and a platform target, giving no update, an offered update, or an error. The judgement
 * table runs both steps and folds a decode error into the same Result, so a Fails row can fail in
 * either step. The decoding table checks JSON strictness and the member rules alone, and single
 * tests check pass-through fields and the native target keys.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "update_feed.hpp"

namespace {

using sash::Result;
using sash::updater::decode_update_feed;
using sash::updater::judge_update_feed;

// Each target has a package-kind key and a bare platform key. The both_keys rows show that the
// package-kind key wins when both are present.
const sash::PlatformTarget mac_target{"darwin-x86_64-app", "darwin-x86_64"};
const sash::PlatformTarget linux_target{"linux-x86_64-deb", "linux-x86_64"};

// A fallback-key entry for both platforms, so that these rows judge only the version.
std::string feed_with_version(const std::string& version_member) {
    // version_member is spliced in raw, so a row can give a version, a name, both, or neither. The
    // entries use only the bare platform keys.
    return "{" + version_member +
           R"(,"platforms":{)"
           R"("darwin-x86_64":{"url":"https://dl.velto.example/mac.tar.gz","signature":"s1"},)"
           R"("linux-x86_64":{"url":"https://dl.velto.example/linux.deb","signature":"s2"}}})";
}

enum class Expect { NoUpdate, Offered, Fails };

struct JudgeCase {
    const char* name;
    std::string body;
    // Points at one of the two targets above, which outlive every row.
    const sash::PlatformTarget* target;
    Expect expect;
    // Offered: the version text; Fails: a part of the error text.
    std::string text;
    // Offered: the download address taken.
    std::string url = {};
};

class FeedJudgement : public testing::TestWithParam<JudgeCase> {};

TEST_P(FeedJudgement, AgainstTheRunningVersion) {
    const auto& c = GetParam();
    // Every row is judged against the running version 1.0.9.
    const auto current = sash::Version::parse("1.0.9").value();
    auto feed = decode_update_feed(c.body);
    // A decode failure is moved into the judgement's Result type, so both failure paths reach the
    // same switch.
    Result<std::optional<sash::Update>> outcome =
        feed ? judge_update_feed(std::move(feed).value(), current, *c.target)
             : Result<std::optional<sash::Update>>(std::move(feed).take_error());
    switch (c.expect) {
    case Expect::NoUpdate:
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        // On failure the message prints the offered version. This is reached only when an update
        // is present.
        EXPECT_FALSE(outcome->has_value()) << (*outcome)->version.to_string();
        break;
    case Expect::Offered:
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_TRUE(outcome->has_value());
        EXPECT_EQ((*outcome)->version.to_string(), c.text);
        // Rows without a url skip the address check.
        if (!c.url.empty()) {
            EXPECT_EQ((*outcome)->download.url, c.url);
        }
        break;
    case Expect::Fails:
        ASSERT_FALSE(outcome.ok());
        EXPECT_NE(outcome.error().find(c.text), std::string::npos) << outcome.error();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FeedJudgement,
    testing::Values(
        JudgeCase{"same_version", feed_with_version(R"("version":"1.0.9")"), &mac_target, Expect::NoUpdate,
                  ""},
        JudgeCase{"patch_ten", feed_with_version(R"("version":"1.0.10")"), &mac_target, Expect::Offered,
                  "1.0.10"},
        JudgeCase{"minor", feed_with_version(R"("version":"1.1.0")"), &mac_target, Expect::Offered, "1.1.0"},
        JudgeCase{"v_prefix", feed_with_version(R"("version":"v1.1.0")"), &mac_target, Expect::Offered,
                  "1.1.0"},
        JudgeCase{"several_v_prefixes", feed_with_version(R"("version":"vvv1.1.0")"), &mac_target,
                  Expect::Offered, "1.1.0"},
        JudgeCase{"capital_v_refused", feed_with_version(R"("version":"V1.1.0")"), &mac_target, Expect::Fails,
                  "version"},
        JudgeCase{"pre_release_of_current", feed_with_version(R"("version":"1.0.9-rc.1")"), &mac_target,
                  Expect::NoUpdate, ""},
        JudgeCase{"build_of_current", feed_with_version(R"("version":"1.0.9+1")"), &mac_target,
                  Expect::Offered, "1.0.9+1"},
        JudgeCase{"older", feed_with_version(R"("version":"1.0.0")"), &linux_target, Expect::NoUpdate, ""},
        JudgeCase{"name_instead_of_version", feed_with_version(R"("name":"1.2.0")"), &linux_target,
                  Expect::Offered, "1.2.0"},
        JudgeCase{"version_and_name", feed_with_version(R"("version":"1.2.0","name":"1.2.0")"), &mac_target,
                  Expect::Fails, "both"},
        JudgeCase{
            "neither_key_fails_even_when_older",
            R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://a.example/x","signature":"s"}}})",
            &mac_target, Expect::Fails, "darwin-x86_64-app"},
        JudgeCase{
            "fallback_key_only",
            R"({"version":"1.0.0","platforms":{"darwin-x86_64":{"url":"https://a.example/x","signature":"s"}}})",
            &mac_target, Expect::NoUpdate, ""},
        JudgeCase{"both_keys_mac_prefers_package_kind",
                  R"({"version":"1.2.0","platforms":{)"
                  R"("darwin-x86_64":{"url":"https://a.example/bare","signature":"s"},)"
                  R"("darwin-x86_64-app":{"url":"https://a.example/app","signature":"s"}}})",
                  &mac_target, Expect::Offered, "1.2.0", "https://a.example/app"},
        JudgeCase{"both_keys_linux_prefers_package_kind",
                  R"({"version":"1.2.0","platforms":{)"
                  R"("linux-x86_64-deb":{"url":"https://a.example/deb","signature":"s"},)"
                  R"("linux-x86_64":{"url":"https://a.example/bare","signature":"s"}}})",
                  &linux_target, Expect::Offered, "1.2.0", "https://a.example/deb"},
        JudgeCase{
            "mac_only_feed_on_linux",
            R"({"version":"1.2.0","platforms":{"darwin-x86_64-app":{"url":"https://a.example/app","signature":"s"}}})",
            &linux_target, Expect::Fails, "linux-x86_64-deb"},
        JudgeCase{"no_platforms_top_level_download",
                  R"({"version":"1.2.0","url":"https://a.example/any","signature":"s"})", &linux_target,
                  Expect::Offered, "1.2.0", "https://a.example/any"},
        JudgeCase{"null_platforms_top_level_download",
                  R"({"version":"1.2.0","platforms":null,"url":"https://a.example/any","signature":"s"})",
                  &mac_target, Expect::Offered, "1.2.0", "https://a.example/any"},
        JudgeCase{"no_platforms_no_url", R"({"version":"1.2.0","signature":"s"})", &mac_target, Expect::Fails,
                  "\"url\""},
        JudgeCase{"no_platforms_null_signature",
                  R"({"version":"1.0.0","url":"https://a.example/any","signature":null})", &mac_target,
                  Expect::Fails, "\"signature\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    std::string body;
    // Empty when the body decodes; otherwise a part of the error text.
    std::string error;
};

class FeedDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(FeedDecoding, FollowsTheMemberRules) {
    const auto& c = GetParam();
    auto feed = decode_update_feed(c.body);
    if (c.error.empty()) {
        EXPECT_TRUE(feed.ok()) << feed.error();
    } else {
        ASSERT_FALSE(feed.ok());
        EXPECT_NE(feed.error().find(c.error), std::string::npos) << feed.error();
    }
}

// Top-level download members shared by several decoding rows.
const std::string download = R"("url":"https://a.example/x","signature":"s")";

// Null counts as absent, and unknown members are ignored. A name repeated in one object fails,
// even an empty name, but the same name in sibling objects is allowed. pub_date must be a full
// date-time with a zone and a valid calendar day. Urls must be absolute. The body must be a single
// strict JSON object, so comments, trailing data and invalid UTF-8 fail, while trailing whitespace
// is allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedDecoding,
    testing::Values(
        DecodeCase{"minimal", R"({"version":"1.0.0",)" + download + "}", ""},
        DecodeCase{
            "nulls_count_as_absent",
            R"({"version":"1.0.0","notes":null,"pub_date":null,"platforms":null,"url":null,"signature":null})",
            ""},
        DecodeCase{"other_members_ignored",
                   R"({"version":"1.0.0","extra":[1,{"a":null}],"notes":"n","x":true,"Version":5})", ""},
        DecodeCase{
            "entry_extra_member_ignored",
            R"({"version":"1.0.0","platforms":{"k":{"url":"https://a.example/x","signature":"s","size":3}}})",
            ""},
        DecodeCase{"no_version", "{" + download + "}", "\"version\""},
        DecodeCase{"null_version", R"({"version":null})", "\"version\""},
        DecodeCase{"null_name", R"({"name":null})", "\"name\""},
        DecodeCase{"number_version", R"({"version":109})", "\"version\""},
        DecodeCase{"not_semver", R"({"version":"1.0"})", "\"version\""},
        DecodeCase{"repeated_version", R"({"version":"1.0.0","version":"2.0.0"})",
                   "repeated member \"version\""},
        DecodeCase{"repeated_platform_key",
                   R"({"version":"1.0.0","platforms":{"k":{"url":"https://a.example/x","signature":"s"},)"
                   R"("k":{"url":"https://a.example/y","signature":"s"}}})",
                   "repeated member \"k\""},
        DecodeCase{
            "repeated_entry_member",
            R"({"version":"1.0.0","platforms":{"k":{"url":"https://a.example/x","url":"https://a.example/y","signature":"s"}}})",
            "repeated member \"url\""},
        DecodeCase{"repeated_empty_name", R"({"version":"1.0.0","":1,"":2})", "repeated member \"\""},
        DecodeCase{"same_name_in_sibling_objects_allowed", R"({"version":"1.0.0","a":{"x":1},"b":{"x":1}})",
                   ""},
        DecodeCase{"pub_date_utc", R"({"version":"1.0.0","pub_date":"2026-01-31T12:00:00Z"})", ""},
        DecodeCase{"pub_date_offset_fraction",
                   R"({"version":"1.0.0","pub_date":"2024-02-29t23:59:60.123456-03:30"})", ""},
        DecodeCase{"pub_date_month_13", R"({"version":"1.0.0","pub_date":"2026-13-01T00:00:00Z"})",
                   "\"pub_date\" in the update feed: month 13"},
        DecodeCase{"pub_date_no_zone", R"({"version":"1.0.0","pub_date":"2026-01-31T12:00:00"})", "pub_date"},
        DecodeCase{"pub_date_blank_separator", R"({"version":"1.0.0","pub_date":"2026-01-31 12:00:00Z"})",
                   "pub_date"},
        DecodeCase{"pub_date_feb_29_common_year", R"({"version":"1.0.0","pub_date":"2025-02-29T00:00:00Z"})",
                   "pub_date"},
        DecodeCase{"pub_date_date_only", R"({"version":"1.0.0","pub_date":"2026-01-31"})", "pub_date"},
        DecodeCase{"pub_date_number", R"({"version":"1.0.0","pub_date":20260131})", "pub_date"},
        DecodeCase{"relative_url", R"({"version":"1.0.0","url":"/downloads/velto.deb","signature":"s"})",
                   "\"url\""},
        DecodeCase{"relative_entry_url",
                   R"({"version":"1.0.0","platforms":{"k":{"url":"velto.deb","signature":"s"}}})", "\"url\""},
        DecodeCase{"entry_without_signature",
                   R"({"version":"1.0.0","platforms":{"k":{"url":"https://a.example/x"}}})", "\"signature\""},
        DecodeCase{"entry_null_url", R"({"version":"1.0.0","platforms":{"k":{"url":null,"signature":"s"}}})",
                   "\"url\""},
        DecodeCase{"entry_not_object", R"({"version":"1.0.0","platforms":{"k":"https://a.example/x"}})",
                   "\"k\""},
        DecodeCase{"platforms_array", R"({"version":"1.0.0","platforms":[]})", "\"platforms\""},
        DecodeCase{"notes_number", R"({"version":"1.0.0","notes":1})", "\"notes\""},
        DecodeCase{"signature_object", R"({"version":"1.0.0","signature":{}})", "\"signature\""},
        DecodeCase{"top_level_array", R"([{"version":"1.0.0"}])", "not a JSON object"},
        DecodeCase{"empty_body", "", "invalid JSON"}, DecodeCase{"not_json", "<html></html>", "invalid JSON"},
        DecodeCase{"trailing_data", R"({"version":"1.0.0"} {})", "invalid JSON"},
        DecodeCase{"trailing_blanks", "{\"version\":\"1.0.0\"}\n\t ", ""},
        DecodeCase{"comment", R"({"version":"1.0.0" /* c */})", "invalid JSON"},
        DecodeCase{"invalid_utf8", "{\"version\":\"1.0.0\",\"notes\":\"\xC3\x28\"}", "invalid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedDecoding, KeepsNotesAndDate) {
    auto feed = decode_update_feed(
        R"({"notes":"Fixes","pub_date":"2026-01-31T12:00:00Z","version":"v1.2.0","url":"https://a.example/x","signature":"sig"})");
    ASSERT_TRUE(feed.ok()) << feed.error();
    // 1.2.0 is above 1.0.9, and with no platforms the top-level download serves mac_target, so an
    // update is offered.
    auto update =
        judge_update_feed(std::move(feed).value(), sash::Version::parse("1.0.9").value(), mac_target);
    ASSERT_TRUE(update.ok() && update->has_value());
    EXPECT_EQ((*update)->notes, "Fixes");
    // The date is kept as the text written in the feed.
    EXPECT_EQ((*update)->pub_date, "2026-01-31T12:00:00Z");
    EXPECT_EQ((*update)->download.signature, "sig");
}

#if defined(__linux__) && defined(__x86_64__)
// The native target is pinned only for Linux x86-64 builds, where it must be the Debian package
// kind with the bare platform key as fallback.
TEST(PlatformTarget, ThisBuildIsADebianPackageForLinuxX8664) {
    const auto target = sash::native_platform_target();
    EXPECT_EQ(target.preferred_key, "linux-x86_64-deb");
    EXPECT_EQ(target.fallback_key, "linux-x86_64");
}
#endif

} // namespace
