/*
 * Captures what one named logger emits during a test. The constructor adds a recording sink to
 * that logger and sets its level, and the destructor restores the level and removes the sink. Each
 * record keeps the level and the payload text. Queries take the sink's own base_sink mutex, and
 * every logged message wakes wait_for. wait_for blocks until some record contains the text or the
 * timeout passes.
 */
#include "sash_test/log_capture.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "sash/log.hpp"

namespace sash_test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<LogRecord> records() {
        std::lock_guard lock(mutex_);
        return m_records;
    }

    bool wait_for(std::string_view text, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked on each notify, and text already recorded returns true
        // without waiting.
        return m_changed.wait_for(lock, timeout, [&] { return holds(text); });
    }

    bool contains(std::string_view text) {
        std::lock_guard lock(mutex_);
        return holds(text);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        m_records.clear();
    }

  protected:
    // base_sink calls this with mutex_ already held, so the push and the notify need no lock of
    // their own.
    void sink_it_(const spdlog::details::log_msg& message) override {
        m_records.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
        m_changed.notify_all();
    }

    void flush_() override {}

  private:
    bool holds(std::string_view text) const {
        return std::any_of(m_records.begin(), m_records.end(), [&](const LogRecord& record) {
            return record.message.find(text) != std::string::npos;
        });
    }

    std::vector<LogRecord> m_records;
    std::condition_variable m_changed;
};

LogCapture::LogCapture(const std::string& target, spdlog::level::level_enum level)
    : m_logger(sash::log::target(target)), m_sink(std::make_shared<Sink>()),
      m_saved_level(m_logger->level()) {
    m_logger->sinks().push_back(m_sink);
    m_logger->set_level(level);
}

LogCapture::~LogCapture() {
    m_logger->set_level(m_saved_level);
    auto& sinks = m_logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
}

std::vector<LogRecord> LogCapture::records() const {
    return m_sink->records();
}

bool LogCapture::contains(std::string_view text) const {
    return m_sink->contains(text);
}

bool LogCapture::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
    return m_sink->wait_for(text, timeout);
}

void LogCapture::clear() {
    m_sink->clear();
}

} // namespace sash_test
