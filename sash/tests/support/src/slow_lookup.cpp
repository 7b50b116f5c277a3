#include "sash_test/slow_lookup.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>

namespace sash_test {

namespace {

// A lookup that nobody lets go still ends after this, so that a test that
// forgets to release cannot keep a thread of its binary for ever.
constexpr auto longest_hold = std::chrono::minutes(2);

struct Holds {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t held = 0;
    // Raised by each release; a lookup waits until it differs from the one
    // it began under.
    std::uint64_t generation = 0;
};

Holds& holds() {
    static Holds* all = new Holds(); // never destroyed: resolver threads may outlive main
    return *all;
}

void hold_lookup() {
    Holds& h = holds();
    std::unique_lock lock(h.mutex);
    ++h.held;
    h.changed.notify_all();
    const std::uint64_t began = h.generation;
    h.changed.wait_for(lock, longest_hold, [&] { return h.generation != began; });
}

void lookup_returned() {
    Holds& h = holds();
    std::lock_guard lock(h.mutex);
    --h.held;
    h.changed.notify_all();
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo system_getaddrinfo() {
    static const GetAddrInfo next = [] {
        void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
        GetAddrInfo function = nullptr;
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return next;
}

} // namespace

std::size_t held_lookups() {
    Holds& h = holds();
    std::lock_guard lock(h.mutex);
    return h.held;
}

bool release_held_lookups(std::chrono::milliseconds bound) {
    Holds& h = holds();
    std::unique_lock lock(h.mutex);
    ++h.generation;
    h.changed.notify_all();
    return h.changed.wait_for(lock, bound, [&] { return h.held == 0; });
}

} // namespace sash_test

// The executable's own definition comes first in the process's symbol lookup,
// ahead of the C library's and of any sanitizer's, so every caller reaches it.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) noexcept {
    const auto next = sash_test::system_getaddrinfo();
    if (node == nullptr || std::strcmp(node, sash_test::slow_lookup_host) != 0)
        return next(node, service, hints, result);
    sash_test::hold_lookup();
    const int answer = next("127.0.0.1", service, hints, result);
    sash_test::lookup_returned();
    return answer;
}
