#include "sash_test/temp_dir.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using sash_test::TempDir;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(TempDir, IsPrivateAndRemovedWithItsContents)
{
    fs::path kept;
    {
        TempDir dir;
        kept = dir.path();
        ASSERT_TRUE(fs::is_directory(kept));
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::path file = dir.write_file("a/b/c.txt", "text");
        EXPECT_EQ(file, dir / "a/b/c.txt");
        EXPECT_EQ(read_file(file), "text");
        // A folder the test made read-only must not keep the directory alive.
        fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, GivesEachObjectItsOwnDirectory)
{
    TempDir first;
    TempDir second;
    EXPECT_NE(first.path(), second.path());
}

} // namespace
