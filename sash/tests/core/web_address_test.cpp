// Addresses as the web view writes them (by the URL Standard), made readable
// for the strict RFC 3986 parser without changing what they decode to.

#include <ostream>
#include <string>

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "sash/text.hpp"

namespace {

struct EscapeCase {
    const char* name;
    const char* address;
    const char* escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class Rfc3986Escaped : public testing::TestWithParam<EscapeCase> {};

TEST_P(Rfc3986Escaped, IsReadByTheStrictParser) {
    const auto& c = GetParam();
    auto escaped = sash::rfc3986_escaped(c.address);
    EXPECT_EQ(escaped, c.escaped);
    auto parsed = boost::urls::parse_uri(escaped);
    ASSERT_TRUE(parsed) << escaped;
    // Decoding gives back what decoding the original gives.
    EXPECT_EQ(sash::percent_decode_lossy(escaped), sash::percent_decode_lossy(c.address));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, Rfc3986Escaped,
    testing::Values(
        EscapeCase{"AlreadyStrict", "https://velto.example/admin/index?a=1&b=%2B+#top",
                   "https://velto.example/admin/index?a=1&b=%2B+#top"},
        EscapeCase{"BarInQuery", "https://velto.example/__ext_open__?u=https://x.example/a|b",
                   "https://velto.example/__ext_open__?u=https://x.example/a%7Cb"},
        EscapeCase{"BracesCaretBacktick", "https://h.example/p?a={b}^`c`",
                   "https://h.example/p?a=%7Bb%7D%5E%60c%60"},
        EscapeCase{"BracketsAndBackslashInQuery", "https://h.example/p?a=[1]\\2",
                   "https://h.example/p?a=%5B1%5D%5C2"},
        EscapeCase{"LonePercent", "https://h.example/p?a=%&b=%4&c=%zz&d=%41",
                   "https://h.example/p?a=%25&b=%254&c=%25zz&d=%41"},
        EscapeCase{"PercentAtEnd", "https://h.example/p?a=%", "https://h.example/p?a=%25"},
        EscapeCase{"HashInsideFragment", "https://h.example/p?u=x#a#b|c",
                   "https://h.example/p?u=x#a%23b%7Cc"},
        EscapeCase{"FragmentWithoutQuery", "https://h.example/#{x}", "https://h.example/#%7Bx%7D"},
        EscapeCase{"PathCharacters", "https://h.example/a|b/{c}", "https://h.example/a%7Cb/%7Bc%7D"},
        EscapeCase{"IPv6Host", "http://[::1]:8080/p?a=|", "http://[::1]:8080/p?a=%7C"},
        EscapeCase{"UserInformation", "https://user:pass@h.example/p", "https://user:pass@h.example/p"},
        EscapeCase{"OpaqueHost", "other://a{b}/p", "other://a%7Bb%7D/p"},
        EscapeCase{"LocalOrigin", "sash://localhost/__ext_open__?u=https://x.example/a|b",
                   "sash://localhost/__ext_open__?u=https://x.example/a%7Cb"},
        EscapeCase{"OpaqueDataPath", "data:text/html,<p class=\"a\">hi there</p>",
                   "data:text/html,%3Cp%20class=%22a%22%3Ehi%20there%3C/p%3E"},
        EscapeCase{"RawControlAndHighBytes", "https://h.example/p?a=\x01\x7F\xC3\xA9",
                   "https://h.example/p?a=%01%7F%C3%A9"},
        EscapeCase{"BlankPage", "about:blank", "about:blank"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
