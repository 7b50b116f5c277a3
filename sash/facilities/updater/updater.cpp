#include "sash/facilities/updater.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

#include "sash/app.hpp"
#include "sash/config.hpp"
#include "sash/http.hpp"
#include "sash/text.hpp"
#include "update_feed.hpp"

namespace sash {

namespace {

namespace json = boost::json;

// The updater names itself to the feed's server; the application's own user
// agent belongs to its web view and is not sent.
constexpr std::string_view updater_user_agent = "sash-updater/1.0";

constexpr std::string_view status_failure = "Could not fetch a valid release JSON from the remote";

// A feed is a few hundred bytes; a body beyond this is not one, and reading
// it whole would let the feed's server fill the program's memory.
constexpr std::size_t feed_body_limit = 16u << 20;

Result<void> check_endpoint(std::string_view endpoint) {
    auto parsed = boost::urls::parse_absolute_uri(endpoint);
    if (!parsed)
        return make_error("the updater endpoint " + quoted(endpoint) +
                          " is not a valid absolute address: " + parsed.error().message());
    if (parsed->scheme_id() != boost::urls::scheme::https)
        return make_error("the updater endpoint " + quoted(endpoint) + " does not use the https scheme");
    return {};
}

// One address: the feed it serves judged against the current version, or
// the reason there is none.
Task<Result<std::optional<Update>>> check_endpoint_feed(const http::Client& client, std::string endpoint,
                                                        const Version& current,
                                                        const PlatformTarget& target) {
    auto response = co_await client.get(std::move(endpoint));
    if (!response)
        co_return std::move(response).take_error();
    const long status = response->status();
    // No content means no update; the response is dropped unread.
    if (status == 204)
        co_return std::optional<Update>{};
    if (status < 200 || status > 299)
        co_return make_error(std::string(status_failure));
    auto body = co_await response->body();
    if (!body)
        co_return std::move(body).take_error();
    auto feed = updater::decode_update_feed(*body);
    if (!feed)
        co_return std::move(feed).take_error();
    co_return updater::judge_update_feed(std::move(feed).value(), current, target);
}

} // namespace

Result<UpdaterSettings> read_updater_settings(const json::object& facility_settings) {
    UpdaterSettings settings;
    const json::value* entry = facility_settings.if_contains("updater");
    if (entry == nullptr)
        return settings;
    const json::object* object = entry->if_object();
    if (object == nullptr)
        return make_error("the updater settings are not a JSON object");

    if (const json::value* endpoints = object->if_contains("endpoints"); endpoints && !endpoints->is_null()) {
        const json::array* list = endpoints->if_array();
        if (list == nullptr)
            return make_error("the updater setting \"endpoints\" is not an array");
        for (const json::value& endpoint : *list) {
            if (!endpoint.is_string())
                return make_error("the updater setting \"endpoints\" holds a value that is not a string");
            std::string address(endpoint.get_string());
            if (auto checked = check_endpoint(address); !checked)
                return std::move(checked).take_error();
            settings.endpoints.push_back(std::move(address));
        }
    }

    const json::value* pubkey = object->if_contains("pubkey");
    if (pubkey == nullptr || !pubkey->is_string())
        return make_error("the updater setting \"pubkey\" is missing or not a string");
    settings.pubkey = std::string(pubkey->get_string());
    return settings;
}

Updater::Updater(UpdaterSettings settings, Version current, UpdaterOptions options)
    : m_settings(std::move(settings)), m_current(std::move(current)), m_options(std::move(options)) {}

Result<Updater> Updater::create(UpdaterSettings settings, Version current, UpdaterOptions options) {
    if (settings.endpoints.empty())
        return make_error("Updater does not have any endpoints set.");
    // Settings may be built by hand as well as read from the configuration, so
    // the scheme rule is kept here too.
    for (const std::string& endpoint : settings.endpoints) {
        if (auto checked = check_endpoint(endpoint); !checked)
            return std::move(checked).take_error();
    }
    return Updater(std::move(settings), std::move(current), std::move(options));
}

Task<Result<std::optional<Update>>> Updater::check() const {
    // A fresh client for every check: no connection, cookie or login state is
    // carried from one check to the next, and no time limit of its own, as
    // the caller bounds the check.
    http::ClientOptions client_options;
    client_options.user_agent = std::string(updater_user_agent);
    client_options.accept = "application/json";
    client_options.cookie_store = false;
    client_options.timeout = std::nullopt;
    client_options.max_body_bytes = feed_body_limit;
    client_options.extra_ca_file = m_options.extra_ca_file;
    auto client = http::Client::create(std::move(client_options));
    if (!client)
        co_return std::move(client).take_error();

    std::optional<Error> last_failure;
    for (const std::string& endpoint : m_settings.endpoints) {
        auto outcome = co_await check_endpoint_feed(*client, endpoint, m_current, m_options.target);
        if (outcome)
            co_return std::move(outcome);
        last_failure = std::move(outcome).take_error();
    }
    co_return std::move(*last_failure);
}

UpdaterFacility::UpdaterFacility(UpdaterOptions options) : m_options(std::move(options)) {}

Result<void> UpdaterFacility::setup(const AppHandle& app) {
    auto settings = read_updater_settings(app.config().facilities);
    if (!settings)
        return std::move(settings).take_error();
    m_settings = std::move(settings).value();
    return {};
}

Result<Updater> create_updater(const AppHandle& app) {
    const auto* facility = app.facility<UpdaterFacility>();
    if (facility == nullptr)
        return make_error("the updater facility is not registered");
    return Updater::create(facility->settings(), app.package_info().version, facility->options());
}

} // namespace sash
