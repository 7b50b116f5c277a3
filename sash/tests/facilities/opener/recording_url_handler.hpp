#pragma once
// A default URL handler that records what it is given, registered for
// http, https, mailto and tel in a private XDG data and config directory, so
// GIO's real lookup and launch run and a test can read the exact address a
// hand-over carried.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sash_test/temp_dir.hpp"

namespace sash::testing {

class RecordingUrlHandler {
  public:
    // Puts a new private directory first in XDG_DATA_DIRS and makes it
    // XDG_CONFIG_HOME. Call it before anything in the process asks GLib for
    // those directories: GLib reads them once.
    RecordingUrlHandler();
    RecordingUrlHandler(const RecordingUrlHandler&) = delete;
    RecordingUrlHandler& operator=(const RecordingUrlHandler&) = delete;

    // One handler for the whole test process, made on first use.
    static RecordingUrlHandler& instance();

    // Forgets what was recorded so far.
    void clear() const;

    // Every address handed over so far, in the order the handler wrote them.
    std::vector<std::string> records() const;

    // Iterates the default main context until at least count records are
    // there or the time is up, and returns what is there by then.
    std::vector<std::string> wait_for_records(std::size_t count,
                                              std::chrono::seconds limit = std::chrono::seconds(30)) const;

  private:
    sash_test::TempDir m_root;
    std::filesystem::path m_record_file;
};

} // namespace sash::testing
