// Calendar and clock: calendar core, day counts and weeks, clock conversions, day and month names.
#include <cstdint>

#include "ruzadedu.h"
#include "runtime.h"

namespace ruzadedu {

namespace {

// Month lengths, January first, of a year that is not a leap year. Every routine that reads it
// puts 28 plus the leap flag of the year at hand in place of February.
constexpr std::int32_t month_length_common[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calendar core
// ---------------------------------------------------------------------------------------------

// Leap flag of a Gregorian year.
// Given:    iyear   year, four digits, 1900 or later
// Returned: ileap   1 for a leap year, 0 otherwise
// Notes:    A year before 1900 writes two lines and stops the run (status 1).
void cp_leap_year(std::int32_t iyear, std::int32_t& ileap) {
    if (iyear < 1900) {
        rt::write_list(6, {"*** Ruzadedu/cp_leap_year: iyear= ", iyear});
        rt::write_list(6, {"*** Ruzadedu/cp_leap_year: iyear must be > 1900"});
        rt::refuse("*** Ruzadedu/cp_leap_year: iyear must be > 1900");
    }
    if (iyear % 100 == 0) {
        ileap = (iyear % 400 == 0) ? 1 : 0;
    } else {
        ileap = (iyear % 4 == 0) ? 1 : 0;
    }
}

// Number of days of a month.
// Given:    iyear   year, four digits, 1900 or later
//           imonth  month, 1 to 12
// Returned: nbday   number of days of that month in that year
// Notes:    The month is checked before the year: a month outside 1..12 writes two lines and stops
//           the run, whatever the year; then a year before 1900 stops it in cp_leap_year.
void cp_nbday_in_month(std::int32_t iyear, std::int32_t imonth, std::int32_t& nbday) {
    if (imonth < 1 || imonth > 12) {
        rt::write_list(6, {"*** Ruzadedu/cp_nbday_in_month: month= ", imonth});
        rt::write_list(6, {"*** Ruzadedu/cp_nbday_in_month: month must be >0 and <13"});
        rt::refuse("*** Ruzadedu/cp_nbday_in_month: month must be >0 and <13");
    }
    std::int32_t ileap = 0;
    cp_leap_year(iyear, ileap);
    nbday = (imonth == 2) ? 28 + ileap : month_length_common[imonth - 1];
}

// Day of year of a calendar date.
// Given:    iyear   year, four digits, 1900 or later
//           imonth  month, 1 to 12
//           iday    day of month, not above the month's length
// Returned: idoy    day of year, 1 is 1 January
// Notes:    Checks in this order, each writing two lines and stopping the run: the year (in
//           cp_leap_year), the month, the day against the month's length. A day of 0 or below is
//           not refused and gives a day of year of the same offset (2001-03-00 gives 59).
void cv_date_to_doty(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& idoy) {
    std::int32_t ileap = 0;
    cp_leap_year(iyear, ileap);
    if (imonth < 1 || imonth > 12) {
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_doty: imonth = ", imonth});
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_doty: imonth must be >0 and <13"});
        rt::refuse("*** Ruzadedu/cv_date_to_doty: imonth must be >0 and <13");
    }
    const std::int32_t nbday = (imonth == 2) ? 28 + ileap : month_length_common[imonth - 1];
    if (iday > nbday) {
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_doty: iday= ", iday});
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_doty: this month has only", nbday, "days"});
        rt::refuse("*** Ruzadedu: error iday in cv_date_to_doty");
    }
    std::int32_t before = 0;
    for (std::int32_t k = 1; k < imonth; ++k) {
        before += (k == 2) ? 28 + ileap : month_length_common[k - 1];
    }
    idoy = iday + before;
}

// Calendar date of a day of year.
// Given:    idoy    day of year, 1 to 365 (366 in a leap year)
//           iyear   year, four digits, 1900 or later
// Returned: imonth  month, 1 to 12
//           iday    day of month
// Notes:    Checks in this order, each writing its lines and stopping the run: the year (in
//           cp_leap_year); a day above 365 in a year that is not a leap year; a day of 0 or
//           below; a day above 366 in a leap year (which would otherwise fall past December).
void cv_doty_to_date(std::int32_t idoy, std::int32_t iyear, std::int32_t& imonth, std::int32_t& iday) {
    std::int32_t ileap = 0;
    cp_leap_year(iyear, ileap);
    if (idoy > 365 && ileap == 0) {
        rt::write_list(6, {"*** Ruzadedu/cv_doty_to_date: idoy= ", idoy});
        rt::write_list(6, {"*** Ruzadedu/cv_doty_to_date: iyear not a leap year"});
        rt::write_list(6, {"                      no more than 365 day"});
        rt::refuse("*** Ruzadedu/cv_doty_to_date: iyear not a leap year");
    } else if (idoy <= 0) {
        rt::write_list(6, {"*** Ruzadedu/cv_doty_to_date: idoy= ", idoy});
        rt::write_list(6, {"*** Ruzadedu/cv_doty_to_date: idoy must be > 0"});
        rt::refuse("*** Ruzadedu/cv_doty_to_date: idoy must be > 0");
    } else if (idoy > 366) {
        rt::write_list(6, {"*** Ruzadedu/cv_doty_to_date: idoy= ", idoy});
        rt::write_list(6, {"*** Ruzadedu/cv_doty_to_date: idoy must be < 367"});
        rt::refuse("*** Ruzadedu/cv_doty_to_date: idoy must be < 367");
    }
    std::int32_t before = 0;
    std::int32_t k = 1;
    for (;; ++k) {
        const std::int32_t len = (k == 2) ? 28 + ileap : month_length_common[k - 1];
        if (before + len >= idoy) break;
        before += len;
    }
    imonth = k;
    iday = idoy - before;
}

// Seven-letter name of cv_date_to_doty: passes its arguments on and does nothing else (its
// messages name cv_date_to_doty).
void cdoyear(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& idoy) {
    cv_date_to_doty(iyear, imonth, iday, idoy);
}

}  // namespace ruzadedu
