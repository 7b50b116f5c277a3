#include "context.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "velto_grants.hpp"
#include "velto_settings.hpp"

namespace velto_desktop {

namespace {

struct OriginParts {
    std::string scheme;
    std::string host;
};

OriginParts origin_parts(std::string_view origin) {
    auto parsed = boost::urls::parse_uri(origin);
    if (!parsed)
        return {};
    return {std::string(parsed->scheme()), std::string(parsed->encoded_host())};
}

} // namespace

Settings compiled_settings() {
    return Settings{build_settings::service_origin, build_settings::static_host,
                    build_settings::updater_pubkey, build_settings::authors};
}

std::string application_identifier(std::string_view service_origin) {
    auto host = origin_parts(service_origin).host;
    std::vector<std::string_view> labels;
    std::string_view rest = host;
    while (!rest.empty()) {
        auto dot = rest.find('.');
        labels.push_back(rest.substr(0, dot));
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    std::string identifier;
    for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
        if (!identifier.empty())
            identifier += '.';
        identifier += *label;
    }
    return identifier + ".desktop";
}

std::string content_security_policy(const Settings& settings) {
    auto parts = origin_parts(settings.service_origin);
    // Origin sources are written as scheme and host only: no port, no path.
    std::string origin = parts.scheme + "://" + parts.host;
    std::string subdomains = "https://*." + parts.host;
    std::string static_site = "https://" + settings.static_host;
    return "default-src 'self' " + origin + " " + subdomains + "; script-src 'self' 'unsafe-inline' " +
           origin + "; style-src 'self' 'unsafe-inline' " + origin +
           "; img-src 'self' data: https:; connect-src 'self' " + origin + " " + subdomains + " " +
           static_site;
}

sash::Config make_config(const Settings& settings) {
    sash::Config config;
    config.product_name = "Velto";
    config.version = "1.0.9";
    config.identifier = application_identifier(settings.service_origin);
    config.security.csp = content_security_policy(settings);

    config.app.windows = {};
    config.app.tray_icon = false;
    config.app.inject_page_api = false;
    config.security.dev_csp = std::nullopt;
    config.security.freeze_prototype = false;
    config.security.disable_local_csp_additions = false;
    config.security.local_file_scheme_enabled = false;
    config.security.pattern = sash::SecurityPattern::Direct;
    config.build.frontend_dist = "../src";
    config.packaging.active = true;
    config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};
    config.packaging.create_updater_artifacts = false;

    boost::json::object updater;
    updater["active"] = true;
    updater["dialog"] = true;
    updater["endpoints"] =
        boost::json::array{boost::json::string(settings.service_origin + "/desktop-updates/latest.json")};
    updater["pubkey"] = settings.updater_pubkey;
    config.facilities["updater"] = std::move(updater);
    return config;
}

sash::Grants grants_from_json(std::string_view text) {
    // Capabilities name grants; this program defines none, and a capability
    // it cannot read must not silently grant anything.
    auto document = boost::json::parse(text).as_object();
    if (!document.at("capabilities").as_array().empty())
        throw std::runtime_error("capabilities are not supported by this build");
    return sash::Grants{};
}

sash::Context create_application_context(const sash::EmbeddedAssets& assets) {
    return create_application_context(assets, compiled_settings());
}

sash::Context create_application_context(const sash::EmbeddedAssets& assets, const Settings& settings) {
    auto config = make_config(settings);
    sash::AssetTable table(assets);

    auto version = sash::Version::parse(config.version);
    if (!version)
        throw std::runtime_error("called `Result::unwrap()` on an `Err` value: " + version.error());
    sash::PackageInfo package{"Velto", std::move(version).value(), settings.authors,
                              "Velto desktop app shell", "velto-desktop"};

    sash::CommandGate gate(grants_from_json(build_settings::grants_json));
    return sash::Context{std::move(config), std::move(table),   default_window_icon(),
                         std::nullopt,      std::move(package), std::move(gate)};
}

} // namespace velto_desktop
