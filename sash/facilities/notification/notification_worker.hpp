#pragma once
// The thread that talks to the notification service. The notification
// library keeps process-wide state (its bus connection and service proxy),
// so one thread owns every call into it, for the life of the process.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/logger.h>

namespace sash::notification {

struct PendingNotification {
    std::string title;
    std::string body;
    std::string desktop_entry;
};

class DisplayWorker {
  public:
    // Notifications waiting behind the one being shown. A service that owns
    // its name but never answers holds each call for the bus's 25 s timeout,
    // so the queue has to stop growing somewhere.
    static constexpr std::size_t capacity = 16;

    static DisplayWorker& instance();

    // False when the queue is full; the notification is then dropped.
    bool enqueue(PendingNotification notification);

  private:
    DisplayWorker();
    void run();
    void display(const PendingNotification& notification);

    // Held from the start: the thread may still write a record while the
    // process exits and the logger registry is torn down.
    const std::shared_ptr<spdlog::logger> m_log;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<PendingNotification> m_queue;
    bool m_started = false;
};

} // namespace sash::notification
