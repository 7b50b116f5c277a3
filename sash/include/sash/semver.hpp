#pragma once
// Semantic versions: SemVer 2.0.0 parsing and precedence, with build metadata
// as the last tie-break (a version without build metadata ranks below the
// same version with it).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sash/result.hpp"

namespace sash {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers, empty when none
    std::vector<std::string> build; // build metadata identifiers, empty when none

    // Strict SemVer 2.0.0 text, no "v" prefix, no surrounding blanks.
    static Result<Version> parse(std::string_view text);

    // "1.0.9", "1.0.9-rc.1", "1.0.9+1"
    std::string to_string() const;

    // SemVer precedence, then build metadata as the final tie-break.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

} // namespace sash
