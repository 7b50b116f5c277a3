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

namespace {

using velto_desktop::FormPair;

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        std::uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code_point < smallest[length] || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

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
        check(is_valid_utf8(pair.name) && is_valid_utf8(pair.value));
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
