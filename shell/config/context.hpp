#pragma once
// The application context made from compiled-in data: configuration, package
// information, grants and gate, the start page's asset table, the window icon.

#include <string>
#include <string_view>

#include "sash/assets.hpp"
#include "sash/context.hpp"
#include "sash/image.hpp"

namespace velto_desktop {

// The values a release sets; the compiled-in ones unless a test builds its own.
struct Settings {
    std::string service_origin; // "https://velto.example"
    std::string static_host;    // "static.velto.example"
    std::string updater_pubkey; // base64 text of the minisign public-key file
    std::string authors;
};

Settings compiled_settings();

// The labels of the origin's host in reverse order, then ".desktop".
std::string application_identifier(std::string_view service_origin);
std::string content_security_policy(const Settings& settings);
sash::Config make_config(const Settings& settings);
sash::Grants grants_from_json(std::string_view text);

// The start page's documents and the default window icon, compiled in.
const sash::EmbeddedAssets& start_page_assets();
sash::Image default_window_icon();

sash::Context create_application_context(const sash::EmbeddedAssets& assets);
sash::Context create_application_context(const sash::EmbeddedAssets& assets, const Settings& settings);

} // namespace velto_desktop
