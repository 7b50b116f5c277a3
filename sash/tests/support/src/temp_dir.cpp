/*
 * Creates a uniquely named directory under the system temporary directory and removes it, with
 * everything inside, when the object is destroyed. The constructor sets m_path once, and
 * write_file builds files under it. The destructor uses only the error_code overloads, so a
 * removal failure is never reported. After a first failed removal, it gives the owner full rights
 * on every real subfolder and tries once more.
 */
#include "sash_test/temp_dir.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace sash_test {

TempDir::TempDir(std::string_view prefix) {
    // For a prefix "sash" this reads like "/tmp/sash-XXXXXX". mkdtemp rewrites the six X's in
    // place, so the string's own buffer is passed.
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp makes the directory with mode 0700.
    if (!::mkdtemp(pattern.data())) {
        // errno is read straight after the failing call, before anything else can change it.
        throw std::runtime_error("cannot make a temporary directory " + pattern + ": " +
                                 std::strerror(errno));
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    if (!error) {
        return;
    }
    // A test may have left folders without write permission behind; give
    // them back to the owner and try again.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        // is_directory follows links, so the symlink test keeps a link to an outside folder from
        // having its target's permissions changed. Rights are added while the iterator still
        // points at the folder, before increment descends into it, so a folder without read or
        // execute rights can then be listed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The top directory itself may have lost its rights too.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    // Whatever this second attempt reports is ignored.
    std::filesystem::remove_all(m_path, error);
}

std::filesystem::path TempDir::write_file(const std::filesystem::path& relative,
                                          std::string_view contents) const {
    std::filesystem::path full = m_path / relative;
    // Throws if the folders cannot be made. trunc replaces any file already at the path.
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing first makes a failed flush show up in the stream state checked next.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + full.string());
    }
    return full;
}

} // namespace sash_test
