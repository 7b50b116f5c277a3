/*
 * Parses JSON with Boost.JSON's event parser and a handler that builds the value and also rejects
 * any object naming the same member twice. The handler forwards each event to a value_stack, as
 * the library's own parser does. It also keeps a set of seen member names for every object still
 * open. parse_strict_json runs one write_some over the whole text. It turns a repeated member, a
 * syntax error or leftover bytes into an error, and otherwise releases the built value.
 */
#include "strict_json.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace sash::updater {

namespace {

namespace json = boost::json;

// Builds the value like Boost.JSON's own parser, but keeps the member names
// of every open object so that a repeated one is caught on the raw events;
// the object type itself would silently keep only the last of them.
class StrictHandler {
  public:
    // basic_parser reads these limits from its handler; the container maxima impose no limit below
    // what json::value can hold.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack stack;
    bool member_repeated = false;
    std::string repeated_member;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    // One set per open object, popped at its end, so nested and sibling objects keep separate
    // names: {"a":{"a":1}} passes, {"a":1,"a":2} fails.
    bool on_object_begin(json::error_code&) {
        m_open_objects.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code&) {
        m_open_objects.pop_back();
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        stack.push_array(n);
        return true;
    }
    // A long key can arrive in pieces. m_key collects them so on_key compares the whole name,
    // while the stack takes the pieces through push_chars.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        m_key.append(s.data(), s.size());
        stack.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        m_key.append(s.data(), s.size());
        const bool fresh = m_open_objects.back().insert(m_key).second;
        if (!fresh) {
            member_repeated = true;
            repeated_member = std::move(m_key);
            m_key.clear();
            // The parser needs an error code to stop; the message is built
            // from the member's name instead.
            ec = json::error::syntax;
            return false;
        }
        m_key.clear();
        stack.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        stack.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

  private:
    std::vector<std::unordered_set<std::string>> m_open_objects;
    std::string m_key;
};

} // namespace

Result<json::value> parse_strict_json(std::string_view text) {
    json::basic_parser<StrictHandler> parser(json::parse_options{});
    // value_stack must be reset before its first push.
    parser.handler().stack.reset();
    json::error_code ec;
    // more=false marks the text as the whole document, so an incomplete value is an error rather
    // than a wait for more input.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    // Checked before ec, which after a repeated member holds only the generic syntax code set by
    // on_key.
    if (parser.handler().member_repeated)
        return make_error("repeated member \"" + parser.handler().repeated_member +
                          "\" in the JSON document");
    if (ec)
        return make_error("invalid JSON at byte " + std::to_string(used) + ": " + ec.message());
    // used stops short of the end when more text follows the first value.
    if (used != text.size())
        return make_error("invalid JSON at byte " + std::to_string(used) +
                          ": unexpected data after the value");
    return parser.handler().stack.release();
}

} // namespace sash::updater
