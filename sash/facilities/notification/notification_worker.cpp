#include "notification_worker.hpp"

#include <exception>
#include <thread>

#include <libnotify/notify.h>

#include "sash/glib_ptr.hpp"
#include "sash/log.hpp"

namespace sash::notification {

namespace {

// A main context of the calling thread's own, its thread default for as long
// as this object lives.
class ThreadDefaultContext {
  public:
    ThreadDefaultContext() : m_context(g_main_context_new()) {
        g_main_context_push_thread_default(m_context.get());
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(m_context.get()); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

    GMainContext* get() const { return m_context.get(); }

  private:
    GMainContextPtr m_context;
};

} // namespace

DisplayWorker::DisplayWorker() : m_log(sash::log::target("sash::notification")) {}

void DisplayWorker::display(const PendingNotification& notification) {
    auto shown = GRef<NotifyNotification>::adopt(
        notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr));
    if (!notification.desktop_entry.empty())
        notify_notification_set_hint_string(shown.get(), "desktop-entry", notification.desktop_entry.c_str());
    GErrorPtr error;
    if (!notify_notification_show(shown.get(), out_ptr(error)))
        m_log->debug("notification not shown: {}", error ? error->message : "unknown error");
}

DisplayWorker& DisplayWorker::instance() {
    // Never destroyed: the worker thread may still be inside a bus call when
    // the process exits.
    static DisplayWorker* worker = new DisplayWorker();
    return *worker;
}

bool DisplayWorker::enqueue(PendingNotification notification) {
    std::lock_guard lock(m_mutex);
    if (m_queue.size() >= capacity)
        return false;
    m_queue.push_back(std::move(notification));
    if (!m_started) {
        std::thread([this] { run(); }).detach();
        m_started = true;
    }
    m_wake.notify_one();
    return true;
}

void DisplayWorker::run() {
    // The library's service proxy delivers its signals to the main context
    // that is the thread default where it was made. A context of this
    // thread's own keeps those deliveries off the GTK main thread, where they
    // would race with this thread releasing its notifications.
    ThreadDefaultContext context;
    for (;;) {
        PendingNotification next;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            display(next);
        } catch (const std::exception& error) {
            m_log->debug("notification not shown: {}", error.what());
        }
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
    }
}

} // namespace sash::notification
