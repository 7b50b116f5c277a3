#pragma once
// The update feed document and the rule that turns it into an offered update.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sash/facilities/updater.hpp"
#include "sash/result.hpp"
#include "sash/semver.hpp"

namespace sash::updater {

struct UpdateFeed {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // checked as RFC 3339, kept as written
    std::optional<std::map<std::string, DownloadEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Decodes a feed body. "version" (or its second name "name", never both) is
// a string holding a semantic version, any number of lowercase "v" in front
// ignored; null counts as absent for the other members; members of other
// names are ignored, whatever their values; a member repeated in the feed,
// in "platforms" or in a download entry fails the document.
Result<UpdateFeed> decode_update_feed(std::string_view body);

// The download entry for the target: the preferred key, then the fallback key
// of "platforms"; without "platforms", the top-level "url" and "signature".
Result<DownloadEntry> select_download(const UpdateFeed& feed, const PlatformTarget& target);

// The download entry is looked up first, so a feed without one for this
// machine fails even when it offers nothing newer; then the feed's version is
// offered exactly when it ranks above the current one.
Result<std::optional<Update>> judge_update_feed(UpdateFeed feed, const Version& current,
                                                const PlatformTarget& target);

} // namespace sash::updater
