#include "main/navigation_decision.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

namespace velto_desktop {

// Lets gtest print a FormPair as {name, value} in failure messages. PrintToString escapes bytes
// such as NUL or invalid UTF-8 so they stay readable. It sits in FormPair's own namespace so
// argument-dependent lookup finds it.
void PrintTo(const FormPair& pair, std::ostream* out) {
    *out << '{' << testing::PrintToString(pair.name) << ", " << testing::PrintToString(pair.value) << '}';
}

namespace {

// One row of the navigation table; name becomes the test's suffix through the naming lambda below,
// so it must be unique and hold only letters, digits or underscores.
struct DecisionCase {
    const char* name;
    // Must parse as an absolute URI, or the test stops at the ASSERT before decide_navigation is
    // called.
    const char* target;
    NavigationVerdict verdict;
    // std::nullopt means nothing is to be opened; every Allow row has it, and Cancel rows have it
    // whenever the u value is rejected.
    std::optional<std::string> opened;
};

// Prints only the row's name, so a failure names the case instead of dumping its fields.
void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.name;
}

// Short aliases keep each table row to a line or two.
constexpr auto allow = NavigationVerdict::Allow;
constexpr auto cancel = NavigationVerdict::Cancel;

class DecideNavigation : public testing::TestWithParam<DecisionCase> {};

TEST_P(DecideNavigation, GivesVerdictAndAddress) {
    const auto& c = GetParam();
    // parse_uri accepts only absolute URIs, and the ASSERT below guarantees *target is reached
    // only on success.
    auto target = boost::urls::parse_uri(c.target);
    ASSERT_TRUE(target) << c.target;
    auto decision = decide_navigation(*target);
    EXPECT_EQ(decision.verdict, c.verdict);
    // Comparing the optionals also fails when one side is empty and the other holds an address.
    EXPECT_EQ(decision.address_to_open, c.opened);
}

// The address the page script would send for https://other.example/a b?x=1&y=2#top.
constexpr const char* encoded_with_query_and_fragment =
    "https://velto.example/__ext_open__?u=https%3A%2F%2Fother.example%2Fa%20b%3Fx%3D1%26y%3D2%23top";

// The encoded constant decodes %3F, %26, %23 and %20 to ?, &, # and a blank, so separators escaped
// inside the u value survive into the address. An unescaped # ends the query instead
// (FragmentEndsQuery), and an unescaped ? or = after the first = stays in the value
// (SplitAtFirstEquals). Bytes 0x00–0x1F and 0x7F reject the address, while a blank, ~ and U+0080
// are kept (NextToControlsIsKept).
INSTANTIATE_TEST_SUITE_P(
    Targets, DecideNavigation,
    testing::Values(
        DecisionCase{"PanelPage", "https://velto.example/admin/index", allow, std::nullopt},
        DecisionCase{"StartPage", "sash://localhost/index.html", allow, std::nullopt},
        DecisionCase{"OriginOnly", "https://velto.example", allow, std::nullopt},
        DecisionCase{"TrailingSlash", "https://velto.example/__ext_open__/?u=https%3A%2F%2Fx.example", allow,
                     std::nullopt},
        DecisionCase{"CapitalisedPath", "https://velto.example/__EXT_OPEN__?u=https%3A%2F%2Fx.example", allow,
                     std::nullopt},
        DecisionCase{"SegmentInFront", "https://velto.example/a/__ext_open__?u=https%3A%2F%2Fx.example",
                     allow, std::nullopt},
        DecisionCase{"EscapedPath", "https://velto.example/__ext%5Fopen__?u=https%3A%2F%2Fx.example", allow,
                     std::nullopt},
        DecisionCase{"SentinelInQueryOnly",
                     "https://velto.example/?p=/__ext_open__&u=https%3A%2F%2Fx.example", allow, std::nullopt},
        DecisionCase{"AddressWithQueryAndFragment", encoded_with_query_and_fragment, cancel,
                     "https://other.example/a b?x=1&y=2#top"},
        DecisionCase{"AnyOrigin", "http://127.0.0.1:8080/__ext_open__?u=http%3A%2F%2Fx.example%2F", cancel,
                     "http://x.example/"},
        DecisionCase{"StartPagePrint", "sash://localhost/__ext_open__?u=sash%3A%2F%2Flocalhost%2Findex.html",
                     cancel, std::nullopt},
        DecisionCase{"NoQuery", "https://velto.example/__ext_open__", cancel, std::nullopt},
        DecisionCase{"EmptyQuery", "https://velto.example/__ext_open__?", cancel, std::nullopt},
        DecisionCase{"EmptyValue", "https://velto.example/__ext_open__?u=", cancel, std::nullopt},
        DecisionCase{"NameWithoutValue", "https://velto.example/__ext_open__?u", cancel, std::nullopt},
        DecisionCase{"CapitalScheme", "https://velto.example/__ext_open__?u=HTTPS%3A%2F%2Fx.example", cancel,
                     std::nullopt},
        DecisionCase{"MailAddress", "https://velto.example/__ext_open__?u=mailto%3Aa%40x.example", cancel,
                     std::nullopt},
        DecisionCase{"RelativeAddress", "https://velto.example/__ext_open__?u=%2Fadmin%2Findex", cancel,
                     std::nullopt},
        DecisionCase{"OtherPairFirst", "https://velto.example/__ext_open__?a=1&u=https%3A%2F%2Fx.example",
                     cancel, "https://x.example"},
        DecisionCase{"FirstPairFailsSecondWouldPass",
                     "https://velto.example/__ext_open__?u=mailto%3Ax&u=https%3A%2F%2Fx.example", cancel,
                     std::nullopt},
        DecisionCase{"TwoPassingPairs",
                     "https://velto.example/__ext_open__?u=https%3A%2F%2Fa.example&u=https%3A%2F%2Fb.example",
                     cancel, "https://a.example"},
        DecisionCase{"EscapedName", "https://velto.example/__ext_open__?%75=https%3A%2F%2Fx.example", cancel,
                     "https://x.example"},
        DecisionCase{"CapitalName", "https://velto.example/__ext_open__?U=https%3A%2F%2Fx.example", cancel,
                     std::nullopt},
        DecisionCase{"PlusIsBlank", "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2Fa+b",
                     cancel, "https://x.example/a b"},
        DecisionCase{"EscapedPlusIsPlus",
                     "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2Fa%2Bb", cancel,
                     "https://x.example/a+b"},
        DecisionCase{"BarePrefix", "https://velto.example/__ext_open__?u=http%3A%2F%2F", cancel, "http://"},
        DecisionCase{"SplitAtFirstEquals", "https://velto.example/__ext_open__?u=https://x.example/?q=1",
                     cancel, "https://x.example/?q=1"},
        DecisionCase{"FragmentEndsQuery", "https://velto.example/__ext_open__?u=https://x.example/#more",
                     cancel, "https://x.example/"},
        DecisionCase{"EmptyPiecesSkipped", "https://velto.example/__ext_open__?&&u=https%3A%2F%2Fx.example&",
                     cancel, "https://x.example"},
        DecisionCase{
            "NonAsciiLetters",
            "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%D8%B3%D9%84%D8%A7%D9%85", cancel,
            "https://x.example/\u0633\u0644\u0627\u0645"},
        DecisionCase{"BytesNotUtf8", "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%FF",
                     cancel, "https://x.example/\uFFFD"},
        // Raw control characters never come from the page script; an address
        // that holds one once decoded is handed to nobody.
        DecisionCase{"CarriageReturnLineFeed",
                     "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2Fa%0D%0AHeader:1", cancel,
                     std::nullopt},
        DecisionCase{"Bell", "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%07", cancel,
                     std::nullopt},
        DecisionCase{"EscapeSequence",
                     "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%1B%5B2J", cancel,
                     std::nullopt},
        DecisionCase{"Nul", "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%00", cancel,
                     std::nullopt},
        DecisionCase{"Tab", "https://velto.example/__ext_open__?u=http%3A%2F%2F%09", cancel, std::nullopt},
        DecisionCase{"UnitSeparator", "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%1F",
                     cancel, std::nullopt},
        DecisionCase{"Delete", "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%7F", cancel,
                     std::nullopt},
        DecisionCase{"ControlInALaterPairOnly",
                     "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F&u=%0A", cancel,
                     "https://x.example/"},
        DecisionCase{"NextToControlsIsKept",
                     "https://velto.example/__ext_open__?u=https%3A%2F%2Fx.example%2F%20~%C2%80", cancel,
                     "https://x.example/ ~\u0080"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the query table; query is the raw text after ?, and pairs is the exact expected
// output, compared with == in order.
struct QueryCase {
    const char* name;
    std::string query;
    // Duplicates are kept in place: "b=2&a=1&b=3" yields three pairs, b twice, in source order.
    std::vector<FormPair> pairs;
};

// Names the row only, for the same reason as the DecisionCase printer.
void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.name;
}

class FormUrlencodedPairs : public testing::TestWithParam<QueryCase> {};

TEST_P(FormUrlencodedPairs, DecodesLikeTheUrlStandard) {
    // Compares the whole vector, so a missing, extra or reordered pair fails as well as a wrong
    // byte.
    EXPECT_EQ(form_urlencoded_pairs(GetParam().query), GetParam().pairs);
}

// The UTF-8 bytes of U+FFFD, which stands in for each maximal invalid byte sequence after
// decoding.
const std::string replacement = "\xEF\xBF\xBD";

// Splitting on & and the first = comes before percent-decoding, so %26 and %3D stay data.
// Malformed escapes stay literal: "%%41" gives "%" then "A". Invalid UTF-8 follows the
// maximal-subpart rule. In Overlong, C0 never starts a sequence and E0 needs A0–BF next, so C0 80
// E0 80 80 gives five replacements. ED A0 80 gives three, because ED allows only 80–9F next. F4 90
// 80 80 gives four, because F4 allows only 80–8F. E2 82 at the end is one truncated sequence, so
// one replacement. In C3 28 the breaking byte is read again as "(".
INSTANTIATE_TEST_SUITE_P(
    Queries, FormUrlencodedPairs,
    testing::Values(
        QueryCase{"Empty", "", {}}, QueryCase{"OnlySeparators", "&&&", {}},
        QueryCase{"PairsInOrder", "b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
        QueryCase{"NoEquals", "a", {{"a", ""}}}, QueryCase{"EmptyName", "=b", {{"", "b"}}},
        QueryCase{"OnlyEquals", "=", {{"", ""}}}, QueryCase{"SplitAtFirstEquals", "a=b=c", {{"a", "b=c"}}},
        QueryCase{"PlusInNameAndValue", "a+b=c+d", {{"a b", "c d"}}},
        QueryCase{"EscapedPlus", "%2B=%2b", {{"+", "+"}}},
        QueryCase{"EscapedSeparators", "a=%26%3D%23", {{"a", "&=#"}}},
        QueryCase{
            "LonePercent", "a=%&b=%4&c=%4G&d=%%41", {{"a", "%"}, {"b", "%4"}, {"c", "%4G"}, {"d", "%A"}}},
        QueryCase{"NulByte", "a=%00", {{"a", std::string(1, '\0')}}},
        QueryCase{"TwoByteLetter", "a=%C3%A9", {{"a", "\xC3\xA9"}}},
        QueryCase{"FourByteLetter", "a=%F0%9F%98%80", {{"a", "\xF0\x9F\x98\x80"}}},
        QueryCase{"ByteOrderMarkKept", "a=%EF%BB%BFx", {{"a", "\xEF\xBB\xBFx"}}},
        QueryCase{"RawLettersKept", "a=\xD8\xB3", {{"a", "\xD8\xB3"}}},
        QueryCase{"InvalidByte", "a=%FF", {{"a", replacement}}},
        QueryCase{"RawInvalidByte", "a=\xFF", {{"a", replacement}}},
        QueryCase{"TruncatedAtEnd", "a=%E2%82", {{"a", replacement}}},
        QueryCase{"BreakingByteReadAgain", "a=%C3%28", {{"a", replacement + "("}}},
        QueryCase{"TruncatedBeforeNextStart", "a=%E2%82%C3%A9", {{"a", replacement + "\xC3\xA9"}}},
        QueryCase{"Overlong",
                  "a=%C0%80%E0%80%80",
                  {{"a", replacement + replacement + replacement + replacement + replacement}}},
        QueryCase{"Surrogate", "a=%ED%A0%80", {{"a", replacement + replacement + replacement}}},
        QueryCase{
            "AboveUnicode", "a=%F4%90%80%80", {{"a", replacement + replacement + replacement + replacement}}},
        QueryCase{"LoneContinuation", "a=%80x", {{"a", replacement + "x"}}},
        QueryCase{"NameDecodedLikeValue", "%FF%75=1", {{replacement + "u", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velto_desktop
