// Time coordinates in the units of the CF conventions: "UNIT since DATE[ TIME][ ZONE]", as
// netCDF files written by xarray, cftime and most simulation codes carry them.
//
// UNIT: days (day, d), hours (hour, hrs, hr, h), minutes (minute, mins, min), seconds (second,
// secs, sec, s), milliseconds (msec, ms) or microseconds (usec, us), in any case. DATE:
// YYYY-MM-DD (one-digit month and day allowed), years 1 to 9999. TIME: after T or blanks,
// HH:MM[:SS[.fff]]. ZONE: Z, UTC, GMT, or an offset +hh, +hhmm, +hh:mm (or -), after blanks or
// straight after the time. Calendars: standard, gregorian (from 1582-10-15 on, where they are the
// proleptic Gregorian calendar) and proleptic_gregorian; none given is standard. Others (julian,
// noleap, 365_day, all_leap, 366_day, 360_day, none) have days that are not the Earth's calendar
// days and are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

// A time coordinate's meaning: value v is the instant origin + v * scale, in seconds since
// 1970-01-01T00:00:00 UT.
struct cf_time_units {
    double scale = 1.0;
    double origin = 0.0;
    double seconds(double value) const { return origin + value * scale; }
};

// Reads `units` under `calendar` into `out`. Returns "" when understood, else why not (one
// phrase, e.g. "calendar \"noleap\" is not supported (standard, gregorian, proleptic_gregorian)"),
// for the caller to prefix with the file and variable.
std::string parse_cf_time_units(std::string_view units, std::string_view calendar, cf_time_units& out);

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

}  // namespace norvane
