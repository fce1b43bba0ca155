/*
 * Formats tick counts as pandas shows timestamps, zone offsets and durations. Ticks are
 * floor-divided first into seconds and then into days, so a negative value gives an earlier day
 * and a non-negative time of day. The day count becomes a Gregorian date, and both remainders go
 * to the shared clock writer.
 */
#include "time_text.hpp"


namespace vb::core {
namespace {

constexpr long long kSecondsPerDay = 86400;

struct Split {
    long long quotient;
    long long remainder;  // 0 <= remainder < divisor
};

// C++ division truncates toward zero, so a negative remainder is moved up by one divisor and the
// quotient down by one: -1 divided by 86400 gives quotient -1 and remainder 86399.
Split floor_split(long long value, long long divisor) {
    long long quotient = value / divisor;
    long long remainder = value % divisor;
    if (remainder < 0) {
        remainder += divisor;
        --quotient;
    }
    return {quotient, remainder};
}

// A non-negative value in at least `digits` digits, zeros in front.
void append_padded(std::string &out, long long value, int digits) {
    // Digits are written from the right end of the buffer, which has room for any non-negative
    // long long.
    char text[24];
    char *end = text + sizeof text;
    char *at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (end - at < digits) *--at = '0';
    out.append(at, end);
}

// "hh:mm:ss" and the fraction of the second, from the seconds of the day and
// the ticks within the second.
void append_clock(std::string &out, long long seconds_of_day, long long subsecond, TickUnit unit) {
    append_padded(out, seconds_of_day / 3600, 2);
    out.push_back(':');
    append_padded(out, seconds_of_day / 60 % 60, 2);
    out.push_back(':');
    append_padded(out, seconds_of_day % 60, 2);
    // 500 ticks in ms become 500000000 ns and are written as ".500000"; 123456789 ns need all nine
    // digits.
    const long long nanoseconds = subsecond * (1000000000 / static_cast<long long>(unit));
    if (nanoseconds == 0) return;
    out.push_back('.');
    if (nanoseconds % 1000 != 0)
        append_padded(out, nanoseconds, 9);
    else
        append_padded(out, nanoseconds / 1000, 6);
}

// The proleptic Gregorian date of a day count from 1970-01-01.
struct CivilDate {
    long long year;
    unsigned month;
    unsigned day;
};

CivilDate civil_from_days(long long days) {
    // Shifting by 719468 makes day 0 fall on 1 March of year 0, which puts each leap day at the
    // end of its year; 146097 is the number of days in a 400-year Gregorian cycle. Day 0 traces to
    // era 4, day of era 135080, year of era 369 and day of year 306, which gives 1 January 1970.
    days += 719468;
    const Split era = floor_split(days, 146097);
    const long long day_of_era = era.remainder;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    // Months counted from March map 10 and 11 to January and February, which belong to the
    // following calendar year.
    const unsigned month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    const long long year = year_of_era + era.quotient * 400 + (month <= 2);
    return {year, month, day};
}

}  // namespace

bool append_timestamp(std::string &out, long long ticks, TickUnit unit) {
    const Split second = floor_split(ticks, static_cast<long long>(unit));
    const Split day = floor_split(second.quotient, kSecondsPerDay);
    const CivilDate date = civil_from_days(day.quotient);
    // Limiting the year to 1–9999 keeps it to four padded digits.
    if (date.year < 1 || date.year > 9999) return false;
    append_padded(out, date.year, 4);
    out.push_back('-');
    append_padded(out, date.month, 2);
    out.push_back('-');
    append_padded(out, date.day, 2);
    out.push_back(' ');
    append_clock(out, day.remainder, second.remainder, unit);
    return true;
}

void append_utc_offset(std::string &out, long long offset_seconds) {
    out.push_back(offset_seconds < 0 ? '-' : '+');
    const long long magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    append_padded(out, magnitude / 3600, 2);
    out.push_back(':');
    append_padded(out, magnitude / 60 % 60, 2);
    // Seconds are written only when the offset has them: -12600 gives "-03:30" and 1172 gives
    // "+00:19:32".
    if (magnitude % 60 == 0) return;
    out.push_back(':');
    append_padded(out, magnitude % 60, 2);
}

void append_timedelta(std::string &out, long long ticks, TickUnit unit) {
    const Split second = floor_split(ticks, static_cast<long long>(unit));
    const Split day = floor_split(second.quotient, kSecondsPerDay);
    // -60 seconds floor to day -1 with 86340 seconds left, which is written as "-1 days
    // +23:59:00".
    out += std::to_string(day.quotient);
    out += day.quotient < 0 ? " days +" : " days ";
    append_clock(out, day.remainder, second.remainder, unit);
}

}  // namespace vb::core
