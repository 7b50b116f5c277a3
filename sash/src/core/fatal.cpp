#include "sash/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace sash {

namespace {
[[noreturn]] void stop_with(const std::string& report) {
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    // Runtime threads may be blocked in accept or in a transfer; ending the
    // process without running static destructors keeps them from racing it.
    _exit(101);
}
} // namespace

void fatal_stop(std::string_view message) {
    stop_with(std::string(message) + "\n");
}

void fatal_stop(std::string_view message, std::string_view error) {
    stop_with(std::string(message) + ": " + std::string(error) + "\n");
}

} // namespace sash
