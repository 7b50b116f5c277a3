// Feeds arbitrary texts to the reader of what the bridge posts for a page
// command, with a fixed key. Beyond not crashing:
// - a dropped message's diagnostic never holds the key;
// - an accepted message is a JSON object that carries exactly the key, and
//   its name, token, id and arguments are those of the object (arguments
//   default to an empty object);
// - the reply script for an accepted message hands the bridge exactly the
//   token, id, outcome and reply text it was given: read back as a JSON
//   array, its arguments are those values, so nothing a page chose as token
//   can break out of its string.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "core/page_protocol.hpp"

namespace {

namespace json = boost::json;
namespace page_protocol = sash::page_protocol;

constexpr std::string_view key = "3f9a1c0e7b2d4856a1c3e5f7092b4d6f";
constexpr std::string_view reply_head = "window.__sash_bridge && window.__sash_bridge.reply(";
constexpr std::string_view reply_tail = ");";

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "page-message reader broke a rule: %s\n", what);
        std::abort();
    }
}

void check_reply(const page_protocol::PageMessage& message, bool ok, std::string_view value_json) {
    const std::string script = page_protocol::reply_script(message.reply_to, ok, value_json);
    require(script.starts_with(reply_head) && script.ends_with(reply_tail),
            "the reply script has another shape");
    const std::string arguments =
        "[" + script.substr(reply_head.size(), script.size() - reply_head.size() - reply_tail.size()) + "]";
    json::error_code error;
    const json::value read = json::parse(arguments, error);
    require(!error && read.is_array(), "the reply's arguments are not a JSON list");
    const json::array& list = read.get_array();
    require(list.size() == 4, "the reply does not have four arguments");
    require(list[0].is_string() && list[0].get_string() == message.reply_to.token, "the token changed");
    require(list[1].is_int64() && list[1].get_int64() == message.reply_to.id, "the id changed");
    require(list[2].is_bool() && list[2].get_bool() == ok, "the outcome changed");
    require(list[3].is_string() && list[3].get_string() == value_json, "the reply text changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = page_protocol::read_page_message(text, key);

    if (const auto* dropped = std::get_if<page_protocol::Dropped>(&read)) {
        require(dropped->detail.find(key) == std::string::npos, "a diagnostic holds the key");
        return 0;
    }

    const auto& message = std::get<page_protocol::PageMessage>(read);
    json::error_code error;
    const json::value tree = json::parse(text, error);
    require(!error && tree.is_object(), "an accepted message is not a JSON object");
    const json::object& object = tree.get_object();
    require(object.at("key").is_string() && object.at("key").get_string() == key, "accepted without the key");
    require(object.at("name").is_string() && object.at("name").get_string() == message.name,
            "the name changed");
    require(object.at("token").is_string() && object.at("token").get_string() == message.reply_to.token,
            "the token changed");
    const json::value& id = object.at("id");
    require((id.is_int64() && id.get_int64() == message.reply_to.id) ||
                (id.is_uint64() && static_cast<std::int64_t>(id.get_uint64()) == message.reply_to.id &&
                 message.reply_to.id >= 0),
            "the id changed");
    const json::value* args = object.if_contains("args");
    require(args ? *args == message.args : message.args == json::value(json::object()),
            "the arguments changed");

    // The reply carries the page's own name back, as a command's error text
    // might, and the page's arguments as a reply value might.
    check_reply(message, false, message.name);
    check_reply(message, true, json::serialize(message.args));
    return 0;
}
