#include <gtest/gtest.h>

#include "assets/perfect_hash.hpp"
#include "perfect_hash_builder.hpp"

namespace sash_test {
namespace {

struct Entry {
    std::string_view key;
};

struct BuiltTable {
    std::vector<std::string> keys;
    std::vector<Entry> slots;
    std::vector<std::uint16_t> displacements;
    std::uint64_t hash_key = 0;

    std::optional<std::size_t> lookup(std::string_view key) const {
        return sash::perfect_hash::lookup<Entry>(slots, displacements, hash_key, &Entry::key, key);
    }
};

BuiltTable build(std::vector<std::string> keys) {
    BuiltTable table;
    table.keys = std::move(keys);
    const std::vector<std::vector<std::string>> sets{table.keys};
    const auto layout = sash::tools::place_key_sets(sets);
    if (!layout)
        return table;
    table.hash_key = layout->hash_key;
    table.displacements = layout->layouts[0].displacements;
    table.slots.resize(table.keys.size());
    for (std::size_t i = 0; i < table.keys.size(); ++i)
        table.slots[layout->layouts[0].slot_of_key[i]] = Entry{table.keys[i]};
    return table;
}

struct SizeCase {
    const char* name;
    std::size_t keys;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const SizeCase& row, std::ostream* out) {
    *out << row.name;
}

class PerfectHash : public testing::TestWithParam<SizeCase> {};

TEST_P(PerfectHash, PlacesEveryKeyInItsOwnSlotAndFindsOnlyThose) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < GetParam().keys; ++i)
        keys.push_back("/assets/document-" + std::to_string(i) + (i % 2 ? ".html" : ".css"));
    const BuiltTable table = build(keys);
    ASSERT_EQ(table.slots.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::optional<std::size_t> slot = table.lookup(keys[i]);
        ASSERT_TRUE(slot) << keys[i];
        EXPECT_EQ(table.slots[*slot].key, keys[i]);
    }
    for (const std::string& key : keys) {
        EXPECT_FALSE(table.lookup(key + "x"));
        EXPECT_FALSE(table.lookup(key.substr(1)));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PerfectHash,
                         testing::Values(SizeCase{"one", 1}, SizeCase{"three", 3}, SizeCase{"five", 5},
                                         SizeCase{"thousands", 5000}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST(PerfectHash, AnEmptyTableFindsNothing) {
    const BuiltTable table = build({});
    EXPECT_TRUE(table.displacements.empty());
    EXPECT_FALSE(table.lookup(""));
    EXPECT_FALSE(table.lookup("/index.html"));
}

TEST(PerfectHash, RepeatedKeysAreRefused) {
    const std::vector<std::vector<std::string>> sets{{"/a", "/b", "/a"}};
    EXPECT_FALSE(sash::tools::place_key_sets(sets));
}

} // namespace
} // namespace sash_test
