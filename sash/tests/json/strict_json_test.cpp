/*
 * Tests sash::read_strict_json, which walks a body once and reports each token to a
 * StrictJsonRules object, and also tests sash::exact_int64. RecordingRules turns every event into
 * one word of a space-separated log, so a whole document's events compare as a single string.
 * Three tables cover documents that must be read whole, documents refused with a fault kind and a
 * byte offset, and integer spellings. A separate test confirms that the depth bound itself is
 * accepted.
 */
#include "sash/strict_json.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Writes down every event it is given, one word each. Members whose names
// begin with "skip" are skipped, and a member named "refuse" refuses.
class RecordingRules final : public sash::StrictJsonRules {
  public:
    std::string log;

    bool object_begin() override { return note("{"); }
    bool object_end() override { return note("}"); }
    bool array_begin() override { return note("["); }
    bool array_end() override { return note("]"); }
    // The name is logged before the choice is made, so a skipped member still shows its k: word
    // even though its value gives none. refuse() records the reason that the refusals test
    // compares for rule faults.
    sash::MemberValue member(std::string_view name) override {
        note("k:" + std::string(name));
        if (name == "refuse") {
            refuse("refused at its name");
            return sash::MemberValue::refused;
        }
        return name.starts_with("skip") ? sash::MemberValue::skip : sash::MemberValue::read;
    }
    bool string(std::string_view text) override { return note("s:" + std::string(text)); }
    bool number(std::string_view spelling) override { return note("n:" + std::string(spelling)); }
    bool boolean(bool value) override { return note(value ? "true" : "false"); }
    bool null() override { return note("null"); }

  private:
    // Always returns true, so no event stops the reader; only a member named "refuse" does.
    bool note(const std::string& word) {
        if (!log.empty())
            log += ' ';
        log += word;
        return true;
    }
};

struct EventCase {
    const char* name;
    std::string body;
    std::string events;
};

std::ostream& operator<<(std::ostream& out, const EventCase& c) {
    return out << c.name;
}

class StrictJsonEvents : public testing::TestWithParam<EventCase> {};

TEST_P(StrictJsonEvents, ReachTheRulesWhole) {
    RecordingRules rules;
    const auto refusal = sash::read_strict_json(GetParam().body, rules);
    // GoogleTest builds this message only when the check fails, that is, when a refusal exists, so
    // the dereference is reached only when there is a value.
    EXPECT_FALSE(refusal.has_value()) << refusal->reason << " at byte " << refusal->offset;
    EXPECT_EQ(rules.log, GetParam().events);
}

