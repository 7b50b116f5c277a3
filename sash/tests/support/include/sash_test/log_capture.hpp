#pragma once
// Captures what one log target records while the capture lives. The target's
// logger is silent by default; the capture attaches a sink and raises the
// level, and puts both back when it is destroyed.
//
// Attach the capture before the code under test starts logging from other
// threads: spdlog's sink list is not guarded against changes during logging.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace sash_test {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string message;
};

class LogCapture {
  public:
    explicit LogCapture(const std::string& target, spdlog::level::level_enum level = spdlog::level::trace);
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The records so far, in the order they were logged.
    std::vector<LogRecord> records() const;
    // Whether any record's message contains the text.
    bool contains(std::string_view text) const;
    // Waits until a record's message contains the text; false on timeout.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void clear();

    class Sink;

  private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<Sink> m_sink;
    spdlog::level::level_enum m_saved_level;
};

} // namespace sash_test
