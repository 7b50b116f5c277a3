// Feeds arbitrary bytes to the update feed decoder. Beyond not crashing, a
// decoded feed must be well-formed JSON to the tree reader within the same
// depth bound, must judge without failing for one of its own platform keys,
// and its version must read back unchanged from the text it renders as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json/parse.hpp>

#include "sash/strict_json.hpp"
#include "update_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto feed = sash::updater::decode_update_feed(body);
    if (!feed)
        return 0;

    boost::json::parse_options options;
    options.max_depth = sash::strict_json_max_depth;
    boost::json::error_code ec;
    const boost::json::value tree = boost::json::parse(body, ec, {}, options);
    if (ec || !tree.is_object())
        std::abort();

    const std::string rendered = feed->version.to_string();
    auto reparsed = sash::Version::parse(rendered);
    if (!reparsed || !(*reparsed == feed->version) || reparsed->to_string() != rendered)
        std::abort();

    static const sash::Version current = sash::Version::parse("1.0.9").value();
    const sash::PlatformTarget target{"linux-x86_64-deb", "linux-x86_64"};
    const bool has_download =
        feed->platforms
            ? (feed->platforms->count(target.preferred_key) + feed->platforms->count(target.fallback_key)) > 0
            : (feed->url && feed->signature);
    const sash::Version version = feed->version;
    auto judged = sash::updater::judge_update_feed(std::move(feed).value(), current, target);
    if (judged.ok() != has_download)
        std::abort();
    if (judged.ok() && judged->has_value() != (version > current))
        std::abort();
    return 0;
}
