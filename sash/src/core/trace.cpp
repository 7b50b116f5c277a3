#include "sash/trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace sash::trace {

bool enabled() {
    static const bool on = [] {
        const char* value = std::getenv("SASH_STARTUP_TRACE");
        return value && *value && *value != '0';
    }();
    return on;
}

void mark(const char* step, const char* detail) {
    if (!enabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // One call per line, so that lines from different threads never mix.
    std::fprintf(stderr, "sash-trace %lld.%06ld %s%s%s\n", static_cast<long long>(now.tv_sec),
                 now.tv_nsec / 1000, step, detail ? " " : "", detail ? detail : "");
}

void mark(const char* step) {
    mark(step, nullptr);
}

} // namespace sash::trace
