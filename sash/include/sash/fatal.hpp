#pragma once
#include <string_view>

namespace sash {

// The one way a start-up failure ends the process: the message (and, when
// given, ": " and the error) on standard error, then exit status 101.
[[noreturn]] void fatal_stop(std::string_view message);
[[noreturn]] void fatal_stop(std::string_view message, std::string_view error);

} // namespace sash
