// Calendar and clock: calendar core, day counts and weeks, clock conversions, day and month names.
#include <cmath>
#include <cstdint>
#include <string_view>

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

// ---------------------------------------------------------------------------------------------
// Day counts and weeks
// ---------------------------------------------------------------------------------------------

namespace {

// Days from 1 January 1950 (day 0) to 1 January 2000.
constexpr std::int32_t days_1950_to_2000 = 18262;

// Last year that cv_jul1950_to_date searches.
constexpr std::int32_t last_count_year = 3000;

// 32-bit integer sum that wraps around on overflow as two's-complement hardware does, instead of
// being undefined: only counts far outside the calendar reach it.
constexpr std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(b));
}

}  // namespace

// Day count since 1 January 1950 of a date.
// Given:    iyear, imonth, iday   date, 1950-01-01 or later
// Returned: jd50                  days since 1 January 1950 (day 0)
// Notes:    A year before 1950 writes two lines and stops the run; month and day are checked by
//           cv_date_to_doty, with its messages.
void cv_date_to_jul1950(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& jd50) {
    if (iyear < 1950) {
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_jul1950: iyear= ", iyear});
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_jul1950: iyear must be > 1950"});
        rt::refuse("*** Ruzadedu/cv_date_to_jul1950: iyear must be > 1950");
    }
    std::int32_t idoy = 0;
    cv_date_to_doty(iyear, imonth, iday, idoy);
    std::int32_t jd = idoy - 1;
    for (std::int32_t iy = 1950; iy <= iyear - 1; ++iy) {
        std::int32_t ileap = 0;
        cp_leap_year(iy, ileap);
        jd += (ileap == 1) ? 366 : 365;
    }
    jd50 = jd;
}

// Date of a day count since 1 January 1950.
// Given:    jd50                  days since 1 January 1950 (day 0), up to 31 December 3000
// Returned: iyear, imonth, iday   the date
// Notes:    A count after 31 December 3000 writes two lines and stops the run. A negative count
//           falls into 1950 with a day of year of 0 or below, which cv_doty_to_date refuses.
void cv_jul1950_to_date(std::int32_t jd50, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) {
    std::int32_t jd1 = -1;  // count of the last day of the year before
    std::int32_t found = 0;
    for (std::int32_t iy = 1950; iy <= last_count_year; ++iy) {
        std::int32_t ileap = 0;
        cp_leap_year(iy, ileap);
        const std::int32_t jdp = jd1 + ((ileap == 1) ? 366 : 365);
        if (jd50 <= jdp) {
            found = iy;
            break;
        }
        jd1 = jdp;
    }
    if (found == 0) {
        rt::write_list(6, {"*** Ruzadedu/cv_jul1950_to_date: jd50= ", jd50});
        rt::write_list(6, {"*** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000"});
        rt::refuse("*** Ruzadedu/cv_jul1950_to_date: jd50 leads year > 3000");
    }
    const std::int32_t year = found;
    const std::int32_t idoy = jd50 - jd1;
    iyear = year;
    cv_doty_to_date(idoy, year, imonth, iday);
}

// Day count since 1 January 2000 of a date.
// Given:    iyear, imonth, iday   date, 1950-01-01 or later
// Returned: jd00                  days since 1 January 2000 (day 0), negative before it
// Notes:    A year before 1950 writes this routine's own two lines and stops the run.
void cv_date_to_jul2000(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& jd00) {
    if (iyear < 1950) {
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_jul2000: iyear= ", iyear});
        rt::write_list(6, {"*** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950"});
        rt::refuse("*** Ruzadedu/cv_date_to_jul2000: iyear must be > 1950");
    }
    std::int32_t jd50 = 0;
    cv_date_to_jul1950(iyear, imonth, iday, jd50);
    jd00 = jd50 - days_1950_to_2000;
}

// Date of a day count since 1 January 2000.
// Given:    jd00                  days since 1 January 2000 (day 0)
// Returned: iyear, imonth, iday   the date
// Notes:    Converts through cv_jul1950_to_date, so its failures print the 1950 count.
void cv_jul2000_to_date(std::int32_t jd00, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) {
    cv_jul1950_to_date(wrap_add(jd00, days_1950_to_2000), iyear, imonth, iday);
}

