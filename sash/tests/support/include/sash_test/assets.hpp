#pragma once
// Asset tables a test makes for itself. A table points into its stored
// streams, so these own what their table points to and must outlive every
// AssetTable and Context made from them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sash/assets.hpp"

namespace sash_test {

// A table without documents, for contexts that serve none.
const sash::EmbeddedAssets& no_documents();

class OwnedAssets {
  public:
    // One document under the key, stored as the build's generator stores it
    // (Brotli). A single slot is the same for every hash key.
    OwnedAssets(std::string key, std::string_view text);

    // A copy of a generated table whose stored streams pass through the
    // change; the layout, the digests and the hash key stay the original's.
    using Change = std::function<void(std::string_view key, std::vector<std::uint8_t>& stream)>;
    OwnedAssets(const sash::EmbeddedAssets& original, const Change& change);

    OwnedAssets(const OwnedAssets&) = delete;
    OwnedAssets& operator=(const OwnedAssets&) = delete;

    const sash::EmbeddedAssets& data() const { return m_data; }
    sash::AssetTable table() const { return sash::AssetTable(m_data); }

  private:
    std::vector<std::string> m_keys;
    std::vector<std::vector<std::uint8_t>> m_streams;
    std::vector<sash::AssetEntry> m_entries;
    std::vector<std::uint16_t> m_displacements;
    std::vector<sash::DocumentDigests> m_digests;
    sash::EmbeddedAssets m_data;
};

} // namespace sash_test
