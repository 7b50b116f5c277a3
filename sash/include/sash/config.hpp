#pragma once
// The application configuration and package information: compiled-in records
// that never change after the application context is built.

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "sash/semver.hpp"

namespace sash {

// The direct pattern: pages talk to the native side without an isolation layer.
enum class SecurityPattern { Direct };

struct SecurityConfig {
    std::optional<std::string> csp;     // the local documents' policy, one text
    std::optional<std::string> dev_csp; // none
    bool freeze_prototype = false;
    bool disable_local_csp_additions = false;
    bool local_file_scheme_enabled = false;
    std::vector<std::string> local_file_scheme_scope;
    SecurityPattern pattern = SecurityPattern::Direct;
    std::vector<std::string> capabilities; // named grants: none
};

struct WindowConfig {
    std::string label;
    std::string url;
};

struct AppConfig {
    std::vector<WindowConfig> windows; // windows the framework creates at start
    bool tray_icon = false;
    bool inject_page_api = false;
};

struct BuildConfig {
    std::string frontend_dist; // the local documents' folder, relative to the program's folder
};

struct PackagingConfig {
    bool active = false;
    std::vector<std::string> icons;
    bool create_updater_artifacts = false;
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    AppConfig app;
    SecurityConfig security;
    BuildConfig build;
    PackagingConfig packaging;
    // Facility settings by facility key ("updater" -> {...}).
    boost::json::object facilities;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

} // namespace sash
