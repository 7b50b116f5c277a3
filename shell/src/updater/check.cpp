/*
 * Runs update checks through the framework's self-updater and turns the outcome into log records
 * or a command reply. perform_check_within creates a new updater for each check and bounds the
 * check with a timeout. It maps five cases to a CheckOutcome: set-up failure, timeout, a failed
 * check, no update, and an offered version. The launch task sleeps first and discards the outcome.
 * The page command turns the outcome into a resolved or rejected JSON string on the command's
 * responder.
 */
#include "updater/check.hpp"

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "sash/facilities/updater.hpp"
#include "sash/log.hpp"

namespace velto_desktop::updater {

namespace {

const std::string log_target = "velto_desktop::updater";

} // namespace

namespace internal {

sash::Task<CheckOutcome> perform_check_within(const sash::AppHandle& app, std::chrono::seconds limit) {
    auto updater = sash::create_updater(app);
    // A set-up failure is reported to the caller only; it is not a failed check.
    if (!updater)
        co_return sash::make_error("updater init failed: " + updater.error());

    const auto logger = sash::log::target(log_target);
    // An empty result means the limit ran out first; otherwise it holds the check's own result,
    // which is itself a success or a failure.
    auto checked = co_await sash::with_timeout(updater->check(), limit);
    if (!checked) {
        logger->warn("updater check timed out after {}s", limit.count());
        co_return sash::make_error("timed out");
    }
    auto& result = *checked;
    if (!result) {
        logger->warn("updater check failed: {}", result.error());
        co_return std::move(result).take_error();
    }
    if (!result->has_value()) {
        logger->debug("no update available");
        co_return std::optional<std::string>{};
    }
    std::string version = (*result)->version.to_string();
    logger->info("update available: {}", version);
    co_return std::optional<std::string>(std::move(version));
}

sash::Task<void> check_on_launch_after(sash::AppHandle app, std::chrono::steady_clock::duration delay,
                                       std::chrono::seconds limit) {
    // The updater is created only after this delay, inside perform_check_within.
    co_await sash::sleep_for(delay);
    // The launch check only feeds the log records; its outcome goes nowhere.
    (void)co_await perform_check_within(app, limit);
}

} // namespace internal

sash::Task<CheckOutcome> perform_check(const sash::AppHandle& app) {
    return internal::perform_check_within(app, CHECK_TIME_LIMIT);
}

sash::Task<void> check_on_launch(sash::AppHandle app) {
    return internal::check_on_launch_after(std::move(app), LAUNCH_DELAY, CHECK_TIME_LIMIT);
}

sash::Task<void> check_for_updates(sash::AppHandle app, sash::Invoke invoke) {
    CheckOutcome outcome = co_await perform_check(app);
    // Every failure rejects with its text, a timeout for example with "timed out".
    if (!outcome) {
        invoke.responder.reject(boost::json::string(outcome.error()));
        co_return;
    }
    // An offered version 1.2.0, for example, resolves as "update available: 1.2.0".
    const std::string reply = outcome->has_value() ? "update available: " + **outcome : "up-to-date";
    invoke.responder.resolve(boost::json::string(reply));
}

} // namespace velto_desktop::updater
