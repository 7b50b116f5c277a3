/*
 * Tests the account summary decoder and the separate notifications decoder against literal JSON
 * bodies. Most checks are table driven. Each case struct carries a body plus one of three
 * expectations: the record expected, a fragment the error text must contain, or the byte offset
 * the error text must end with. One TEST_P per fixture runs every row. Plain tests cover the
 * nesting limit, a very deep skipped value, and a decoded record that stays readable after its
 * body is freed.
 */
#include "account/me_response.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velto_desktop::account {

// Printers so that a failed comparison shows the records, not their bytes.
void PrintTo(const NotificationsState& state, std::ostream* out) {
    *out << "{unread=" << state.unread << "}";
}

// An absent field prints as "-" and a present text prints in quotes, so an empty name and a
// missing one look different in a failure message.
void PrintTo(const MeResponse& r, std::ostream* out) {
    const auto text = [](const std::optional<std::string>& t) {
        return t ? "\"" + *t + "\"" : std::string("-");
    };
    // Integers print in decimal, and an absent notifications record prints as "-".
    const auto integer = [](const std::optional<std::int64_t>& i) { return i ? std::to_string(*i) : "-"; };
    *out << "{ok=" << r.ok << " user_type=" << text(r.user_type) << " user_id=" << integer(r.user_id)
         << " name=" << text(r.name) << " brand_id=" << integer(r.brand_id)
         << " notifications=" << (r.notifications ? std::to_string(r.notifications->unread) : "-")
         << " server_time=" << text(r.server_time) << "}";
}

namespace {

using namespace std::string_literals;

// One accepted body and the whole record it must decode to.
struct DecodeCase {
    const char* name;
    std::string body;
    // Fields left out of a designated initializer stay at their defaults, so each row also checks
    // that no other field was set.
    MeResponse expected;
};

// Test parameters are printed with this operator, and only the name is printed, which keeps
// failure output short even for the 12000-byte body.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) {
    return out << c.name;
}

class MeResponseDecodes : public testing::TestWithParam<DecodeCase> {};

TEST_P(MeResponseDecodes, GivesTheFields) {
    const auto result = decode_me_response(GetParam().body);
    // Stops the test before a failed result is dereferenced, and shows the decoder's error text.
    ASSERT_TRUE(result.ok()) << result.error();
    // Compares the whole record, so a stray field that was filled in fails as surely as a wrong
    // value.
    EXPECT_EQ(*result, GetParam().expected);
}

// A text longer than the reader's scratch buffer, with escapes, arrives in parts.
const std::string long_escaped_text = [] {
    // Each of the 3000 rounds adds four bytes (a, b, a backslash and n), so the body's text is
    // 12000 bytes long.
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "ab\\n";
    }
    return text;
}();
const std::string long_decoded_text = [] {
    // The same 3000 rounds with a real line feed take three bytes each, so the decoded text is
    // 9000 bytes.
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "ab\n";
    }
    return text;
}();

