#pragma once
// Owning wrappers for GLib-side objects: GRef for GObjects (adopt vs. sink
// made explicit), a unique_ptr with a per-type deleter for plain C resources,
// and out_ptr for the "GError** error" style of out-parameter.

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
struct GStrvDeleter {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};
struct GMainContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct GMainLoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct GVariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// Hands a C function's out-parameter to an owner, so that what the function
// stores there is owned from the end of the call on:
//
//     GErrorPtr error;
//     if (!g_file_get_contents(path, &text, nullptr, out_ptr(error)))
//
// The owner is emptied first, then takes whatever was stored once the full
// expression holding the call ends (C++23's std::out_ptr, which g++ 12 lacks).
// Never pass it to a variadic function such as g_variant_get: through "..."
// the object itself is passed, not the pointer it converts to.
template <class Owner> class OutPtr {
  public:
    using Pointer = typename Owner::pointer;

    explicit OutPtr(Owner& owner) : m_owner(owner) { m_owner.reset(); }
    ~OutPtr() { m_owner.reset(m_stored); }
    OutPtr(const OutPtr&) = delete;
    OutPtr& operator=(const OutPtr&) = delete;

    operator Pointer*() { return &m_stored; }

  private:
    Owner& m_owner;
    Pointer m_stored = nullptr;
};

template <class Owner> OutPtr<Owner> out_ptr(Owner& owner) {
    return OutPtr<Owner>(owner);
}

} // namespace sash
