/*
 * Turns text of the form major.minor.patch, with an optional pre-release list after a '-' and
 * build metadata after a '+', into a Version, prints it back, and orders two versions. Parsing
 * cuts the text at the first '+' and then at the first '-' of what remains, checks the three core
 * numbers with parse_number and each dot-separated list with parse_identifiers. Ordering compares
 * the core numbers, then the pre-release lists, then the build lists, using compare_identifiers
 * and compare_numeric for each list.
 */
#include "sash/semver.hpp"

#include <algorithm>
#include <limits>

#include "sash/text.hpp"

namespace sash {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Refuses empty text, non-digits and a leading zero, then builds the value digit by digit. Before
// each step it checks that value * 10 + digit stays within 64 bits: for "18446744073709551616" the
// last step has value 1844674407370955161 and digit 6, and (max - 6) / 10 is 1844674407370955160,
// so it reports the number as too large.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (part.empty())
        return make_error("empty " + std::string(what) + " version number");
    if (!is_numeric(part))
        return make_error("invalid character in " + std::string(what) + " version number " + quoted(part));
    if (part.size() > 1 && part.front() == '0')
        return make_error("leading zero in " + std::string(what) + " version number " + quoted(part));
    std::uint64_t value = 0;
    for (char c : part) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return make_error(std::string(what) + " version number " + quoted(part) + " is too large");
        value = value * 10 + digit;
    }
    return value;
}

// Splits a dot-separated identifier list. Pre-release identifiers must not
// carry leading zeros when numeric; build identifiers may, as SemVer allows
// "1.0.0+001".
Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_leading_zero_allowed) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    // An empty piece comes from two dots in a row, a leading or trailing dot, or nothing after the
    // '-' or '+'. So "1.0.0-" and "1.0.0-a..b" both fail here.
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view identifier =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (identifier.empty())
            return make_error("empty identifier in " + std::string(what));
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            return make_error("invalid character in " + std::string(what) + " identifier " +
                              quoted(identifier));
        // Only all-digit identifiers are held to this rule: "0a" passes in a pre-release, while
        // "01" is refused.
        if (!numeric_leading_zero_allowed && is_numeric(identifier) && identifier.size() > 1 &&
            identifier.front() == '0')
            return make_error("leading zero in numeric " + std::string(what) + " identifier " +
                              quoted(identifier));
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return identifiers;
}

// Compares two numeric identifiers of any length by value; equal values
// written differently (only possible in build metadata, "01" and "1") are
// then ordered by their text so that the ordering stays strong.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Leading zeros are stripped before comparing, so a value of any length compares without
    // conversion or overflow. An all-zero identifier becomes empty, so "0" and "00" are equal by
    // value.
    auto significant = [](std::string_view s) {
        const std::size_t first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::string_view sa = significant(a);
    const std::string_view sb = significant(b);
    // With no leading zeros, the longer digit string is the larger number: "10" against "9"
    // compares lengths 2 and 1 and gives greater.
    if (sa.size() != sb.size())
        return sa.size() <=> sb.size();
    if (const auto by_value = sa.compare(sb) <=> 0; by_value != 0)
        return by_value;
    // Only reached when the values are equal. "01" against "1" compares '0' with '1', so "01"
    // ranks lower.
    return a.compare(b) <=> 0;
}

// Identifier lists compare pairwise: numeric below alphanumeric, numeric by
// value, alphanumeric in ASCII order; a list that is a prefix of the other
// ranks below it.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const bool a_numeric = is_numeric(a[i]);
        const bool b_numeric = is_numeric(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (a_numeric && b_numeric)
            order = compare_numeric(a[i], b[i]);
        else if (a_numeric != b_numeric)
            order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = a[i].compare(b[i]) <=> 0;
        if (order != 0)
            return order;
    }
    // Every shared position was equal, so the shorter list ranks lower: "alpha" is below
    // "alpha.1", and an empty list is below any non-empty one.
    return a.size() <=> b.size();
}

void append_joined(std::string& out, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i > 0)
            out += '.';
        out += identifiers[i];
    }
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
    if (text.empty())
        return make_error("empty version text");

    std::string_view core = text;
    std::string_view pre_text;
    std::string_view build_text;
    bool has_pre = false;
    bool has_build = false;
    // The '+' is cut first, so a '-' inside build metadata stays there: "1.0.0+a-b" has no
    // pre-release and the build list "a-b".
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        build_text = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        pre_text = core.substr(dash + 1);
        core = core.substr(0, dash);
        // The flags, not the emptiness of the cut text, decide whether a list is parsed. This is
        // why a bare trailing '-' or '+' is refused rather than ignored.
        has_pre = true;
    }

    const std::size_t first_dot = core.find('.');
    const std::size_t second_dot =
        first_dot == std::string_view::npos ? std::string_view::npos : core.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || core.find('.', second_dot + 1) != std::string_view::npos)
        return make_error("version " + quoted(text) + " is not of the form major.minor.patch");

    Version version;
    auto major = parse_number(core.substr(0, first_dot), "major");
    if (!major)
        return std::move(major).take_error();
    auto minor = parse_number(core.substr(first_dot + 1, second_dot - first_dot - 1), "minor");
    if (!minor)
        return std::move(minor).take_error();
    auto patch = parse_number(core.substr(second_dot + 1), "patch");
    if (!patch)
        return std::move(patch).take_error();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    if (has_pre) {
        auto pre = parse_identifiers(pre_text, "pre-release", false);
        if (!pre)
            return std::move(pre).take_error();
        // Identifiers keep their text as written, so "1.0.0+001" keeps "001" and to_string prints
        // it back unchanged.
        version.pre = std::move(pre).value();
    }
    if (has_build) {
        auto build = parse_identifiers(build_text, "build metadata", true);
        if (!build)
            return std::move(build).take_error();
        version.build = std::move(build).value();
    }
    return version;
}

std::string Version::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    // An empty list prints no separator. A parsed version always has at least one identifier in
    // any list it carries, so parse and to_string round-trip.
    if (!pre.empty()) {
        out += '-';
        append_joined(out, pre);
    }
    if (!build.empty()) {
        out += '+';
        append_joined(out, build);
    }
    return out;
}

// With equal core numbers, the order runs 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0 <
// 1.0.0+1.
std::strong_ordering Version::operator<=>(const Version& other) const {
    if (const auto order = major <=> other.major; order != 0)
        return order;
    if (const auto order = minor <=> other.minor; order != 0)
        return order;
    if (const auto order = patch <=> other.patch; order != 0)
        return order;
    // A pre-release ranks below the release itself.
    if (pre.empty() != other.pre.empty())
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (const auto order = compare_identifiers(pre, other.pre); order != 0)
        return order;
    // Build metadata plays no part in SemVer precedence; the update check uses
    // it as a final tie-break, so a rebuild of the same version can be
    // offered. Without build metadata ranks below with it.
    if (build.empty() != other.build.empty())
        return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    // For build metadata, compare_numeric's fallback to the text keeps "1.0.0+01" and "1.0.0+1"
    // from comparing equal.
    return compare_identifiers(build, other.build);
}

} // namespace sash
