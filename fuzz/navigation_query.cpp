// Feeds arbitrary bytes to the navigation filter's query decoding and to its
// verdict. Beyond not crashing, it checks what the filter relies on: every
// decoded name and value is valid UTF-8, decoding what was re-encoded gives
// the same pairs back, and only a sentinel navigation is ever cancelled or
// opens anything, and then only a lower-case http or https address free of
// control characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>

#include "main/navigation_decision.hpp"
#include "sash/text.hpp"

namespace {

using velto_desktop::FormPair;

void append_encoded(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c == ' ') {
            out.push_back('+');
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto pairs = velto_desktop::form_urlencoded_pairs(input);
    std::string encoded;
    for (const auto& pair : pairs) {
        check(sash::is_valid_utf8(pair.name) && sash::is_valid_utf8(pair.value));
        if (!encoded.empty())
            encoded.push_back('&');
        append_encoded(encoded, pair.name);
        encoded.push_back('=');
        append_encoded(encoded, pair.value);
    }
    check(velto_desktop::form_urlencoded_pairs(encoded) == pairs);

    if (auto target = boost::urls::parse_uri_reference(input)) {
        auto decision = velto_desktop::decide_navigation(*target);
        bool sentinel = std::string_view(target->encoded_path()) == velto_desktop::sentinel_path;
        check((decision.verdict == velto_desktop::NavigationVerdict::Cancel) == sentinel);
        if (decision.address_to_open) {
            check(sentinel);
            const auto& address = *decision.address_to_open;
            check(address.starts_with("https://") || address.starts_with("http://"));
            for (unsigned char c : address)
                check(c >= 0x20 && c != 0x7F);
        }
    }
    return 0;
}
