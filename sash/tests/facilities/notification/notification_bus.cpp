/*
 * Runs a test-owned dbus-daemon and a fake notification server on it. spawn_daemon starts the
 * daemon and reads the bus address it prints; PrivateSessionBus publishes that address through the
 * environment and keeps the daemon alive for its own lifetime. NotificationServer::start builds a
 * State shared with a worker thread, which connects to the bus, exports the notification
 * interface, requests the well-known name and runs a GLib main loop, so every method call lands in
 * State::call on that thread. The test thread reads the records and waits on them through State's
 * mutex and condition variable, and the destructor quits the loop and joins the thread.
 */
#include "notification_bus.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "sash_test/process.hpp"

namespace sash_test {

namespace {

// A generous bound for the daemon to start and for a name to be owned on a
// loaded machine; it only keeps a broken set-up from hanging the test.
constexpr auto startup_bound = std::chrono::seconds(60);

// Parsed by the worker thread into the single interface the server registers; only the method
// table is backed by code, so the declared signals are never emitted.
constexpr const char* introspection = R"(
<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='Notify'>
      <arg type='s' name='app_name' direction='in'/>
      <arg type='u' name='replaces_id' direction='in'/>
      <arg type='s' name='app_icon' direction='in'/>
      <arg type='s' name='summary' direction='in'/>
      <arg type='s' name='body' direction='in'/>
      <arg type='as' name='actions' direction='in'/>
      <arg type='a{sv}' name='hints' direction='in'/>
      <arg type='i' name='expire_timeout' direction='in'/>
      <arg type='u' name='id' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
    </method>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  </interface>
</node>)";

} // namespace

namespace {

// The daemon prints its address once it listens: nothing when it does not
// within the bound.
std::unique_ptr<sash_test::Process> spawn_daemon(const std::string& listen, std::string& address) {
    sash_test::Launch launch;
    // --nofork keeps the daemon a direct child the Process object can stop, and --print-address=1
    // writes the bus address to file descriptor 1, which is captured.
    launch.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
    // With no listen address the daemon chooses its own address from its session configuration.
    if (!listen.empty())
        launch.argv.push_back("--address=" + listen);
    launch.stdout_stream = sash_test::Launch::Stream::Captured;
    std::unique_ptr<sash_test::Process> daemon;
    try {
        // A launch failure surfaces as std::runtime_error and becomes a null result instead of an
        // exception in the test.
        daemon = std::make_unique<sash_test::Process>(std::move(launch));
    } catch (const std::runtime_error&) {
        return nullptr;
    }
    // A timeout or end of output yields an empty string, so either case returns null and the
    // unique_ptr going out of scope stops the daemon.
    address =
        daemon->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(startup_bound)).value_or("");
    if (address.empty())
        return nullptr;
    return daemon;
}

} // namespace

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start() {
    std::string address;
    auto daemon = spawn_daemon({}, address);
    if (!daemon)
        return nullptr;
    // The environment is changed only after the daemon is up, so a failed start leaves it
    // untouched.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return std::unique_ptr<PrivateSessionBus>(new PrivateSessionBus(std::move(daemon), std::move(address)));
}

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start_in_runtime_dir(const std::string& runtime_dir) {
    std::string address;
    auto daemon = spawn_daemon("unix:path=" + runtime_dir + "/bus", address);
    if (!daemon)
        return nullptr;
    // With the address variable gone, a client has to fall back on XDG_RUNTIME_DIR plus "/bus",
    // the exact path the daemon was told to listen on.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    return std::unique_ptr<PrivateSessionBus>(new PrivateSessionBus(std::move(daemon), std::move(address)));
}

PrivateSessionBus::PrivateSessionBus(std::unique_ptr<sash_test::Process> daemon, std::string address)
    : m_daemon(std::move(daemon)), m_address(std::move(address)) {
    // The process's shared connection to the session bus ends the process
    // when the bus goes away, and the bus goes away at the end of the test
    // while the code under test may still hold that connection.
    m_shared = sash::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Null when the process cannot reach the bus; the exit setting is then skipped.
    if (m_shared)
        g_dbus_connection_set_exit_on_close(m_shared.get(), FALSE);
}

// Members are destroyed in reverse declaration order, which would release m_shared before
// m_daemon; resetting m_daemon explicitly makes the daemon go first.
PrivateSessionBus::~PrivateSessionBus() {
    // SIGTERM, then SIGKILL, before the shared connection is let go.
    m_daemon.reset();
}

