#pragma once
// The logging facade: one spdlog logger per log target. A logger has no sink
// and its level is off until something (a test, a developer) attaches a sink
// and raises the level, so every record is dropped by default.

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace sash::log {

// The logger for a target such as "sash::notification". Created on first
// use, never destroyed, safe to call from any thread.
std::shared_ptr<spdlog::logger> target(const std::string& name);

} // namespace sash::log
