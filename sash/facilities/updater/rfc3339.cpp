/*
 * Validates an RFC 3339 date-time text without converting it. A Cursor walks the text left to
 * right, reading fixed-width digit fields, single literals or one of a set of characters.
 * check_rfc3339_date_time asks it for each production in order and checks each number's range
 * right after reading it. The first mismatch ends the check; a format error names the 1-based
 * character where the cursor stands.
 */
#include "rfc3339.hpp"

#include <string>

namespace sash::updater {

namespace {

// m_pos never passes m_text.size(), and a failed read leaves m_pos unchanged.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    bool at_end() const { return m_pos == m_text.size(); }
    std::size_t position() const { return m_pos; }

    // Reads exactly `count` decimal digits.
    bool digits(std::size_t count, int& value) {
        // m_pos is at most the size, so this unsigned subtraction cannot wrap; fields are at most
        // four digits, so result cannot overflow. On failure value is left as it was.
        if (m_text.size() - m_pos < count)
            return false;
        int result = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9')
                return false;
            result = result * 10 + (c - '0');
        }
        m_pos += count;
        value = result;
        return true;
    }

    bool literal(char expected) {
        if (at_end() || m_text[m_pos] != expected)
            return false;
        ++m_pos;
        return true;
    }

    bool one_of(std::string_view allowed, char& seen) {
        if (at_end() || allowed.find(m_text[m_pos]) == std::string_view::npos)
            return false;
        seen = m_text[m_pos++];
        return true;
    }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool is_leap_year(int year) {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, since lengths has twelve entries; the caller checks the month before
// calling.
int days_in_month(int year, int month) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year))
        return 29;
    return lengths[month - 1];
}

Error failure(const Cursor& cursor, std::string_view what) {
    // A failed read does not advance, so the position is where the field began. For example,
    // "2026-1-05T..." fails the month with the cursor at index 5, reported as character 6.
    return make_error(std::string(what) + " at character " + std::to_string(cursor.position() + 1));
}

} // namespace

Result<void> check_rfc3339_date_time(std::string_view text) {
    Cursor cursor(text);
    // Each range check follows its field, so the day is checked against the year and month already
    // read; any year from 0000 to 9999 passes.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;

    if (!cursor.digits(4, year))
        return failure(cursor, "expected a four-digit year");
    if (!cursor.literal('-'))
        return failure(cursor, "expected \"-\" after the year");
    if (!cursor.digits(2, month))
        return failure(cursor, "expected a two-digit month");
    if (month < 1 || month > 12)
        return make_error("month " + std::to_string(month) + " is out of range");
    if (!cursor.literal('-'))
        return failure(cursor, "expected \"-\" after the month");
    if (!cursor.digits(2, day))
        return failure(cursor, "expected a two-digit day");
    if (day < 1 || day > days_in_month(year, month))
        return make_error("day " + std::to_string(day) + " is out of range for the month");
    if (!cursor.one_of("Tt", separator))
        return failure(cursor, "expected \"T\" between the date and the time");
    if (!cursor.digits(2, hour))
        return failure(cursor, "expected a two-digit hour");
    if (hour > 23)
        return make_error("hour " + std::to_string(hour) + " is out of range");
    if (!cursor.literal(':'))
        return failure(cursor, "expected \":\" after the hour");
    if (!cursor.digits(2, minute))
        return failure(cursor, "expected two-digit minutes");
    if (minute > 59)
        return make_error("minute " + std::to_string(minute) + " is out of range");
    if (!cursor.literal(':'))
        return failure(cursor, "expected \":\" after the minutes");
    if (!cursor.digits(2, second))
        return failure(cursor, "expected two-digit seconds");
    // 60 is accepted at any hour and minute.
    if (second > 60)
        return make_error("second " + std::to_string(second) + " is out of range");
    if (cursor.literal('.')) {
        int digit = 0;
        // A decimal point needs at least one digit; the loop then consumes any further digits one
        // by one, discarding their values.
        if (!cursor.digits(1, digit))
            return failure(cursor, "expected a digit after the decimal point");
        while (cursor.digits(1, digit)) {
        }
    }

    char zone = 0;
    if (!cursor.one_of("Zz+-", zone))
        return failure(cursor, "expected \"Z\" or a numeric offset");
    if (zone == '+' || zone == '-') {
        int offset_hour = 0, offset_minute = 0;
        if (!cursor.digits(2, offset_hour))
            return failure(cursor, "expected a two-digit offset hour");
        if (offset_hour > 23)
            return make_error("offset hour " + std::to_string(offset_hour) + " is out of range");
        if (!cursor.literal(':'))
            return failure(cursor, "expected \":\" in the offset");
        if (!cursor.digits(2, offset_minute))
            return failure(cursor, "expected two-digit offset minutes");
        if (offset_minute > 59)
            return make_error("offset minute " + std::to_string(offset_minute) + " is out of range");
    }
    // Without this, a valid prefix such as "2026-01-31T12:00:00Zjunk" would pass.
    if (!cursor.at_end())
        return failure(cursor, "unexpected text after the date and time");
    return {};
}

} // namespace sash::updater