// 5000 bytes, to show that a long name or text reaches the rules as one event rather than split
// across several.
const std::string long_text(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, StrictJsonEvents,
    testing::Values(
        EventCase{"every_kind", R"({"a":[1,-2.5e3,"x",true,false,null],"b":{}})",
                  "{ k:a [ n:1 n:-2.5e3 s:x true false null ] k:b { } }"},
        EventCase{"skipped_values_give_no_events",
                  R"({"skip1":{"a":[1,{"b":2}],"a":3},"c":3,"skip2":"x","skip3":[],"skip4":null,"d":4})",
                  "{ k:skip1 k:c n:3 k:skip2 k:skip3 k:skip4 k:d n:4 }"},
        EventCase{"skip_ends_with_its_value", R"({"skip":[[]],"a":[[]]})", "{ k:skip k:a [ [ ] ] }"},
        EventCase{"numbers_as_spelled", "[1.0,1E3,-0,123456789012345678901234567890]",
                  "[ n:1.0 n:1E3 n:-0 n:123456789012345678901234567890 ]"},
        EventCase{"escapes_decoded", R"({"\u0061\n":"\u00e9\/"})", "{ k:a\n s:\xc3\xa9/ }"},
        EventCase{"long_name_and_text_whole", "{\"" + long_text + "\":\"" + long_text + "\\n\"}",
                  "{ k:" + long_text + " s:" + long_text + "\n }"},
        EventCase{"blanks_around", " \t\r\n[]\n\t\r ", "[ ]"},
        EventCase{"depth_bound_reached_by_a_skipped_value",
                  R"({"skip":)" + std::string(255, '[') + std::string(255, ']') + "}", "{ k:skip }"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string body;
    sash::StrictJsonFault fault;
    std::size_t offset;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.name;
}

class StrictJsonRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(StrictJsonRefusals, AtTheReadersOwnPosition) {
    RecordingRules rules;
    const auto refusal = sash::read_strict_json(GetParam().body, rules);
    ASSERT_TRUE(refusal.has_value()) << rules.log;
    EXPECT_EQ(refusal->fault, GetParam().fault) << refusal->reason;
    EXPECT_EQ(refusal->offset, GetParam().offset) << refusal->reason;
    // Only for a rule fault is the reason the one RecordingRules gave.
    if (GetParam().fault == sash::StrictJsonFault::rule) {
        EXPECT_EQ(refusal->reason, "refused at its name");
    }
}

using sash::StrictJsonFault;

// Offsets count bytes from the start. blanks_only and unfinished are refused at the end of input.
// rule_at_the_closing_quote fails at byte 14, the quote that closes "refuse".
// rule_not_reached_inside_skipped fails at byte 25, the 1 where a colon belongs, because a name
// inside a skipped value never reaches member(). An invalid UTF-8 byte in a skipped string is
// still refused, at byte 9. too_deep fails at the 257th bracket, offset 256. Inside the skip, the
// bracket at 8 + 255 fails one bracket sooner, because the object counts as a level.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictJsonRefusals,
    testing::Values(
        RefusalCase{"empty", "", StrictJsonFault::syntax, 0},
        RefusalCase{"blanks_only", "  ", StrictJsonFault::syntax, 2},
        RefusalCase{"unfinished", R"({"a":1)", StrictJsonFault::syntax, 6},
        RefusalCase{"missing_value", R"({"a":})", StrictJsonFault::syntax, 5},
        RefusalCase{"rule_at_the_closing_quote", R"({"a":1,"refuse":2})", StrictJsonFault::rule, 14},
        RefusalCase{"rule_not_reached_inside_skipped", R"({"skip":{"refuse":1},"x" 1})",
                    StrictJsonFault::syntax, 25},
        RefusalCase{"content_after", R"({} x)", StrictJsonFault::trailing, 3},
        RefusalCase{"second_document", "[][]", StrictJsonFault::trailing, 2},
        RefusalCase{"trailing_comma", "[1,]", StrictJsonFault::syntax, 3},
        RefusalCase{"comment", "[1/**/]", StrictJsonFault::syntax, 2},
        RefusalCase{"byte_order_mark", "\xef\xbb\xbf[]", StrictJsonFault::syntax, 0},
        RefusalCase{"raw_control_character", "[\"a\tb\"]", StrictJsonFault::syntax, 3},
        RefusalCase{"invalid_utf8_in_skipped_value", "{\"skip\":\"\xff\"}", StrictJsonFault::syntax, 9},
        RefusalCase{"too_deep", std::string(257, '[') + std::string(257, ']'), StrictJsonFault::syntax, 256},
        RefusalCase{"too_deep_inside_skipped", R"({"skip":)" + std::string(256, '['), StrictJsonFault::syntax,
                    8 + 255}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting of exactly strict_json_max_depth arrays is read without any refusal.
TEST(StrictJsonDepth, TheBoundItselfIsAccepted) {
    RecordingRules rules;
    const std::string body =
        std::string(sash::strict_json_max_depth, '[') + std::string(sash::strict_json_max_depth, ']');
    EXPECT_FALSE(sash::read_strict_json(body, rules).has_value());
}

struct IntegerCase {
    const char* name;
    std::string spelling;
    std::optional<std::int64_t> value;
};

std::ostream& operator<<(std::ostream& out, const IntegerCase& c) {
    return out << c.name;
}

class ExactInt64 : public testing::TestWithParam<IntegerCase> {};

TEST_P(ExactInt64, FollowsTheIntegerRule) {
    EXPECT_EQ(sash::exact_int64(GetParam().spelling), GetParam().value);
}

// Only the plain integer spelling within the int64 range maps to a value. One past either end, -0,
// a leading zero, a fraction (even .0), an exponent, a plus sign, a lone minus and the empty
// string all give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ExactInt64,
    testing::Values(IntegerCase{"zero", "0", 0}, IntegerCase{"negative", "-17", -17},
                    IntegerCase{"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                    IntegerCase{"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                    IntegerCase{"above_range", "9223372036854775808", std::nullopt},
                    IntegerCase{"below_range", "-9223372036854775809", std::nullopt},
                    IntegerCase{"minus_zero", "-0", std::nullopt},
                    IntegerCase{"leading_zero", "01", std::nullopt},
                    IntegerCase{"zero_fraction", "3.0", std::nullopt},
                    IntegerCase{"exponent", "1e3", std::nullopt},
                    IntegerCase{"plus_sign", "+1", std::nullopt},
                    IntegerCase{"minus_alone", "-", std::nullopt}, IntegerCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
