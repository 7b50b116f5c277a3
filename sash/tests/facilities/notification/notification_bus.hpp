#pragma once
// Test parts for desktop notifications: a private session bus of the test's
// own and a notification server on it that records what it is asked to show.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "sash/glib_ptr.hpp"

namespace sash_test {

class Process;

// A dbus-daemon of the test's own; its address goes into
// DBUS_SESSION_BUS_ADDRESS, so everything in the process that looks for the
// session bus finds this one and no other test's.
class PrivateSessionBus {
  public:
    // Nothing when the daemon cannot be started.
    static std::unique_ptr<PrivateSessionBus> start();
    // A bus on "bus" in the runtime directory, found the way a login
    // session's per-user bus is: XDG_RUNTIME_DIR names the directory and
    // DBUS_SESSION_BUS_ADDRESS is unset.
    static std::unique_ptr<PrivateSessionBus> start_in_runtime_dir(const std::string& runtime_dir);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return m_address; }

  private:
    PrivateSessionBus(std::unique_ptr<sash_test::Process> daemon, std::string address);
    std::unique_ptr<sash_test::Process> m_daemon;
    std::string m_address;
    sash::GRef<GDBusConnection> m_shared;
};

struct ReceivedNotification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::string desktop_entry; // the hint's value, empty when not given
};

enum class ServerBehaviour {
    Answer,
    // Owns the name but never answers a call, like a hung server.
    NeverAnswer,
};

// Owns org.freedesktop.Notifications on the bus and records every Notify.
class NotificationServer {
  public:
    // Nothing when it cannot connect or own the name.
    static std::unique_ptr<NotificationServer> start(const std::string& bus_address,
                                                     ServerBehaviour behaviour);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    std::vector<ReceivedNotification> received() const;
    // Method calls seen, answered or not.
    std::size_t calls() const;
    // Waits until this many notifications have arrived; false if the bound
    // passed first.
    bool wait_for_notifications(std::size_t count, std::chrono::milliseconds bound) const;
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds bound) const;

  private:
    struct State;
    explicit NotificationServer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

} // namespace sash_test
