#include "sash/log.hpp"

#include <map>
#include <mutex>

namespace sash::log {

std::shared_ptr<spdlog::logger> target(const std::string& name)
{
    // The table is leaked on purpose: code that logs while static objects are
    // being destroyed must still find its logger.
    static auto* const loggers = new std::map<std::string, std::shared_ptr<spdlog::logger>>;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto found = loggers->find(name);
    if (found != loggers->end()) {
        return found->second;
    }
    auto logger = std::make_shared<spdlog::logger>(name);
    logger->set_level(spdlog::level::off);
    loggers->emplace(name, logger);
    return logger;
}

} // namespace sash::log
