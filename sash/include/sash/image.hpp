#pragma once
#include <cstdint>
#include <span>

namespace sash {

// 8-bit RGBA pixels with straight alpha, rows top to bottom. The pixels are
// referenced where they lie (compiled-in data), not copied.
struct Image {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

} // namespace sash
