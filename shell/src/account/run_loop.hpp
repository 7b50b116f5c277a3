#pragma once
// The account notification poll: a background task that fetches the account
// summary again and again, and raises a native notification and a page event
// when the count of unread notifications grows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "account/me_response.hpp"
#include "sash/app.hpp"
#include "sash/runtime.hpp"

namespace velto_desktop::account {

// The unread count of the latest summary that carried one; -1 before any.
extern std::atomic<std::int64_t> LAST_UNREAD;
// Set by the first summary that carries a count; never cleared.
extern std::atomic<bool> BASELINE_TAKEN;

// Where the poll asks and how it paces itself. The program uses the
// compiled-in origin with 30 s between attempts and 8 s per request; tests
// shorten both and point it at a server of their own.
struct PollSettings {
    std::string origin;
    std::chrono::steady_clock::duration attempt_pause = std::chrono::seconds(30);
    std::chrono::milliseconds request_limit = std::chrono::seconds(8);
    // Extra trust anchors (PEM) for the poll client; empty in the program.
    std::string extra_ca_file;
};

// What the poll announces when the count grew.
struct UnreadAlert {
    std::int64_t total = 0;  // the new count, the page event's payload
    std::int64_t growth = 0; // how much it grew, at least 1

    bool operator==(const UnreadAlert&) const = default;
};

// The alert step on one decoded summary. A summary without notifications
// leaves the statics alone; any other swaps its count into LAST_UNREAD and
// marks the baseline as taken, and yields an alert only when the count grew
// past a previous count of zero or more that came after a baseline.
std::optional<UnreadAlert> unread_alert(const MeResponse& summary);

// "اعلان جدید در Velto", preceded by the growth and a blank unless it is 1.
std::string notification_body(std::int64_t growth);

// The payload of "notifications-arrived": the new count as a JSON integer.
boost::json::value event_payload(const UnreadAlert& alert);

// The poll with the program's settings. Never completes unless the poll
// client cannot be built.
sash::Task<void> run_loop(sash::AppHandle app);
sash::Task<void> run_loop_with(sash::AppHandle app, PollSettings settings);

// Puts the statics back to their initial values; only tests call it, since
// the program never resets them.
void reset_unread_state_for_tests();

} // namespace velto_desktop::account
