/*
 * Turns a CF time unit such as "hours since 2005-03-05 12:00 +01:00" into a scale in seconds and
 * an origin in seconds from 1970-01-01 UTC. The parser lowercases the text, splits it at " since
 * ", looks up the unit and then moves a cursor over the date, the optional time and the optional
 * zone. An empty string means success; any other result is the message for the user, and the
 * output is written only on success. Day numbers come from a calendar formula that expects a date
 * already checked.
 */
#include "cf_time.h"

#include <cctype>
#include <cmath>
#include <cstdint>

namespace norvane {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}


// Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A reader of the reference instant, one field at a time.
struct cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    // Returns '\0' at the end, so callers can test the next character without checking for the end
    // first.
    char peek() const { return done() ? '\0' : s[i]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    void blanks() {
        while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Digits (at least min, at most max) as a number; false without min digits.
    bool number(int min, int max, std::int64_t& v) {
        int n = 0;
        v = 0;
        // Stops after `max` digits and leaves the rest for the next step: "20051-" read with max 4
        // gives 2005, and the '1' then fails the test for '-'. Digits read before a failure are
        // not given back.
        while (n < max && !done() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) {
            v = v * 10 + (s[i] - '0');
            ++i, ++n;
        }
        return n >= min;
    }
};

}  // namespace

