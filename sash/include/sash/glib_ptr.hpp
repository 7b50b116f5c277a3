#pragma once
// Owning wrappers for GLib-side objects: GRef for GObjects (adopt vs. sink
// made explicit) and GUnique for plain C resources with a per-type deleter.

#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace sash {

template <class T> class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (a "transfer full" return).
    static GRef adopt(T* object) { return GRef(object); }
    // Takes a new reference, sinking a floating one.
    static GRef sink(T* object) {
        if (object)
            g_object_ref_sink(object);
        return GRef(object);
    }
    // Takes a new reference to an object someone else keeps alive.
    static GRef ref(T* object) {
        if (object)
            g_object_ref(object);
        return GRef(object);
    }
    GRef(const GRef& other) : m_object(other.m_object) {
        if (m_object)
            g_object_ref(m_object);
    }
    GRef(GRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GRef() {
        if (m_object)
            g_object_unref(m_object);
    }
    T* get() const { return m_object; }
    T* release() { return std::exchange(m_object, nullptr); }
    explicit operator bool() const { return m_object != nullptr; }

private:
    explicit GRef(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

} // namespace sash
