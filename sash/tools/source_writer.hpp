#pragma once
// Pieces of C++ source text that both generators write, and the files they
// read and write.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sash::tools {

// A string literal that holds exactly these bytes, wrapped so that a byte 0
// inside the text survives: std::string_view{"...", n}.
std::string string_view_literal(std::string_view text);

// The initialiser list of a byte array, sixteen bytes to a line.
std::string byte_list(std::span<const std::uint8_t> bytes);

// "namespace a::b {" and "}" around a qualified function name's last part, or
// nothing for an unqualified name. Gives the unqualified name.
struct QualifiedName {
    std::string open_namespace;
    std::string close_namespace;
    std::string function;
};
QualifiedName split_qualified_name(std::string_view name);

// The file's bytes, or nothing when it cannot be read whole.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path);

// False when the file cannot be written whole.
bool write_file(const std::string& path, const std::string& text);

} // namespace sash::tools
