#include "account/run_loop.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

#include "context.hpp"
#include "main/shell.hpp"
#include "sash/facilities/notification.hpp"
#include "sash/http.hpp"
#include "sash/log.hpp"

namespace velto_desktop::account {

std::atomic<std::int64_t> LAST_UNREAD{-1};
std::atomic<bool> BASELINE_TAKEN{false};

namespace {

constexpr std::string_view summary_path = "/api/v1/desktop/me";
constexpr std::string_view notification_title = "Velto";
constexpr std::string_view new_notifications_text = "اعلان جدید در Velto";
// An account summary is a few hundred bytes. A longer body cannot be read
// and is skipped like one cut short, before it fills the program's memory.
constexpr std::size_t summary_body_limit = 16u << 20;

std::shared_ptr<spdlog::logger> account_log() {
    return sash::log::target("velto_desktop::account");
}

sash::Result<void> show_notification(const sash::AppHandle& app, std::string body) {
    auto* notifications = app.facility<sash::NotificationFacility>();
    if (!notifications)
        return sash::make_error("the notification facility is not registered");
    return notifications->show(std::string(notification_title), std::move(body));
}

void announce(const sash::AppHandle& app, const UnreadAlert& alert) {
    if (auto shown = show_notification(app, notification_body(alert.growth)); !shown)
        account_log()->warn("native notification failed: {}", shown.error());
    app.emit("notifications-arrived", event_payload(alert));
}

sash::Task<void> poll_once(const sash::AppHandle& app, const sash::http::Client& client,
                           const std::string& address) {
    auto response = co_await client.get(address);
    if (!response) {
        account_log()->warn("desktop/me poll failed: {}", response.error());
        co_return;
    }
    // Not signed in: the body is of no use, and dropping the response
    // aborts the transfer without reading it.
    if (response->status() == 401) {
        account_log()->debug("not authenticated yet (401)");
        co_return;
    }
    // Every other status is read alike: the summary decides, not the status.
    auto body = co_await response->body();
    if (!body)
        co_return;
    auto summary = decode_me_response(*body);
    if (!summary)
        co_return;
    if (auto alert = unread_alert(*summary))
        announce(app, *alert);
}

} // namespace

std::optional<UnreadAlert> unread_alert(const MeResponse& summary) {
    if (!summary.notifications)
        return std::nullopt;
    const std::int64_t unread = summary.notifications->unread;
    // Both exchanges happen on every summary that carries a count, so a
    // negative count is stored too and keeps the next one from alerting.
    const std::int64_t previous = LAST_UNREAD.exchange(unread);
    const bool had_baseline = BASELINE_TAKEN.exchange(true);
    if (unread > previous && previous >= 0 && had_baseline)
        return UnreadAlert{unread, unread - previous};
    return std::nullopt;
}

std::string notification_body(std::int64_t growth) {
    if (growth == 1)
        return std::string(new_notifications_text);
    return std::to_string(growth) + " " + std::string(new_notifications_text);
}

boost::json::value event_payload(const UnreadAlert& alert) {
    return boost::json::value(alert.total);
}

sash::Task<void> run_loop(sash::AppHandle app) {
    PollSettings settings;
    settings.origin = compiled_settings().service_origin;
    return run_loop_with(std::move(app), std::move(settings));
}

sash::Task<void> run_loop_with(sash::AppHandle app, PollSettings settings) {
    sash::http::ClientOptions options;
    // The poll always speaks as the normal edition, whatever the window does.
    options.user_agent = std::string(desktop_user_agent(Edition::Normal));
    options.cookie_store = true;
    options.timeout = settings.request_limit;
    options.max_body_bytes = summary_body_limit;
    options.extra_ca_file = settings.extra_ca_file;
    auto client = sash::http::Client::create(std::move(options));
    if (!client) {
        // Without a client there is nothing to retry with; the rest of the
        // program runs on without the poll.
        std::fprintf(stderr, "failed to build %.*s client: %s\n",
                     static_cast<int>(sash::http::client_name.size()), sash::http::client_name.data(),
                     client.error().c_str());
        std::fflush(stderr);
        co_return;
    }

    const std::string address = settings.origin + std::string(summary_path);
    for (;;) {
        co_await poll_once(app, *client, address);
        co_await sash::sleep_for(settings.attempt_pause);
    }
}

void reset_unread_state_for_tests() {
    LAST_UNREAD.store(-1);
    BASELINE_TAKEN.store(false);
}

} // namespace velto_desktop::account
