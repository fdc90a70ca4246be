// Console and identification: the console readers, the version number and the banner, and the
// two seven-letter names that check their text argument (the others are one-line inline
// functions at the end of ruzadedu.h).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ruzadedu.h"
#include "runtime.h"

namespace ruzadedu {

namespace {

// Degrees to radians in single precision: multiplied going to radians, divided going back.
constexpr float pisd = 0.017453292f;

// Month lengths, January first, of a year that is not a leap year.
constexpr std::int32_t month_length_common[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A console read that fails (end of input, an unreadable item) ends the run: there is no retry.
void check_read(int status, std::string_view routine, std::string_view expected) {
    if (status == rt::iostat_ok) return;
    rt::runtime_error(std::string(routine) + ": cannot read " + std::string(expected) +
                      " from standard input: " + std::string(rt::iostat_message(status)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Console readers
// ---------------------------------------------------------------------------------------------

// Asks for a calendar date on the console until a valid one is typed.
// Returned: iyear   year, 1900 or later
//           imonth  month, 1 to 12
//           iday    day of month, not above the month's length
// Notes:    Each attempt writes the prompt, reads three integers from one line and echoes them;
//           a refused date writes two lines and asks again. The day is compared with the month's
//           length only: 0 or a negative day is accepted. End of input or an unreadable item
//           ends the run with an error (status 2).
void r_date(std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) {
    for (;;) {
        rt::write_record(6, " iyear,imonth,iday ? (ex: 1990,10,17)");
        check_read(rt::read_list(5, {iyear, imonth, iday}), "r_date", "iyear,imonth,iday (three integers)");
        rt::write_formatted(6, "(1x,i4,1x,i2,1x,i2)", {iyear, imonth, iday});
        // The year is checked first: cp_leap_year would stop the run on a year before 1900.
        if (iyear < 1900) {
            rt::write_list(6, {"*** Ruzadedu/r_date: iyear must be greater than 1900"});
            rt::write_list(6, {"                     again ..."});
            continue;
        }
        std::int32_t ileap = 0;
        cp_leap_year(iyear, ileap);
        if (imonth < 1 || imonth > 12) {
            rt::write_list(6, {"*** Ruzadedu/r_date: imonth must be between 1 or 12 "});
            rt::write_list(6, {"                     again..."});
            continue;
        }
        const std::int32_t nbday = (imonth == 2) ? 28 + ileap : month_length_common[imonth - 1];
        if (iday > nbday) {
            rt::write_list(6, {"*** Ruzadedu/r_date: this month has only", nbday, "days"});
            rt::write_list(6, {"                     again..."});
            continue;
        }
        return;
    }
}

// Asks for a time of day on the console until a valid one is typed.
// Returned: ih  hour, 0 to 23
//           im  minute, 0 to 59
//           is  second, 0 to 59
// Notes:    Each attempt writes the prompt, reads three integers from one line and echoes them;
//           the first failing check (hour, minute, second) writes its message and "again..." and
//           asks again. End of input or an unreadable item ends the run with an error (status 2).
void r_time(std::int32_t& ih, std::int32_t& im, std::int32_t& is) {
    for (;;) {
        rt::write_record(6, " hour, minute, second ? (ex: 10,45,50)");
        check_read(rt::read_list(5, {ih, im, is}), "r_time", "hour, minute, second (three integers)");
        rt::write_formatted(6, "(1x,i2,1x,i2,1x,i2)", {ih, im, is});
        std::string_view message;
        if (ih < 0 || ih > 23) {
            message = "hour between 0 and 23 please";
        } else if (im < 0 || im > 59) {
            message = "minute between 0 and 59 please";
        } else if (is < 0 || is > 59) {
            message = "second between 0 and 59 please";
        } else {
            return;
        }
        rt::write_list(6, {message});
        rt::write_list(6, {"again..."});
    }
}

// Asks for the name of a coordinate system on the console until a known one is typed.
// Returned: csys  "gei", "geo", "mag", "sma", "gsm", "gse" or "gsq" in its first 3 characters
// Notes:    csys must be at least 3 characters long, else the run ends with an error before
//           anything is written; characters after the third are left as they were. Only the
//           first three characters of the typed word count (gsmx gives gsm); upper case is
//           refused. End of input ends the run with an error (status 2).
void r_coordinate_system(std::span<char> csys) {
    rt::require_length(csys, 3, "r_coordinate_system", "csys");
    const std::span<char> name = csys.first(3);
    static constexpr std::array<std::string_view, 7> known = {"gei", "geo", "mag", "sma", "gsm", "gse", "gsq"};
    for (;;) {
        rt::write_record(6, "repere ? (gei, geo, mag, sma, gsm, gse, gsq)");
        check_read(rt::read_list(5, {name}), "r_coordinate_system", "the name of a coordinate system");
        rt::write_record(6, rt::view(name));
        for (std::string_view k : known) {
            if (rt::view(name) == k) return;
        }
        rt::write_list(6, {"Only gei, geo, mag, sma, gsm, gse or gsq please..."});
        rt::write_list(6, {"again..."});
    }
}

// Asks for the coordinates of a point on the console, cartesian or spherical.
// Returned: x, y, z  cartesian coordinates of the point, Earth radii
//           cs       "c" or "s" in its first character: the form in which they were typed
// Notes:    cs must be at least 1 character long, else the run ends with an error before anything
//           is written; characters after the first are left as they were. Spherical input is R
//           (Earth radii), the colatitude and the azimuth in degrees; the converted point is
//           written back, and so are R and the angles of a cartesian input. A letter other than
//           c or s (upper case included) writes "only c or s" and asks again. End of input or an
//           unreadable number ends the run with an error (status 2).
void r_coordinate_values(float& x, float& y, float& z, std::span<char> cs) {
    rt::require_length(cs, 1, "r_coordinate_values", "cs");
    const std::span<char> form = cs.first(1);
    for (;;) {
        rt::write_record(6, "input coordinates: cartesian (c) or spherical (s)");
        check_read(rt::read_list(5, {form}), "r_coordinate_values", "the letter c or s");
        rt::write_record(6, rt::view(form));
        if (form[0] == 's') {
            rt::write_record(6, "R,tet, phi (RE,deg.) ?");
            float r = 0.0f;
            float tet = 0.0f;
            float phi = 0.0f;
            check_read(rt::read_list(5, {r, tet, phi}), "r_coordinate_values", "R,tet,phi (three reals)");
            rt::write_formatted(6, "(1pe14.6,1x,0pf8.3,1x,f8.3)", {r, tet, phi});
            tet = tet * pisd;
            phi = phi * pisd;
            t_sph_to_car(r, tet, phi, x, y, z);
            rt::write_formatted(6, "(1x,a,3(1Pe11.3),a)", {"then x,y,z = ", x, y, z, "(RE)"});
            return;
        }
        if (form[0] == 'c') {
            rt::write_list(6, {"x,y,z ? (RE) "});
            check_read(rt::read_list(5, {x, y, z}), "r_coordinate_values", "x,y,z (three reals)");
            rt::write_list(6, {x, y, z});
            float r = 0.0f;
            float tet = 0.0f;
            float phi = 0.0f;
            t_car_to_sph(x, y, z, r, tet, phi);
            tet = tet / pisd;
            phi = phi / pisd;
            rt::write_formatted(6, "(1x,a,1pe11.3,0p,2f8.3,a)", {"then R,tet,phi= ", r, tet, phi, " (RE,deg.)"});
            return;
        }
        rt::write_list(6, {"only c or s"});
        rt::write_list(6, {"again..."});
    }
}

// ---------------------------------------------------------------------------------------------
// Library identification
// ---------------------------------------------------------------------------------------------

// Version number and version date of the library.
// Returned: vernum  3.3
//           verdat  "Nov 2021" and six blanks, in its first 14 characters
// Notes:    verdat must be at least 14 characters long, else the run ends with an error before
//           anything is written; characters after the 14th are left as they were.
void g_celvo_version_number(float& vernum, std::span<char> verdat) {
    rt::require_length(verdat, 14, "g_celvo_version_number", "verdat");
    vernum = 3.3f;
    rt::assign(verdat.first(14), "Nov 2021");
}

namespace {

constexpr std::string_view frame_line = "*****************************************************";
constexpr std::string_view separator = "               ___________________";

// Banner lines 1 to 5; line 6 is the version line, written with its format.
constexpr std::string_view banner_head[] = {
    " ",
    frame_line,
    " ",
    "    Coordinates Transformation Library  RUZADEDU",
    " ",
};

// Banner lines 7 to 86.
constexpr std::string_view banner_body[] = {
    " ",
    separator,
    " ",
    // 10: credit block
    "    Initially supported by a research programme",
    " ",
    "    on the physics of the terrestrial magnetosphere",
    " ",
    "    Written for a study of the geocentric frames",
    "    used to compare spacecraft and ground-based",
    "    measurements of the magnetic field",
    " ",
    "    First version: the library's authors, space physics group, 1992",
    separator,
    " ",
    // 21: version history
    " version 1.0, November 1992                          ",
    " version 1.1, July     1993                          ",
    " version 1.2, January  1995                          ",
    " version 1.3, July     2000 (Jul. day 2000/sun dir)  ",
    " version 1.4, June     2001 (for automatic docum.)   ",
    " version 1.5, December 2001 (add cp_sunrise_sunset   ",
    " version 1.6, Juin     2002 (upgrade IGRF -> 2005)   ",
    " version 1.7, December 2002 (data centre version)    ",
    " version 1.8, November 2003 (add t_sr2_to_sr)        ",
    " version 1.9, March    2004 (C interface compatible) ",
    // 31
    " version 2.0, November 2006 (Update  IGRF -> 2010)   ",
    " version 2.1, November 2006 (Update  IGRF -> 2015)   ",
    " version 2.2, December 2011 (cp_sunrise_sunset polar)",
    " version 3.0, May      2017 (IGRF->table geomag. pole",
    "                     -> 2020 +some other coord. sys.)",
    " version 3.1, January  2019 (compatibility with V2.2)",
    " version 3.2, February 2020 (add trans. Euler angles)",
    " version 3.3, November 2021 (update geo_dipole_dir )",
    " ",
    " ",
    // 41: rights notice
    "    Ruzadedu may be used, copied and changed freely, provided",
    "    that this banner is kept with every copy.",
    separator,
    " ",
    // 45: reference block
    "    The frames and the algorithms are described in:",
    " ",
    "      Coordinate systems and transformations",
    "      of the Ruzadedu library",
    "      Reference RUZ-DOC-01",
    "      by the library's authors",
    " ",
    "    The library is distributed with its source code.",
    " ",
    "      Sunrise, sunset and the seasons anywhere on Earth",
    "      computed with Ruzadedu",
    "      by the library's authors",
    "      Report RUZ-TR-02",
    separator,
    " ",
    // 60: summary paragraphs
    " The present version 3.0 contains new transformations",
    " (TPN, MVA), and the cp_sunrise_sunset sub. allowing ",
    " computation of sunrise and sunset anywhere on Earth,",
    " including polar zones.          ",
    " ",
    " The determination of the dipole axis direction",
    " has been replaced by a table available from years",
    " 1900 to 2020, in order to have an easy way to code ",
    " maintenance in the coming years.",
    " ",
    // 70
    " Operations on matrix (somme, product, inversion, ",
    " computation of eigen vectors, diagonalization...)",
    " required for Minimum Variance Analysis coordinates",
    " have been added with prefix \"mat_\".",
    " ",
    " The previous and temporary V3.1 is the same as 3.0 ",
    " but is compatible with V2.2 version concerning ",
    " subroutine name (ex: tmaggsm -> t_mag_to_gsm) ",
    " ",
    " The V3.2 version contains transformations with Euler",
    // 80
    " angles and their interpolation.",
    " ",
    // 82: languages
    " This version of the library is written in C++; its",
    " seven-letter names keep the older interface in use.",
    " ",
    frame_line,
    " ",
};

static_assert(frame_line.size() == 53);
static_assert(std::size(banner_head) + 1 + std::size(banner_body) == 86, "the banner has 86 lines");

}  // namespace

// Writes the library's banner on standard output: title, version, history and summary.
// Notes:    86 lines. Line 6 is the version line "(a,f4.1,2a)": "        Revised Version ",
//           " 3.3", " - " and the 14-character version date.
void print_celvo_info() {
    float vernum = 0.0f;
    std::array<char, 14> verdat{};
    g_celvo_version_number(vernum, verdat);
    for (std::string_view line : banner_head) rt::write_record(6, line);
    rt::write_formatted(6, "(a,f4.1,2a)", {"        Revised Version ", vernum, " - ", std::span<char>(verdat)});
    for (std::string_view line : banner_body) rt::write_record(6, line);
}

// ---------------------------------------------------------------------------------------------
// Seven-letter names that check their text argument
// ---------------------------------------------------------------------------------------------

// Seven-letter name of g_celvo_version_number.
// Returned: vernum  3.3
//           verdat  the version date in its first 14 characters
// Notes:    verdat must hold at least 14 characters (a shorter text ends the run with an error
//           naming gvernum); exactly its first 14 are handed on.
void gvernum(float& vernum, std::span<char> verdat) {
    rt::require_length(verdat, 14, "gvernum", "verdat");
    g_celvo_version_number(vernum, verdat.first(14));
}

// Seven-letter name of r_coordinate_values.
// Returned: x, y, z  cartesian coordinates of the point, Earth radii
//           cs       "c" or "s" in its first character
// Notes:    cs must hold at least one character (an empty text ends the run with an error naming
//           recoor); exactly its first character is handed on.
void recoor(float& x, float& y, float& z, std::span<char> cs) {
    rt::require_length(cs, 1, "recoor", "cs");
    r_coordinate_values(x, y, z, cs.first(1));
}

}  // namespace ruzadedu
