#pragma once
// The tables the asset tests run against, all made by the build's own
// generators, and a way to damage a stored stream on purpose.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sash/assets.hpp"
#include "sash/config.hpp"
#include "sash/image.hpp"
#include "sash_test/assets.hpp"

namespace sash_test {

// Generated from src/ and from the fixtures (see CMakeLists.txt).
const sash::EmbeddedAssets& start_page_assets();
const sash::EmbeddedAssets& fixture_assets();
const sash::EmbeddedAssets& replaced_assets();
sash::Image window_icon();
sash::Image rgba_pixels();
sash::Image palette_pixels();

// A policy of the same shape as the program's.
inline constexpr std::string_view program_policy =
    "default-src 'self' https://velto.example https://*.velto.example; "
    "script-src 'self' 'unsafe-inline' https://velto.example; "
    "style-src 'self' 'unsafe-inline' https://velto.example; "
    "img-src 'self' data: https:; "
    "connect-src 'self' https://velto.example https://*.velto.example https://static.velto.example";

sash::Config config_with_policy(std::optional<std::string_view> policy);

std::vector<std::uint8_t> read_file(const std::string& path);
std::string as_text(std::span<const std::uint8_t> bytes);

std::optional<std::string> header(const sash::LocalAnswer& answer, std::string_view name);

// A policy header as directive name to its sources in order; a name that
// occurs twice is recorded under "duplicate:" + name.
std::map<std::string, std::vector<std::string>> policy_directives(std::string_view header);

enum class Corruption { Truncated, TrailingByte, Garbage, Empty };

// A copy of a generated table in which the streams of some documents are
// damaged; the layout and the hash key stay those of the generator.
class CorruptedTable {
  public:
    CorruptedTable(const sash::EmbeddedAssets& original, const std::map<std::string, Corruption>& damage);
    CorruptedTable(const CorruptedTable&) = delete;
    CorruptedTable& operator=(const CorruptedTable&) = delete;

    sash::AssetTable table() const { return m_owned.table(); }

  private:
    OwnedAssets m_owned;
};

} // namespace sash_test
