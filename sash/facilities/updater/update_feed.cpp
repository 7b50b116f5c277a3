#include "update_feed.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include <boost/url/parse.hpp>

#include "rfc3339.hpp"
#include "sash/strict_json.hpp"
#include "sash/text.hpp"

namespace sash::updater {

namespace {

Result<void> check_absolute_url(std::string_view url, std::string_view what) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return make_error("invalid " + std::string(what) + " " + quoted(url) + ": " +
                          parsed.error().message());
    return {};
}

// The members the feed knows, in the order of their names below; each has a
// bit in the set of members seen.
enum class FeedMember : std::uint8_t { version, name, notes, pub_date, platforms, url, signature, other };
constexpr std::array<std::string_view, 7> feed_member_names = {"version",   "name", "notes",    "pub_date",
                                                               "platforms", "url",  "signature"};

FeedMember feed_member_named(std::string_view name) {
    for (std::size_t i = 0; i < feed_member_names.size(); ++i) {
        if (feed_member_names[i] == name)
            return static_cast<FeedMember>(i);
    }
    return FeedMember::other;
}

// Where the next event of the reader belongs. Members with other names never
// show here: the reader skips their values whole, whatever they hold.
enum class Place : std::uint8_t {
    document,         // before the feed object
    feed_members,     // between the feed's members
    feed_value,       // the value of a known member of the feed
    platform_entries, // between the entries of "platforms"
    entry_value,      // the value of a platform key
    entry_members,    // between the members of a download entry
    entry_field,      // the value of an entry's "url" or "signature"
    finished,         // after the feed object
};

// The feed's member rules on the reader's events: each member is decoded as
// it stands, so the feed is judged on what its body spells and no tree of it
// is ever built.
class FeedRules final : public StrictJsonRules {
  public:
    Result<UpdateFeed> take_feed() {
        if (!m_version)
            return make_error("the update feed has no \"version\" member");
        m_feed.version = std::move(*m_version);
        return std::move(m_feed);
    }

    bool object_begin() override {
        switch (m_place) {
        case Place::document:
            m_place = Place::feed_members;
            return true;
        case Place::feed_value:
            if (m_member != FeedMember::platforms)
                return refuse_type();
            m_feed.platforms.emplace();
            m_place = Place::platform_entries;
            return true;
        case Place::entry_value:
            m_entry_url.reset();
            m_entry_signature.reset();
            m_entry_other_names.clear();
            m_place = Place::entry_members;
            return true;
        default:
            return refuse_type();
        }
    }

    bool object_end() override {
        switch (m_place) {
        case Place::feed_members:
            m_place = Place::finished;
            return true;
        case Place::platform_entries:
            m_place = Place::feed_members;
            return true;
        default:
            return end_entry();
        }
    }

    bool array_begin() override { return refuse_type(); }
    // Never reached: every array is refused at its opening or skipped.
    bool array_end() override { return refuse("unexpected end of an array in the update feed"); }

    MemberValue member(std::string_view name) override {
        switch (m_place) {
        case Place::feed_members:
            return feed_member(name);
        case Place::platform_entries:
            m_entry_key = std::string(name);
            if (m_feed.platforms->contains(m_entry_key))
                return refuse_member("repeated member " + quoted(name) +
                                     " in the update feed's \"platforms\"");
            m_place = Place::entry_value;
            return MemberValue::read;
        default:
            return entry_member(name);
        }
    }

    bool string(std::string_view text) override {
        if (m_place == Place::entry_field) {
            (m_entry_field_is_url ? m_entry_url : m_entry_signature).emplace(text);
            m_place = Place::entry_members;
            return true;
        }
        if (m_place != Place::feed_value || m_member == FeedMember::platforms)
            return refuse_type();
        m_place = Place::feed_members;
        switch (m_member) {
        case FeedMember::version:
        case FeedMember::name:
            return decode_version(text);
        case FeedMember::notes:
            m_feed.notes.emplace(text);
            return true;
        case FeedMember::pub_date:
            if (auto checked = check_rfc3339_date_time(text); !checked)
                return refuse("invalid \"pub_date\" in the update feed: " + checked.error());
            m_feed.pub_date.emplace(text);
            return true;
        case FeedMember::url:
            if (auto checked = check_absolute_url(text, "\"url\" in the update feed"); !checked)
                return refuse(checked.error());
            m_feed.url.emplace(text);
            return true;
        default:
            m_feed.signature.emplace(text);
            return true;
        }
    }

    bool number(std::string_view) override { return refuse_type(); }
    bool boolean(bool) override { return refuse_type(); }

    bool null() override {
        // Null counts as absent for every member of the feed but its version.
        if (m_place != Place::feed_value || m_member == FeedMember::version || m_member == FeedMember::name)
            return refuse_type();
        m_place = Place::feed_members;
        return true;
    }

