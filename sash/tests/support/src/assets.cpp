/*
 * Builds asset tables for tests: a shared empty table, a one-document table compressed from text
 * with Brotli, and a copy of an existing table whose compressed streams pass through a caller's
 * change. OwnedAssets keeps the keys, streams, entries and tables as its own members and sets the
 * fields of m_data from them, so it must stay alive while m_data is in use.
 */
#include "sash_test/assets.hpp"

#include <brotli/encode.h>

namespace sash_test {

const sash::EmbeddedAssets& no_documents() {
    static const sash::EmbeddedAssets none{};
    return none;
}

OwnedAssets::OwnedAssets(std::string key, std::string_view text) {
    // The buffer is sized to the encoder's worst case plus slack; quality 9 and window 22, and
    // size is updated to the compressed length before the resize.
    std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = stream.size();
    BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, stream.data());
    stream.resize(size);
    m_keys.push_back(std::move(key));
    m_streams.push_back(std::move(stream));
    m_entries.push_back(sash::AssetEntry{m_keys[0], m_streams[0]});
    m_displacements.push_back(0);
    // The single document lists no digests; both displacement tables hold the single 0.
    m_digests.push_back(sash::DocumentDigests{m_keys[0], {}});
    m_data.documents = m_entries;
    m_data.document_displacements = m_displacements;
    m_data.digests_by_document = m_digests;
    m_data.digest_displacements = m_displacements;
}

OwnedAssets::OwnedAssets(const sash::EmbeddedAssets& original, const Change& change) : m_data(original) {
    m_streams.reserve(original.documents.size());
    for (const sash::AssetEntry& entry : original.documents) {
        std::vector<std::uint8_t> stream(entry.brotli.begin(), entry.brotli.end());
        change(entry.key, stream);
        m_streams.push_back(std::move(stream));
    }
    // Entries pair each original key with its changed stream, in the original order.
    for (std::size_t i = 0; i < original.documents.size(); ++i)
        m_entries.push_back(sash::AssetEntry{original.documents[i].key, m_streams[i]});
    m_data.documents = m_entries;
}

} // namespace sash_test
