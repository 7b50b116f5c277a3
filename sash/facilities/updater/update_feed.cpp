#include "update_feed.hpp"

#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "rfc3339.hpp"
#include "strict_json.hpp"

namespace sash::updater {

namespace {

namespace json = boost::json;

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

// A member that is absent or null: nothing. Otherwise it must be a string.
Result<std::optional<std::string>> optional_string(const json::object& object, std::string_view key,
                                                   std::string_view where) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr || value->is_null())
        return std::optional<std::string>{};
    if (!value->is_string())
        return make_error(std::string(where) + " member " + quoted(key) + " is neither a string nor null");
    return std::optional<std::string>(std::string(value->get_string()));
}

Result<void> check_absolute_url(std::string_view url, std::string_view what) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return make_error("invalid " + std::string(what) + " " + quoted(url) + ": " +
                          parsed.error().message());
    return {};
}

Result<DownloadEntry> decode_download_entry(const std::string& key, const json::value& value) {
    const std::string where = "the update feed's platform entry " + quoted(key);
    const json::object* object = value.if_object();
    if (object == nullptr)
        return make_error(where + " is not an object");
    DownloadEntry entry;
    for (const auto member : {"url", "signature"}) {
        const json::value* field = object->if_contains(member);
        if (field == nullptr || !field->is_string())
            return make_error(where + " has no " + quoted(member) + " string");
    }
    entry.url = std::string(object->at("url").get_string());
    entry.signature = std::string(object->at("signature").get_string());
    if (auto checked = check_absolute_url(entry.url, "\"url\" in " + where); !checked)
        return std::move(checked).take_error();
    return entry;
}

Result<Version> decode_version(const json::object& object) {
    const json::value* version = object.if_contains("version");
    const json::value* name = object.if_contains("name");
    if (version != nullptr && name != nullptr)
        return make_error("the update feed carries both \"version\" and \"name\"");
    if (version == nullptr && name == nullptr)
        return make_error("the update feed has no \"version\" member");
    const std::string_view key = version != nullptr ? "version" : "name";
    const json::value& value = version != nullptr ? *version : *name;
    if (!value.is_string())
        return make_error("the update feed's " + quoted(key) + " member is not a string");
    std::string_view text = value.get_string();
    // Feeds are often written with tag names such as "v1.1.0".
    const std::size_t start = text.find_first_not_of('v');
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    auto parsed = Version::parse(text);
    if (!parsed)
        return make_error("invalid " + quoted(key) + " in the update feed: " + parsed.error());
    return std::move(parsed).value();
}

} // namespace

} // namespace sash::updater

namespace sash {

// Linux builds are shipped as Debian packages and macOS builds as
// application bundles; the package kind is the suffix of the preferred key.
PlatformTarget native_platform_target() {
#if defined(__linux__)
    constexpr std::string_view os = "linux";
    constexpr std::string_view package_kind = "deb";
#elif defined(__APPLE__)
    constexpr std::string_view os = "darwin";
    constexpr std::string_view package_kind = "app";
#else
#error "no update feed platform key is defined for this operating system"
#endif
#if defined(__x86_64__)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "aarch64";
#else
#error "no update feed platform key is defined for this architecture"
#endif
    std::string bare = std::string(os) + "-" + std::string(arch);
    return PlatformTarget{bare + "-" + std::string(package_kind), bare};
}

} // namespace sash

namespace sash::updater {

Result<UpdateFeed> decode_update_feed(std::string_view body) {
    auto document = parse_strict_json(body);
    if (!document)
        return std::move(document).take_error();
    const json::object* object = document->if_object();
    if (object == nullptr)
        return make_error("the update feed is not a JSON object");

    UpdateFeed feed;
    auto version = decode_version(*object);
    if (!version)
        return std::move(version).take_error();
    feed.version = std::move(version).value();

    const std::string where = "the update feed's";
    auto notes = optional_string(*object, "notes", where);
    if (!notes)
        return std::move(notes).take_error();
    feed.notes = std::move(notes).value();

    auto pub_date = optional_string(*object, "pub_date", where);
    if (!pub_date)
        return std::move(pub_date).take_error();
    if (pub_date->has_value()) {
        if (auto checked = check_rfc3339_date_time(**pub_date); !checked)
            return make_error("invalid \"pub_date\" in the update feed: " + checked.error());
    }
    feed.pub_date = std::move(pub_date).value();

    auto url = optional_string(*object, "url", where);
    if (!url)
        return std::move(url).take_error();
    if (url->has_value()) {
        if (auto checked = check_absolute_url(**url, "\"url\" in the update feed"); !checked)
            return std::move(checked).take_error();
    }
    feed.url = std::move(url).value();

    auto signature = optional_string(*object, "signature", where);
    if (!signature)
        return std::move(signature).take_error();
    feed.signature = std::move(signature).value();

    if (const json::value* platforms = object->if_contains("platforms"); platforms && !platforms->is_null()) {
        const json::object* entries = platforms->if_object();
        if (entries == nullptr)
            return make_error("the update feed's \"platforms\" member is neither an object nor null");
        std::map<std::string, DownloadEntry> decoded;
        for (const auto& [key, value] : *entries) {
            std::string name(key);
            auto entry = decode_download_entry(name, value);
            if (!entry)
                return std::move(entry).take_error();
            decoded.emplace(std::move(name), std::move(entry).value());
        }
        feed.platforms = std::move(decoded);
    }
    return feed;
}

Result<DownloadEntry> select_download(const UpdateFeed& feed, const PlatformTarget& target) {
    if (feed.platforms) {
        for (const std::string& key : {target.preferred_key, target.fallback_key}) {
            if (auto found = feed.platforms->find(key); found != feed.platforms->end())
                return found->second;
        }
        return make_error("the update feed offers no download for this machine; platform keys tried: " +
                          quoted(target.preferred_key) + ", " + quoted(target.fallback_key));
    }
    if (!feed.url)
        return make_error("the update feed has neither \"platforms\" nor a \"url\" for its download");
    if (!feed.signature)
        return make_error("the update feed has no \"signature\" for its download");
    return DownloadEntry{*feed.url, *feed.signature};
}

Result<std::optional<Update>> judge_update_feed(UpdateFeed feed, const Version& current,
                                                const PlatformTarget& target) {
    auto download = select_download(feed, target);
    if (!download)
        return std::move(download).take_error();
    if (!(feed.version > current))
        return std::optional<Update>{};
    return std::optional<Update>(Update{std::move(feed.version), std::move(download).value(),
                                        std::move(feed.notes), std::move(feed.pub_date)});
}

} // namespace sash::updater
