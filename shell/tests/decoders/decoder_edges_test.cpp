// Both strict decoders, the account summary's and the update feed's, on one
// table of bodies at the edges of the reader they share: the nesting bound
// inside a member they ignore, repeated names inside an ignored value, and
// repeated members they know. Each row is a fragment of members that each
// decoder puts into its smallest sound document, so that the fragment alone
// decides the outcome.

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "account/me_response.hpp"
#include "update_feed.hpp"

namespace {

struct Decoder {
    const char* name;
    // The members that make the document sound; the fragment follows them.
    std::string prefix;
    // An optional text member the decoder knows, and the same name with its
    // first letter written as an escape.
    std::string known;
    std::string known_escaped;
    // The part of the error text that names a repeated member it knows.
    std::string repeated;
    std::function<sash::Result<bool>(std::string_view)> decode;
};

template <class T> sash::Result<bool> accepted(sash::Result<T> result) {
    if (!result)
        return std::move(result).take_error();
    return true;
}

const Decoder account_summary{
    "account_summary",
    R"({"ok":true,)",
    "name",
    R"(\u006eame)",
    R"(duplicate member "name")",
    [](std::string_view body) { return accepted(velto_desktop::account::decode_me_response(body)); },
};

const Decoder update_feed{
    "update_feed",
    R"({"version":"1.0.0","url":"https://a.example/x","signature":"s",)",
    "notes",
    R"(\u006eotes)",
    R"(repeated member "notes")",
    [](std::string_view body) { return accepted(sash::updater::decode_update_feed(body)); },
};

enum class Expect { accepted, too_deep, repeated_known };

struct EdgeCase {
    const char* name;
    // Members with "$known" and "$escaped" standing for the decoder's known
    // text member, written plainly and with an escape.
    std::string fragment;
    Expect expect;
    // For too_deep: the byte of the fragment at which the body is refused.
    std::size_t offset = 0;
};

std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += R"({"a":)";
    text += "0";
    text += std::string(levels, '}');
    return text;
}

// The member name and colon that come before each nested value below.
constexpr std::size_t other_name = std::string_view(R"("other":)").size();

// The document counts as the first level, so a value inside one of its
// members may open 255 more and no further.
const EdgeCase edge_cases[] = {
    {"arrays_255_levels_inside_ignored", R"("other":)" + nested_arrays(255), Expect::accepted},
    {"arrays_256_levels_inside_ignored", R"("other":)" + nested_arrays(256), Expect::too_deep,
     other_name + 255},
    {"arrays_257_levels_inside_ignored", R"("other":)" + nested_arrays(257), Expect::too_deep,
     other_name + 255},
    {"objects_255_levels_inside_ignored", R"("other":)" + nested_objects(255), Expect::accepted},
    {"objects_256_levels_inside_ignored", R"("other":)" + nested_objects(256), Expect::too_deep,
     other_name + 255 * 5},
    {"objects_257_levels_inside_ignored", R"("other":)" + nested_objects(257), Expect::too_deep,
     other_name + 255 * 5},
    {"million_levels_inside_ignored", R"("other":)" + nested_arrays(1'000'000), Expect::too_deep,
     other_name + 255},
    {"repeated_names_inside_ignored_value", R"("other":{"a":1,"a":{"b":[],"b":{}},"a":null})",
     Expect::accepted},
    {"known_name_repeated_inside_ignored_value", R"("other":{"$known":1,"$known":{},"$escaped":[]})",
     Expect::accepted},
    {"known_names_repeated_in_sibling_ignored_values", R"("a":{"$known":"x"},"b":{"$known":"y"})",
     Expect::accepted},
    {"repeated_known_member", R"("$known":"a","$known":"b")", Expect::repeated_known},
    {"repeated_known_member_first_null", R"("$known":null,"$known":"b")", Expect::repeated_known},
    {"repeated_known_member_both_null", R"("$known":null,"$known":null)", Expect::repeated_known},
    {"repeated_known_member_escaped", R"("$known":"a","$escaped":"b")", Expect::repeated_known},
    {"repeated_known_member_after_deep_ignored",
     R"("$known":"a","other":)" + nested_arrays(255) + R"(,"$known":"b")", Expect::repeated_known},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Param {
    const EdgeCase* edge;
    const Decoder* decoder;
};

std::ostream& operator<<(std::ostream& out, const Param& p) {
    return out << p.edge->name << "/" << p.decoder->name;
}

class DecoderEdges : public testing::TestWithParam<Param> {};

TEST_P(DecoderEdges, BothDecodersJudgeAlike) {
    const EdgeCase& edge = *GetParam().edge;
    const Decoder& decoder = *GetParam().decoder;
    const std::string fragment =
        replaced(replaced(edge.fragment, "$known", decoder.known), "$escaped", decoder.known_escaped);
    const std::string body = decoder.prefix + fragment + "}";
    const auto result = decoder.decode(body);
    switch (edge.expect) {
    case Expect::accepted:
        EXPECT_TRUE(result.ok()) << result.error();
        break;
    case Expect::too_deep: {
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find("too deep"), std::string::npos) << result.error();
        // The reader's own position: the bracket or brace one level too deep.
        std::smatch offset;
        ASSERT_TRUE(std::regex_search(result.error(), offset, std::regex("at byte ([0-9]+)")))
            << result.error();
        EXPECT_EQ(std::stoul(offset[1]), decoder.prefix.size() + edge.offset) << result.error();
        break;
    }
    case Expect::repeated_known:
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(decoder.repeated), std::string::npos) << result.error();
        break;
    }
}

std::vector<Param> every_pair() {
    std::vector<Param> pairs;
    for (const EdgeCase& edge : edge_cases) {
        pairs.push_back({&edge, &account_summary});
        pairs.push_back({&edge, &update_feed});
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderEdges, testing::ValuesIn(every_pair()), [](const auto& info) {
    return std::string(info.param.edge->name) + "_" + info.param.decoder->name;
});

} // namespace
