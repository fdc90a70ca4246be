// The seven-letter names: each one, called with the same arguments as its routine, gives the same
// outputs bit for bit, the same printed lines, the same stop and leaves the same process-wide
// records. The four console readers' short names are compared in test_console.cpp, where a
// prepared standard input can be fed to them.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include <gtest/gtest.h>

#include "ruzadedu.h"
#include "runtime.h"
#include "test_support.h"

namespace {

using namespace ruzadedu;

// Junk put in every output before a call, to catch outputs that are never written.
constexpr float jf = -777.25f;
constexpr std::int32_t ji = -777;
// The length is part of the case, since a text argument is passed with the length of its buffer.
// Characters the routine doesn't write stay visible as '#'.
std::string jt(std::size_t length) { return std::string(length, '#'); }

// Storage of one argument: the number itself, or a text buffer for a text argument.
template <class P>
struct slot {
    using type = std::remove_cvref_t<P>;
};
// A span refers to characters but does not own them, so the slot for a text argument is a string.
// Copying the value into it gives each call its own buffer.
template <>
struct slot<std::span<char>> {
    using type = std::string;
};

// P is the parameter type of the function under test, S the type of its slot. The parentheses in
// the last return make the result a reference to the slot, so an output parameter writes into it
// and can be read after the call; a bare s would return a copy. The span likewise points into the
// slot's string, so text is changed in place while its length stays fixed.
template <class P, class S>
decltype(auto) pass(S& s) {
    if constexpr (std::is_same_v<P, std::span<char>>) {
        return std::span<char>(s);
    } else {
        return (s);
    }
}

// Floats are compared by their bits: 0.0 and -0.0 count as different, and a NaN equals another
// with the same bits. 1.0 gives "3f800000 ", which is nine characters and the terminating zero,
// well within the buffer.
void describe(std::string& d, float v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x ", std::bit_cast<std::uint32_t>(v));
    d += buf;
}
// The blank keeps neighbours apart; without it 1 and 23 would read the same as 12 and 3.
void describe(std::string& d, std::int32_t v) { d += std::to_string(v) + " "; }
// The brackets make blanks at the end of a text, and so its full length, visible in a failure
// message.
void describe(std::string& d, const std::string& v) { d += "[" + v + "] "; }

// Bytes of every process-wide record of the library.
template <class T>
void append_bytes(std::string& s, const T& record) {
    // The bytes are copied as they lie in memory, so this suits plain records of numbers. A
    // pointer or a string inside one would be compared by address and not by content.
    s.append(reinterpret_cast<const char*>(&record), sizeof record);
}
// The order is fixed, so two results can be compared as whole strings. A new process-wide record
// has to be added here, or a difference in it would go unnoticed.
std::string state_bytes() {
    std::string s;
    append_bytes(s, timp00), append_bytes(s, timp01), append_bytes(s, timp02), append_bytes(s, timp03);
    append_bytes(s, timp04), append_bytes(s, timp05), append_bytes(s, timp06), append_bytes(s, timp07);
    append_bytes(s, timp08), append_bytes(s, timp09), append_bytes(s, timp10), append_bytes(s, timp11);
    append_bytes(s, timp12), append_bytes(s, timp13), append_bytes(s, timp14), append_bytes(s, timp15);
    append_bytes(s, sunvdh);
    return s;
}

// Every call starts from the same state: the instant 2005-03-05 20:36:00 UT, an empty sun record.
void prepare() {
    // Both calls of a comparison begin here. Otherwise the second would start from what the first
    // left behind, and a difference could come from the order of the calls and not from the
    // routines.
    cp_time_param(2005, 3, 5, 20, 36, 0);
    sunvdh = sunvdh_rec{};
}

// All that one call leaves behind, in a form that can be compared: the arguments as text, the
// captured output with the stop, and the bytes of the records.
struct observed {
    std::string args;  // every argument after the call
    test_support::stop_result run;
    std::string state;
};

template <class... P, class... V>
observed observe(void (*f)(P...), const V&... values) {
    // The slot types come from the function's parameters and not from the values, so a literal
    // such as 2005 is converted to the type the routine expects. The values are copied, so the
    // caller's stay unchanged for the second call.
    std::tuple<typename slot<P>::type...> slots(values...);
    prepare();
    observed o;
    // P and the slots are expanded side by side, each slot being passed in the way its own
    // parameter type needs. The call runs inside run_to_stop, so a refusal is recorded and the
    // steps below still take place.
    o.run = test_support::run_to_stop([&] { std::apply([&](auto&... s) { f(pass<P>(s)...); }, slots); });
    // The slots are described from left to right, in parameter order, also after a stop. Outputs
    // written before a refusal are therefore compared as well.
    std::apply([&](const auto&... s) { (describe(o.args, s), ...); }, slots);
    o.state = state_bytes();
    return o;
}

// Calls the short name and its routine with the same arguments (the same function type is required:
// a short name with other parameter types or order does not compile here) and compares everything.
template <class... P, class... V>
void expect_same(const char* name, void (*short_f)(P...), void (*long_f)(P...), const V&... values) {
    // Gives a clear message when a value is missing or one too many, before the tuple would fail
    // to build.
    static_assert(sizeof...(P) == sizeof...(V), "one value per parameter");
    SCOPED_TRACE(name);
    const observed s = observe(short_f, values...);
    const observed l = observe(long_f, values...);
    EXPECT_EQ(s.args, l.args);
    EXPECT_EQ(s.run.out, l.run.out);
    EXPECT_EQ(s.run.err, l.run.err);
    EXPECT_EQ(s.run.stopped, l.run.stopped);
    EXPECT_EQ(s.run.info.status, l.run.info.status);
    EXPECT_EQ(s.run.info.text, l.run.info.text);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the raw bytes of both states.
    EXPECT_TRUE(s.state == l.state) << "process-wide records differ";
}

TEST(ShortNames, TimeParametersAndEphemerides) {
    expect_same("ctimpar", ctimpar, cp_time_param, 2005, 3, 5, 20, 36, 0);
    expect_same("ctimpar", ctimpar, cp_time_param, 1987, 12, 31, 23, 59, 59);
    expect_same("ctimpar", ctimpar, cp_time_param, 2005, 13, 5, 20, 36, 0);  // refused month
    // From 1 January 1950 to 5 March 2005 there are 55 x 365 + 14 + 63 = 20152 days, and 20.6
    // hours are 20:36, the instant that prepare sets.
    expect_same("ctimpa2", ctimpa2, cp_time_param2, 20152, 20.6f);
    expect_same("ctimpa3", ctimpa3, cp_time_param3, 0, 12.0f);
    // All arguments are junk here, because these routines get no input from the caller. What they
    // return depends on the state set by prepare.
    expect_same("gsunpar", gsunpar, g_gei_sun_param, jf, jf, jf, jf, jf);
    expect_same("gsundir", gsundir, g_gei_geo_sun_dir, jf, jf, jf, jf, jf, jf);
    expect_same("gsrodir", gsrodir, g_gei_geo_sun_rot, jf, jf, jf, jf, jf, jf);
    expect_same("gecldir", gecldir, g_gei_geo_ecliptic_dir, jf, jf, jf, jf, jf, jf);
    expect_same("gdiptan", gdiptan, g_gsm_dipole_tilt_angle, jf);
    expect_same("gdipdir", gdipdir, g_gei_geo_dipole_dir, jf, jf, jf, jf, jf, jf);
    // Day 64 of 2005 is 31 + 28 + 5, the 5 March of the common start state.
    expect_same("csundir", csundir, cp_gei_sun_dir, 2005, 64, 20, 36, 0, jf, jf, jf, jf, jf);
    expect_same("csundir", csundir, cp_gei_sun_dir, 2100, 1, 0, 0, 0, jf, jf, jf, jf, jf);  // refused
    expect_same("cdipdir", cdipdir, cp_geo_dipole_dir, 2005, 64, jf, jf, jf);
    expect_same("cdipdir", cdipdir, cp_geo_dipole_dir, 850, 10, jf, jf, jf);  // warning
}

TEST(ShortNames, GlobalFrames) {
    // The components differ in size and one is negative, so exchanged axes or a lost sign change
    // the result. This matters because a short name tied to a neighbouring routine could have the
    // same parameter types and compile.
    const float x = 0.3f, y = -0.5f, z = 0.8f;
    expect_same("tgeigeo", tgeigeo, t_gei_to_geo, x, y, z, jf, jf, jf);
    expect_same("tgeimag", tgeimag, t_gei_to_mag, x, y, z, jf, jf, jf);
    expect_same("tgeisma", tgeisma, t_gei_to_sm, x, y, z, jf, jf, jf);
    expect_same("tgeigsm", tgeigsm, t_gei_to_gsm, x, y, z, jf, jf, jf);
    expect_same("tgeigse", tgeigse, t_gei_to_gse, x, y, z, jf, jf, jf);
    expect_same("tgeigsq", tgeigsq, t_gei_to_gseq, x, y, z, jf, jf, jf);
    expect_same("tgeogei", tgeogei, t_geo_to_gei, x, y, z, jf, jf, jf);
    expect_same("tgeomag", tgeomag, t_geo_to_mag, x, y, z, jf, jf, jf);
    expect_same("tgeosma", tgeosma, t_geo_to_sm, x, y, z, jf, jf, jf);
    expect_same("tgeogsm", tgeogsm, t_geo_to_gsm, x, y, z, jf, jf, jf);
    expect_same("tgeogse", tgeogse, t_geo_to_gse, x, y, z, jf, jf, jf);
    expect_same("tgeogsq", tgeogsq, t_geo_to_gseq, x, y, z, jf, jf, jf);
    expect_same("tmaggei", tmaggei, t_mag_to_gei, x, y, z, jf, jf, jf);
    expect_same("tmaggeo", tmaggeo, t_mag_to_geo, x, y, z, jf, jf, jf);
    expect_same("tmagsma", tmagsma, t_mag_to_sm, x, y, z, jf, jf, jf);
    expect_same("tmaggsm", tmaggsm, t_mag_to_gsm, x, y, z, jf, jf, jf);
    expect_same("tsmagei", tsmagei, t_sm_to_gei, x, y, z, jf, jf, jf);
    expect_same("tsmageo", tsmageo, t_sm_to_geo, x, y, z, jf, jf, jf);
    expect_same("tsmamag", tsmamag, t_sm_to_mag, x, y, z, jf, jf, jf);
    expect_same("tsmagsm", tsmagsm, t_sm_to_gsm, x, y, z, jf, jf, jf);
    expect_same("tgsmgei", tgsmgei, t_gsm_to_gei, x, y, z, jf, jf, jf);
    expect_same("tgsmgeo", tgsmgeo, t_gsm_to_geo, x, y, z, jf, jf, jf);
    expect_same("tgsmmag", tgsmmag, t_gsm_to_mag, x, y, z, jf, jf, jf);
    expect_same("tgsmsma", tgsmsma, t_gsm_to_sm, x, y, z, jf, jf, jf);
    expect_same("tgsmgse", tgsmgse, t_gsm_to_gse, x, y, z, jf, jf, jf);
    expect_same("tgsmgsq", tgsmgsq, t_gsm_to_gseq, x, y, z, jf, jf, jf);
    expect_same("tgsegei", tgsegei, t_gse_to_gei, x, y, z, jf, jf, jf);
    expect_same("tgsegeo", tgsegeo, t_gse_to_geo, x, y, z, jf, jf, jf);
    expect_same("tgsegsm", tgsegsm, t_gse_to_gsm, x, y, z, jf, jf, jf);
    expect_same("tgsegsq", tgsegsq, t_gse_to_gseq, x, y, z, jf, jf, jf);
    expect_same("tgsqgei", tgsqgei, t_gseq_to_gei, x, y, z, jf, jf, jf);
    expect_same("tgsqgeo", tgsqgeo, t_gseq_to_geo, x, y, z, jf, jf, jf);
    expect_same("tgsqgse", tgsqgse, t_gseq_to_gse, x, y, z, jf, jf, jf);
    expect_same("tgsqgsm", tgsqgsm, t_gseq_to_gsm, x, y, z, jf, jf, jf);
}

TEST(ShortNames, SphericalLocalAndSpacecraftFrames) {
    expect_same("tcarsph", tcarsph, t_car_to_sph, 1.0f, 1.0f, 1.0f, jf, jf, jf);
    // The point lies just below the negative x axis. There the angle around the z axis is close to
    // -pi, and the sign of the tiny y decides between that and +pi.
    expect_same("tcarsph", tcarsph, t_car_to_sph, -1.0f, -1e-6f, 0.0f, jf, jf, jf);
    expect_same("tsphcar", tsphcar, t_sph_to_car, 2.0f, 0.7f, -2.1f, jf, jf, jf);
    const float lat = 0.8f, lon = -1.2f;
    expect_same("tgeovdh", tgeovdh, t_geo_to_vdh, 0.3f, -0.5f, 0.8f, lat, lon, jf, jf, jf);
    expect_same("tvdhgeo", tvdhgeo, t_vdh_to_geo, 0.3f, -0.5f, 0.8f, lat, lon, jf, jf, jf);
    expect_same("tgeodme", tgeodme, t_geo_to_dm, 0.3f, -0.5f, 0.8f, lat, lon, jf, jf, jf);
    expect_same("tdmegeo", tdmegeo, t_dm_to_geo, 0.3f, -0.5f, 0.8f, lat, lon, jf, jf, jf);
    expect_same("tsresr2", tsresr2, t_sr_to_sr2, 1.0f, 0.5f, 0.25f, 0.3f, 1.7f, jf, jf);
    expect_same("tsr2sre", tsr2sre, t_sr2_to_sr, 1.0f, 0.5f, 0.25f, 0.3f, -1.7f, jf, jf);
    expect_same("tgsesr2", tgsesr2, t_gse_to_sr2, 0.3f, -0.5f, 0.8f, 0.1f, 0.2f, 0.97f, jf, jf, jf);
    expect_same("tsr2gse", tsr2gse, t_sr2_to_gse, 0.3f, -0.5f, 0.8f, 0.1f, 0.2f, 0.97f, jf, jf, jf);
    expect_same("tsr2mfa", tsr2mfa, t_sr2_to_mfa, 0.3f, -0.5f, 0.8f, 2.0f, -1.0f, 3.0f, 0.1f, 0.2f, 0.97f, jf,
                jf, jf);
}

TEST(ShortNames, CalendarCore) {
    expect_same("coleapy", coleapy, cp_leap_year, 2000, ji);
    expect_same("coleapy", coleapy, cp_leap_year, 1899, ji);
    expect_same("cnbdmon", cnbdmon, cp_nbday_in_month, 1900, 2, ji);
    expect_same("cnbdmon", cnbdmon, cp_nbday_in_month, 1800, 13, ji);
    expect_same("cdoyear", cdoyear, cv_date_to_doty, 2000, 3, 1, ji);
    expect_same("cdoyear", cdoyear, cv_date_to_doty, 2001, 2, 29, ji);
    // Day 60 of a leap year is 29 February, 31 + 29. The next two cases lie just outside 2001,
    // which has the days 1 to 365.
    expect_same("cdatdoy", cdatdoy, cv_doty_to_date, 60, 2000, ji, ji);
    expect_same("cdatdoy", cdatdoy, cv_doty_to_date, 366, 2001, ji, ji);
    expect_same("cdatdoy", cdatdoy, cv_doty_to_date, 0, 2001, ji, ji);
}

TEST(ShortNames, CdoyearGivesTheDayOfYear) {
    // The expected number is written out here, since comparing the two names alone would also
    // succeed if both gave the same wrong day.
    std::int32_t idoy = ji;
    cdoyear(2000, 3, 1, idoy);
    EXPECT_EQ(idoy, 61);  // 31 + 29 + 1
    // A refusal names the long routine.
    const test_support::stop_result r = test_support::run_to_stop([&] { cdoyear(2001, 2, 29, idoy); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.info.text, "*** Ruzadedu: error iday in cv_date_to_doty");
    EXPECT_NE(r.out.find("*** Ruzadedu/cv_date_to_doty: this month has only"), std::string::npos) << r.out;
}

TEST(ShortNames, DayCountsAndWeeks) {
    expect_same("cjd1950", cjd1950, cv_date_to_jul1950, 2005, 3, 5, ji);
    expect_same("cjd1950", cjd1950, cv_date_to_jul1950, 1949, 12, 31, ji);
    // 20152 leads back to 5 March 2005. The next value, 383870, is 1051 x 365 + 255 leap days
    // after 1 January 1950, which is 1 January 3001.
    expect_same("cdatj50", cdatj50, cv_jul1950_to_date, 20152, ji, ji, ji);
    expect_same("cdatj50", cdatj50, cv_jul1950_to_date, 383870, ji, ji, ji);
    expect_same("cjd2000", cjd2000, cv_date_to_jul2000, 1999, 12, 31, ji);
    expect_same("cdatj00", cdatj00, cv_jul2000_to_date, -1, ji, ji, ji);
    expect_same("cdoweek", cdoweek, cv_date_to_dotw, 2000, 12, 31, ji);
    // 29 December 2008 is a Monday and by the ISO rule already belongs to week 1 of 2009, so the
    // week and the calendar date fall in different years.
    expect_same("cweedoy", cweedoy, cv_date_to_weekn, 2008, 12, 29, ji);
    expect_same("cdatwee", cdatwee, cv_weekn_to_date, 0, 2010, ji, ji);  // iyear is in and out
    expect_same("cdatwee", cdatwee, cv_weekn_to_date, 2, 2001, ji, ji);
}

TEST(ShortNames, ClockAndNames) {
    expect_same("chouday", chouday, cv_hms_to_dech, 20, 36, 1, jf);
    // More than 24 hours, so the case covers an input beyond the end of a day.
    expect_same("ctimhou", ctimhou, cv_dech_to_hms, 25.5f, ji, ji, ji);
    expect_same("cmilday", cmilday, cv_dhms_to_msotd, 23, 59, 59, 999, ji);
    // 72,000,000 + 2,160,000 + 500 milliseconds, that is 20:36:00.500. The 90,000,000 of the next
    // case are 25 hours, more than the 86,400,000 of a day.
    expect_same("ctimmil", ctimmil, cv_msotd_to_hmsms, 74160500, ji, ji, ji, ji);
    expect_same("ctimmil", ctimmil, cv_msotd_to_hmsms, 90000000, ji, ji, ji, ji);  // warning
    // Text arguments pass with the caller's length, shorter or longer than the name.
    expect_same("cusdayn", cusdayn, cp_en_day_name, 4, jt(12), ji);
    expect_same("cusdayn", cusdayn, cp_en_day_name, -1, jt(3), ji);
    expect_same("cfrdayn", cfrdayn, cp_fr_day_name, 3, jt(8), ji);
    expect_same("cusmonn", cusmonn, cp_en_month_name, 9, jt(5), ji);
    expect_same("cusmonn", cusmonn, cp_en_month_name, 13, jt(9), ji);  // refused
    expect_same("cfrmonn", cfrmonn, cp_fr_month_name, 2, jt(10), ji);
    expect_same("cfrmonn", cfrmonn, cp_fr_month_name, 0, jt(10), ji);  // refused
}

TEST(ShortNames, SolarEventsAndAngles) {
    // Paris-like place in radians; an ordinary day, then a text too short for the routine.
    const float lat = 0.8527f, lon = 0.0410f;
    expect_same("csunset", csunset, cp_sunrise_sunset, 2005, 3, 5, lat, lon, jt(8), jt(10), jt(8), jt(9), jf, jf,
                jf, jf, jf, jf, 1);
    // The second text has only seven characters here. Both names must give the same error and
    // leave the same arguments behind.
    expect_same("csunset", csunset, cp_sunrise_sunset, 2005, 3, 5, lat, lon, jt(8), jt(7), jt(8), jt(8), jf, jf,
                jf, jf, jf, jf, 1);
    // The first pair of vectors is at right angles with lengths 1 and 2. The second pair is
    // opposite, so the cosine of the angle is -1, the end of its range.
    expect_same("cangrat", cangrat, cp_angle_and_ratio, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, jf, jf);
    expect_same("cangrat", cangrat, cp_angle_and_ratio, 1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, jf, jf);
}

TEST(ShortNames, Identification) {
    expect_same("gvernum", gvernum, g_celvo_version_number, jf, jt(14));
    expect_same("gvernum", gvernum, g_celvo_version_number, jf, jt(20));
    // Without parameters both packs are empty, so the printed lines, the stop and the records are
    // what remains to compare.
    expect_same("plibinf", plibinf, print_celvo_info);
}

// gvernum hands on exactly 14 characters: a longer text keeps its tail, as with the routine given
// 14; a shorter one is an error of gvernum itself, before anything is written.
TEST(ShortNames, GvernumTextLength) {
    float vernum = jf;
    // Six characters more than the 14 handed on, so the untouched tail "######" shows where
    // writing ended. The date fills its 14 places as eight characters and six blanks.
    std::string verdat = jt(20);
    gvernum(vernum, verdat);
    EXPECT_EQ(vernum, 3.3f);
    EXPECT_EQ(verdat, "Nov 2021      ######");
    std::string short_text = jt(13);
    // Set back to junk after the successful call, so the last check can tell that the refused call
    // did not store the version number.
    vernum = jf;
    const test_support::stop_result r = test_support::run_to_stop([&] { gvernum(vernum, short_text); });
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.info.is_runtime_error);
    EXPECT_EQ(r.info.status, rt::exit_runtime);
    EXPECT_EQ(r.info.text, "gvernum: text argument verdat has length 13, at least 14 required");
    EXPECT_EQ(short_text, jt(13));
    EXPECT_EQ(vernum, jf);
}

}  // namespace
