/*
 * Answers asset lookups from a compiled-in table whose documents are stored Brotli-compressed. A
 * key is placed by a perfect-hash lookup over the documents with their displacements and hash key.
 * get inflates the slot's stream on every call. csp_digests places the key the same way in a
 * second table, and iter lists the stored compressed bytes without decoding them.
 */
#include "sash/assets.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "assets/perfect_hash.hpp"

namespace sash {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

constexpr std::size_t buffer_size = 4096;

// A stream counts as decoded only when it ends exactly where the stored bytes
// end: a truncated stream or bytes after its end mean the table is damaged.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream) {
    DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;
    std::vector<std::uint8_t> result;
    result.reserve(stream.size());
    std::array<std::uint8_t, buffer_size> output;

    std::size_t consumed = 0;
    // An empty stream never enters the loop and so counts as damaged. A 10000-byte stream goes in
    // as slices of 4096, 4096 and 1808 bytes.
    while (consumed < stream.size()) {
        // The input is taken in slices of at most one buffer's size, as a
        // buffered reader over the stored bytes would hand it over.
        const std::size_t slice = std::min(buffer_size, stream.size() - consumed);
        const std::uint8_t* next_in = stream.data() + consumed;
        std::size_t available_in = slice;
        for (;;) {
            std::uint8_t* next_out = output.data();
            std::size_t available_out = output.size();
            const BrotliDecoderResult status = BrotliDecoderDecompressStream(
                decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
            // The output written by this call is kept before the status is judged, so a buffer
            // filled just as the stream ends is not lost.
            result.insert(result.end(), output.data(), next_out);
            if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
                continue;
            if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                break;
            // Success counts only when this slice is fully consumed and it is the last one. A
            // stream that ends early in the stored bytes, leaving bytes after its end, falls to
            // the refusal below, as does any decoder error.
            if (status == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 &&
                consumed + slice == stream.size())
                return result;
            return std::nullopt;
        }
        consumed += slice;
    }
    // All input was consumed while the decoder still wanted more, so the stream is truncated.
    return std::nullopt;
}

} // namespace

std::optional<std::size_t> AssetTable::find(std::string_view key) const {
    return perfect_hash::lookup<AssetEntry>(m_data->documents, m_data->document_displacements,
                                            m_data->hash_key, &AssetEntry::key, key);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const std::optional<std::size_t> slot = find(key);
    if (!slot)
        return std::nullopt;
    // An unknown key and a damaged stream both give nothing, so a caller cannot tell them apart.
    return decode_brotli(m_data->documents[*slot].brotli);
}

std::vector<CspDigest> AssetTable::csp_digests(std::string_view key) const {
    // The digests shared by every HTML document come first. A key with no entry of its own still
    // gets these.
    std::vector<CspDigest> digests(m_data->digests_for_every_html.begin(),
                                   m_data->digests_for_every_html.end());
    const std::optional<std::size_t> slot =
        perfect_hash::lookup<DocumentDigests>(m_data->digests_by_document, m_data->digest_displacements,
                                              m_data->hash_key, &DocumentDigests::key, key);
    if (slot) {
        const auto own = m_data->digests_by_document[*slot].digests;
        digests.insert(digests.end(), own.begin(), own.end());
    }
    return digests;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::iter() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries;
    entries.reserve(m_data->documents.size());
    // Each entry holds the key and the stored compressed bytes, not the decoded document.
    for (const AssetEntry& entry : m_data->documents)
        entries.emplace_back(entry.key, entry.brotli);
    return entries;
}

} // namespace sash
