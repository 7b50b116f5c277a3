#include "account/me_response.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace velto_desktop::account {
namespace {

namespace json = boost::json;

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

// Where the next event of the reader belongs.
enum class Place : std::uint8_t {
    document,              // before the outermost value
    me_members,            // between the members of the summary object
    notifications_members, // between the members of a notifications object
    member_value,          // the value of a known member
    skipped_value,         // the value of a member with another name, at any depth
    finished,              // after the outermost value
};

// The reader reports numbers as signed, unsigned or floating point depending on
// their size, so the integer rule is decided on the number's spelling alone:
// no fraction, no exponent, no leading zero, no minus zero, and a value that
// fits the signed 64-bit range exactly.
std::optional<std::int64_t> exact_integer(std::string_view spelling) {
    std::size_t digits_begin = 0;
    if (!spelling.empty() && spelling.front() == '-') {
        digits_begin = 1;
    }
    const std::string_view digits = spelling.substr(digits_begin);
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    if (digits.front() == '0' && (digits.size() > 1 || digits_begin == 1)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = spelling.data() + spelling.size();
    const auto [stop, error] = std::from_chars(spelling.data(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Receives the reader's raw events and decides every member rule on them, so
// that repeated members, the integer rule and strict texts are judged on what
// the body actually spells rather than on a tree that has already merged or
// rounded them.
class RecordHandler {
  public:
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    explicit RecordHandler(RootRecord root) : m_root(root) {}

    const std::string& refusal() const { return m_refusal; }
    MeResponse take_me_response() { return std::move(m_me); }
    NotificationsState take_notifications_state() const { return m_notifications; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec) {
        switch (m_place) {
        case Place::document:
            if (m_root == RootRecord::me_response) {
                m_place = Place::me_members;
            } else {
                enter_notifications();
            }
            return true;
        case Place::member_value:
            if (m_member == Member::notifications) {
                enter_notifications();
                return true;
            }
            return refuse_type(ec, "object");
        case Place::skipped_value:
            ++m_skip_depth;
            return true;
        default:
            return refuse_type(ec, "object");
        }
    }

    bool on_object_end(std::size_t, json::error_code& ec) {
        switch (m_place) {
        case Place::skipped_value:
            return close_skipped_container();
        case Place::me_members:
            if (!seen(Member::ok)) {
                return refuse(ec, "missing member \"ok\" in struct MeResponse");
            }
            m_place = Place::finished;
            return true;
        case Place::notifications_members:
            m_in_notifications = false;
            if (m_root == RootRecord::notifications_state) {
                m_place = Place::finished;
            } else {
                m_me.notifications = m_notifications;
                m_place = Place::me_members;
            }
            return true;
        default:
            return refuse(ec, "unexpected end of object");
        }
    }

    bool on_array_begin(json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            ++m_skip_depth;
            return true;
        }
        return refuse_type(ec, "array");
    }

    bool on_array_end(std::size_t, json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return close_skipped_container();
        }
        return refuse(ec, "unexpected end of array");
    }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        if (m_place != Place::skipped_value) {
            m_text.append(part.data(), part.size());
        }
        return true;
    }

    bool on_key(json::string_view last, std::size_t, json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return true;
        }
        std::string_view name(last.data(), last.size());
        if (!m_text.empty()) {
            m_text.append(name);
            name = m_text;
        }
        const bool ok = begin_member(name, ec);
        m_text.clear();
        return ok;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return true;
        }
        if (m_place != Place::member_value || !holds_text(m_member)) {
            return refuse_type(ec, "string");
        }
        m_text.append(part.data(), part.size());
        return true;
    }

