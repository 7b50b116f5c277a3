#pragma once
// A fresh directory under /tmp for one test, removed with everything in it.
// Paths stay short on purpose: socket paths under it must fit sun_path.

#include <filesystem>
#include <stdexcept>
#include <string>

#include <stdlib.h>

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/si-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};
