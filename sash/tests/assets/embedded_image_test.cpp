#include <gtest/gtest.h>

#include "fixture_tables.hpp"

namespace sash_test {
namespace {

std::array<std::uint8_t, 4> pixel(const sash::Image& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(WindowIcon, Is32By32RgbaWithTransparentCornersOnAnOpaqueTile) {
    const sash::Image icon = window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}})
        EXPECT_EQ(pixel(icon, x, y)[3], 0) << x << "," << y;
    // Inside the tile, away from the mark: the cream, fully opaque.
    const auto tile = pixel(icon, 16, 2);
    EXPECT_EQ(tile[3], 255);
    EXPECT_GT(tile[0], 200);
    // The centre of the cube, where its three inner edges meet: near-black.
    const auto mark = pixel(icon, 16, 16);
    EXPECT_EQ(mark[3], 255);
    EXPECT_LT(mark[0], 100);
}

TEST(WindowIcon, IsReferencedNotCopied) {
    EXPECT_EQ(window_icon().rgba.data(), window_icon().rgba.data());
}

struct ImageCase {
    const char* name;
    sash::Image (*image)();
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ImageCase& row, std::ostream* out) {
    *out << row.name;
}

class DecodedPng : public testing::TestWithParam<ImageCase> {};

// Both fixtures hold the same 2 by 2 picture, once as RGBA and once as a
// palette with transparency: red, half-transparent green / blue, transparent
// white. Straight alpha keeps the green at full strength.
TEST_P(DecodedPng, GivesStraightAlphaRgbaRowsTopToBottom) {
    const sash::Image image = GetParam().image();
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    const std::vector<std::uint8_t> expected{255, 0, 0,   255, 0,   255, 0,   128,
                                             0,   0, 255, 255, 255, 255, 255, 0};
    EXPECT_EQ(std::vector(image.rgba.begin(), image.rgba.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Encodings, DecodedPng,
                         testing::Values(ImageCase{"rgba", &rgba_pixels},
                                         ImageCase{"palette", &palette_pixels}),
                         [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

} // namespace
} // namespace sash_test
