#pragma once
// RFC 3339 date-time texts ("2026-01-31T12:00:00Z", "2026-01-31T12:00:00.5+03:30").

#include <string_view>

#include "sash/result.hpp"

namespace sash::updater {

// Checks a text against the date-time production of RFC 3339, section 5.6,
// with the calendar's limits: months of their own length, February 29 only
// in leap years, a leap second only as second 60. "T" and "Z" may be written
// in lower case, as the RFC allows; nothing else is accepted.
Result<void> check_rfc3339_date_time(std::string_view text);

} // namespace sash::updater