// Accepted bodies. Members may come in any order, and null leaves a field empty. Names are
// compared case-sensitively after their escapes are decoded, so "OK" and "Notifications" are just
// other members. Unknown members of any kind are skipped, even repeated ones and ones holding
// known names. An empty or unrelated notifications object counts zero, and only its own top-level
// unread is read. Both ends of the signed 64-bit range fit, and escapes, an escaped NUL included,
// decode into the text. Space, tab, CR and LF may surround the document.
INSTANTIATE_TEST_SUITE_P(
    Table, MeResponseDecodes,
    testing::Values(
        DecodeCase{"OkOnly", R"({"ok":true})", {.ok = true}},
        DecodeCase{"OkFalseIsStored", R"({"ok":false})", {.ok = false}},
        DecodeCase{"EveryMember",
                   R"({"ok":true,"user_type":"member","user_id":42,"name":"Ada","brand_id":7,)"
                   R"("notifications":{"unread":3},"server_time":"2024-05-01T12:00:00Z"})",
                   {.ok = true,
                    .user_type = "member",
                    .user_id = 42,
                    .name = "Ada",
                    .brand_id = 7,
                    .notifications = NotificationsState{3},
                    .server_time = "2024-05-01T12:00:00Z"}},
        DecodeCase{"AnyMemberOrder",
                   R"({"server_time":"t","notifications":{"unread":1},"brand_id":-2,"name":"n","user_id":0,)"
                   R"("user_type":"u","ok":true})",
                   {.ok = true,
                    .user_type = "u",
                    .user_id = 0,
                    .name = "n",
                    .brand_id = -2,
                    .notifications = NotificationsState{1},
                    .server_time = "t"}},
        DecodeCase{"NullsLeaveFieldsEmpty",
                   R"({"user_type":null,"user_id":null,"name":null,"brand_id":null,"notifications":null,)"
                   R"("server_time":null,"ok":true})",
                   {.ok = true}},
        DecodeCase{"CapitalOkIsAnotherName", R"({"OK":false,"ok":true})", {.ok = true}},
        DecodeCase{
            "CapitalNotificationsIsSkipped", R"({"ok":true,"Notifications":{"unread":3}})", {.ok = true}},
        DecodeCase{"EscapedMemberNamesMatch",
                   R"({"\u006fk":true,"n\u0061me":"x","\u0075nread":1})",
                   {.ok = true, .name = "x"}},
        DecodeCase{
            "OtherMembersOfEveryKindSkipped",
            R"({"a":[1,[2,{"b":{"c":[[],{}]}}]],"ok":true,"b":1.5e-3,"c":"s\u00e9","d":null,"e":false,)"
            R"("f":-0,"g":-12.5E+10,"h":1e400,"a":{"again":1}})",
            {.ok = true}},
        DecodeCase{"KnownNamesInsideSkippedValuesIgnored",
                   R"({"ok":true,"x":{"ok":"no","name":1,"notifications":[],"x":{"ok":null}},"name":"kept"})",
                   {.ok = true, .name = "kept"}},
        DecodeCase{"EmptyNotificationsCountZero",
                   R"({"ok":true,"notifications":{}})",
                   {.ok = true, .notifications = NotificationsState{0}}},
        DecodeCase{"NotificationsWithOnlyOtherMembers",
                   R"({"ok":true,"notifications":{"total":7,"ok":false}})",
                   {.ok = true, .notifications = NotificationsState{0}}},
        DecodeCase{"UnreadAmongSkippedSiblings",
                   R"({"notifications":{"a":[{"unread":1}],"unread":4,"b":{"unread":9},"a":2},"ok":true})",
                   {.ok = true, .notifications = NotificationsState{4}}},
        DecodeCase{"NegativeUnreadStored",
                   R"({"ok":true,"notifications":{"unread":-3}})",
                   {.ok = true, .notifications = NotificationsState{-3}}},
        DecodeCase{"IntegerRangeEnds",
                   R"({"ok":true,"user_id":9223372036854775807,"brand_id":-9223372036854775808})",
                   {.ok = true,
                    .user_id = std::numeric_limits<std::int64_t>::max(),
                    .brand_id = std::numeric_limits<std::int64_t>::min()}},
        DecodeCase{"TextEscapesDecoded",
                   R"({"ok":true,"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00"})",
                   {.ok = true, .name = "a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80"}},
        DecodeCase{"EscapedNulKeptInText", R"({"ok":true,"name":"a\u0000b"})", {.ok = true, .name = "a\0b"s}},
        DecodeCase{"RawUtf8Text",
                   "{\"ok\":true,\"name\":\"Zo\xc3\xab \xe6\x97\xa5\xf0\x9f\x98\x80\"}",
                   {.ok = true, .name = "Zo\xc3\xab \xe6\x97\xa5\xf0\x9f\x98\x80"}},
        DecodeCase{"EmptyTexts",
                   R"({"ok":true,"user_type":"","name":"","server_time":""})",
                   {.ok = true, .user_type = "", .name = "", .server_time = ""}},
        DecodeCase{"LongTextInParts",
                   R"({"ok":true,"name":")" + long_escaped_text + R"("})",
                   {.ok = true, .name = long_decoded_text}},
        DecodeCase{"JsonWhitespaceAround", " \t\r\n{ \"ok\" :\ttrue\n}\r\n\t ", {.ok = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused body and a fragment the error text must contain.
struct RefusalCase {
    const char* name;
    std::string body;
    // A part of the error text that shows the body was refused for the right reason.
    std::string reason;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.name;
}

class MeResponseRefuses : public testing::TestWithParam<RefusalCase> {};

// Every refusal must carry its reason fragment and also a byte position.
TEST_P(MeResponseRefuses, WithAReason) {
    const auto result = decode_me_response(GetParam().body);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(GetParam().reason), std::string::npos) << result.error();
    // A refusal without " at byte " fails here even when its reason is right.
    EXPECT_NE(result.error().find(" at byte "), std::string::npos) << result.error();
}

// The wording shared by syntax errors, and the wording of a number that cannot be a signed 64-bit
// integer.
constexpr const char* syntax = "invalid JSON";
constexpr const char* integer_rule = "is not a signed 64-bit integer";

// Whole-document refusals. An empty body is refused. A top-level value other than an object is
// refused with wording that names struct MeResponse. Anything but whitespace after the object is
// refused, and so are comments and trailing commas. In the ByteOrderMark case, bytes before the
// brace are a syntax error, and FormFeedAfter shows that form feed is not whitespace here. Syntax
// rules hold inside skipped values too, including the nesting limit: the object plus
// max_nesting_depth arrays is one level too many. Each instantiation over this fixture needs its
// own prefix.
INSTANTIATE_TEST_SUITE_P(
    Document, MeResponseRefuses,
    testing::Values(RefusalCase{"EmptyBody", "", syntax}, RefusalCase{"WhitespaceOnly", " \t\r\n", syntax},
                    RefusalCase{"Null", "null", "struct MeResponse"},
                    RefusalCase{"True", "true", "struct MeResponse"},
                    RefusalCase{"Number", "12", "struct MeResponse"},
                    RefusalCase{"String", R"("ok")", "struct MeResponse"},
                    RefusalCase{"Array", R"([{"ok":true}])", "struct MeResponse"},
                    RefusalCase{"Unfinished", R"({"ok":true)", syntax},
                    RefusalCase{"SecondObject", R"({"ok":true}{"ok":true})", "after the document"},
                    RefusalCase{"StrayCharacter", R"({"ok":true} x)", "after the document"},
                    RefusalCase{"TrailingComma", R"({"ok":true},)", "after the document"},
                    RefusalCase{"FormFeedAfter", "{\"ok\":true}\f", "after the document"},
                    RefusalCase{"NulAfter", "{\"ok\":true}\0"s, "after the document"},
                    RefusalCase{"ByteOrderMark", "\xef\xbb\xbf{\"ok\":true}", syntax},
                    RefusalCase{"BlockComment", R"({"ok":true /* c */})", syntax},
                    RefusalCase{"LineComment", "// c\n{\"ok\":true}", syntax},
                    RefusalCase{"CommaAfterLastMember", R"({"ok":true,})", syntax},
                    RefusalCase{"CommaInSkippedArray", R"({"ok":true,"a":[1,]})", syntax},
                    RefusalCase{"UnquotedName", R"({ok:true})", syntax},
                    RefusalCase{"SkippedValueMalformed", R"({"ok":true,"a":[tru]})", syntax},
                    RefusalCase{"SkippedValueTooDeep",
                                R"({"ok":true,"a":)" + std::string(max_nesting_depth, '[') +
                                    std::string(max_nesting_depth, ']') + "}",
                                syntax}),
    [](const auto& info) { return std::string(info.param.name); });

// Member-level refusals. ok is the only required member, and it must be a boolean. A known member
// given twice is refused even when both values are null or one spelling is escaped. A duplicate
// inside notifications names that record. A wrong type for a field names the field, while a wrong
// type for notifications names struct NotificationsState.
INSTANTIATE_TEST_SUITE_P(
    Members, MeResponseRefuses,
    testing::Values(
        RefusalCase{"EmptyObject", "{}", R"(missing member "ok")"},
        RefusalCase{"OkMissing", R"({"name":"x","notifications":{"unread":1}})", R"(missing member "ok")"},
        RefusalCase{"OnlyCapitalOk", R"({"OK":true})", R"(missing member "ok")"},
        RefusalCase{"OkNull", R"({"ok":null})", R"(for member "ok")"},
        RefusalCase{"OkNumber", R"({"ok":1})", R"(for member "ok")"},
        RefusalCase{"OkString", R"({"ok":"true"})", R"(for member "ok")"},
        RefusalCase{"RepeatedOk", R"({"ok":true,"ok":true})", R"(duplicate member "ok")"},
        RefusalCase{"RepeatedUserType", R"({"ok":true,"user_type":"a","user_type":"a"})",
                    R"(duplicate member "user_type")"},
        RefusalCase{"RepeatedUserId", R"({"ok":true,"user_id":1,"user_id":2})",
                    R"(duplicate member "user_id")"},
        RefusalCase{"RepeatedNameFirstNull", R"({"ok":true,"name":null,"name":"x"})",
                    R"(duplicate member "name")"},
        RefusalCase{"RepeatedBrandIdBothNull", R"({"brand_id":null,"ok":true,"brand_id":null})",
                    R"(duplicate member "brand_id")"},
        RefusalCase{"RepeatedNotifications", R"({"ok":true,"notifications":null,"notifications":{}})",
                    R"(duplicate member "notifications")"},
        RefusalCase{"RepeatedServerTimeEscaped", R"({"ok":true,"server_time":"a","server_\u0074ime":"b"})",
                    R"(duplicate member "server_time")"},
        RefusalCase{"RepeatedUnread", R"({"ok":true,"notifications":{"unread":1,"unread":1}})",
                    R"(duplicate member "unread" in struct NotificationsState)"},
        RefusalCase{"NotificationsNumber", R"({"ok":true,"notifications":3})", "struct NotificationsState"},
        RefusalCase{"NotificationsString", R"({"ok":true,"notifications":"3"})", "struct NotificationsState"},
        RefusalCase{"NotificationsBoolean", R"({"ok":true,"notifications":true})",
                    "struct NotificationsState"},
        RefusalCase{"NotificationsArray", R"({"ok":true,"notifications":[]})", "struct NotificationsState"},
        RefusalCase{"UnreadNull", R"({"ok":true,"notifications":{"unread":null}})", R"(for member "unread")"},
        RefusalCase{"UnreadDigitString", R"({"ok":true,"notifications":{"unread":"5"}})",
                    R"(for member "unread")"},
        RefusalCase{"UserIdDigitString", R"({"ok":true,"user_id":"5"})", R"(for member "user_id")"},
        RefusalCase{"BrandIdBoolean", R"({"ok":true,"brand_id":false})", R"(for member "brand_id")"},
        RefusalCase{"UserTypeNumber", R"({"ok":true,"user_type":1})", R"(for member "user_type")"},
        RefusalCase{"ServerTimeObject", R"({"ok":true,"server_time":{}})", R"(for member "server_time")"},
        // A sound count does not survive a bad member elsewhere: there is no partial record.
        RefusalCase{"NameNumberBesideSoundCount", R"({"ok":true,"notifications":{"unread":2},"name":5})",
                    R"(for member "name")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Integer fields take only integer literals within the signed 64-bit range. One past either end
// and 2 to the 64th are refused with the integer rule's wording. So are 3.0, 1e3, 1E3 and -0,
// which are valid JSON numbers but not accepted integers. A leading zero or a plus sign is not
// JSON at all, so those cases expect the syntax wording. Skipped members, by contrast, accept -0,
// fractions and exponents.
INSTANTIATE_TEST_SUITE_P(
    Integers, MeResponseRefuses,
    testing::Values(RefusalCase{"AboveRange", R"({"ok":true,"user_id":9223372036854775808})", integer_rule},
                    RefusalCase{"BelowRange", R"({"ok":true,"user_id":-9223372036854775809})", integer_rule},
                    RefusalCase{"AboveUnsignedRange", R"({"ok":true,"user_id":18446744073709551616})",
                                integer_rule},
                    RefusalCase{"ZeroFraction", R"({"ok":true,"brand_id":3.0})", integer_rule},
                    RefusalCase{"Exponent", R"({"ok":true,"brand_id":1e3})", integer_rule},
                    RefusalCase{"CapitalExponent", R"({"ok":true,"brand_id":1E3})", integer_rule},
                    RefusalCase{"MinusZero", R"({"ok":true,"notifications":{"unread":-0}})", integer_rule},
                    RefusalCase{"LeadingZero", R"({"ok":true,"user_id":01})", syntax},
                    RefusalCase{"PlusSign", R"({"ok":true,"user_id":+1})", syntax}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts and member names must be well-formed UTF-8 inside valid JSON strings. Ill-formed byte
// sequences, a raw line feed, an escape JSON does not define and a surrogate escape without its
// partner are all reported with the syntax wording, not as a wrong member type.
INSTANTIATE_TEST_SUITE_P(
    Texts, MeResponseRefuses,
    testing::Values(RefusalCase{"InvalidByte", "{\"ok\":true,\"name\":\"a\xff\"}", syntax},
                    RefusalCase{"OverlongEncoding", "{\"ok\":true,\"name\":\"\xc0\xaf\"}", syntax},
                    RefusalCase{"EncodedSurrogate", "{\"ok\":true,\"name\":\"\xed\xa0\x80\"}", syntax},
                    RefusalCase{"AboveUnicodeRange", "{\"ok\":true,\"name\":\"\xf4\x90\x80\x80\"}", syntax},
                    RefusalCase{"TruncatedSequence", "{\"ok\":true,\"name\":\"\xc3\"}", syntax},
                    RefusalCase{"RawLineFeed", "{\"ok\":true,\"name\":\"a\nb\"}", syntax},
                    RefusalCase{"InvalidEscape", R"({"ok":true,"name":"\x41"})", syntax},
                    RefusalCase{"LoneHighSurrogateEscape", R"({"ok":true,"name":"\ud800"})", syntax},
                    RefusalCase{"LoneLowSurrogateEscape", R"({"ok":true,"name":"\udc00x"})", syntax},
                    RefusalCase{"InvalidUtf8InMemberName", "{\"ok\":true,\"n\xff\":1}", syntax}),
    [](const auto& info) { return std::string(info.param.name); });

// The error text places the refusal at the byte that decided it.
struct OffsetCase {
    const char* name;
    std::string body;
    std::size_t offset;
};

std::ostream& operator<<(std::ostream& out, const OffsetCase& c) {
    return out << c.name;
}

class MeResponseRefusalOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(MeResponseRefusalOffset, NamesTheDecidingByte) {
    const auto result = decode_me_response(GetParam().body);
    ASSERT_FALSE(result.ok());
    // The position must end the error text, so this checks both the number and where it is placed.
    const std::string suffix = " at byte " + std::to_string(GetParam().offset);
    EXPECT_TRUE(result.error().ends_with(suffix)) << result.error();
}

// Offsets count from zero. A body refused before any brace is reported at 0. In {"ok":true} x, the
// x is byte 12, after the brace at 10 and the blank at 11. In the repeated ok, the second name's
// closing quote is byte 14, and the bad byte after "ab" sits at 21. A missing ok is reported at
// the closing brace, 11, not at the trailing blank. An unfinished body is reported at its length,
// 10.
INSTANTIATE_TEST_SUITE_P(
    Table, MeResponseRefusalOffset,
    testing::Values(OffsetCase{"EmptyBody", "", 0},
                    OffsetCase{"ByteOrderMark", "\xef\xbb\xbf{\"ok\":true}", 0},
                    OffsetCase{"ContentAfterDocument", R"({"ok":true} x)", 12},
                    OffsetCase{"RepeatedMemberAtItsClosingQuote", R"({"ok":true,"ok":true})", 14},
                    OffsetCase{"InvalidByteInText", "{\"ok\":true,\"name\":\"ab\xff\"}", 21},
                    OffsetCase{"MissingOkAtClosingBrace", R"({"name":"x"} )", 11},
                    OffsetCase{"Unfinished", R"({"ok":true)", 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeResponseNesting, SkippedValueAtTheDepthLimitDecodes) {
    // The summary object is the first level, so the skipped value may open one fewer.
    const std::size_t levels = max_nesting_depth - 1;
    // With a limit of N, the body nests N-1 arrays inside the object, N levels in all, which must
    // still decode.
    const std::string body = R"({"ok":true,"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    const auto result = decode_me_response(body);
    EXPECT_TRUE(result.ok()) << result.error();
}

TEST(MeResponseNesting, VeryDeepSkippedValueFailsWithoutCrashing) {
    // A million levels is far past the limit; the test passes only if the decoder returns a
    // refusal rather than ending the process.
    const std::size_t levels = 1'000'000;
    const std::string body = R"({"ok":true,"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    EXPECT_FALSE(decode_me_response(body).ok());
}

TEST(MeResponseOwnership, RecordOutlivesTheBody) {
    auto body = std::make_unique<std::string>(R"({"ok":true,"name":"Ada","server_time":"now"})");
    auto result = decode_me_response(*body);
    // The body is freed before the record is read, so texts that still referred into it would read
    // freed memory.
    body.reset();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->name, "Ada");
    EXPECT_EQ(result->server_time, "now");
}

struct NotificationsCase {
    const char* name;
    std::string value;
    std::optional<std::int64_t> unread; // empty when the value must be refused
};

std::ostream& operator<<(std::ostream& out, const NotificationsCase& c) {
    return out << c.name;
}

class NotificationsStateDecoding : public testing::TestWithParam<NotificationsCase> {};

TEST_P(NotificationsStateDecoding, FollowsTheMemberRules) {
    // Decodes a notifications value on its own, without an enclosing summary object.
    const auto result = decode_notifications_state(GetParam().value);
    // A present expected count means the value must decode to exactly that count.
    if (GetParam().unread) {
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->unread, *GetParam().unread);
    } else {
        ASSERT_FALSE(result.ok());
    }
}

// Rules for the record on its own. An empty object counts zero, and blanks around the value are
// allowed. Unknown members are skipped even when repeated. Anything but an object is refused, and
// so are a null or fractional unread, a repeated unread, and content after the object.
INSTANTIATE_TEST_SUITE_P(
    Table, NotificationsStateDecoding,
    testing::Values(NotificationsCase{"Count", R"({"unread":5})", 5},
                    NotificationsCase{"EmptyObject", "{}", 0},
                    NotificationsCase{"OtherMembersSkipped", R"( {"x":[1],"unread":-1,"x":{}} )", -1},
                    NotificationsCase{"Null", "null", std::nullopt},
                    NotificationsCase{"Number", "5", std::nullopt},
                    NotificationsCase{"Array", "[]", std::nullopt},
                    NotificationsCase{"UnreadNull", R"({"unread":null})", std::nullopt},
                    NotificationsCase{"UnreadFraction", R"({"unread":1.0})", std::nullopt},
                    NotificationsCase{"RepeatedUnread", R"({"unread":1,"unread":1})", std::nullopt},
                    NotificationsCase{"ContentAfter", R"({"unread":1}{})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotificationsStateDecoding, WrongTypeNamesTheRecord) {
    // An array is not an object, so the refusal must name the record being decoded.
    const auto result = decode_notifications_state("[1]");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("struct NotificationsState"), std::string::npos) << result.error();
}

} // namespace
} // namespace velto_desktop::account
