/*
 * Tests sash::Version against strict SemVer text and its ordering. A table of texts checks which
 * ones parse, and that every valid text prints back exactly as written. A table of pairs checks
 * that the ordering agrees in both directions. Two single tests check equality of identical texts
 * and the split into numeric and list parts. The ordering ranks build metadata instead of ignoring
 * it, so versions that differ only in build are not equal.
 */
#include <compare>
#include <string>

#include <gtest/gtest.h>

#include "sash/semver.hpp"

namespace {

struct ParseCase {
    const char* name;
    const char* text;
    bool valid;
};

class VersionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(VersionParse, AcceptsOnlyStrictSemVer) {
    const auto& c = GetParam();
    auto parsed = sash::Version::parse(c.text);
    // The parse error is appended only when parsing failed, the one case where error() holds a
    // message.
    EXPECT_EQ(parsed.ok(), c.valid) << c.text << (parsed.ok() ? "" : ": " + parsed.error());
    // A valid text renders back exactly as written.
    if (parsed.ok() && c.valid) {
        EXPECT_EQ(parsed->to_string(), c.text);
    }
}

// Includes the largest 64-bit unsigned major, which must parse, and one more than it, which must
// fail rather than wrap. Numeric pre-release identifiers may not have leading zeros, but build
// identifiers may.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionParse,
    testing::Values(
        ParseCase{"plain", "1.0.9", true}, ParseCase{"zeros", "0.0.0", true},
        ParseCase{"pre_release", "1.0.9-rc.1", true},
        ParseCase{"pre_release_hyphens", "1.0.0-x-y-z.--", true}, ParseCase{"build", "1.0.9+1", true},
        ParseCase{"build_leading_zero_allowed", "1.0.0+001", true},
        ParseCase{"pre_and_build", "1.0.0-alpha.1+exp.sha.5114f85", true},
        ParseCase{"largest_number", "18446744073709551615.0.0", true},
        ParseCase{"number_overflow", "18446744073709551616.0.0", false},
        ParseCase{"v_prefix", "v1.0.9", false}, ParseCase{"empty", "", false},
        ParseCase{"two_parts", "1.0", false}, ParseCase{"four_parts", "1.0.0.0", false},
        ParseCase{"leading_zero_major", "01.0.0", false}, ParseCase{"leading_zero_patch", "1.0.09", false},
        ParseCase{"leading_zero_pre_numeric", "1.0.0-01", false},
        ParseCase{"alnum_pre_with_zero", "1.0.0-0a", true}, ParseCase{"empty_pre", "1.0.0-", false},
        ParseCase{"empty_pre_identifier", "1.0.0-a..b", false}, ParseCase{"empty_build", "1.0.0+", false},
        ParseCase{"two_plus", "1.0.0+a+b", false}, ParseCase{"underscore", "1.0.0-a_b", false},
        ParseCase{"blank", " 1.0.0", false}, ParseCase{"trailing_blank", "1.0.0 ", false},
        ParseCase{"sign", "+1.0.0", false}, ParseCase{"empty_minor", "1..0", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
    const char* name;
    const char* lower;
    const char* higher;
};

class VersionOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, RanksLowerBelowHigher) {
    const auto& c = GetParam();
    auto lower = sash::Version::parse(c.lower);
    auto higher = sash::Version::parse(c.higher);
    ASSERT_TRUE(lower.ok()) << lower.error();
    ASSERT_TRUE(higher.ok()) << higher.error();
    // Both directions are checked, so a comparison that returned less for every pair would still
    // fail.
    EXPECT_EQ(*lower <=> *higher, std::strong_ordering::less);
    EXPECT_EQ(*higher <=> *lower, std::strong_ordering::greater);
    EXPECT_FALSE(*lower == *higher);
}

// Build metadata takes part in ordering: no build ranks below any build, numeric identifiers
// compare by value, and equal values are told apart by text, so "01" ranks below "1". Numeric
// pre-release identifiers longer than 64 bits still compare by value.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrder,
    testing::Values(OrderCase{"patch_numeric_not_text", "1.0.9", "1.0.10"},
                    OrderCase{"minor_over_patch", "1.0.10", "1.1.0"},
                    OrderCase{"major_over_minor", "1.99.99", "2.0.0"},
                    OrderCase{"pre_release_below_release", "1.0.9-rc.1", "1.0.9"},
                    OrderCase{"numeric_below_alphanumeric", "1.0.0-1", "1.0.0-alpha"},
                    OrderCase{"pre_numeric_by_value", "1.0.0-rc.2", "1.0.0-rc.10"},
                    OrderCase{"pre_numeric_longer_than_64_bits", "1.0.0-99999999999999999999",
                              "1.0.0-100000000000000000000"},
                    OrderCase{"alphanumeric_ascii", "1.0.0-Beta", "1.0.0-alpha"},
                    OrderCase{"shorter_pre_list_below", "1.0.0-alpha", "1.0.0-alpha.1"},
                    OrderCase{"pre_release_beats_build", "1.0.0-rc.1+9", "1.0.0"},
                    OrderCase{"without_build_below_with", "1.0.9", "1.0.9+1"},
                    OrderCase{"build_numeric_by_value", "1.0.9+2", "1.0.9+10"},
                    OrderCase{"build_numeric_below_alphanumeric", "1.0.9+9", "1.0.9+a"},
                    OrderCase{"build_shorter_list_below", "1.0.9+a", "1.0.9+a.1"},
                    OrderCase{"build_same_value_told_apart_by_text", "1.0.9+01", "1.0.9+1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Equality needs every part to match, the build list included.
TEST(VersionOrder, EqualOnlyWhenEveryPartIsEqual) {
    auto a = sash::Version::parse("1.0.9-rc.1+b.2");
    auto b = sash::Version::parse("1.0.9-rc.1+b.2");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a <=> *b, std::strong_ordering::equal);
    EXPECT_TRUE(*a == *b);
}

// Pre-release and build identifiers keep their text, so "1" is stored as a string.
TEST(VersionParse, SplitsIntoParts) {
    auto parsed = sash::Version::parse("1.0.9-rc.1+build.7");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->major, 1u);
    EXPECT_EQ(parsed->minor, 0u);
    EXPECT_EQ(parsed->patch, 9u);
    EXPECT_EQ(parsed->pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(parsed->build, (std::vector<std::string>{"build", "7"}));
}

} // namespace
