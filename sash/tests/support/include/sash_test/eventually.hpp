#pragma once
// The one way a test waits: for a condition, within a generous bound that
// only a fault (or a machine stalled far beyond any load) reaches. Never a
// fixed sleep, never a measure of speed.

#include <chrono>
#include <functional>

namespace sash_test {

using namespace std::chrono_literals;

// The bound a test waits within unless it names its own.
inline constexpr std::chrono::milliseconds patience = 30s;

// Looks at the predicate until it holds or the bound elapses, sleeping a
// little between looks; answers whether it holds. For conditions that other
// processes or threads make true.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds bound = patience);

// The same for conditions that this thread's default GLib main context makes
// true: the context is iterated between looks instead of sleeping.
bool eventually_pumping(const std::function<bool()>& predicate, std::chrono::milliseconds bound = patience);

} // namespace sash_test
