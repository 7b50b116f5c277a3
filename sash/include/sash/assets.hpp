#pragma once
// The embedded asset table: documents compiled into the program, Brotli-
// compressed, found through a perfect-hash table generated at build time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sash/config.hpp"

namespace sash {

// The local origin the web view loads the embedded documents from.
inline constexpr std::string_view local_scheme = "sash";
inline constexpr std::string_view local_origin = "sash://localhost";

// Texts a local HTML document may hold where a nonce belongs. Each occurrence
// is replaced by a fresh number in every answer, and the matching nonce source
// is added to the policy's "script-src" or "style-src".
inline constexpr std::string_view script_nonce_placeholder = "__SASH_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__SASH_STYLE_NONCE__";

enum class DigestKind { Script, Style };

struct CspDigest {
    DigestKind kind;
    std::string_view source; // "'sha256-...'"
};

struct AssetEntry {
    std::string_view key;                 // "/index.html"
    std::span<const std::uint8_t> brotli; // the stored stream
};

struct DocumentDigests {
    std::string_view key;
    std::span<const CspDigest> digests;
};

// What the build-time generator emits: the documents and the digests by
// document as perfect-hash tables (slot order), plus the digests that apply
// to every HTML document.
struct EmbeddedAssets {
    std::uint64_t hash_key = 0;
    std::span<const AssetEntry> documents; // one slot per entry
    std::span<const std::uint16_t> document_displacements;
    std::span<const DocumentDigests> digests_by_document;
    std::span<const std::uint16_t> digest_displacements;
    std::span<const CspDigest> digests_for_every_html;
};

class AssetTable {
  public:
    explicit AssetTable(const EmbeddedAssets& data) : m_data(&data) {}

    // The document's decoded bytes, or nothing for an unknown key or a stream
    // that does not decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // Digests for every HTML document, then those of this document.
    std::vector<CspDigest> csp_digests(std::string_view key) const;

    // Every entry with its compressed bytes.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const;

    // The slot index for a key, or nothing; allocates nothing.
    std::optional<std::size_t> find(std::string_view key) const;

  private:
    const EmbeddedAssets* m_data;
};

struct LocalAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // in order
    std::vector<std::uint8_t> body;
};

// Answers a request for an address on the local origin from the table, with
// the configured content security policy on HTML documents.
LocalAnswer serve_local_document(const AssetTable& table, const Config& config, std::string_view address);

} // namespace sash
