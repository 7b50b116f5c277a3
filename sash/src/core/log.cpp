#include "sash/log.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace sash::log {

std::shared_ptr<spdlog::logger> target(const std::string& name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name))
        return existing;
    // No sink and level off: records are dropped unless someone attaches one.
    auto logger = std::make_shared<spdlog::logger>(name);
    logger->set_level(spdlog::level::off);
    spdlog::register_logger(logger);
    return logger;
}

} // namespace sash::log