// Day of the week of a date.
// Given:    iyear, imonth, iday   date, 1950-01-01 or later
// Returned: idow                  1 = Monday ... 7 = Sunday
// Notes:    Counted from Monday 1 January 2001; a year before 1950 stops the run with the
//           cv_date_to_jul2000 messages.
void cv_date_to_dotw(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& idow) {
    std::int32_t ref = 0;
    std::int32_t jd = 0;
    cv_date_to_jul2000(2001, 1, 1, ref);
    cv_date_to_jul2000(iyear, imonth, iday, jd);
    const std::int32_t d = jd - ref;
    const std::int32_t r = d - 7 * (d / 7);  // takes the sign of d
    idow = r + 1;
    if (idow <= 0) idow = r + 8;
}

// Week number of a date within its year.
// Given:    iyear, imonth, iday   date, 1950-01-01 or later
// Returned: iweek                 0 to 53; week 1 is the Monday-to-Sunday week holding the
//                                 year's first Thursday
// Notes:    Not ISO 8601: the days of January before week 1 are week 0 and the last days of
//           December keep their year's count (up to 53), never week 1 of the next year.
void cv_date_to_weekn(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& iweek) {
    // Day of year of the Monday that begins week 2, by the weekday of 1 January (Monday first).
    static constexpr std::int32_t week2_monday[7] = {8, 7, 6, 5, 11, 10, 9};
    std::int32_t w1 = 0;
    cv_date_to_dotw(iyear, 1, 1, w1);
    const std::int32_t ipl = week2_monday[w1 - 1];
    std::int32_t idoy = 0;
    std::int32_t idow = 0;
    cv_date_to_doty(iyear, imonth, iday, idoy);
    cv_date_to_dotw(iyear, imonth, iday, idow);
    const std::int32_t m = idoy - idow + 1;  // day of year of the Monday of the date's week
    iweek = (m - ipl) / 7 + 2;
}

// Date of the Monday of a week.
// Given:    iweek    week number (as cv_date_to_weekn counts it)
//           iyear    year, 1950 or later
// Returned: iyear    decreased by one when the Monday falls in December of the year before
//           imonth   month of the Monday
//           iday     day of month of the Monday
// Notes:    A Monday before 1 January is put in December of the year before without further
//           check (a very negative week gives a day of month of 0 or below). A Monday past the
//           end of the year stops the run in cv_doty_to_date.
void cv_weekn_to_date(std::int32_t iweek, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) {
    const std::int32_t year = iyear;
    std::int32_t ipl = 1;
    for (; ipl <= 7; ++ipl) {
        std::int32_t idow = 0;
        cv_date_to_dotw(year, 1, ipl, idow);
        if (idow == 1) break;
    }
    std::int32_t iweek1 = 0;
    cv_date_to_weekn(year, 1, ipl, iweek1);
    // Wraps like 32-bit hardware instead of overflowing for week numbers in the hundreds of
    // millions.
    const std::int32_t idoy =
        static_cast<std::int32_t>((static_cast<std::int64_t>(iweek) - iweek1) * 7 + ipl);
    if (idoy <= 0) {
        iyear = year - 1;
        imonth = 12;
        iday = wrap_add(idoy, 31);
    } else {
        cv_doty_to_date(idoy, year, imonth, iday);
    }
}

// ---------------------------------------------------------------------------------------------
// Clock conversions
// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::int32_t ms_per_day = 86400000;
constexpr std::int32_t ms_per_hour = 3600000;
constexpr std::int32_t ms_per_minute = 60000;
constexpr std::int32_t ms_per_second = 1000;

// Truncation of a float towards zero into a 32-bit integer. Values beyond the 32-bit range (and
// NaN, given 0) are held at the range's ends instead of being undefined.
inline std::int32_t trunc_i32(float x) {
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x < -2147483648.0f) return INT32_MIN;
    if (!(x == x)) return 0;
    return static_cast<std::int32_t>(x);
}

}  // namespace

