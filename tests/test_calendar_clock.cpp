// Tests of the calendar and clock: calendar core, day counts and weeks, clock conversions, day and
// month names.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ruzadedu.h"
#include "runtime.h"
#include "test_support.h"

namespace {

using namespace ruzadedu;
using std::int32_t;

// ---------------------------------------------------------------------------------------------
// Independent civil-calendar reference: days from 1970-01-01 of a proleptic Gregorian date and
// back (the well-known era-based algorithm), written here apart from the library's loops.
// ---------------------------------------------------------------------------------------------

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from 1 March, so January and February belong to the year before and a leap
    // day falls at the very end, where it cannot shift any later month.
    y -= m <= 2;
    // Division in C++ cuts towards zero, so a negative year is first lowered by 399 to round down:
    // year -1 gives -400 / 400 = -1 and not 0. That keeps yoe below within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // March counts as month 0 here, and (153 * month + 2) / 5 is the number of days before it: 0
    // for March, 31 for April, 61 for May, 306 for January.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 moves the zero point from 1
    // March of year 0 to 1970-01-01. For that date era is 4 and doe is 135080, so 584388 + 135080
    // - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, with the same years starting in March; the two must keep the same
// epoch and month formula, since the tests below use them together.
void civil_from_days(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
    // Back to days since 1 March of year 0, so that whole 400-year blocks can be split off.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of a
    // block only: for doe = 146096 the sum is 145999 and the year 399, while without it 146000 /
    // 365 would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of days_from_civil. Day 306 gives 1532 / 153 = 10, which the next
    // lines turn into day 306 - 306 + 1 = 1 of month 1.
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so they get their year back here. m
    // must already hold the final month.
    y = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
}

// ISO weekday, 1 = Monday: 1970-01-01 was a Thursday.
int32_t iso_weekday(int64_t days) { return static_cast<int32_t>(((days % 7 + 7 + 3) % 7) + 1); }

// Reference day of 1950-01-01, which is -7305. Adding it turns a count from 1950, as the library
// uses, into the reference's count from 1970.
const int64_t day0_1950 = days_from_civil(1950, 1, 1);

using test_support::expect_stops;
using test_support::stop_case;


// Start value for outputs. No table below expects it, so a routine that leaves an output unwritten
// fails the comparison instead of passing on a leftover zero.
constexpr int32_t junk = -777777;

// ---------------------------------------------------------------------------------------------
// Calendar core
// ---------------------------------------------------------------------------------------------

TEST(CalendarCore, LeapYear) {
    // The century years carry the weight: 1900, 2100 and 3000 divide by 100 but not by 400 and are
    // common years, while 2000 and 2400 are leap years.
    const struct { int32_t year, leap; } cases[] = {
        {1900, 0}, {1904, 1}, {1999, 0}, {2000, 1}, {2023, 0}, {2024, 1}, {2100, 0}, {2400, 1}, {3000, 0},
    };
    for (const auto& c : cases) {
        int32_t ileap = junk;
        cp_leap_year(c.year, ileap);
        EXPECT_EQ(ileap, c.leap) << c.year;
    }
}

TEST(CalendarCore, DaysInMonth) {
    // February is asked for in all its forms: 1900 and 2001 give 28 days, 2000 and 2024 give 29.
    const struct { int32_t year, month, days; } cases[] = {
        {2000, 2, 29}, {1900, 2, 28}, {2001, 2, 28}, {2024, 2, 29}, {2001, 1, 31},
        {2001, 4, 30}, {2001, 9, 30}, {2001, 12, 31}, {1900, 7, 31},
    };
    for (const auto& c : cases) {
        int32_t nbday = junk;
        cp_nbday_in_month(c.year, c.month, nbday);
        EXPECT_EQ(nbday, c.days) << c.year << "-" << c.month;
    }
}

TEST(CalendarCore, DateToDayOfYear) {
    // A day of 0 or less is simply added to the days of the months before: 2001-03-00 gives 31 +
    // 28 + 0 = 59, and 2001-03--5 gives 54. A day past the end of the month is refused instead,
    // see Refusals.
    const struct { int32_t year, month, day, doy; } cases[] = {
        {2000, 12, 31, 366}, {2001, 12, 31, 365}, {2001, 3, 1, 60}, {2000, 3, 1, 61}, {2001, 1, 1, 1},
        {2005, 3, 5, 64},    {1900, 3, 1, 60},
        // no lower check of the day
        {2001, 1, 0, 0},     {2001, 3, 0, 59},   {2001, 3, -5, 54},
    };
    for (const auto& c : cases) {
        int32_t idoy = junk;
        cv_date_to_doty(c.year, c.month, c.day, idoy);
        EXPECT_EQ(idoy, c.doy) << c.year << "-" << c.month << "-" << c.day;
        // cdoyear must answer as cv_date_to_doty does, the rows with day 0 and below included, so
        // both run on the same table.
        int32_t idoy2 = junk;
        cdoyear(c.year, c.month, c.day, idoy2);
        EXPECT_EQ(idoy2, c.doy) << "cdoyear " << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(CalendarCore, DayOfYearToDate) {
    // Day 60 is the first that depends on the leap year: 29 February in 2000, 1 March in 2001. Day
    // 335 of 2024 is 30 November for the same reason; in a common year that is day 334.
    const struct { int32_t doy, year, month, day; } cases[] = {
        {60, 2000, 2, 29}, {60, 2001, 3, 1}, {366, 2000, 12, 31}, {365, 2001, 12, 31},
        {1, 2001, 1, 1},   {59, 2001, 2, 28}, {32, 1900, 2, 1},   {335, 2024, 11, 30},
    };
    for (const auto& c : cases) {
        int32_t m = junk, d = junk;
        cv_doty_to_date(c.doy, c.year, m, d);
        EXPECT_EQ(m, c.month) << c.doy << "/" << c.year;
        EXPECT_EQ(d, c.day) << c.doy << "/" << c.year;
    }
}

// Every day of 1900 to 2100 against the independent calendar, both ways.
TEST(CalendarCore, EveryDayAgainstReference) {
    for (int32_t y = 1900; y <= 2100; ++y) {
        const int64_t jan1 = days_from_civil(y, 1, 1);
        // The length of the year comes from the distance between two reference New Year's days, so
        // the library's own leap year rule has no part in deciding which days are tested.
        const int32_t len = static_cast<int32_t>(days_from_civil(y + 1, 1, 1) - jan1);
        for (int32_t doy = 1; doy <= len; ++doy) {
            int32_t ry, rm, rd;
            // Day 1 is 1 January itself, hence the - 1.
            civil_from_days(jan1 + doy - 1, ry, rm, rd);
            int32_t idoy = junk, m = junk, d = junk;
            cv_date_to_doty(ry, rm, rd, idoy);
            cv_doty_to_date(doy, y, m, d);
            // ASSERT ends the test at the first wrong day; with EXPECT one error in the month
            // table could print a message for tens of thousands of days.
            ASSERT_EQ(idoy, doy) << ry << "-" << rm << "-" << rd;
            ASSERT_EQ(m, rm) << doy << "/" << y;
            ASSERT_EQ(d, rd) << doy << "/" << y;
        }
    }
}

// Each row holds a call that must be refused, the exact lines it prints and the text of the stop.
// The printed lines start with a blank that the stop text lacks, so the two cannot share one
// string.
TEST(CalendarCore, Refusals) {
    int32_t o1 = 0, o2 = 0;
    // Shared by several rows because the routines that take a year leave its check to
    // cp_leap_year: their refusal names that routine, not the one called. 1899 is the last year
    // refused; 1900 is answered in LeapYear.
    const char* leap_out =
        " *** Ruzadedu/cp_leap_year: iyear=  1899\n"
        " *** Ruzadedu/cp_leap_year: iyear must be > 1900\n";
    const char* leap_stop = "*** Ruzadedu/cp_leap_year: iyear must be > 1900";
    const char* day_out =
        " *** Ruzadedu/cv_date_to_doty: iday=  29\n"
        " *** Ruzadedu/cv_date_to_doty: this month has only 28 days\n";
    // Rows with two bad arguments pin the order of the checks. cp_nbday_in_month(1800, 13) must
    // complain of the month, while cv_date_to_doty(1899, 13, 1) and cv_doty_to_date(0, 1899) must
    // complain of the year. Swapping checks in the library changes the message and fails here.
    const stop_case cases[] = {
        {"leap 1899", [&] { cp_leap_year(1899, o1); }, leap_out, leap_stop},
        {"nbday month 13, year 1800: month first", [&] { cp_nbday_in_month(1800, 13, o1); },
         " *** Ruzadedu/cp_nbday_in_month: month=  13\n"
         " *** Ruzadedu/cp_nbday_in_month: month must be >0 and <13\n",
         "*** Ruzadedu/cp_nbday_in_month: month must be >0 and <13"},
        {"nbday month 0", [&] { cp_nbday_in_month(2000, 0, o1); },
         " *** Ruzadedu/cp_nbday_in_month: month=  0\n"
         " *** Ruzadedu/cp_nbday_in_month: month must be >0 and <13\n",
         "*** Ruzadedu/cp_nbday_in_month: month must be >0 and <13"},
        {"nbday year 1899", [&] { cp_nbday_in_month(1899, 2, o1); }, leap_out, leap_stop},
        {"doty month 0", [&] { cv_date_to_doty(2001, 0, 1, o1); },
         " *** Ruzadedu/cv_date_to_doty: imonth =  0\n"
         " *** Ruzadedu/cv_date_to_doty: imonth must be >0 and <13\n",
         "*** Ruzadedu/cv_date_to_doty: imonth must be >0 and <13"},
        {"doty year before month", [&] { cv_date_to_doty(1899, 13, 1, o1); }, leap_out, leap_stop},
        {"doty 2001-02-29", [&] { cv_date_to_doty(2001, 2, 29, o1); }, day_out,
         "*** Ruzadedu: error iday in cv_date_to_doty"},
        {"cdoyear 2001-02-29", [&] { cdoyear(2001, 2, 29, o1); }, day_out,
         "*** Ruzadedu: error iday in cv_date_to_doty"},
        {"doty 2001-04-31", [&] { cv_date_to_doty(2001, 4, 31, o1); },
         " *** Ruzadedu/cv_date_to_doty: iday=  31\n"
         " *** Ruzadedu/cv_date_to_doty: this month has only 30 days\n",
         "*** Ruzadedu: error iday in cv_date_to_doty"},
        {"doty_to_date 366 in 2001", [&] { cv_doty_to_date(366, 2001, o1, o2); },
         " *** Ruzadedu/cv_doty_to_date: idoy=  366\n"
         " *** Ruzadedu/cv_doty_to_date: iyear not a leap year\n"
         "                       no more than 365 day\n",
         "*** Ruzadedu/cv_doty_to_date: iyear not a leap year"},
        {"doty_to_date 0", [&] { cv_doty_to_date(0, 2001, o1, o2); },
         " *** Ruzadedu/cv_doty_to_date: idoy=  0\n"
         " *** Ruzadedu/cv_doty_to_date: idoy must be > 0\n",
         "*** Ruzadedu/cv_doty_to_date: idoy must be > 0"},
        {"doty_to_date year 1899", [&] { cv_doty_to_date(1, 1899, o1, o2); }, leap_out, leap_stop},
        {"doty_to_date year before day", [&] { cv_doty_to_date(0, 1899, o1, o2); }, leap_out, leap_stop},
        // Past the end of a leap year: refused rather than giving a month 13.
        {"doty_to_date 367 in 2000", [&] { cv_doty_to_date(367, 2000, o1, o2); },
         " *** Ruzadedu/cv_doty_to_date: idoy=  367\n"
         " *** Ruzadedu/cv_doty_to_date: idoy must be < 367\n",
         "*** Ruzadedu/cv_doty_to_date: idoy must be < 367"},
    };
    for (const auto& c : cases) expect_stops(c);
}

// ---------------------------------------------------------------------------------------------
// Day counts and weeks
// ---------------------------------------------------------------------------------------------

TEST(DayCounts, DateToCounts) {
    // The two counts differ by 18262 in every row, the days from 1950-01-01 to 2000-01-01: 50 *
    // 365 plus 12 leap days. Both start at 0 on their own first day, and the last row is the last
    // day the library converts back.
    const struct { int32_t y, m, d, jd50, jd00; } cases[] = {
        {1950, 1, 1, 0, -18262},   {2000, 1, 1, 18262, 0}, {1999, 12, 31, 18261, -1},
        {2001, 1, 1, 18628, 366},  {2005, 3, 5, 20152, 1890}, {3000, 12, 31, 383869, 365607},
    };
    for (const auto& c : cases) {
        int32_t jd50 = junk, jd00 = junk;
        cv_date_to_jul1950(c.y, c.m, c.d, jd50);
        cv_date_to_jul2000(c.y, c.m, c.d, jd00);
        EXPECT_EQ(jd50, c.jd50) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(jd00, c.jd00) << c.y << "-" << c.m << "-" << c.d;
        int32_t y = junk, m = junk, d = junk;
        cv_jul1950_to_date(c.jd50, y, m, d);
        // Year, month and day are packed into one number, 2005-03-05 as 20050305, so one
        // comparison shows the whole date on failure.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.jd50;
        // Reset, so that the second conversion cannot pass on the values the first one left.
        y = m = d = junk;
        cv_jul2000_to_date(c.jd00, y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.jd00;
    }
}

// Counts against the independent calendar: every day of 1950-2100 both ways, then a day every
// week up to the end of 3000 (the counting loops make every day up to 3000 needlessly slow).
TEST(DayCounts, AgainstReference) {
    // 383869, the highest count cv_jul1950_to_date accepts; the next one is refused in the test
    // below.
    const int64_t last = days_from_civil(3000, 12, 31) - day0_1950;
    // The years 1950 to 2100 have 55152 days, so the daily steps run a little past their end
    // before the weekly ones begin. A year is one or two days longer than 52 weeks, so the weekly
    // steps still reach different dates from year to year.
    for (int64_t n = 0; n <= last; n += (n < 55200 ? 1 : 7)) {
        int32_t ry, rm, rd;
        civil_from_days(day0_1950 + n, ry, rm, rd);
        int32_t y = junk, m = junk, d = junk, jd50 = junk;
        cv_jul1950_to_date(static_cast<int32_t>(n), y, m, d);
        ASSERT_EQ(y * 10000 + m * 100 + d, ry * 10000 + rm * 100 + rd) << n;
        cv_date_to_jul1950(ry, rm, rd, jd50);
        ASSERT_EQ(jd50, n) << ry << "-" << rm << "-" << rd;
    }
}

TEST(DayCounts, Refusals) {
    int32_t o1 = 0, o2 = 0, o3 = 0;
    // A count before 1950 has no check of its own: the count plus one reaches cv_doty_to_date as
    // day of the year. So -1 is refused as day 0 and -5 as day -4.
    const char* idoy0_out =
        " *** Ruzadedu/cv_doty_to_date: idoy=  0\n"
        " *** Ruzadedu/cv_doty_to_date: idoy must be > 0\n";
    const char* idoy0_stop = "*** Ruzadedu/cv_doty_to_date: idoy must be > 0";
    // Also expected from cv_date_to_dotw and cv_date_to_weekn, whose refusal of 1949 comes from
    // the day count they are built on.
    const char* j2000_out =
        " *** Ruzadedu/cv_date_to_jul2000: iyear=  1949\n"
        " *** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950\n";
    const char* j2000_stop = "*** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950";
    // The numbers in the texts follow from the conversions. 365608 + 18262 = 383870 is the count
    // shown for the 2000 row. Week 60 of 2010 starts 59 weeks after Monday 4 January, on day 4 +
    // 413 = 417. That row sets o1 inside the call because the year is read as well as written.
    const stop_case cases[] = {
        {"jul1950 of 1949-12-31", [&] { cv_date_to_jul1950(1949, 12, 31, o1); },
         " *** Ruzadedu/cv_date_to_jul1950: iyear=  1949\n"
         " *** Ruzadedu/cv_date_to_jul1950: iyear must be > 1950\n",
         "*** Ruzadedu/cv_date_to_jul1950: iyear must be > 1950"},
        {"jul2000 of 1949-12-31", [&] { cv_date_to_jul2000(1949, 12, 31, o1); }, j2000_out, j2000_stop},
        // The 1950 bound comes before the date's own checks and the 1900 bound behind them.
        {"jul1950 of 1899-13-01", [&] { cv_date_to_jul1950(1899, 13, 1, o1); },
         " *** Ruzadedu/cv_date_to_jul1950: iyear=  1899\n"
         " *** Ruzadedu/cv_date_to_jul1950: iyear must be > 1950\n",
         "*** Ruzadedu/cv_date_to_jul1950: iyear must be > 1950"},
        {"jul2000 of 1899-02-30", [&] { cv_date_to_jul2000(1899, 2, 30, o1); },
         " *** Ruzadedu/cv_date_to_jul2000: iyear=  1899\n"
         " *** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950\n",
         "*** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950"},
        {"jul1950 of 2001-02-30", [&] { cv_date_to_jul1950(2001, 2, 30, o1); },
         " *** Ruzadedu/cv_date_to_doty: iday=  30\n"
         " *** Ruzadedu/cv_date_to_doty: this month has only 28 days\n",
         "*** Ruzadedu: error iday in cv_date_to_doty"},
        {"jul1950 383870", [&] { cv_jul1950_to_date(383870, o1, o2, o3); },
         " *** Ruzadedu/cv_jul1950_to_date: jd50=  383870\n"
         " *** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000\n",
         "*** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000"},
        {"jul2000 365608 shows the 1950 count", [&] { cv_jul2000_to_date(365608, o1, o2, o3); },
         " *** Ruzadedu/cv_jul1950_to_date: jd50=  383870\n"
         " *** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000\n",
         "*** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000"},
        {"jul1950 -1", [&] { cv_jul1950_to_date(-1, o1, o2, o3); }, idoy0_out, idoy0_stop},
        {"jul2000 -18263", [&] { cv_jul2000_to_date(-18263, o1, o2, o3); }, idoy0_out, idoy0_stop},
        {"jul1950 -5", [&] { cv_jul1950_to_date(-5, o1, o2, o3); },
         " *** Ruzadedu/cv_doty_to_date: idoy=  -4\n"
         " *** Ruzadedu/cv_doty_to_date: idoy must be > 0\n",
         idoy0_stop},
        {"dotw 1949", [&] { cv_date_to_dotw(1949, 6, 1, o1); }, j2000_out, j2000_stop},
        {"weekn 1949", [&] { cv_date_to_weekn(1949, 6, 1, o1); }, j2000_out, j2000_stop},
        {"weekn_to_date week 60 of 2010", [&] { o1 = 2010; cv_weekn_to_date(60, o1, o2, o3); },
         " *** Ruzadedu/cv_doty_to_date: idoy=  417\n"
         " *** Ruzadedu/cv_doty_to_date: iyear not a leap year\n"
         "                       no more than 365 day\n",
         "*** Ruzadedu/cv_doty_to_date: iyear not a leap year"},
        // Far outside the count range: 32-bit wrap-around of jd00 + 18262, never undefined.
        {"jul2000 near the 32-bit limit", [&] { cv_jul2000_to_date(2147483647, o1, o2, o3); },
         " *** Ruzadedu/cv_doty_to_date: idoy=  -2147465386\n"
         " *** Ruzadedu/cv_doty_to_date: idoy must be > 0\n",
         idoy0_stop},
    };
    for (const auto& c : cases) expect_stops(c);
}

TEST(Weeks, DayOfWeek) {
    // Monday is 1 and Sunday is 7, so Sunday must not come out as 0.
    const struct { int32_t y, m, d, dow; } cases[] = {
        {2001, 1, 1, 1}, {2000, 12, 31, 7}, {2000, 1, 1, 6}, {1950, 1, 1, 7}, {2005, 3, 5, 6}, {2010, 1, 4, 1},
    };
    for (const auto& c : cases) {
        int32_t idow = junk;
        cv_date_to_dotw(c.y, c.m, c.d, idow);
        EXPECT_EQ(idow, c.dow) << c.y << "-" << c.m << "-" << c.d;
    }
    // Every day of 1950-2060 against the ISO weekday of the independent calendar.
    for (int64_t n = 0; n < 40000; ++n) {
        int32_t y, m, d, idow = junk;
        civil_from_days(day0_1950 + n, y, m, d);
        cv_date_to_dotw(y, m, d, idow);
        // iso_weekday counts from 1970, so it needs the shifted day. For n = 0 that is -7305,
        // whose remainder by 7 is -4; (-4 + 7 + 3) % 7 + 1 = 7, a Sunday, as in the table.
        ASSERT_EQ(idow, iso_weekday(day0_1950 + n)) << y << "-" << m << "-" << d;
    }
}

TEST(Weeks, WeekNumber) {
    // Weeks start on Monday and are counted within the date's own year, which departs from ISO at
    // both ends. Friday 2010-01-01 gives 0, where ISO has week 53 of 2009, and 2008-12-29 gives
    // 53, where ISO has week 1 of 2009.
    const struct { int32_t y, m, d, week; } cases[] = {
        {2010, 1, 1, 0},   {2010, 1, 3, 0},   {2010, 1, 4, 1},   {2004, 1, 1, 1},
        {2008, 12, 29, 53}, {2009, 12, 31, 53}, {2015, 12, 31, 53}, {2001, 1, 1, 1},
        {2001, 1, 8, 2},   {2005, 3, 5, 9},
    };
    for (const auto& c : cases) {
        int32_t iweek = junk;
        cv_date_to_weekn(c.y, c.m, c.d, iweek);
        EXPECT_EQ(iweek, c.week) << c.y << "-" << c.m << "-" << c.d;
    }
}

// Against ISO 8601 week numbers worked out independently from the Thursday of each week: equal
// when that Thursday lies in the date's year, 0 when it lies in the year before, and the count
// of the week before plus one when it lies in the next year.
TEST(Weeks, WeekNumberAgainstIso) {
    // Right for Thursdays only. The first Thursday of a year lies 0 to 6 days after 1 January,
    // which gives week 1, and each further one adds a week.
    auto iso_week_of_thursday = [](int64_t thu) {
        int32_t y, m, d;
        civil_from_days(thu, y, m, d);
        return static_cast<int32_t>((thu - days_from_civil(y, 1, 1)) / 7 + 1);
    };
    for (int64_t n = days_from_civil(1951, 1, 1); n < days_from_civil(2060, 1, 1); ++n) {
        int32_t y, m, d, ty, tm, td, iweek = junk;
        civil_from_days(n, y, m, d);
        // The Thursday of the same Monday-to-Sunday week: three days later for a Monday, three
        // days earlier for a Sunday.
        const int64_t thu = n - iso_weekday(n) + 4;
        civil_from_days(thu, ty, tm, td);
        cv_date_to_weekn(y, m, d, iweek);
        int32_t want;
        if (ty == y) {
            want = iso_week_of_thursday(thu);
        } else if (ty < y) {
            // For example Friday 2010-01-01, whose Thursday is 2009-12-31.
            want = 0;
        } else {
            // For 2008-12-29 the Thursday is 2009-01-01. The one before, 2008-12-25, is 359 days
            // after New Year and so in week 359 / 7 + 1 = 52, which makes 53.
            want = iso_week_of_thursday(thu - 7) + 1;
        }
        ASSERT_EQ(iweek, want) << y << "-" << m << "-" << d;
    }
}

TEST(Weeks, WeekToDate) {
    // The answer is the Monday of the week, and the year changes with it when that Monday falls
    // before 1 January. Week 0 of 2010 is day 4 - 7 = -3 of January, so 28 December 2009. Only one
    // month is stepped back: week -10 is day 4 - 77 = -73, and adding 31 leaves -42.
    const struct { int32_t week, year, out_y, out_m, out_d; } cases[] = {
        {1, 2010, 2010, 1, 4},    {0, 2010, 2009, 12, 28}, {1, 2009, 2008, 12, 29}, {2, 2001, 2001, 1, 8},
        {53, 2009, 2009, 12, 28}, {1, 2004, 2003, 12, 29}, {52, 2010, 2010, 12, 27},
        // no further check for a Monday far before the year
        {-10, 2010, 2009, 12, -42},
    };
    for (const auto& c : cases) {
        // The year is both input and output, so it starts with the row's year and not with junk.
        int32_t y = c.year, m = junk, d = junk;
        cv_weekn_to_date(c.week, y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.out_y * 10000 + c.out_m * 100 + c.out_d) << c.week << "/" << c.year;
    }
    // Every Monday of 1951-2059 that begins a week of its own year maps back to itself.
    for (int64_t n = days_from_civil(1951, 1, 1); n < days_from_civil(2060, 1, 1); ++n) {
        // A Monday never has week 0, as its Thursday comes three days later and cannot lie in the
        // year before. Mondays at the end of December have week 53 of their own year and map back
        // too: week 53 of 2008 is 2008-12-29.
        if (iso_weekday(n) != 1) continue;
        int32_t y, m, d, iweek = junk;
        civil_from_days(n, y, m, d);
        cv_date_to_weekn(y, m, d, iweek);
        int32_t oy = y, om = junk, od = junk;
        cv_weekn_to_date(iweek, oy, om, od);
        ASSERT_EQ(oy * 10000 + om * 100 + od, y * 10000 + m * 100 + d) << "week " << iweek;
    }
}

// ---------------------------------------------------------------------------------------------
// Clock conversions
// ---------------------------------------------------------------------------------------------

TEST(Clock, HmsToDecimalHours) {
    // The fields are added up with their signs and no range check: 90 minutes make 1.5 hours, and
    // -1 h 30 min makes -0.5. The results are compared exactly, so a change in the order of the
    // float operations can fail this test.
    const struct { int32_t h, m, s; float want; } cases[] = {
        {12, 30, 0, 12.5f}, {0, 0, 1, 1.0f / 3600.0f}, {0, 0, 0, 0.0f}, {0, 90, 0, 1.5f},   // not validated
        {-1, 30, 0, -0.5f}, {0, 0, 1800, 0.5f},        {6, 15, 0, 6.25f},
    };
    for (const auto& c : cases) {
        float houday = -999.0f;
        cv_hms_to_dech(c.h, c.m, c.s, houday);
        EXPECT_EQ(houday, c.want) << c.h << ":" << c.m << ":" << c.s;
    }
}

TEST(Clock, DecimalHoursToHms) {
    // Whole days are dropped and the sign is ignored: 25.5 and -1.5 both give 1:30:00. The values
    // next to a full second or minute pin the rounding, where a small change in the added amount
    // moves the result by a second.
    const struct { float houday; int32_t h, m, s; } cases[] = {
        {12.5f, 12, 30, 0},   {25.5f, 1, 30, 0},     {-1.5f, 1, 30, 0},   {24.0f, 0, 0, 0},
        {0.0f, 0, 0, 0},      {12.999722f, 12, 59, 58},  // just below 12:59:59: truncated
        {1.0f / 3600.0f, 0, 0, 1},                        // 0.999.. s, lifted by the added 0.001 s
        {0.99999994f, 0, 60, 0},                          // 60 s carry into the minutes only
        {48.25f, 0, 15, 0},   {23.75f, 23, 45, 0},
    };
    for (const auto& c : cases) {
        int32_t h = junk, m = junk, s = junk;
        cv_dech_to_hms(c.houday, h, m, s);
        EXPECT_EQ(h, c.h) << c.houday;
        EXPECT_EQ(m, c.m) << c.houday;
        EXPECT_EQ(s, c.s) << c.houday;
    }
}

TEST(Clock, HmsmsToMilliseconds) {
    // 596 hours is the largest whole number of hours whose milliseconds fit into 32 bits:
    // 2145600000 against a limit of 2147483647. As in the decimal conversion, fields are neither
    // limited nor checked for sign.
    const struct { int32_t h, m, s, ms, want; } cases[] = {
        {23, 59, 59, 999, 86399999}, {0, 0, 0, 0, 0},  {596, 0, 0, 0, 2145600000},
        {-1, 0, 0, 0, -3600000},     {0, 61, 0, 0, 3660000}, {12, 0, 0, 1, 43200001},
    };
    for (const auto& c : cases) {
        int32_t milday = junk;
        cv_dhms_to_msotd(c.h, c.m, c.s, c.ms, milday);
        EXPECT_EQ(milday, c.want) << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
    }
}

TEST(Clock, MillisecondsToHmsms) {
    // Values of a full day or more are not refused: a warning is printed and the remainder by
    // 86400000 is used, so 90000000 becomes 3600000, one hour. A negative value keeps its sign in
    // each field, as in -3723004, which gives -1, -2, -3 and -4.
    const struct { int32_t milday, h, m, s, ms; const char* out; } cases[] = {
        {86399999, 23, 59, 59, 999, ""},
        {0, 0, 0, 0, 0, ""},
        {-1, 0, 0, 0, -1, ""},
        {-3723004, -1, -2, -3, -4, ""},
        {86400000, 0, 0, 0, 0,
         " *** Ruzadedu/cv_msotd_to_hmsms: milday= 86400000 is > 86400000\n"
         "                       assumed: 0\n"},
        {90000000, 1, 0, 0, 0,
         " *** Ruzadedu/cv_msotd_to_hmsms: milday= 90000000 is > 86400000\n"
         "                       assumed: 3600000\n"},
        {-90000000, -1, 0, 0, 0,
         " *** Ruzadedu/cv_msotd_to_hmsms: milday= -90000000 is > 86400000\n"
         "                       assumed: -3600000\n"},
    };
    for (const auto& c : cases) {
        int32_t h = junk, m = junk, s = junk, ms = junk;
        // The call runs inside the capture because the warning goes to standard output. The rows
        // with an empty text therefore also check that values within a day print nothing.
        const std::string out = test_support::capture_stdout([&] { cv_msotd_to_hmsms(c.milday, h, m, s, ms); });
        EXPECT_EQ(out, c.out) << c.milday;
        EXPECT_EQ(h, c.h) << c.milday;
        EXPECT_EQ(m, c.m) << c.milday;
        EXPECT_EQ(s, c.s) << c.milday;
        EXPECT_EQ(ms, c.ms) << c.milday;
    }
}

// Every second of a day survives hours-minutes-seconds -> milliseconds -> back.
TEST(Clock, MillisecondRoundTrip) {
    for (int32_t t = 0; t < 86400; ++t) {
        int32_t milday = junk, h = junk, m = junk, s = junk, ms = junk;
        // The fixed 123 ms shows that the fraction is neither lost nor carried into the seconds.
        // The largest value is 86399123, still below a full day, so no warning is printed.
        cv_dhms_to_msotd(t / 3600, t / 60 % 60, t % 60, 123, milday);
        cv_msotd_to_hmsms(milday, h, m, s, ms);
        ASSERT_EQ(h * 3600 + m * 60 + s, t);
        ASSERT_EQ(ms, 123);
    }
}

// ---------------------------------------------------------------------------------------------
// Day and month names
// ---------------------------------------------------------------------------------------------

using name_fn = void (*)(int32_t, std::span<char>, int32_t&);

// One row for any of the four name routines, which share the signature name_fn and so can be
// called from one loop.
struct name_case {
    name_fn fn;
    int32_t index;
    // Size of the buffer handed over, which may be shorter or longer than the name: a longer name
    // is cut, a shorter one filled up with blanks.
    std::size_t out_len;
    const char* want;  // the whole output, blanks included
    // Letters in the full name, even when the buffer holds less: "Tue" comes with 7. Accented
    // letters count once though they take two bytes, so "Février" has length 7 and fills 8 bytes;
    // the length is not a byte count for cutting the buffer.
    int32_t length;
};

TEST(Names, Table) {
    // Day numbers wrap around by sevens: 0 and -7 are Sunday, 8 is Monday, -1 is Saturday and 13
    // is Samedi. The literal for December is split after its escape because c is a hexadecimal
    // digit and would otherwise be read as part of it.
    const name_case cases[] = {
        {cp_en_day_name, 1, 9, "Monday   ", 6},        {cp_en_day_name, 3, 9, "Wednesday", 9},
        {cp_en_day_name, 4, 9, "Thurday  ", 7},        {cp_en_day_name, 7, 9, "Sunday   ", 6},
        {cp_en_day_name, 0, 9, "Sunday   ", 6},        {cp_en_day_name, -7, 9, "Sunday   ", 6},
        {cp_en_day_name, 8, 9, "Monday   ", 6},        {cp_en_day_name, -1, 9, "Saturday ", 8},
        {cp_en_day_name, 2, 3, "Tue", 7},              {cp_en_day_name, 6, 12, "Saturday    ", 8},
        {cp_fr_day_name, 3, 8, "Mercredi", 8},         {cp_fr_day_name, 3, 12, "Mercredi    ", 8},
        {cp_fr_day_name, 1, 8, "Lundi   ", 5},         {cp_fr_day_name, 7, 8, "Dimanche", 8},
        {cp_fr_day_name, 13, 8, "Samedi  ", 6},        {cp_fr_day_name, 5, 8, "Vendredi", 8},
        {cp_en_month_name, 9, 5, "Septe", 9},          {cp_en_month_name, 9, 9, "September", 9},
        {cp_en_month_name, 5, 9, "May      ", 3},      {cp_en_month_name, 1, 9, "January  ", 7},
        {cp_en_month_name, 12, 10, "December  ", 8},
        {cp_fr_month_name, 2, 9, "F\xC3\xA9vrier ", 7}, {cp_fr_month_name, 8, 9, "Ao\xC3\xBBt    ", 4},
        {cp_fr_month_name, 12, 9, "D\xC3\xA9" "cembre", 8}, {cp_fr_month_name, 9, 9, "Septembre", 9},
        {cp_fr_month_name, 5, 9, "Mai      ", 3},      {cp_fr_month_name, 3, 2, "Ma", 4},
    };
    for (const auto& c : cases) {
        // Filled with a character that is in no name, so a byte the routine leaves unwritten shows
        // up; blanks would hide missing padding.
        std::string buf(c.out_len, '#');
        int32_t n = junk;
        // The routine gets exactly out_len characters with no room for a terminating zero, and the
        // comparison covers all of them.
        c.fn(c.index, std::span<char>(buf.data(), buf.size()), n);
        EXPECT_EQ(buf, c.want) << c.index;
        EXPECT_EQ(n, c.length) << c.index;
    }
}

TEST(Names, MonthRefusals) {
    char buf[9];
    int32_t n = 0;
    const std::span<char> out(buf, sizeof buf);
    // Months do not wrap as days do: 0 and 13, the nearest numbers on either side of the range,
    // must stop in both languages, each under the name of its own routine.
    const stop_case cases[] = {
        {"en 0", [&] { cp_en_month_name(0, out, n); },
         " *** Ruzadedu/cp_en_month_name: month=  0\n"
         " *** Ruzadedu/cp_en_month_name: month must be >0 and <13\n",
         "*** Ruzadedu/cp_en_month_name: month must be >0 and <13"},
        {"en 13", [&] { cp_en_month_name(13, out, n); },
         " *** Ruzadedu/cp_en_month_name: month=  13\n"
         " *** Ruzadedu/cp_en_month_name: month must be >0 and <13\n",
         "*** Ruzadedu/cp_en_month_name: month must be >0 and <13"},
        {"fr 0", [&] { cp_fr_month_name(0, out, n); },
         " *** Ruzadedu/cp_fr_month_name: month=  0\n"
         " *** Ruzadedu/cp_fr_month_name: month must be >0 and <13\n",
         "*** Ruzadedu/cp_fr_month_name: month must be >0 and <13"},
        {"fr 13", [&] { cp_fr_month_name(13, out, n); },
         " *** Ruzadedu/cp_fr_month_name: month=  13\n"
         " *** Ruzadedu/cp_fr_month_name: month must be >0 and <13\n",
         "*** Ruzadedu/cp_fr_month_name: month must be >0 and <13"},
    };
    for (const auto& c : cases) expect_stops(c);
}

}  // namespace
