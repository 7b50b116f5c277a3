#include "http_test_env.hpp"

#include <cstdlib>
#include <mutex>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "sash/glib_ptr.hpp"

namespace sash_http_test {

ScopedEnvironment::~ScopedEnvironment() {
    // Restores in reverse order, so a name changed twice ends with the value saved first, the one
    // it had before this guard touched it.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // nullopt records that the variable was absent, so the destructor unsets it instead of setting
    // it to an empty string.
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

namespace {

std::mutex desktop_mutex;
std::string desktop_answer = "direct://";

struct TestProxyResolver {
    GObject parent;
};
struct TestProxyResolverClass {
    GObjectClass parent_class;
};

gchar** answer_strv() {
    std::lock_guard lock(desktop_mutex);
    // A null-terminated array with one entry, freshly allocated because callers free it with
    // g_strfreev; g_new0 zeroes the second slot, which serves as the terminator.
    gchar** answer = g_new0(gchar*, 2);
    answer[0] = g_strdup(desktop_answer.c_str());
    return answer;
}

gboolean resolver_is_supported(GProxyResolver*) {
    return TRUE;
}

// Every URI gets the same answer; the lookup never fails.
gchar** resolver_lookup(GProxyResolver*, const gchar*, GCancellable*, GError**) {
    return answer_strv();
}

void resolver_lookup_async(GProxyResolver* resolver, const gchar*, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer user_data) {
    auto task = sash::GRef<GTask>::adopt(g_task_new(resolver, cancellable, callback, user_data));
    // The task keeps the array until finish takes it, and frees it with g_strfreev if nobody does.
    g_task_return_pointer(task.get(), answer_strv(), reinterpret_cast<GDestroyNotify>(g_strfreev));
}

gchar** resolver_lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void resolver_interface_init(gpointer g_iface, gpointer) {
    auto* iface = static_cast<GProxyResolverInterface*>(g_iface);
    iface->is_supported = resolver_is_supported;
    iface->lookup = resolver_lookup;
    iface->lookup_async = resolver_lookup_async;
    iface->lookup_finish = resolver_lookup_finish;
}

GType test_proxy_resolver_type() {
    // A function-local static registers the type once, even with several threads calling; GType
    // rejects a second registration under the same name.
    static GType type = [] {
        const GTypeInfo info = {sizeof(TestProxyResolverClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                sizeof(TestProxyResolver),      0,       nullptr, nullptr};
        GType registered =
            g_type_register_static(G_TYPE_OBJECT, "SashTestProxyResolver", &info, GTypeFlags(0));
        const GInterfaceInfo resolver = {resolver_interface_init, nullptr, nullptr};
        g_type_add_interface_static(registered, G_TYPE_PROXY_RESOLVER, &resolver);
        return registered;
    }();
    return type;
}

// Before any test runs: no proxy variable from the machine's environment
// leaks into a test, and the desktop's setting is the test's own. Putting the
// resolver ahead of the system's through GIO's extension point keeps every
// lookup on this machine, and lets a test choose the answer.
class HttpTestEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY", "GIO_USE_PROXY_RESOLVER"})
            unsetenv(name);
        // The point must exist before the resolver can be attached to it.
        GIOExtensionPoint* point = g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
        g_io_extension_point_set_required_type(point, G_TYPE_PROXY_RESOLVER);
        g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, test_proxy_resolver_type(),
                                       "sash-test", 10000);
        // Confirms the priority was enough: the default resolver must be this type.
        ASSERT_EQ(G_OBJECT_TYPE(g_proxy_resolver_get_default()), test_proxy_resolver_type());
    }
};

// Registered during static initialisation, so it runs before any test; gtest takes ownership of
// the object.
const auto* const installed = testing::AddGlobalTestEnvironment(new HttpTestEnvironment);

} // namespace

void set_desktop_proxy(std::string uri) {
    std::lock_guard lock(desktop_mutex);
    desktop_answer = std::move(uri);
}

} // namespace sash_http_test
