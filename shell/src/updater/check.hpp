#pragma once
// The update check: asks the self-updater whether the update feed offers a
// newer version and states the answer as text. It only reports; nothing here
// downloads or installs anything.

#include <chrono>
#include <optional>
#include <string>

#include "sash/app.hpp"
#include "sash/command.hpp"
#include "sash/result.hpp"
#include "sash/runtime.hpp"

namespace velto_desktop::updater {

// Success with the offered version's text, success with nothing when no newer
// version is offered, or the failure's text.
using CheckOutcome = sash::Result<std::optional<std::string>>;

// How long check_on_launch waits before its one check.
inline constexpr std::chrono::seconds LAUNCH_DELAY{3};
// The only bound on a check; the self-updater has no time limit of its own.
inline constexpr std::chrono::seconds CHECK_TIME_LIMIT{5};

// One check with a fresh updater, under CHECK_TIME_LIMIT. The handle is
// borrowed for the whole run.
sash::Task<CheckOutcome> perform_check(const sash::AppHandle& app);

// Waits LAUNCH_DELAY, checks once and drops the outcome.
sash::Task<void> check_on_launch(sash::AppHandle app);

// The page command "check_for_updates": resolves "up-to-date" or
// "update available: <version>", or rejects with the failure's text. The
// page's arguments are not read.
sash::Task<void> check_for_updates(sash::AppHandle app, sash::Invoke invoke);

namespace internal {

// The routines above with their durations given, so that tests need not wait
// the real ones out.
sash::Task<CheckOutcome> perform_check_within(const sash::AppHandle& app, std::chrono::seconds limit);
sash::Task<void> check_on_launch_after(sash::AppHandle app, std::chrono::steady_clock::duration delay,
                                       std::chrono::seconds limit);

} // namespace internal

} // namespace velto_desktop::updater
