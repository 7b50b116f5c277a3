#pragma once
// The application context: everything the framework needs before it can
// build the application, made once from compiled-in data.

#include <optional>
#include <string>

#include "sash/assets.hpp"
#include "sash/config.hpp"
#include "sash/gate.hpp"
#include "sash/image.hpp"

namespace sash {

struct Context {
    Config config;
    AssetTable assets;
    Image default_window_icon;
    std::optional<Image> app_icon;
    PackageInfo package_info;
    CommandGate gate;
};

} // namespace sash