// Decimal hours of a time of day.
// Given:    ih, im, is   hours, minutes, seconds (not validated)
// Returned: houday       im/60 + ih + is/3600, single precision, summed in that order
void cv_hms_to_dech(std::int32_t ih, std::int32_t im, std::int32_t is, float& houday) {
    houday = static_cast<float>(im) / 60.0f + static_cast<float>(ih) + static_cast<float>(is) / 3600.0f;
}

// Hours, minutes and seconds of decimal hours.
// Given:    houday       decimal hours; the sign is ignored and whole days are removed
// Returned: ih, im, is   hours 0..23, minutes 0..60, seconds 0..59
// Notes:    Single precision, every conversion truncating; 0.001 s is added before the seconds
//           are truncated, and 60 s carry into the minutes only (never into the hours), both
//           kept on purpose.
void cv_dech_to_hms(float houday, std::int32_t& ih, std::int32_t& im, std::int32_t& is) {
    float r = std::fabs(houday);
    const std::int32_t nj = trunc_i32(r / 24.0f);
    r = r - 24.0f * static_cast<float>(nj);
    const std::int32_t h = trunc_i32(r);
    const float f = r - static_cast<float>(h);
    std::int32_t m = trunc_i32(60.0f * f);
    std::int32_t s = trunc_i32(3600.0f * (f - static_cast<float>(m) / 60.0f) + 0.001f);
    if (s == 60) {
        s = 0;
        m = m + 1;
    }
    ih = h;
    im = m;
    is = s;
}

// Milliseconds of the day of a time of day.
// Given:    ih, im, is, ims   hours, minutes, seconds, milliseconds (not validated)
// Returned: milday            ih*3600000 + im*60000 + is*1000 + ims
// Notes:    32-bit arithmetic; a sum that does not fit wraps around as two's-complement hardware
//           does.
void cv_dhms_to_msotd(std::int32_t ih, std::int32_t im, std::int32_t is, std::int32_t ims, std::int32_t& milday) {
    // Summed in 64 bits and cut to 32: the same as 32-bit arithmetic that wraps on overflow.
    milday = static_cast<std::int32_t>(static_cast<std::int64_t>(ih) * ms_per_hour +
                                       static_cast<std::int64_t>(im) * ms_per_minute +
                                       static_cast<std::int64_t>(is) * ms_per_second + ims);
}

// Hours, minutes, seconds and milliseconds of milliseconds of the day.
// Given:    milday              milliseconds of the day
// Returned: ih, im, is, ims     its decomposition, whole days removed
// Notes:    A value of a whole day or more in magnitude writes a two-line warning (whose text
//           reads "> 86400000" also for 86400000 itself and for negative values) and goes on
//           with the time of day. Values from -86399999 to -1 give components 0 or negative.
void cv_msotd_to_hmsms(std::int32_t milday, std::int32_t& ih, std::int32_t& im, std::int32_t& is,
                       std::int32_t& ims) {
    const std::int32_t nj = milday / ms_per_day;
    const std::int32_t mil2 = milday - nj * ms_per_day;
    if (nj != 0) {
        rt::write_list(6, {"*** Ruzadedu/cv_msotd_to_hmsms: milday=", milday, "is > 86400000"});
        rt::write_list(6, {"                      assumed:", mil2});
    }
    const std::int32_t h = mil2 / ms_per_hour;
    std::int32_t r = mil2 - h * ms_per_hour;
    const std::int32_t m = r / ms_per_minute;
    r = r - m * ms_per_minute;
    const std::int32_t s = r / ms_per_second;
    ih = h;
    im = m;
    is = s;
    ims = r - s * ms_per_second;
}

// ---------------------------------------------------------------------------------------------
// Day and month names
// ---------------------------------------------------------------------------------------------

