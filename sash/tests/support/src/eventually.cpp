/*
 * Polls a predicate until it holds or the bound passes. eventually sleeps 20 ms between checks,
 * while eventually_pumping runs the default GLib main context between checks so that callbacks the
 * predicate waits on can fire.
 */
#include "sash_test/eventually.hpp"

#include <thread>

#include <glib.h>

namespace sash_test {

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool eventually_pumping(const std::function<bool()>& predicate, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // A ticking source makes sure a blocking iteration comes back to look.
    guint ticker = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Checked once before any pumping, so a predicate that already holds returns true even with a
    // zero bound.
    bool met = predicate();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = predicate();
    }
    g_source_remove(ticker);
    return met;
}

} // namespace sash_test