std::string parse_cf_time_units(std::string_view units, std::string_view calendar, cf_time_units& out) {
    std::string cal = lower(calendar);
    while (!cal.empty() && (cal.back() == ' ' || cal.back() == '\0')) cal.pop_back();
    while (!cal.empty() && cal.front() == ' ') cal.erase(cal.begin());
    // A missing or blank calendar counts as the standard one. That calendar is Julian before
    // 1582-10-15, hence the date limit further down.
    const bool mixed = cal.empty() || cal == "standard" || cal == "gregorian";
    if (!mixed && cal != "proleptic_gregorian") {
        return "calendar \"" + std::string(calendar) + "\" is not supported (standard, gregorian, proleptic_gregorian)";
    }
    const std::string text = lower(units);
    const std::size_t since = text.find(" since ");
    if (since == std::string::npos) return "units \"" + std::string(units) + "\" are not UNIT since DATE";
    std::size_t u0 = 0;
    while (u0 < since && text[u0] == ' ') ++u0;
    const std::string unit = text.substr(u0, since - u0);
    struct unit_name {
        const char* name;
        double seconds;
    };
    static constexpr unit_name unit_names[] = {
        {"days", 86400.0},         {"day", 86400.0},      {"d", 86400.0},      {"hours", 3600.0},
        {"hour", 3600.0},          {"hrs", 3600.0},       {"hr", 3600.0},      {"h", 3600.0},
        {"minutes", 60.0},         {"minute", 60.0},      {"mins", 60.0},      {"min", 60.0},
        {"seconds", 1.0},          {"second", 1.0},       {"secs", 1.0},       {"sec", 1.0},
        {"s", 1.0},                {"milliseconds", 1e-3}, {"millisecond", 1e-3}, {"msecs", 1e-3},
        {"msec", 1e-3},            {"ms", 1e-3},          {"microseconds", 1e-6}, {"microsecond", 1e-6},
        {"usecs", 1e-6},           {"usec", 1e-6},        {"us", 1e-6}};
    double scale = 0.0;
    for (const unit_name& u : unit_names) {
        if (unit == u.name) scale = u.seconds;
    }
    const std::string bad = "units \"" + std::string(units) + "\" are not UNIT since DATE: ";
    // No listed unit has a scale of 0, so 0 still means that the name was not found.
    if (scale == 0.0) {
        return bad + "unit \"" + unit + "\" is not days, hours, minutes, seconds, milliseconds or microseconds";
    }

    // 7 is the length of " since ". The cursor looks at the lowercased text, which is why the
    // marks below are 't', 'z', "utc" and "gmt".
    cursor c{std::string_view(text).substr(since + 7)};
    c.blanks();
    std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    double frac = 0.0;
    if (!c.number(1, 4, y) || !c.take('-') || !c.number(1, 2, mo) || !c.take('-') || !c.number(1, 2, d)) {
        return bad + "the date is not YYYY-MM-DD";
    }
    // Built for the year just read, so February 29 passes only in a leap year. The month is
    // checked before it is used as an index.
    const int month_days[] = {31, leap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1]) return bad + "no such date (years 1 to 9999)";
    if (mixed && (y < 1582 || (y == 1582 && (mo < 10 || (mo == 10 && d < 15))))) {
        return bad + "a date before 1582-10-15 in the standard calendar (its Julian days are not supported; "
                     "proleptic_gregorian is)";
    }
    // The time: after T or blanks, HH:MM[:SS[.fff]].
    const std::size_t before_time = c.i;
    if (!c.take('t')) c.blanks();
    // A digit alone isn't enough; a colon must follow somewhere. Otherwise the cursor goes back to
    // the end of the date, and whatever stands there is read as a zone or reported as trailing
    // text.
    if (std::isdigit(static_cast<unsigned char>(c.peek())) != 0 && c.s.find(':', c.i) != std::string_view::npos) {
        if (!c.number(1, 2, h) || !c.take(':') || !c.number(1, 2, mi)) return bad + "the time is not HH:MM[:SS]";
        if (c.take(':')) {
            if (!c.number(1, 2, sec)) return bad + "the time is not HH:MM[:SS]";
            if (c.take('.')) {
                double scale10 = 0.1;
                while (std::isdigit(static_cast<unsigned char>(c.peek())) != 0) {
                    // Each digit counts a tenth of the one before: ".25" adds 0.2 and then 0.05.
                    frac += (c.s[c.i++] - '0') * scale10;
                    scale10 /= 10.0;
                }
            }
        }
        // 24:00:00 is accepted as the end of the day, and second 60 as a leap second; in the sum
        // below both simply run over into the next day or minute.
        if (h > 24 || mi > 59 || sec > 60 || (h == 24 && (mi != 0 || sec != 0 || frac != 0.0))) {
            return bad + "no such time of day";
        }
    } else {
        c.i = before_time;
    }
    // The zone: Z, UTC, GMT, or +hh[[:]mm].
    c.blanks();
    std::int64_t offset_minutes = 0;
    if (c.take('z')) {
    } else if (c.s.substr(c.i, 3) == "utc" || c.s.substr(c.i, 3) == "gmt") {
        c.i += 3;
    } else if (c.peek() == '+' || c.peek() == '-') {
        const bool minus = c.peek() == '-';
        ++c.i;
        std::int64_t zh = 0, zm = 0;
        const std::size_t from = c.i;
        if (!c.number(1, 4, zh)) return bad + "the zone is not +hh:mm";
        // More than two digits means hours and minutes together: "+0530" reads as 530, giving 5
        // hours and 30 minutes. With one or two digits the minutes are optional and need a colon.
        if (c.i - from > 2) {  // +hhmm
            zm = zh % 100;
            zh /= 100;
        } else if (c.take(':') && !c.number(2, 2, zm)) {
            return bad + "the zone is not +hh:mm";
        }
        if (zh > 23 || zm > 59) return bad + "the zone is not +hh:mm";
        // The sign covers the minutes too, so "-03:30" is -210 minutes.
        offset_minutes = (minus ? -1 : 1) * (zh * 60 + zm);
    }
    c.blanks();
    if (!c.done()) return bad + "\"" + std::string(c.s.substr(c.i)) + "\" after the reference instant";
    out.scale = scale;
    // The offset is subtracted because a zone ahead of UTC reaches a given clock time earlier:
    // 1970-01-01 00:00 +05:30 gives -19800. Whole seconds are summed as integers and the fraction
    // is added last.
    out.origin = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                                     h * 3600 + mi * 60 + sec - offset_minutes * 60) +
                 frac;
    return "";
}

// Days from 1970-01-01 in the proleptic Gregorian calendar. The date isn't checked here, so the
// caller must pass a valid one.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Eras are blocks of 400 years with 146097 days each. Subtracting 399 from a negative year
    // makes the division round down, so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 shows the shift: the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 is 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace norvane
