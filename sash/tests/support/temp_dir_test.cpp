/*
 * Tests TempDir. A new directory must exist with owner-only permissions, take files at nested
 * paths and read them back, and vanish on destruction even with a read-only subfolder inside. Two
 * objects must get different paths.
 */
#include "sash_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include "sash/glib_ptr.hpp"

namespace {

namespace fs = std::filesystem;
using sash_test::TempDir;

// Gives an empty string when the file cannot be read, so a failed read fails the comparison
// instead of crashing.
std::string read_file(const fs::path& path) {
    sash::GCharPtr contents;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), sash::out_ptr(contents), &length, nullptr))
        return {};
    return std::string(contents.get(), length);
}

TEST(TempDir, IsPrivateAndRemovedWithItsContents) {
    fs::path kept;
    {
        TempDir dir;
        kept = dir.path();
        ASSERT_TRUE(fs::is_directory(kept));
        // Masking with perms::all drops the special bits, leaving only the mode to compare.
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::path file = dir.write_file("a/b/c.txt", "text");
        EXPECT_EQ(file, dir / "a/b/c.txt");
        EXPECT_EQ(read_file(file), "text");
        // A folder the test made read-only must not keep the directory alive.
        fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, GivesEachObjectItsOwnDirectory) {
    TempDir first;
    TempDir second;
    EXPECT_NE(first.path(), second.path());
}

} // namespace
