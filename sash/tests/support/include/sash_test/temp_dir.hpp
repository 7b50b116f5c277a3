#pragma once
// A private temporary directory for one test, removed with everything in it
// when the object goes away.

#include <filesystem>
#include <string_view>

namespace sash_test {

class TempDir {
  public:
    // Creates a fresh directory with owner-only permissions under the system
    // temporary directory; throws std::runtime_error if that fails.
    explicit TempDir(std::string_view prefix = "sash-test");
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

    // Writes a file below the directory, creating the folders on the way, and
    // returns its full path.
    std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view contents) const;

  private:
    std::filesystem::path m_path;
};

} // namespace sash_test
