#include "sash/strict_json.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>

namespace sash {

namespace {

namespace json = boost::json;

// Receives Boost.JSON's raw events. Inside a skipped value it only counts
// the depth; everywhere else it joins the parts of names, strings and
// numbers and passes each whole to the rules.
class EventHandler {
  public:
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    explicit EventHandler(StrictJsonRules& rules) : m_rules(rules) {}

    bool rules_refused() const { return m_rules_refused; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec) {
        if (skipping_value()) {
            ++m_skip_depth;
            return true;
        }
        return verdict(m_rules.object_begin(), ec);
    }
    bool on_object_end(std::size_t, json::error_code& ec) {
        if (m_skip_depth > 0)
            return close_skipped();
        return verdict(m_rules.object_end(), ec);
    }
    bool on_array_begin(json::error_code& ec) {
        if (skipping_value()) {
            ++m_skip_depth;
            return true;
        }
        return verdict(m_rules.array_begin(), ec);
    }
    bool on_array_end(std::size_t, json::error_code& ec) {
        if (m_skip_depth > 0)
            return close_skipped();
        return verdict(m_rules.array_end(), ec);
    }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        if (m_skip_depth == 0)
            m_parts.append(part.data(), part.size());
        return true;
    }
    bool on_key(json::string_view last, std::size_t, json::error_code& ec) {
        if (m_skip_depth > 0)
            return true;
        const MemberValue next = m_rules.member(whole(last));
        m_parts.clear();
        if (next == MemberValue::refused)
            return verdict(false, ec);
        // The value is skipped as a depth of its own, so that a scalar ends
        // the skip at once and a container ends it when it closes.
        m_skip_pending = next == MemberValue::skip;
        return true;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
        if (!skipping_value())
            m_parts.append(part.data(), part.size());
        return true;
    }
    bool on_string(json::string_view last, std::size_t, json::error_code& ec) {
        if (skipping_value())
            return end_skipped_scalar();
        const bool ok = m_rules.string(whole(last));
        m_parts.clear();
        return verdict(ok, ec);
    }

    bool on_number_part(json::string_view part, json::error_code&) {
        if (!skipping_value())
            m_parts.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t, json::string_view last, json::error_code& ec) { return on_number(last, ec); }
    bool on_uint64(std::uint64_t, json::string_view last, json::error_code& ec) {
        return on_number(last, ec);
    }
    bool on_double(double, json::string_view last, json::error_code& ec) { return on_number(last, ec); }

    bool on_bool(bool value, json::error_code& ec) {
        if (skipping_value())
            return end_skipped_scalar();
        return verdict(m_rules.boolean(value), ec);
    }
    bool on_null(json::error_code& ec) {
        if (skipping_value())
            return end_skipped_scalar();
        return verdict(m_rules.null(), ec);
    }

    // The options refuse comments before they reach a handler.
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

  private:
    // A skip starts at the member's value: the first event after the name
    // either is a scalar, which is the whole value, or opens a container.
    bool skipping_value() {
        if (m_skip_pending) {
            m_skip_pending = false;
            m_skip_depth = 1;
        }
        return m_skip_depth > 0;
    }

    bool end_skipped_scalar() {
        if (m_skip_depth == 1)
            m_skip_depth = 0;
        return true;
    }

    bool close_skipped() {
        // The container that opened the skip closes it; the extra level
        // counted for the value itself goes with it.
        if (--m_skip_depth == 1)
            m_skip_depth = 0;
        return true;
    }

    std::string_view whole(json::string_view last) {
        if (m_parts.empty())
            return {last.data(), last.size()};
        m_parts.append(last.data(), last.size());
        return m_parts;
    }

    bool on_number(json::string_view last, json::error_code& ec) {
        if (skipping_value())
            return end_skipped_scalar();
        const bool ok = m_rules.number(whole(last));
        m_parts.clear();
        return verdict(ok, ec);
    }

    bool verdict(bool ok, json::error_code& ec) {
        if (ok)
            return true;
        m_rules_refused = true;
        // The parser stops only on an error code; which one does not
        // matter, as the refusal is reported as the rules'.
        ec = json::make_error_code(json::error::syntax);
        return false;
    }

    StrictJsonRules& m_rules;
    // Depth inside a skipped value, counting the value itself as 1; 0 when
    // nothing is skipped.
    std::size_t m_skip_depth = 0;
    bool m_skip_pending = false;
    bool m_rules_refused = false;
    // A name, string or number whose spelling the parser delivered in parts.
    std::string m_parts;
};

json::parse_options strict_options() {
    json::parse_options options;
    options.max_depth = strict_json_max_depth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    return options;
}

} // namespace

std::optional<StrictJsonRefusal> read_strict_json(std::string_view body, StrictJsonRules& rules) {
    // An empty view may carry no pointer at all; the parser wants one.
    const char* data = body.empty() ? "" : body.data();
    json::basic_parser<EventHandler> parser(strict_options(), rules);
    json::error_code ec;
    // The whole body is given at once, so the parser stops either at the end
    // of the document or at the byte that refused it, and says which.
    const std::size_t stopped = parser.write_some(false, data, body.size(), ec);
    if (ec) {
        if (parser.handler().rules_refused())
            return StrictJsonRefusal{StrictJsonFault::rule, rules.refusal(), stopped};
        return StrictJsonRefusal{StrictJsonFault::syntax, ec.message(), stopped};
    }
    if (stopped != body.size())
        return StrictJsonRefusal{StrictJsonFault::trailing, {}, stopped};
    return std::nullopt;
}

std::optional<std::int64_t> exact_int64(std::string_view spelling) {
    std::size_t digits_begin = 0;
    if (!spelling.empty() && spelling.front() == '-')
        digits_begin = 1;
    const std::string_view digits = spelling.substr(digits_begin);
    if (digits.empty())
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (digits.front() == '0' && (digits.size() > 1 || digits_begin == 1))
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = spelling.data() + spelling.size();
    const auto [stop, error] = std::from_chars(spelling.data(), end, value);
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

} // namespace sash
