#pragma once
// The account summary the service answers to the notification poll, and its
// strict decoder. Nothing here refers back into the body it was decoded from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sash/result.hpp"
#include "sash/strict_json.hpp"

namespace velto_desktop::account {

// The notifications part of the account summary. A decoded state always carries
// a count; a summary that names no count gives 0.
struct NotificationsState {
    std::int64_t unread = 0;

    bool operator==(const NotificationsState&) const = default;
};

// The account summary. Every field bears the name of its JSON member; a member
// that is missing and one that is null both leave an optional field empty. The
// empty initialisers let a record be written with only the fields it sets.
struct MeResponse {
    bool ok = false;
    std::optional<std::string> user_type{};
    std::optional<std::int64_t> user_id{};
    std::optional<std::string> name{};
    std::optional<std::int64_t> brand_id{};
    std::optional<NotificationsState> notifications{};
    std::optional<std::string> server_time{};

    bool operator==(const MeResponse&) const = default;
};

// Decodes the complete body of one account-summary response. The body must be
// one JSON object, with nothing but JSON whitespace around it; known members may
// appear once each, members with other names are read and discarded. The error
// text names the refused member or record and the byte offset at which the body
// was refused.
sash::Result<MeResponse> decode_me_response(std::string_view body);

// Decodes a standalone "notifications" value (a JSON object) by the same rules
// that apply to it inside a summary.
sash::Result<NotificationsState> decode_notifications_state(std::string_view value);

// The deepest nesting of arrays and objects a body may hold, the outermost
// object included: the strict reader's bound, the same for every decoder on it.
inline constexpr std::size_t max_nesting_depth = sash::strict_json_max_depth;

} // namespace velto_desktop::account
