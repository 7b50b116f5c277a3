#pragma once
// The strict JSON reader beneath every decoder whose meaning must not depend on
// how lenient a reader happens to be. It reads exactly one document in strict
// syntax (strict UTF-8, no raw control characters in strings, no comments, no
// trailing commas, nothing but JSON whitespace after the document) and hands
// its raw events to a decoder's member rules: names and strings with their
// escapes decoded, numbers as the body spells them. A member whose value the
// rules skip is read to its end without a single event, so nothing inside an
// ignored value (its depth up to the bound, its repeated names, its numbers)
// can matter to the decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sash {

// The deepest nesting of arrays and objects a document may hold, its outermost
// value included. A deeper document is refused, whatever lies at that depth.
inline constexpr std::size_t strict_json_max_depth = 256;

// What the rules want done with the value of a member they have been told the
// name of.
enum class MemberValue {
    read,    // its events come to the rules
    skip,    // it is read as one well-formed value of any kind and discarded
    refused, // the document is refused at this name (the rules said why)
};

// A decoder's member rules. Each event answers whether reading goes on; an
// event that refuses has called refuse() with the reason first. Repeated
// names are the rules' own to judge: the reader keeps no names, so a decoder
// that reads a member only once pays nothing for the objects it skips.
class StrictJsonRules {
  public:
    virtual bool object_begin() = 0;
    virtual bool object_end() = 0;
    virtual bool array_begin() = 0;
    virtual bool array_end() = 0;
    virtual MemberValue member(std::string_view name) = 0;
    virtual bool string(std::string_view text) = 0;
    virtual bool number(std::string_view spelling) = 0;
    virtual bool boolean(bool value) = 0;
    virtual bool null() = 0;

    const std::string& refusal() const { return m_refusal; }

  protected:
    StrictJsonRules() = default;
    StrictJsonRules(const StrictJsonRules&) = default;
    StrictJsonRules& operator=(const StrictJsonRules&) = default;
    ~StrictJsonRules() = default;

    // Keeps the reason; returns false so that an event can end with it.
    bool refuse(std::string reason) {
        m_refusal = std::move(reason);
        return false;
    }

  private:
    std::string m_refusal;
};

enum class StrictJsonFault {
    syntax,   // not strict JSON, too deep, or ended early
    rule,     // the rules refused; the reason is theirs
    trailing, // something other than JSON whitespace after the document
};

struct StrictJsonRefusal {
    StrictJsonFault fault;
    // The rules' reason, or the reader's description of a syntax fault; empty
    // for trailing content.
    std::string reason;
    // The byte of the body at which the document was refused: where the
    // reader stopped, or the body's size when it ended too early.
    std::size_t offset;
};

// Reads the body as one document through the rules. Nothing when every event
// was accepted and the document stood alone.
std::optional<StrictJsonRefusal> read_strict_json(std::string_view body, StrictJsonRules& rules);

// The integer rule, decided on a number's spelling: an optional minus sign,
// then 0 alone or a non-zero digit followed by digits, no fraction, no
// exponent, no minus zero, and a value within the signed 64-bit range.
std::optional<std::int64_t> exact_int64(std::string_view spelling);

} // namespace sash
