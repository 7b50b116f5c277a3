#pragma once
// The keyed hash and slot rule behind the embedded tables. The build-time
// generator and the run-time lookup must agree on every bit of it, so both
// include this one header.
//
// A table of n entries has one 16-bit displacement per bucket. A key's hash
// picks its bucket and two factors; the bucket's displacement turns them into
// the one slot where the key can be. The generator chooses the hash key and the
// displacements so that every entry lands in a slot of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sash/text.hpp"

namespace sash::perfect_hash {

struct Hashes {
    std::uint32_t bucket;
    std::uint32_t f1;
    std::uint32_t f2;
};

// Tables are built with about this many entries per bucket.
inline constexpr std::size_t entries_per_bucket = 4;

constexpr std::uint64_t finalize(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

constexpr Hashes hash(std::string_view text, std::uint64_t key) {
    std::uint64_t h = fnv1a(text, fnv1a_offset_basis ^ finalize(key));
    h = finalize(h ^ (text.size() * 0x9e3779b97f4a7c15ULL));
    return Hashes{static_cast<std::uint32_t>(h >> 42), static_cast<std::uint32_t>((h >> 21) & 0x1fffff),
                  static_cast<std::uint32_t>(h & 0x1fffff)};
}

constexpr std::size_t bucket_count(std::size_t entries) {
    return (entries + entries_per_bucket - 1) / entries_per_bucket;
}

// The displacement's high byte scales the first factor, its low byte shifts
// the result: 65536 different placements for each bucket.
constexpr std::size_t slot(const Hashes& h, std::uint16_t displacement, std::size_t entries) {
    const std::uint64_t d1 = displacement >> 8;
    const std::uint64_t d2 = displacement & 0xff;
    return static_cast<std::size_t>((std::uint64_t{h.f2} + std::uint64_t{h.f1} * d1 + d2) % entries);
}

// One hash, one candidate, one comparison; nothing is allocated.
template <class Entry>
constexpr std::optional<std::size_t>
lookup(std::span<const Entry> entries, std::span<const std::uint16_t> displacements, std::uint64_t hash_key,
       std::string_view Entry::*key_member, std::string_view key) {
    if (entries.empty() || displacements.empty())
        return std::nullopt;
    const Hashes h = hash(key, hash_key);
    const std::size_t candidate = slot(h, displacements[h.bucket % displacements.size()], entries.size());
    if (entries[candidate].*key_member != key)
        return std::nullopt;
    return candidate;
}

} // namespace sash::perfect_hash
