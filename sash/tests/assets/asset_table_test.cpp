/*
 * Checks the asset table built over the generated start-page, fixture and replaced tables through
 * its find, get and iter calls. Each stored document must be the exact Brotli stream that quality
 * 9 with a 22-bit window makes from its source file, and must decode back to it. Iteration lists
 * every key once with a view of its stored stream, and lookups match only whole keys. A damaged
 * stream makes get fail for that key alone, and text replacements reach text documents but leave
 * the PNG fixture as it is.
 */
#include <set>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "fixture_tables.hpp"

namespace sash_test {
namespace {

// Both paths come from macros given at compile time; the rows' sources are joined onto the project
// path.
const std::string project_dir = SASH_TEST_PROJECT_DIR;
const std::string fixture_dir = SASH_TEST_FIXTURE_DIR;

struct DocumentCase {
    const char* name;
    const char* key;
    const char* source; // relative to the project
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const DocumentCase& row, std::ostream* out) {
    *out << row.name;
}

class StoredDocument : public testing::TestWithParam<DocumentCase> {};

// The window size is written in the stream header: a set first bit and 5 in
// the next three bits mean 17 + 5 = 22 bits.
TEST_P(StoredDocument, IsBrotliAtQuality9WithA22BitWindowAndDecodesToTheFile) {
    const sash::AssetTable table(start_page_assets());
    const std::vector<std::uint8_t> file = read_file(project_dir + "/" + GetParam().source);
    const std::optional<std::size_t> slot = table.find(GetParam().key);
    ASSERT_TRUE(slot);
    const std::span<const std::uint8_t> stored = start_page_assets().documents[*slot].brotli;

    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0] & 0x0f, 0x0b);

    // The expected stream is made again with the same quality, window and mode, so any change to
    // the generator's settings fails the byte comparison below; the buffer is sized for the worst
    // case, then cut to the size the encoder reports.
    std::vector<std::uint8_t> expected(BrotliEncoderMaxCompressedSize(file.size()));
    std::size_t expected_size = expected.size();
    ASSERT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, file.size(), file.data(), &expected_size,
                                      expected.data()));
    expected.resize(expected_size);
    EXPECT_EQ(std::vector(stored.begin(), stored.end()), expected);

    // get decodes the stored stream; an empty optional fails this comparison just as wrong bytes
    // would.
    EXPECT_EQ(table.get(GetParam().key), file);
}

INSTANTIATE_TEST_SUITE_P(StartPage, StoredDocument,
                         testing::Values(DocumentCase{"index", "/index.html", "src/index.html"},
                                         DocumentCase{"styles", "/styles.css", "src/styles.css"},
                                         DocumentCase{"icon", "/icon.png", "src/icon.png"}),
                         [](const testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

// The PNG is already compressed, so Brotli cannot shrink it, and the test pins the stored stream
// at exactly the file's size plus 4 bytes.
TEST(StoredDocument, TheIconWhichDoesNotCompressCostsFourBytesMoreThanItsFile) {
    const sash::AssetTable table(start_page_assets());
    const std::size_t png_size = read_file(project_dir + "/src/icon.png").size();
    const auto entries = table.iter();
    const auto icon =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "/icon.png"; });
    ASSERT_NE(icon, entries.end());
    EXPECT_EQ(icon->second.size(), png_size + 4);
}

TEST(AssetTable, ListsEveryEntryOnceWithItsStoredStream) {
    const sash::AssetTable table(start_page_assets());
    std::set<std::string> keys;
    for (const auto& [key, stored] : table.iter()) {
        keys.emplace(key);
        EXPECT_EQ(table.find(key).has_value(), true) << key;
        // Equal data pointers show that iter hands out the generated table's own streams rather
        // than decoded or copied bytes.
        EXPECT_EQ(stored.data(), start_page_assets().documents[*table.find(key)].brotli.data()) << key;
    }
    EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/styles.css", "/icon.png"}));
}

TEST(AssetTable, FindsOnlyExactKeys) {
    const sash::AssetTable table(start_page_assets());
    // Case changes, a missing leading slash, surrounding space, a trailing slash and prefixes of a
    // real key all miss.
    for (const char* key :
         {"", "/", "index.html", "/index.htm", "/index.html ", "/Index.html", "/index.html/", "/styles.cs"}) {
        EXPECT_FALSE(table.find(key)) << key;
        EXPECT_FALSE(table.get(key)) << key;
    }
    // The view is 10 bytes long with a NUL at its end, so a lookup that stopped at NUL or compared
    // only a prefix would find the icon.
    EXPECT_FALSE(table.find(std::string_view("/icon.png\0", 10)));
}

struct CorruptionCase {
    const char* name;
    Corruption corruption;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CorruptionCase& row, std::ostream* out) {
    *out << row.name;
}

class DamagedStream : public testing::TestWithParam<CorruptionCase> {};

TEST_P(DamagedStream, GivesNothingWhileTheOtherDocumentsStillDecode) {
    const CorruptedTable damaged(start_page_assets(), {{"/styles.css", GetParam().corruption}});
    const sash::AssetTable table = damaged.table();
    // find still succeeds because the key and its slot are untouched; only decoding fails, and the
    // undamaged index page still decodes from the same table.
    EXPECT_TRUE(table.find("/styles.css"));
    EXPECT_FALSE(table.get("/styles.css"));
    EXPECT_EQ(table.get("/index.html"), read_file(project_dir + "/src/index.html"));
}

INSTANTIATE_TEST_SUITE_P(Corruptions, DamagedStream,
                         testing::Values(CorruptionCase{"truncated", Corruption::Truncated},
                                         CorruptionCase{"trailing_byte", Corruption::TrailingByte},
                                         CorruptionCase{"garbage", Corruption::Garbage},
                                         CorruptionCase{"empty", Corruption::Empty}),
                         [](const testing::TestParamInfo<CorruptionCase>& info) { return info.param.name; });

TEST(AssetTable, DecodesADocumentLargerThanTheDecodeBuffers) {
    // The start page's icon is larger than the 4096-byte buffers, so its
    // decoding crosses buffer boundaries on both sides.
    const std::vector<std::uint8_t> png = read_file(project_dir + "/src/icon.png");
    ASSERT_GT(png.size(), 2 * 4096u);
    EXPECT_EQ(sash::AssetTable(start_page_assets()).get("/icon.png"), png);
}

TEST(ReplacedTexts, AreSubstitutedOnceEachBeforeCompressionAndOnlyInTextDocuments) {
    const sash::AssetTable table(replaced_assets());
    // The expected page holds the substituted texts in markup, style and comment alike, while the
    // PNG fixture comes back equal to its file, so binary documents are not substituted.
    EXPECT_EQ(as_text(table.get("/origin.html").value()),
              "<!DOCTYPE html>\n"
              "<a href=\"https://app.velto.example/admin/index\">app.velto.example</a>\n"
              "<style>a { color: red; } /* app.velto.example; @app.velto.example@ */</style>\n");
    EXPECT_EQ(table.get("/pixels_rgba.png"), read_file(fixture_dir + "/pixels_rgba.png"));
}

} // namespace
} // namespace sash_test