  private:
    MemberValue refuse_member(std::string reason) {
        refuse(std::move(reason));
        return MemberValue::refused;
    }

    // A member of another name is ignored, whatever its value, but only once
    // in the same object: a feed must not mean one thing to a reader that
    // keeps the first of two members and another to one that keeps the last.
    MemberValue skip_other(std::set<std::string, std::less<>>& names, std::string_view name,
                           const std::string& where) {
        if (!names.emplace(name).second)
            return refuse_member("repeated member " + quoted(name) + " in " + where);
        return MemberValue::skip;
    }

    MemberValue feed_member(std::string_view name) {
        const FeedMember member = feed_member_named(name);
        if (member == FeedMember::other)
            return skip_other(m_other_names, name, "the update feed");
        const auto bit = 1u << unsigned(member);
        if ((m_seen & bit) != 0)
            return refuse_member("repeated member " + quoted(name) + " in the update feed");
        m_seen |= bit;
        const auto names = (1u << unsigned(FeedMember::version)) | (1u << unsigned(FeedMember::name));
        if ((m_seen & names) == names)
            return refuse_member("the update feed carries both \"version\" and \"name\"");
        m_member = member;
        m_place = Place::feed_value;
        return MemberValue::read;
    }

    MemberValue entry_member(std::string_view name) {
        const bool url = name == "url";
        if (!url && name != "signature")
            return skip_other(m_entry_other_names, name, entry_place());
        // A field's first value is stored before its name can come again,
        // and a value that is not a string refuses the feed at once.
        if ((url ? m_entry_url : m_entry_signature).has_value())
            return refuse_member("repeated member " + quoted(name) + " in " + entry_place());
        m_entry_field_is_url = url;
        m_place = Place::entry_field;
        return MemberValue::read;
    }

    bool end_entry() {
        for (const auto& [field, member] :
             {std::pair{&m_entry_url, "url"}, std::pair{&m_entry_signature, "signature"}}) {
            if (!field->has_value())
                return refuse(entry_place() + " has no " + quoted(member) + " string");
        }
        if (auto checked = check_absolute_url(*m_entry_url, "\"url\" in " + entry_place()); !checked)
            return refuse(checked.error());
        m_feed.platforms->emplace(std::move(m_entry_key),
                                  DownloadEntry{std::move(*m_entry_url), std::move(*m_entry_signature)});
        m_place = Place::platform_entries;
        return true;
    }

    bool decode_version(std::string_view text) {
        const std::string_view key = feed_member_names[std::size_t(m_member)];
        // Feeds are often written with tag names such as "v1.1.0".
        const std::size_t start = text.find_first_not_of('v');
        text.remove_prefix(start == std::string_view::npos ? text.size() : start);
        auto parsed = Version::parse(text);
        if (!parsed)
            return refuse("invalid " + quoted(key) + " in the update feed: " + parsed.error());
        m_version = std::move(parsed).value();
        return true;
    }

    std::string entry_place() const { return "the update feed's platform entry " + quoted(m_entry_key); }

    // The refusal of a value of the wrong JSON type, named for where it stands.
    bool refuse_type() {
        switch (m_place) {
        case Place::document:
            return refuse("the update feed is not a JSON object");
        case Place::feed_value: {
            const std::string key = quoted(feed_member_names[std::size_t(m_member)]);
            if (m_member == FeedMember::version || m_member == FeedMember::name)
                return refuse("the update feed's " + key + " member is not a string");
            if (m_member == FeedMember::platforms)
                return refuse("the update feed's " + key + " member is neither an object nor null");
            return refuse("the update feed's member " + key + " is neither a string nor null");
        }
        case Place::entry_value:
            return refuse(entry_place() + " is not an object");
        default:
            return refuse(entry_place() + " has no " + quoted(m_entry_field_is_url ? "url" : "signature") +
                          " string");
        }
    }

    Place m_place = Place::document;
    FeedMember m_member = FeedMember::other;
    std::uint32_t m_seen = 0;
    std::optional<Version> m_version;
    UpdateFeed m_feed;
    std::string m_entry_key;
    std::optional<std::string> m_entry_url;
    std::optional<std::string> m_entry_signature;
    std::set<std::string, std::less<>> m_other_names;
    std::set<std::string, std::less<>> m_entry_other_names;
    bool m_entry_field_is_url = false;
};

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
    FeedRules rules;
    if (const auto refusal = read_strict_json(body, rules)) {
        switch (refusal->fault) {
        case StrictJsonFault::rule:
            return make_error(refusal->reason);
        case StrictJsonFault::trailing:
            return make_error("invalid JSON at byte " + std::to_string(refusal->offset) +
                              ": unexpected data after the value");
        case StrictJsonFault::syntax:
            break;
        }
        return make_error("invalid JSON at byte " + std::to_string(refusal->offset) + ": " + refusal->reason);
    }
    return rules.take_feed();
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
