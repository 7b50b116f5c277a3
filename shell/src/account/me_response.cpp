#include "account/me_response.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "sash/strict_json.hpp"

namespace velto_desktop::account {
namespace {

enum class RootRecord { me_response, notifications_state };

// Every member either record knows. The first seven stand in the order of
// MeResponse's fields and give each its bit in the set of members seen.
enum class Member : std::uint8_t {
    ok,
    user_type,
    user_id,
    name,
    brand_id,
    notifications,
    server_time,
    unread,
    other,
};

constexpr std::array<std::string_view, 7> me_member_names = {
    "ok", "user_type", "user_id", "name", "brand_id", "notifications", "server_time",
};

Member me_member_named(std::string_view name) {
    for (std::size_t i = 0; i < me_member_names.size(); ++i) {
        if (me_member_names[i] == name) {
            return static_cast<Member>(i);
        }
    }
    return Member::other;
}

// Error texts are built by appending pieces; this also keeps clear of a false
// overlap warning that GCC 12 gives for a literal added in front of a string.
std::string concatenate(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        text.append(piece);
    }
    return text;
}

std::string quoted(Member member) {
    const std::string_view name = member == Member::unread ? "unread" : me_member_names[std::size_t(member)];
    return concatenate({"\"", name, "\""});
}

// Where the next event of the reader belongs. Members with other names never
// show here: the reader skips their values whole.
enum class Place : std::uint8_t {
    document,              // before the outermost value
    me_members,            // between the members of the summary object
    notifications_members, // between the members of a notifications object
    member_value,          // the value of a known member
    finished,              // after the outermost value
};

// The member rules of both records, decided on the reader's raw events, so
// that repeated members, the integer rule and strict texts are judged on what
// the body actually spells rather than on a tree that has already merged or
// rounded them.
class RecordRules final : public sash::StrictJsonRules {
  public:
    explicit RecordRules(RootRecord root) : m_root(root) {}

    MeResponse take_me_response() { return std::move(m_me); }
    NotificationsState take_notifications_state() const { return m_notifications; }

    bool object_begin() override {
        if (m_place == Place::document) {
            if (m_root == RootRecord::me_response) {
                m_place = Place::me_members;
            } else {
                enter_notifications();
            }
            return true;
        }
        if (m_place == Place::member_value && m_member == Member::notifications) {
            enter_notifications();
            return true;
        }
        return refuse_type("object");
    }

    bool object_end() override {
        if (m_place == Place::me_members) {
            if (!seen(Member::ok)) {
                return refuse("missing member \"ok\" in struct MeResponse");
            }
            m_place = Place::finished;
            return true;
        }
        // Only a record's own object can close here: every other one was
        // refused at its opening or skipped by the reader.
        m_in_notifications = false;
        if (m_root == RootRecord::notifications_state) {
            m_place = Place::finished;
        } else {
            m_me.notifications = m_notifications;
            m_place = Place::me_members;
        }
        return true;
    }

    bool array_begin() override { return refuse_type("array"); }
    // Never reached: every array is refused at its opening or skipped.
    bool array_end() override { return refuse("unexpected end of array"); }

    sash::MemberValue member(std::string_view name) override {
        Member member = Member::other;
        bool repeated = false;
        if (m_place == Place::notifications_members) {
            if (name == "unread") {
                member = Member::unread;
                repeated = m_unread_seen;
                m_unread_seen = true;
            }
        } else {
            member = me_member_named(name);
            if (member != Member::other) {
                repeated = seen(member);
                m_seen |= 1u << unsigned(member);
            }
        }
        if (repeated) {
            refuse(concatenate({"duplicate member ", quoted(member), " in ", record_name()}));
            return sash::MemberValue::refused;
        }
        if (member == Member::other) {
            return sash::MemberValue::skip;
        }
        m_member = member;
        m_place = Place::member_value;
        return sash::MemberValue::read;
    }

    bool string(std::string_view text) override {
        if (m_place != Place::member_value || !holds_text(m_member)) {
            return refuse_type("string");
        }
        text_field(m_member).emplace(text);
        end_member_value();
        return true;
    }

