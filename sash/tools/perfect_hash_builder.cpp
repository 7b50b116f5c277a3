/*
 * Builds displacement tables for a perfect hash over sets of string keys, using perfect_hash's
 * hash, bucket and slot functions. place_keys hashes each key and groups the keys by bucket.
 * Taking the fullest buckets first, it tries displacements from 0 to 0xffff until every member of
 * a bucket lands in a distinct free slot, then records that displacement and each key's slot.
 * place_key_sets rejects sets that contain duplicates. It then tries up to 1000 hash keys until
 * one key places every set, so all layouts share that key.
 */
#include "perfect_hash_builder.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include "assets/perfect_hash.hpp"

namespace sash::tools {

std::optional<PerfectHashLayout> place_keys(std::span<const std::string> keys, std::uint64_t hash_key) {
    PerfectHashLayout layout;
    // No keys gives a layout with empty tables.
    if (keys.empty())
        return layout;
    const std::size_t buckets = perfect_hash::bucket_count(keys.size());
    std::vector<perfect_hash::Hashes> hashes;
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        hashes.push_back(perfect_hash::hash(keys[i], hash_key));
        // Each key's bucket value is reduced modulo the bucket count to pick its group.
        members[hashes.back().bucket % buckets].push_back(i);
    }
    // Crowded buckets go first, while most slots are still free.
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable sorting keeps equally full buckets in index order, so the same keys and hash key
    // always give the same layout.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    layout.displacements.assign(buckets, 0);
    layout.slot_of_key.assign(keys.size(), 0);
    // There are exactly as many slots as keys, so a full placement leaves no slot empty.
    std::vector<bool> taken(keys.size(), false);
    std::vector<std::size_t> trial;
    for (std::size_t bucket : order) {
        if (members[bucket].empty())
            continue;
        bool placed = false;
        for (std::uint32_t d = 0; d <= 0xffff && !placed; ++d) {
            trial.clear();
            bool fits = true;
            for (std::size_t key : members[bucket]) {
                const std::size_t s =
                    perfect_hash::slot(hashes[key], static_cast<std::uint16_t>(d), keys.size());
                // Two keys of the same bucket can also collide with each other under one
                // displacement, hence the check against trial.
                if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
                    fits = false;
                    break;
                }
                trial.push_back(s);
            }
            if (!fits)
                continue;
            layout.displacements[bucket] = static_cast<std::uint16_t>(d);
            for (std::size_t i = 0; i < trial.size(); ++i) {
                taken[trial[i]] = true;
                layout.slot_of_key[members[bucket][i]] = trial[i];
            }
            placed = true;
        }
        // This hash key cannot place the set; the caller tries another.
        if (!placed)
            return std::nullopt;
    }
    return layout;
}

std::optional<SharedLayout> place_key_sets(std::span<const std::vector<std::string>> key_sets) {
    for (const std::vector<std::string>& keys : key_sets) {
        // Equal keys always hash to the same slot, so no displacement could ever separate them.
        if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
            return std::nullopt;
    }
    // Any 64-bit sequence would do; this one only has to be the same on every
    // build machine.
    std::uint64_t hash_key = 0x5a5b5c5d00000000ULL;
    // Each retry derives the next hash key from the last one, so the sequence is the same on every
    // run.
    for (int attempt = 0; attempt < 1000; ++attempt, hash_key = perfect_hash::finalize(hash_key + attempt)) {
        SharedLayout shared{hash_key, {}};
        for (const std::vector<std::string>& keys : key_sets) {
            std::optional<PerfectHashLayout> layout = place_keys(keys, hash_key);
            if (!layout)
                break;
            shared.layouts.push_back(std::move(*layout));
        }
        // A failed set breaks out early, leaving fewer layouts than sets. With no sets at all, the
        // first hash key succeeds at once.
        if (shared.layouts.size() == key_sets.size())
            return shared;
    }
    return std::nullopt;
}

} // namespace sash::tools