namespace {

// Fixed-width name fields, blank-padded, with the name lengths. "Thurday" is the stored spelling.
// The French month names are UTF-8: their lengths count letters, one less than the bytes of
// "Février", "Août" and "Décembre".
constexpr std::string_view en_day_names[7] = {"Monday   ", "Tuesday  ", "Wednesday", "Thurday  ",
                                              "Friday   ", "Saturday ", "Sunday   "};
constexpr std::int32_t en_day_lengths[7] = {6, 7, 9, 7, 6, 8, 6};

constexpr std::string_view en_month_names[12] = {"January  ", "February ", "March    ", "April    ",
                                                 "May      ", "June     ", "July     ", "August   ",
                                                 "September", "October  ", "November ", "December "};
constexpr std::int32_t en_month_lengths[12] = {7, 8, 5, 5, 3, 4, 4, 6, 9, 7, 8, 8};

constexpr std::string_view fr_day_names[7] = {"Lundi   ", "Mardi   ", "Mercredi", "Jeudi   ",
                                              "Vendredi", "Samedi  ", "Dimanche"};
constexpr std::int32_t fr_day_lengths[7] = {5, 5, 8, 5, 8, 6, 8};

constexpr std::string_view fr_month_names[12] = {
    "Janvier  ", "F\xC3\xA9vrier ", "Mars     ", "Avril    ", "Mai      ", "Juin     ",
    "Juillet  ", "Ao\xC3\xBBt    ", "Septembre", "Octobre  ", "Novembre ", "D\xC3\xA9" "cembre"};
constexpr std::int32_t fr_month_lengths[12] = {7, 7, 4, 5, 3, 4, 7, 4, 9, 7, 8, 8};

// Entry (0..6) of a day of the week taken cyclically: 8 is Monday, 0 and -7 are Sunday.
inline std::int32_t day_entry(std::int32_t iday) {
    std::int32_t k = iday - 7 * (iday / 7);
    if (k < 1) k = k + 7;
    return k - 1;
}

}  // namespace

// English name of a day of the week.
// Given:    iday    day of the week, 1 = Monday ... 7 = Sunday, any integer taken cyclically
// Returned: cday    the name, cut or blank-padded to cday's length
//           nbcha   length of the name, whatever cday's length
void cp_en_day_name(std::int32_t iday, std::span<char> cday, std::int32_t& nbcha) {
    const std::int32_t k = day_entry(iday);
    rt::assign(cday, en_day_names[k]);
    nbcha = en_day_lengths[k];
}

// French name of a day of the week.
// Given:    iday    day of the week, 1 = Monday ... 7 = Sunday, any integer taken cyclically
// Returned: cday    the name, cut or blank-padded to cday's length
//           nbcha   length of the name, whatever cday's length
void cp_fr_day_name(std::int32_t iday, std::span<char> cday, std::int32_t& nbcha) {
    const std::int32_t k = day_entry(iday);
    rt::assign(cday, fr_day_names[k]);
    nbcha = fr_day_lengths[k];
}

// English name of a month.
// Given:    imonth  month, 1 to 12
// Returned: cmonth  the name, cut or blank-padded to cmonth's length
//           nchar   length of the name, whatever cmonth's length
// Notes:    A month outside 1..12 writes two lines and stops the run.
void cp_en_month_name(std::int32_t imonth, std::span<char> cmonth, std::int32_t& nchar) {
    if (imonth < 1 || imonth > 12) {
        rt::write_list(6, {"*** Ruzadedu/cp_en_month_name: month= ", imonth});
        rt::write_list(6, {"*** Ruzadedu/cp_en_month_name: month must be >0 and <13"});
        rt::refuse("*** Ruzadedu/cp_en_month_name: month must be >0 and <13");
    }
    rt::assign(cmonth, en_month_names[imonth - 1]);
    nchar = en_month_lengths[imonth - 1];
}

// French name of a month (UTF-8).
// Given:    imonth  month, 1 to 12
// Returned: cmonth  the name's bytes, cut or blank-padded to cmonth's length
//           nchar   length of the name in letters, whatever cmonth's length
// Notes:    A month outside 1..12 writes two lines and stops the run. A cut may split the two
//           bytes of an accented letter.
void cp_fr_month_name(std::int32_t imonth, std::span<char> cmonth, std::int32_t& nchar) {
    if (imonth < 1 || imonth > 12) {
        rt::write_list(6, {"*** Ruzadedu/cp_fr_month_name: month= ", imonth});
        rt::write_list(6, {"*** Ruzadedu/cp_fr_month_name: month must be >0 and <13"});
        rt::refuse("*** Ruzadedu/cp_fr_month_name: month must be >0 and <13");
    }
    rt::assign(cmonth, fr_month_names[imonth - 1]);
    nchar = fr_month_lengths[imonth - 1];
}

}  // namespace ruzadedu
