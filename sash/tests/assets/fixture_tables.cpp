/*
 * Helpers shared by the asset tests: building a configuration with or without a content security
 * policy, reading fixture files, turning bytes into text, finding a header and splitting a policy
 * header into directives. CorruptedTable's constructor builds its owned table from a generated one
 * and damages the streams of the keys named in its map.
 */
#include "fixture_tables.hpp"

#include <stdexcept>

#include "source_writer.hpp"

namespace sash_test {

sash::Config config_with_policy(std::optional<std::string_view> policy) {
    sash::Config config;
    config.product_name = "Velto";
    config.version = "1.0.9";
    config.identifier = "example.velto.desktop";
    // The policy is set only when one is given; otherwise security.csp keeps the Config default,
    // which the tests treat as having no policy.
    if (policy)
        config.security.csp = std::string(*policy);
    return config;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::optional<std::vector<std::uint8_t>> bytes = sash::tools::read_file(path);
    // Throwing names the path, so a missing fixture stops the test instead of comparing against
    // empty bytes.
    if (!bytes)
        throw std::runtime_error("cannot read " + path);
    return std::move(*bytes);
}

std::string as_text(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// Returns the first header whose name matches exactly, case included.
std::optional<std::string> header(const sash::LocalAnswer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

std::map<std::string, std::vector<std::string>> policy_directives(std::string_view header) {
    std::map<std::string, std::vector<std::string>> directives;
    // Directives split on "; " and sources on single spaces, with no other trimming. Example: "a x
    // y; b z" gives a → [x, y] and b → [z]; a second "a" is stored under "duplicate:a" so map
    // comparisons notice it.
    while (!header.empty()) {
        const std::size_t end = header.find("; ");
        std::string_view directive = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 2);
        std::vector<std::string> words;
        while (!directive.empty()) {
            const std::size_t blank = directive.find(' ');
            words.emplace_back(directive.substr(0, blank));
            directive = blank == std::string_view::npos ? std::string_view{} : directive.substr(blank + 1);
        }
        std::string name = words.front();
        words.erase(words.begin());
        if (directives.contains(name))
            name = "duplicate:" + name;
        directives[name] = words;
    }
    return directives;
}

CorruptedTable::CorruptedTable(const sash::EmbeddedAssets& original,
                               const std::map<std::string, Corruption>& damage)
    : m_owned(original, [&](std::string_view key, std::vector<std::uint8_t>& stream) {
          const auto found = damage.find(std::string(key));
          if (found == damage.end())
              return;
          switch (found->second) {
          case Corruption::Truncated:
              // Halving keeps the start of the stream, so decoding runs out of input; a 7-byte
              // stream keeps 3 bytes.
              stream.resize(stream.size() / 2);
              break;
          case Corruption::TrailingByte:
              stream.push_back(0);
              break;
          case Corruption::Garbage:
              // Every byte becomes 0xff while the length stays the same.
              stream.assign(stream.size(), 0xff);
              break;
          case Corruption::Empty:
              stream.clear();
              break;
          }
      }) {}

} // namespace sash_test