// Shared between the NotificationServer and its worker thread, so it stays alive until both have
// let go. The mutex guards received, calls, unanswered and ownership; changed is signalled on
// every call and every ownership change, so one condition serves start and both wait methods.
struct NotificationServer::State {
    ServerBehaviour behaviour = ServerBehaviour::Answer;
    sash::GMainContextPtr context;
    sash::GMainLoopPtr loop;
    sash::GRef<GDBusConnection> connection;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedNotification> received;
    std::size_t calls = 0;
    // Only filled under NeverAnswer; each entry waits here until the loop ends and the worker
    // replies with an error.
    std::vector<GDBusMethodInvocation*> unanswered;
    enum class Ownership { Pending, Owned, Failed } ownership = Ownership::Pending;
    // Handed out one per answered Notify: 1, then 2, and so on; it is only touched on the worker
    // thread.
    guint next_id = 1;

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        // The object was registered with this State as user data, so the trampoline recovers it
        // from self.
        static_cast<State*>(self)->call(method, parameters, invocation);
    }

    void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        std::unique_lock lock(mutex);
        // Every method counts, GetCapabilities included, answered or not.
        ++calls;
        std::string name = method;
        if (name == "Notify") {
            const gchar *app_name, *icon, *summary, *body;
            guint32 replaces;
            gint32 expire;
            // The actions are not recorded, so they are skipped; the hints
            // are taken as a child value of their own, owned here.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                          static_cast<GVariant**>(nullptr), static_cast<GVariant**>(nullptr), &expire);
            // Child 6 is the hints dictionary: app_name, replaces_id, app_icon, summary, body and
            // actions take indexes 0 to 5. The call returns a new reference, which hints owns.
            sash::GVariantPtr hints(g_variant_get_child_value(parameters, 6));
            ReceivedNotification notification{app_name, summary, body, {}};
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints.get(), "desktop-entry", "&s", &entry))
                notification.desktop_entry = entry;
            received.push_back(std::move(notification));
        }
        // Waiters are woken before the behaviour check, so wait_for_calls also sees a call that
        // will never be answered.
        changed.notify_all();
        if (behaviour == ServerBehaviour::NeverAnswer) {
            unanswered.push_back(invocation);
            return;
        }
        // Replies go out without the mutex held; next_id needs no lock because only this thread
        // uses it.
        lock.unlock();
        if (name == "Notify")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
        else if (name == "GetCapabilities") {
            // The ^as format takes a NULL-terminated array, so the trailing nullptr ends the list.
            const gchar* capabilities[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
        } else if (name == "GetServerInformation")
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "recorder", "sash-tests", "1.0", "1.2"));
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Called from the worker thread on a failed connection and from the name callbacks, and waited
    // on by start.
    void set_ownership(Ownership value) {
        std::lock_guard lock(mutex);
        ownership = value;
        changed.notify_all();
    }
};

std::unique_ptr<NotificationServer> NotificationServer::start(const std::string& bus_address,
                                                              ServerBehaviour behaviour) {
    // A shared_ptr because the thread lambda keeps its own copy, so State outlives a
    // NotificationServer that is destroyed on a failed start.
    auto state = std::make_shared<State>();
    state->behaviour = behaviour;
    state->context.reset(g_main_context_new());
    state->loop.reset(g_main_loop_new(state->context.get(), FALSE));

    state->thread = std::thread([state, bus_address] {
        // Making the private context this thread's default sends the connection's and the
        // name-ownership callbacks into it, and the loop below dispatches them on this thread.
        g_main_context_push_thread_default(state->context.get());
        state->connection = sash::GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (!state->connection) {
            // Marks the start as settled at once, so start returns null instead of waiting out the
            // bound.
            state->set_ownership(State::Ownership::Failed);
            g_main_context_pop_thread_default(state->context.get());
            return;
        }
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {&State::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(state->connection.get(), "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, state.get(), nullptr, nullptr);
        // DO_NOT_QUEUE turns an already-owned name into an immediate loss, recorded as Failed,
        // instead of a wait in the owner queue.
        g_bus_own_name_on_connection(
            state->connection.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<State*>(self)->set_ownership(State::Ownership::Owned);
            },
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<State*>(self)->set_ownership(State::Ownership::Failed);
            },
            state.get(), nullptr);
        // Runs until the destructor posts a quit into this context.
        g_main_loop_run(state->loop.get());
        {
            std::lock_guard lock(state->mutex);
            // Held invocations get a D-Bus error, so their callers are released instead of
            // blocking until their own timeout.
            for (GDBusMethodInvocation* invocation : state->unanswered)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "stopped");
            state->unanswered.clear();
        }
        // Flushing first makes sure those error replies are sent before the connection closes.
        g_dbus_connection_flush_sync(state->connection.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(state->connection.get(), nullptr, nullptr);
        state->connection = {};
        g_main_context_pop_thread_default(state->context.get());
    });

    std::unique_ptr<NotificationServer> server(new NotificationServer(state));
    // The lock is declared after server, so on a null return it is released before server's
    // destructor joins the worker thread.
    std::unique_lock lock(state->mutex);
    const bool settled = state->changed.wait_for(
        lock, startup_bound, [&] { return state->ownership != State::Ownership::Pending; });
    // A timeout and a lost name both return null; the destroyed server then stops the loop and
    // joins the thread.
    if (!settled || state->ownership != State::Ownership::Owned)
        return nullptr;
    return server;
}

NotificationServer::~NotificationServer() {
    // The quit is posted into the server's context so it runs on the loop's own thread.
    g_main_context_invoke(
        m_state->context.get(),
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_state->loop.get());
    if (m_state->thread.joinable())
        m_state->thread.join();
}

std::vector<ReceivedNotification> NotificationServer::received() const {
    std::lock_guard lock(m_state->mutex);
    // Returns a copy taken under the lock, so the caller can read it while new calls arrive.
    return m_state->received;
}

std::size_t NotificationServer::calls() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

bool NotificationServer::wait_for_notifications(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_state->mutex);
    // The predicate is tested before any wait, so a count already reached, or zero, returns true
    // at once.
    return m_state->changed.wait_for(lock, bound, [&] { return m_state->received.size() >= count; });
}

bool NotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, bound, [&] { return m_state->calls >= count; });
}

} // namespace sash_test