    bool on_string(json::string_view last, std::size_t, json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return end_skipped_scalar();
        }
        if (m_place != Place::member_value || !holds_text(m_member)) {
            return refuse_type(ec, "string");
        }
        std::optional<std::string>& field = text_field(m_member);
        if (m_text.empty()) {
            field.emplace(last.data(), last.size());
        } else {
            m_text.append(last.data(), last.size());
            field.emplace(std::move(m_text));
            m_text.clear();
        }
        end_member_value();
        return true;
    }

    bool on_number_part(json::string_view part, json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return true;
        }
        if (m_place != Place::member_value || !holds_integer(m_member)) {
            return refuse_type(ec, "number");
        }
        m_text.append(part.data(), part.size());
        return true;
    }

    bool on_int64(std::int64_t, json::string_view last, json::error_code& ec) { return on_number(last, ec); }
    bool on_uint64(std::uint64_t, json::string_view last, json::error_code& ec) {
        return on_number(last, ec);
    }
    bool on_double(double, json::string_view last, json::error_code& ec) { return on_number(last, ec); }

    bool on_bool(bool value, json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return end_skipped_scalar();
        }
        if (m_place != Place::member_value || m_member != Member::ok) {
            return refuse_type(ec, "boolean");
        }
        m_me.ok = value;
        end_member_value();
        return true;
    }

    bool on_null(json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return end_skipped_scalar();
        }
        if (m_place != Place::member_value || m_member == Member::ok || m_member == Member::unread) {
            return refuse_type(ec, "null");
        }
        // The field was empty when its member was first seen, and a null keeps it so.
        end_member_value();
        return true;
    }

    // Comments are refused by the reader's options before they reach here.
    bool on_comment_part(json::string_view, json::error_code& ec) { return refuse(ec, "unexpected comment"); }
    bool on_comment(json::string_view, json::error_code& ec) { return refuse(ec, "unexpected comment"); }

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

    bool begin_member(std::string_view name, json::error_code& ec) {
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
            return refuse(ec, concatenate({"duplicate member ", quoted(member), " in ", record_name()}));
        }
        m_member = member;
        m_place = member == Member::other ? Place::skipped_value : Place::member_value;
        m_skip_depth = 0;
        return true;
    }

    bool on_number(json::string_view last, json::error_code& ec) {
        if (m_place == Place::skipped_value) {
            return end_skipped_scalar();
        }
        if (m_place != Place::member_value || !holds_integer(m_member)) {
            return refuse_type(ec, "number");
        }
        std::string_view spelling(last.data(), last.size());
        if (!m_text.empty()) {
            m_text.append(spelling);
            spelling = m_text;
        }
        const std::optional<std::int64_t> value = exact_integer(spelling);
        m_text.clear();
        if (!value) {
            return refuse(ec, concatenate({"member ", quoted(m_member),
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

    bool end_skipped_scalar() {
        if (m_skip_depth == 0) {
            end_member_value();
        }
        return true;
    }

    bool close_skipped_container() {
        --m_skip_depth;
        if (m_skip_depth == 0) {
            end_member_value();
        }
        return true;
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

    bool refuse_type(json::error_code& ec, std::string_view found) {
        return refuse(ec, concatenate({"invalid type: ", found, ", expected ", expectation()}));
    }

    bool refuse(json::error_code& ec, std::string message) {
        m_refusal = std::move(message);
        ec = json::make_error_code(json::error::syntax);
        return false;
    }

    RootRecord m_root;
    Place m_place = Place::document;
    Member m_member = Member::other;
    bool m_in_notifications = false;
    bool m_unread_seen = false;
    std::uint32_t m_seen = 0;
    std::size_t m_skip_depth = 0;
    // Holds a key, text or number whose spelling the reader delivered in parts.
    std::string m_text;
    MeResponse m_me;
    NotificationsState m_notifications;
    std::string m_refusal;
};

using RecordParser = json::basic_parser<RecordHandler>;

json::parse_options reader_options() {
    json::parse_options options;
    options.max_depth = max_nesting_depth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    return options;
}

// The reader says that a body failed, not where. A refusal is decided by the
// bytes read so far, so the shortest prefix that already fails, fed as an
// unfinished body, ends at the refused byte; bisection finds it in a few more
// passes, paid on failing bodies only. A body that fails only for being
// unfinished was refused at its end.
std::size_t refusal_offset(const char* data, std::size_t size, RootRecord root) {
    const auto prefix_fails = [&](std::size_t length) {
        RecordParser parser(reader_options(), root);
        json::error_code ec;
        parser.write_some(true, data, length, ec);
        return bool(ec);
    };
    if (!prefix_fails(size)) {
        return size;
    }
    std::size_t passing = 0;
    std::size_t failing = size;
    while (failing - passing > 1) {
        const std::size_t middle = passing + (failing - passing) / 2;
        if (prefix_fails(middle)) {
            failing = middle;
        } else {
            passing = middle;
        }
    }
    return failing - 1;
}

template <class Record> sash::Result<Record> decode_record(std::string_view body, RootRecord root) {
    // An empty view may carry no pointer at all; the reader wants one.
    const char* data = body.empty() ? "" : body.data();
    RecordParser parser(reader_options(), root);
    json::error_code ec;
    const std::size_t consumed = parser.write_some(false, data, body.size(), ec);
    if (ec) {
        const std::string& refusal = parser.handler().refusal();
        const std::string offset = std::to_string(refusal_offset(data, body.size(), root));
        if (refusal.empty()) {
            return sash::make_error(concatenate({"invalid JSON (", ec.message(), ") at byte ", offset}));
        }
        return sash::make_error(concatenate({refusal, " at byte ", offset}));
    }
    if (consumed != body.size()) {
        return sash::make_error(
            concatenate({"unexpected content after the document at byte ", std::to_string(consumed)}));
    }
    if constexpr (std::is_same_v<Record, MeResponse>) {
        return parser.handler().take_me_response();
    } else {
        return parser.handler().take_notifications_state();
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
