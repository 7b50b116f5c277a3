/*
 * Finds inline script text in HTML and turns a script into a SHA-256 source expression.
 * inline_scripts moves from one "<" to the next and jumps over comments. It accepts "<script" in
 * any case only when a blank, "/" or ">" follows. end_of_tag finds where the tag ends and
 * find_ignoring_case finds where the content ends; the content is kept only when has_src_attribute
 * is false. The returned views point into the input, which must outlive them. sha256_source hashes
 * with OpenSSL and encodes the digest with libsodium.
 */
#include "html_scripts.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <openssl/sha.h>
#include <sodium.h>

#include "sash/text.hpp"

namespace sash::tools {
namespace {

constexpr std::string_view blanks = " \t\r\n\f";

// Plain scan from every position; gives npos when the needle no longer fits before the end.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (equals_ignoring_ascii_case(text.substr(at, needle.size()), needle))
            return at;
    }
    return std::string_view::npos;
}

// The position of the ">" that ends a tag whose attributes start at "from";
// a ">" inside a quoted attribute value does not end it.
std::size_t end_of_tag(std::string_view html, std::size_t from) {
    // Holds the quote character that opened the current value, or 0 outside quotes.
    char quote = 0;
    for (std::size_t at = from; at < html.size(); ++at) {
        const char c = html[at];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at;
        }
    }
    return std::string_view::npos;
}

// Reads the list name by name and steps over values, so "src" only counts as a whole name. With
// type="module" src=a.js the result is true; with data-src="x", or with alt="src", it is false.
bool has_src_attribute(std::string_view attributes) {
    std::size_t at = 0;
    while (at < attributes.size()) {
        at = attributes.find_first_not_of(blanks, at);
        if (at == std::string_view::npos)
            break;
        // A stray slash, as in a self-closing tag, is skipped.
        if (attributes[at] == '/') {
            ++at;
            continue;
        }
        const std::size_t name_end = std::min(attributes.find_first_of(" \t\r\n\f=/", at), attributes.size());
        if (equals_ignoring_ascii_case(attributes.substr(at, name_end - at), "src"))
            return true;
        at = attributes.find_first_not_of(blanks, name_end);
        // A name without "=" has no value; the next pass starts at the following name.
        if (at == std::string_view::npos || attributes[at] != '=')
            continue;
        at = attributes.find_first_not_of(blanks, at + 1);
        if (at == std::string_view::npos)
            break;
        if (attributes[at] == '"' || attributes[at] == '\'') {
            const std::size_t close = attributes.find(attributes[at], at + 1);
            // An unclosed quote swallows the rest of the attributes.
            at = close == std::string_view::npos ? attributes.size() : close + 1;
        } else {
            at = std::min(attributes.find_first_of(blanks, at), attributes.size());
        }
    }
    return false;
}

// Standard base64 with padding, as a source expression wants it.
std::string base64(std::span<const unsigned char> bytes) {
    // The encoded length includes room for the terminating NUL.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating NUL the encoder writes
    return text;
}

} // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        // The contents of a comment are never searched, and an unclosed comment ends the whole
        // scan.
        if (html.substr(at, 4) == "<!--") {
            const std::size_t close = html.find("-->", at + 4);
            if (close == std::string_view::npos)
                break;
            at = close + 3;
            continue;
        }
        constexpr std::string_view open = "<script";
        const std::size_t after_name = at + open.size();
        // Rejects names such as "<scripts", and "<script" at the very end of the text.
        if (!equals_ignoring_ascii_case(html.substr(at, open.size()), open) || after_name >= html.size() ||
            std::string_view(" \t\r\n\f/>").find(html[after_name]) == std::string_view::npos) {
            ++at;
            continue;
        }
        const std::size_t tag_end = end_of_tag(html, after_name);
        // A tag that never closes ends the scan.
        if (tag_end == std::string_view::npos)
            break;
        const std::string_view attributes = html.substr(after_name, tag_end - after_name);
        const std::size_t content = tag_end + 1;
        // An unclosed script element runs to the end of the document, as an
        // HTML parser reads it.
        std::size_t close = find_ignoring_case(html, "</script", content);
        if (close == std::string_view::npos)
            close = html.size();
        if (!has_src_attribute(attributes))
            scripts.push_back(html.substr(content, close - content));
        // Scanning resumes at the closing tag. Its "<" fails the script test and is stepped past.
        at = close;
    }
    return scripts;
}

std::string sha256_source(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    // The 32-byte digest encodes to 44 characters, ending in one "=".
    return "'sha256-" + base64(digest) + "'";
}

} // namespace sash::tools