    bool number(std::string_view spelling) override {
        if (m_place != Place::member_value || !holds_integer(m_member)) {
            return refuse_type("number");
        }
        const std::optional<std::int64_t> value = sash::exact_int64(spelling);
        if (!value) {
            return refuse(concatenate({"member ", quoted(m_member),
                                       " is not a signed 64-bit integer without fraction, exponent or "
                                       "leading zero"}));
        }
        if (m_member == Member::unread) {
            m_notifications.unread = *value;
        } else if (m_member == Member::user_id) {
            m_me.user_id = *value;
        } else {
            m_me.brand_id = *value;
        }
        end_member_value();
        return true;
    }

    bool boolean(bool value) override {
        if (m_place != Place::member_value || m_member != Member::ok) {
            return refuse_type("boolean");
        }
        m_me.ok = value;
        end_member_value();
        return true;
    }

    bool null() override {
        if (m_place != Place::member_value || m_member == Member::ok || m_member == Member::unread) {
            return refuse_type("null");
        }
        // The field was empty when its member was first seen, and a null keeps it so.
        end_member_value();
        return true;
    }

  private:
    static bool holds_text(Member member) {
        return member == Member::user_type || member == Member::name || member == Member::server_time;
    }

    static bool holds_integer(Member member) {
        return member == Member::user_id || member == Member::brand_id || member == Member::unread;
    }

    std::optional<std::string>& text_field(Member member) {
        if (member == Member::user_type) {
            return m_me.user_type;
        }
        return member == Member::name ? m_me.name : m_me.server_time;
    }

    bool seen(Member member) const { return (m_seen & (1u << unsigned(member))) != 0; }

    void enter_notifications() {
        m_notifications = NotificationsState{};
        m_unread_seen = false;
        m_in_notifications = true;
        m_place = Place::notifications_members;
    }

    void end_member_value() {
        m_place = m_in_notifications ? Place::notifications_members : Place::me_members;
    }

    std::string record_name() const {
        return m_in_notifications ? "struct NotificationsState" : "struct MeResponse";
    }

    std::string expectation() const {
        if (m_place == Place::document) {
            return m_root == RootRecord::me_response ? "struct MeResponse" : "struct NotificationsState";
        }
        switch (m_member) {
        case Member::ok:
            return "a boolean for member \"ok\"";
        case Member::notifications:
            return "struct NotificationsState for member \"notifications\"";
        case Member::unread:
            return "a signed 64-bit integer for member \"unread\"";
        case Member::user_id:
        case Member::brand_id:
            return concatenate({"a signed 64-bit integer or null for member ", quoted(m_member)});
        default:
            return concatenate({"a string or null for member ", quoted(m_member)});
        }
    }

    bool refuse_type(std::string_view found) {
        return refuse(concatenate({"invalid type: ", found, ", expected ", expectation()}));
    }

    RootRecord m_root;
    Place m_place = Place::document;
    Member m_member = Member::other;
    bool m_in_notifications = false;
    bool m_unread_seen = false;
    std::uint32_t m_seen = 0;
    MeResponse m_me;
    NotificationsState m_notifications;
};

template <class Record> sash::Result<Record> decode_record(std::string_view body, RootRecord root) {
    RecordRules rules(root);
    if (const auto refusal = sash::read_strict_json(body, rules)) {
        const std::string offset = std::to_string(refusal->offset);
        switch (refusal->fault) {
        case sash::StrictJsonFault::rule:
            return sash::make_error(concatenate({refusal->reason, " at byte ", offset}));
        case sash::StrictJsonFault::trailing:
            return sash::make_error(concatenate({"unexpected content after the document at byte ", offset}));
        case sash::StrictJsonFault::syntax:
            break;
        }
        return sash::make_error(concatenate({"invalid JSON (", refusal->reason, ") at byte ", offset}));
    }
    if constexpr (std::is_same_v<Record, MeResponse>) {
        return rules.take_me_response();
    } else {
        return rules.take_notifications_state();
    }
}

} // namespace

sash::Result<MeResponse> decode_me_response(std::string_view body) {
    return decode_record<MeResponse>(body, RootRecord::me_response);
}

sash::Result<NotificationsState> decode_notifications_state(std::string_view value) {
    return decode_record<NotificationsState>(value, RootRecord::notifications_state);
}

} // namespace velto_desktop::account
