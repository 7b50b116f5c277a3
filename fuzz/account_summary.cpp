// Feeds arbitrary bodies to the account-summary decoder and checks what must
// hold for every body it accepts or refuses:
// - a refusal names the byte it happened at, inside the body;
// - an accepted body is also well-formed JSON to the tree reader, and every
//   field agrees with the tree's member of the same name;
// - every stored text is valid UTF-8, checked by Sash's own check rather
//   than by Boost.JSON, which the reader is built on;
// - an accepted record, written back as JSON, decodes to the same record.

#include "account/me_response.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sash/text.hpp"

namespace {

namespace json = boost::json;
using velto_desktop::account::MeResponse;
using velto_desktop::account::NotificationsState;

// std::abort turns any broken rule into a crash, which the fuzzing engine records together with
// the input that caused it.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The offset is read from the digits after the last " at byte ", and it may equal the size because
// a body cut short is refused at its end: for a 10-byte body, "at byte 10" passes and "at byte 11"
// aborts.
void check_refusal(const std::string& error, std::size_t size) {
    const std::string marker = " at byte ";
    const std::size_t at = error.rfind(marker);
    require(at != std::string::npos);
    const std::size_t offset = std::strtoull(error.c_str() + at + marker.size(), nullptr, 10);
    require(offset <= size);
}

// An absent field must match a missing or null member; a present one must be valid UTF-8 and equal
// the tree's string byte for byte.
void check_text(const std::optional<std::string>& field, const json::object& tree, std::string_view name) {
    const json::value* member = tree.if_contains(name);
    if (!field) {
        require(member == nullptr || member->is_null());
        return;
    }
    require(sash::is_valid_utf8(*field));
    require(member != nullptr && member->is_string());
    require(std::string_view(member->get_string()) == *field);
}

// Boost.JSON stores non-negative integers above INT64_MAX as uint64, so 9223372036854775808 gives
// nullopt here, as do doubles such as 1.0 and any non-number.
std::optional<std::int64_t> tree_integer(const json::value& value) {
    if (value.is_int64()) {
        return value.get_int64();
    }
    if (value.is_uint64() && value.get_uint64() <= std::uint64_t(INT64_MAX)) {
        return std::int64_t(value.get_uint64());
    }
    return std::nullopt;
}

void check_integer(const std::optional<std::int64_t>& field, const json::object& tree,
                   std::string_view name) {
    const json::value* member = tree.if_contains(name);
    if (!field) {
        require(member == nullptr || member->is_null());
        return;
    }
    // A nullopt from tree_integer never equals an engaged field, so a member the tree holds as a
    // double or a string fails here.
    require(member != nullptr && tree_integer(*member) == field);
}

void check_notifications(const NotificationsState& state, const json::value& tree) {
    require(tree.is_object());
    const json::value* unread = tree.get_object().if_contains("unread");
    // A missing unread member must have decoded to 0; for {"unread":"3"} tree_integer gives
    // nullopt, which equals no count, so accepting that body aborts.
    require(unread == nullptr ? state.unread == 0 : tree_integer(*unread) == state.unread);
}

void check_against_tree(const MeResponse& record, std::string_view body) {
    json::parse_options options;
    // The tree reader gets max_nesting_depth instead of its own default depth limit, so both
    // readers are held to the same depth.
    options.max_depth = velto_desktop::account::max_nesting_depth;
    json::error_code ec;
    const json::value tree = json::parse(body, ec, {}, options);
    require(!ec && tree.is_object());
    const json::object& object = tree.get_object();
    const json::value* ok = object.if_contains("ok");
    // The record's ok has no absent state, so the body must carry a boolean ok of the same value.
    require(ok != nullptr && ok->is_bool() && ok->get_bool() == record.ok);
    check_text(record.user_type, object, "user_type");
    check_integer(record.user_id, object, "user_id");
    check_text(record.name, object, "name");
    check_integer(record.brand_id, object, "brand_id");
    check_text(record.server_time, object, "server_time");
    const json::value* notifications = object.if_contains("notifications");
    if (record.notifications) {
        require(notifications != nullptr);
        check_notifications(*record.notifications, *notifications);
    } else {
        require(notifications == nullptr || notifications->is_null());
    }
}

// Every absent text or integer is written as null, so decoding the result again also checks that
// null reads back as absent; notifications is left out entirely when absent.
std::string write_back(const MeResponse& record) {
    json::object object;
    object["ok"] = record.ok;
    const auto put_text = [&](std::string_view name, const std::optional<std::string>& field) {
        object[name] = field ? json::value(json::string(*field)) : json::value(nullptr);
    };
    const auto put_integer = [&](std::string_view name, const std::optional<std::int64_t>& field) {
        object[name] = field ? json::value(*field) : json::value(nullptr);
    };
    put_text("user_type", record.user_type);
    put_integer("user_id", record.user_id);
    put_text("name", record.name);
    put_integer("brand_id", record.brand_id);
    if (record.notifications) {
        object["notifications"] = json::object{{"unread", record.notifications->unread}};
    }
    put_text("server_time", record.server_time);
    return json::serialize(object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    const auto record = velto_desktop::account::decode_me_response(body);
    if (!record.ok()) {
        check_refusal(record.error(), size);
    } else {
        check_against_tree(*record, body);
        const auto again = velto_desktop::account::decode_me_response(write_back(*record));
        require(again.ok() && *again == *record);
    }

    // The notifications decoder runs on every input, whatever the summary decoder decided, and is
    // checked against a tree parsed with the same depth limit.
    const auto state = velto_desktop::account::decode_notifications_state(body);
    if (!state.ok()) {
        check_refusal(state.error(), size);
    } else {
        json::parse_options options;
        options.max_depth = velto_desktop::account::max_nesting_depth;
        json::error_code ec;
        const json::value tree = json::parse(body, ec, {}, options);
        require(!ec);
        check_notifications(*state, tree);
    }
    return 0;
}
