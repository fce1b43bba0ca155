// Dates, times and durations held as numpy datetime64 and timedelta64 ticks,
// written as the interpreter shows the pandas Timestamp and Timedelta objects
// made from them: "2021-06-30 12:34:56.500000", "...+02:00",
// "-1 days +23:59:00".
#pragma once

#include <string>

namespace vb::core {

// Ticks per second of the numpy units s, ms, us and ns.
enum class TickUnit : long long { s = 1, ms = 1000, us = 1000000, ns = 1000000000 };

// str(Timestamp) of `ticks` since 1970-01-01 00:00:00 (wall time, no zone):
// seconds, then ".ffffff" when there are microseconds or ".fffffffff" when
// there are nanoseconds. False (nothing written) for years outside 1 to 9999.
bool append_timestamp(std::string &out, long long ticks, TickUnit unit);

// The zone suffix of str(Timestamp) for a zone `offset_seconds` east of UTC:
// "+02:00", "-03:30", "+00:19:32".
void append_utc_offset(std::string &out, long long offset_seconds);

// str(Timedelta) of `ticks`: "<d> days <hh>:<mm>:<ss>" with floor division
// into days (a negative duration shows " +" before the time), the fraction
// as for timestamps.
void append_timedelta(std::string &out, long long ticks, TickUnit unit);

}  // namespace vb::core
