/*
 * Answers requests under the local origin from the embedded asset table. The address is cut to a
 * path, tried against a fixed list of table keys, and the bytes found are typed by sniffing, then
 * by extension. For an HTML asset when a policy is configured, parse_policy reads the
 * Content-Security-Policy into directives. add_nonces_and_digests then replaces nonce placeholders
 * in the page with fresh random nonces and adds them and the table's digests as sources, and
 * policy_text writes the header back.
 */
#include "sash/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include <sodium.h>

#include "sash/text.hpp"

namespace sash {
namespace {

// Directive name to its sources in order. The header does not promise any
// order of directives, so a sorted map is as good as any.
using Directives = std::map<std::string, std::vector<std::string>, std::less<>>;

constexpr std::string_view whitespace = " \t\r\n\f";

// Splits on ';', then on single spaces; an empty piece yields no directive. Example: "script-src
// 'self';; img-src *" gives script-src ['self'] and img-src ['*'].
Directives parse_policy(std::string_view policy) {
    Directives directives;
    while (!policy.empty()) {
        const std::size_t end = policy.find(';');
        std::string_view piece = trim(policy.substr(0, end), whitespace);
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);

        std::vector<std::string> words;
        while (!piece.empty()) {
            const std::size_t blank = piece.find(' ');
            // A blank at position 0 comes from two spaces in a row and adds no empty word.
            if (blank != 0)
                words.emplace_back(piece.substr(0, blank));
            piece = blank == std::string_view::npos ? std::string_view{} : piece.substr(blank + 1);
        }
        if (words.empty())
            continue;
        // A browser obeys the first of two directives with the same name, so
        // the first one is the one kept.
        std::string name = std::move(words.front());
        words.erase(words.begin());
        directives.try_emplace(std::move(name), std::move(words));
    }
    return directives;
}

// Directives come out in the map's name order, not the header's order, joined by "; ".
std::string policy_text(const Directives& directives) {
    std::string text;
    for (const auto& [name, sources] : directives) {
        if (!text.empty())
            text += "; ";
        text += name;
        for (const std::string& source : sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

// A nonce must not be guessable by a page, so it comes from libsodium's
// source, the kernel's. libsodium fails only where no random source can be
// had at all, and then no safe nonce can be made.
std::uint64_t random_nonce() {
    if (sodium_init() < 0)
        std::abort();
    std::array<unsigned char, sizeof(std::uint64_t)> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::uint64_t value = 0;
    // The eight bytes are read big-endian into one number, which the caller writes as up to 20
    // decimal digits.
    for (unsigned char byte : bytes)
        value = (value << 8) | byte;
    return value;
}

void add_nonces_and_digests(Directives& directives, std::string& html, std::string_view directive,
                            std::string_view placeholder, std::span<const CspDigest> digests,
                            DigestKind kind) {
    std::vector<std::string> sources;
    // Each placeholder occurrence gets its own nonce; the search resumes after the inserted
    // digits, so they are never searched again.
    for (std::size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at)) {
        const std::string nonce = std::to_string(random_nonce());
        html.replace(at, placeholder.size(), nonce);
        at += nonce.size();
        sources.push_back("'nonce-" + nonce + "'");
    }
    for (const CspDigest& digest : digests) {
        if (digest.kind == kind)
            sources.emplace_back(digest.source);
    }
    // With no nonce and no digest the directive is left untouched; otherwise a missing directive
    // is created and 'self' is added unless already listed, ahead of the new sources.
    if (sources.empty())
        return;
    std::vector<std::string>& existing = directives.try_emplace(std::string(directive)).first->second;
    if (std::find(existing.begin(), existing.end(), "'self'") == existing.end())
        existing.emplace_back("'self'");
    existing.insert(existing.end(), sources.begin(), sources.end());
}

bool starts_with_doctype(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos)
        return false;
    text.remove_prefix(first);
    constexpr std::string_view doctype = "<!doctype html";
    // One byte must follow the name, since it is read below: "<!DOCTYPE html>" passes, while
    // "<!doctype htmlx" and a bare "<!doctype html" fail.
    if (text.size() <= doctype.size())
        return false;
    for (std::size_t i = 0; i < doctype.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != doctype[i])
            return false;
    }
    const char after = text[doctype.size()];
    return after == '>' || whitespace.find(after) != std::string_view::npos;
}

bool starts_with_png_signature(std::span<const std::uint8_t> bytes) {
    constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::string_view type_by_extension(std::string_view path) {
    // With no '.', rfind gives npos and npos + 1 wraps to 0, so the whole path is compared as the
    // extension; anything unlisted gives text/html.
    std::string extension(path.substr(path.rfind('.') + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    static const std::map<std::string, std::string_view, std::less<>> types{
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"mjs", "text/javascript"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    };
    const auto found = types.find(extension);
    return found == types.end() ? std::string_view("text/html") : found->second;
}

// Signatures beat the extension: the index.html fallback served for a path such as app.js is still
// typed text/html when it starts with a doctype.
std::string_view content_type(std::span<const std::uint8_t> bytes, std::string_view path) {
    if (starts_with_doctype(bytes))
        return "text/html";
    if (starts_with_png_signature(bytes))
        return "image/png";
    return type_by_extension(path);
}

std::string key_for(std::string_view candidate) {
    return candidate.starts_with('/') ? std::string(candidate) : "/" + std::string(candidate);
}

} // namespace

LocalAnswer serve_local_document(const AssetTable& table, const Config& config, std::string_view address) {
    // Query and fragment go first; an address outside local_origin gives an empty path and so the
    // index page.
    std::string_view target = address.substr(0, address.find_first_of("?#"));
    std::string_view raw_path = target.starts_with(local_origin) ? target.substr(local_origin.size()) : "";
    if (raw_path.ends_with('/'))
        raw_path.remove_suffix(1);
    std::string path = percent_decode_lossy(raw_path);
    if (path.empty())
        path = "index.html";
    else if (path.starts_with('/'))
        path.erase(0, 1);

    std::string key;
    std::optional<std::vector<std::uint8_t>> bytes;
    // First found wins. Example: path "about" tries /about, /about.html, /about/index.html, then
    // /index.html, so an unknown path gets the index page.
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        key = key_for(candidate);
        bytes = table.get(key);
        if (bytes)
            break;
    }

    LocalAnswer answer;
    if (!bytes) {
        const std::string message = "asset not found: " + path;
        // This is reached only when /index.html is missing as well, and answers with status 500
        // and the decoded path in the message.
        answer.status = 500;
        answer.headers = {{"Content-Type", "text/plain"},
                          {"Access-Control-Allow-Origin", std::string(local_origin)}};
        answer.body.assign(message.begin(), message.end());
        return answer;
    }

    answer.status = 200;
    // The type follows the requested path, not the key found: "docs" served from /docs/index.html
    // has no listed extension and so is text/html.
    answer.headers = {{"Access-Control-Allow-Origin", std::string(local_origin)},
                      {"Content-Type", std::string(content_type(*bytes, path))}};
    // Only HTML keys get a policy header, and only with a policy configured; every other body is
    // moved out unchanged.
    if (key.ends_with(".html") && config.security.csp) {
        std::string html = utf8_lossy(*bytes);
        Directives directives = parse_policy(*config.security.csp);
        // With additions disabled the configured policy is still reparsed and rewritten in name
        // order, and placeholders stay in the page.
        if (!config.security.disable_local_csp_additions) {
            const std::vector<CspDigest> digests = table.csp_digests(key);
            // One digest list serves both calls; each takes only digests of its own kind.
            add_nonces_and_digests(directives, html, "script-src", script_nonce_placeholder, digests,
                                   DigestKind::Script);
            add_nonces_and_digests(directives, html, "style-src", style_nonce_placeholder, digests,
                                   DigestKind::Style);
        }
        answer.headers.emplace_back("Content-Security-Policy", policy_text(directives));
        answer.body.assign(html.begin(), html.end());
    } else {
        answer.body = std::move(*bytes);
    }
    return answer;
}

} // namespace sash
