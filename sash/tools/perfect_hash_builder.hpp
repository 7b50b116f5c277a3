#pragma once
// Build-time half of the embedded tables' perfect hash: chooses where each key
// goes so that the run-time lookup finds it with one probe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sash::tools {

struct PerfectHashLayout {
    std::vector<std::uint16_t> displacements; // one per bucket
    std::vector<std::size_t> slot_of_key;     // the slot of each key, in the keys' order
};

// The layout for these keys under this hash key, or nothing when some bucket
// finds no free placement (the caller then tries another hash key). The keys
// must be distinct.
std::optional<PerfectHashLayout> place_keys(std::span<const std::string> keys, std::uint64_t hash_key);

// The first hash key, from a fixed sequence, that places every one of the key
// sets, with their layouts; nothing when the keys repeat. The sequence is fixed
// so that the same documents always give the same generated source.
struct SharedLayout {
    std::uint64_t hash_key;
    std::vector<PerfectHashLayout> layouts;
};
std::optional<SharedLayout> place_key_sets(std::span<const std::vector<std::string>> key_sets);

} // namespace sash::tools
