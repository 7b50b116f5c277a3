#pragma once
// The self-updater: asks the configured update feed whether it offers a
// version newer than the running application. It only reports; downloading
// and installing are not part of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "sash/facility.hpp"
#include "sash/result.hpp"
#include "sash/runtime.hpp"
#include "sash/semver.hpp"

namespace sash {

class AppHandle;

// The feed's download entry for one platform. The signature is kept as the
// feed gives it; it would only be checked when downloading.
struct DownloadEntry {
    std::string url;
    std::string signature;
};

// The platform keys looked up in the feed's "platforms", in this order.
struct PlatformTarget {
    std::string preferred_key; // with the package kind: "linux-x86_64-deb"
    std::string fallback_key;  // without it: "linux-x86_64"
};

// The keys of the system Sash was compiled for.
PlatformTarget native_platform_target();

// An update the feed offers: a version above the running one.
struct Update {
    Version version;
    DownloadEntry download;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// The members of the "updater" settings object the updater reads; any other
// member ("active", "dialog", ...) is ignored.
struct UpdaterSettings {
    std::vector<std::string> endpoints; // https addresses only
    std::string pubkey;
};

// Reads the "updater" entry of the facility settings. An endpoint that is
// not an https address is refused.
Result<UpdaterSettings> read_updater_settings(const boost::json::object& facility_settings);

// Options the application's own code gives the updater, never a page or the
// settings object.
struct UpdaterOptions {
    // Extra trust anchors (PEM) for the feed's TLS; tests hand their own
    // certificate authority in. Empty means the system's store only.
    std::string extra_ca_file;
    PlatformTarget target = native_platform_target();
};

class Updater {
  public:
    static Result<Updater> create(UpdaterSettings settings, Version current, UpdaterOptions options = {});

    // One request per configured address, in order, with a client of its own
    // made for this check; the first address that answers with a feed
    // decides. Cancelling the awaiting task aborts the request at once.
    Task<Result<std::optional<Update>>> check() const;

  private:
    Updater(UpdaterSettings settings, Version current, UpdaterOptions options);

    UpdaterSettings m_settings;
    Version m_current;
    UpdaterOptions m_options;
};

// The facility "updater": reads and checks its settings when the application
// is built, and is where create_updater finds them.
class UpdaterFacility final : public Facility {
  public:
    explicit UpdaterFacility(UpdaterOptions options = {});

    std::string_view name() const override { return "updater"; }
    Result<void> setup(const AppHandle& app) override;

    const UpdaterSettings& settings() const { return m_settings; }
    const UpdaterOptions& options() const { return m_options; }

  private:
    UpdaterOptions m_options;
    UpdaterSettings m_settings;
};

// An updater for the running application: its settings from the registered
// facility, the current version from the package information. No network
// work happens here.
Result<Updater> create_updater(const AppHandle& app);

} // namespace sash
