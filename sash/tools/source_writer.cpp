#include "source_writer.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace sash::tools {

std::string string_view_literal(std::string_view text) {
    std::string literal = "std::string_view{\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            literal += c;
        } else {
            // Octal escapes end after three digits, so a following digit
            // cannot be swallowed into the escape as with "\x".
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            literal += escape;
        }
    }
    literal += "\", " + std::to_string(text.size()) + "}";
    return literal;
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
    std::string list;
    list.reserve(bytes.size() * 6 + 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            list += "\n   ";
        char item[8];
        std::snprintf(item, sizeof item, " 0x%02x,", bytes[i]);
        list += item;
    }
    list += '\n';
    return list;
}

QualifiedName split_qualified_name(std::string_view name) {
    const std::size_t cut = name.rfind("::");
    if (cut == std::string_view::npos)
        return {"", "", std::string(name)};
    return {"namespace " + std::string(name.substr(0, cut)) + " {\n",
            "} // namespace " + std::string(name.substr(0, cut)) + "\n", std::string(name.substr(cut + 2))};
}

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

} // namespace sash::tools
