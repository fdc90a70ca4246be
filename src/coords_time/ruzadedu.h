// Ruzadedu 3.3: geocentric frame transformations, calendar and clock, sun ephemeris, sunrise and
// sunset, seasons, minimum variance analysis.
//
// Conventions of the whole library:
// - Reals are 32-bit floats, integers 32-bit signed, unless a routine names a 64-bit intermediate.
// - Inputs are passed by value, outputs and in-out arguments by reference; a call may pass the same
//   variables as input and output. Text outputs are std::span<char>: the span's size is the text's
//   declared length, and a text is written blank-padded (or cut) to it.
// - Angles are radians in computations and records; degrees only at the console, in reports, in the
//   pole table and in the Euler-angle routines. Positions are in Earth radii. Times are UT.
// - Frames: GEI, GEO, MAG, SM, GSM, GSE, GSEQ. Spherical coordinates: r, teta the colatitude from +z
//   (0..pi), phi the azimuth from +x towards +y in (-pi, pi].
// - A refused argument writes its explanation on standard output and stops the run
//   (exit status 1); rt::set_stop_handler(rt::throwing_stop_handler) turns stops into exceptions
//   (rt::stopped, a std::exception). Warnings and explanations are records of standard output:
//   rt::set_message_sink collects, redirects or silences them. Both come with this header.
// - 3x3 matrices are nine floats stored by columns: element (i, j), counted from 1, is
//   m[(i - 1) + 3 * (j - 1)]; an eigenvector matrix holds eigenvector k in column k.
#pragma once

// The headers use C++20 (std::span and other parts of its library): say so at once instead of
// failing later on a line of their own.
#if __cplusplus < 202002L
#error "ruzadedu and norvane need C++20: compile with -std=c++20 (g++ 12 or clang 14 and later)"
#endif

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The stop, message and text layer (rt::): beside this header when installed, from the runtime's
// include directory in the source tree.
#include "stops_and_io.h"

namespace ruzadedu {

using mat33 = std::array<float, 9>;  // 3x3 matrix stored by columns
using vec3 = std::array<float, 3>;

// Element (i, j) of a matrix, rows and columns counted from 1.
constexpr float& mat_at(mat33& m, int i, int j) { return m[(i - 1) + 3 * (j - 1)]; }
constexpr float mat_at(const mat33& m, int i, int j) { return m[(i - 1) + 3 * (j - 1)]; }

// ---------------------------------------------------------------------------------------------
// Time-parameter state: the process-wide records of the last instant set (all zero at start)
// ---------------------------------------------------------------------------------------------

struct timp00_rec { float sgst, cgst, gst, slong, srasn, sdecl, obliq; };
struct timp01_rec { float gs1, gs2, gs3, gm1, gm2, gm3, ge1, ge2, ge3, gr1, gr2, gr3; };
struct timp02_rec { float ps1, ps2, ps3, gd1, gd2, gd3, pe1, pe2, pe3, pr1, pr2, pr3; };
struct timp03_rec { float gmgs1, gmgs2, gmgs3, gegs1, gegs2, gegs3; };
struct timp04_rec { float grgs1, grgs2, grgs3, grge1, grge2, grge3; };
struct timp05_rec { float gdps1, gdps2, gdps3; };
struct timp06_rec { float peps1, peps2, peps3, prps1, prps2, prps3; };
struct timp07_rec { float xeima1, xeima2, xeima3, yeima1, yeima2, yeima3; };
struct timp08_rec { float xeism1, xeism2, xeism3, yeism1, yeism2, yeism3; };
struct timp09_rec { float yeigm1, yeigm2, yeigm3, zeigm1, zeigm2, zeigm3; };
struct timp10_rec { float yeigq1, yeigq2, yeigq3, zeigq1, zeigq2, zeigq3; };
struct timp11_rec { float stetq, ctetq, sdze, cdze, smu, cmu, sphi, cphi; };
struct timp12_rec { float xeoma1, xeoma2, xeoma3, yeoma1, yeoma2, yeoma3; };
struct timp13_rec { float xeosm1, xeosm2, xeosm3, yeosm1, yeosm2, yeosm3; };
struct timp14_rec { float yeogm1, yeogm2, yeogm3, zeogm1, zeogm2, zeogm3; };
struct timp15_rec { float yeogq1, yeogq2, yeogq3, zeogq1, zeogq2, zeogq3; };

extern timp00_rec timp00;
extern timp01_rec timp01;
extern timp02_rec timp02;
extern timp03_rec timp03;
extern timp04_rec timp04;
extern timp05_rec timp05;
extern timp06_rec timp06;
extern timp07_rec timp07;
extern timp08_rec timp08;
extern timp09_rec timp09;
extern timp10_rec timp10;
extern timp11_rec timp11;
extern timp12_rec timp12;
extern timp13_rec timp13;
extern timp14_rec timp14;
extern timp15_rec timp15;

// Time parameters: set an instant, read it back
void cp_time_param(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t ih,
                   std::int32_t im, std::int32_t is);
void cp_time_param2(std::int32_t jd1950, float houday);
void cp_time_param3(std::int32_t jd2000, float houday);
void g_gei_sun_param(float& gmst, float& slon, float& sras, float& sdec, float& obli);
void g_gei_geo_sun_dir(float& sxgei, float& sygei, float& szgei, float& sxgeo, float& sygeo, float& szgeo);
void g_gei_geo_sun_rot(float& rxgei, float& rygei, float& rzgei, float& rxgeo, float& rygeo, float& rzgeo);
void g_gei_geo_ecliptic_dir(float& exgei, float& eygei, float& ezgei, float& exgeo, float& eygeo,
                            float& ezgeo);
void g_gsm_dipole_tilt_angle(float& diptan);
void g_gei_geo_dipole_dir(float& dxgei, float& dygei, float& dzgei, float& dxgeo, float& dygeo,
                          float& dzgeo);

// Sun direction and sidereal time
void cp_gei_sun_dir(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is,
                    float& gst, float& slong, float& sra, float& sdec, float& obliq);

// Geomagnetic dipole direction
void cp_geo_dipole_dir(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3);

// ---------------------------------------------------------------------------------------------
// Frame transformations
// ---------------------------------------------------------------------------------------------

// Global frames (read the time-parameter records)
void t_gei_to_geo(float xgei, float ygei, float zgei, float& xgeo, float& ygeo, float& zgeo);
void t_gei_to_mag(float xgei, float ygei, float zgei, float& xmag, float& ymag, float& zmag);
void t_gei_to_sm(float xgei, float ygei, float zgei, float& xsma, float& ysma, float& zsma);
void t_gei_to_gsm(float xgei, float ygei, float zgei, float& xgsm, float& ygsm, float& zgsm);
void t_gei_to_gse(float xgei, float ygei, float zgei, float& xgse, float& ygse, float& zgse);
void t_gei_to_gseq(float xgei, float ygei, float zgei, float& xgsq, float& ygsq, float& zgsq);
void t_geo_to_gei(float xgeo, float ygeo, float zgeo, float& xgei, float& ygei, float& zgei);
void t_geo_to_mag(float xgeo, float ygeo, float zgeo, float& xmag, float& ymag, float& zmag);
void t_geo_to_sm(float xgeo, float ygeo, float zgeo, float& xsma, float& ysma, float& zsma);
void t_geo_to_gsm(float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm, float& zgsm);
void t_geo_to_gse(float xgeo, float ygeo, float zgeo, float& xgse, float& ygse, float& zgse);
void t_geo_to_gseq(float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq, float& zgsq);
void t_mag_to_gei(float xmag, float ymag, float zmag, float& xgei, float& ygei, float& zgei);
void t_mag_to_geo(float xmag, float ymag, float zmag, float& xgeo, float& ygeo, float& zgeo);
void t_mag_to_sm(float xmag, float ymag, float zmag, float& xsma, float& ysma, float& zsma);
void t_mag_to_gsm(float xmag, float ymag, float zmag, float& xgsm, float& ygsm, float& zgsm);
void t_sm_to_gei(float xsma, float ysma, float zsma, float& xgei, float& ygei, float& zgei);
void t_sm_to_geo(float xsma, float ysma, float zsma, float& xgeo, float& ygeo, float& zgeo);
void t_sm_to_mag(float xsma, float ysma, float zsma, float& xmag, float& ymag, float& zmag);
void t_sm_to_gsm(float xsma, float ysma, float zsma, float& xgsm, float& ygsm, float& zgsm);
void t_gsm_to_gei(float xgsm, float ygsm, float zgsm, float& xgei, float& ygei, float& zgei);
void t_gsm_to_geo(float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo, float& zgeo);
void t_gsm_to_mag(float xgsm, float ygsm, float zgsm, float& xmag, float& ymag, float& zmag);
void t_gsm_to_sm(float xgsm, float ygsm, float zgsm, float& xsma, float& ysma, float& zsma);
void t_gsm_to_gse(float xgsm, float ygsm, float zgsm, float& xgse, float& ygse, float& zgse);
void t_gsm_to_gseq(float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq, float& zgsq);
void t_gse_to_gei(float xgse, float ygse, float zgse, float& xgei, float& ygei, float& zgei);
void t_gse_to_geo(float xgse, float ygse, float zgse, float& xgeo, float& ygeo, float& zgeo);
void t_gse_to_gsm(float xgse, float ygse, float zgse, float& xgsm, float& ygsm, float& zgsm);
void t_gse_to_gseq(float xgse, float ygse, float zgse, float& xgsq, float& ygsq, float& zgsq);
void t_gseq_to_gei(float xgsq, float ygsq, float zgsq, float& xgei, float& ygei, float& zgei);
void t_gseq_to_geo(float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo, float& zgeo);
void t_gseq_to_gse(float xgsq, float ygsq, float zgsq, float& xgse, float& ygse, float& zgse);
void t_gseq_to_gsm(float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm, float& zgsm);

// Spherical and cartesian coordinates
void t_car_to_sph(float x, float y, float z, float& r, float& teta, float& phi);
void t_sph_to_car(float r, float teta, float phi, float& x, float& y, float& z);

// Local geographic frames: VDH, dipole meridian (reads timp02), Euler-angle rotation.
// DM on the dipole axis takes the meridian through the geographic north pole (Y = G x z normalised);
// DM with no epoch set (zero dipole) returns (0, 0, 0).
void t_geo_to_vdh(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xvdh, float& yvdh,
                  float& zvdh);
void t_vdh_to_geo(float xvdh, float yvdh, float zvdh, float rlat, float rlong, float& xgeo, float& ygeo,
                  float& zgeo);
void t_geo_to_dm(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xdme, float& ydme,
                 float& zdme);
void t_dm_to_geo(float xdme, float ydme, float zdme, float rlat, float rlong, float& xgeo, float& ygeo,
                 float& zgeo);
void t_xyz_to_vdh(float x, float y, float z, float a1, float a2, float a3, float& v, float& d, float& h);
void t_vdh_to_xyz(float v, float d, float h, float a1, float a2, float a3, float& x, float& y, float& z);

// Spacecraft, field-aligned and paraboloid frames. Degenerate arguments give no NaN: a zero spin
// axis or a zero field returns (0, 0, 0); a spin axis along +-X takes the SR2 y axis along GSE Y;
// a field along +-z takes azimuth 0 (its exact frame); a field along the GSE X axis takes the MFA
// x axis along GSE Z; a TPN point on the X axis takes T = (0, -1, 0), P = (0, 0, -1), N = (1, 0, 0).
void t_sr_to_sr2(float xsre, float ysre, float spifre, float spipha, float deltat, float& xsr2, float& ysr2);
void t_sr2_to_sr(float xsr2, float ysr2, float spifre, float spipha, float deltat, float& xsre, float& ysre);
void t_gse_to_sr2(float xgse, float ygse, float zgse, float rotx, float roty, float rotz, float& xsr2,
                  float& ysr2, float& zsr2);
void t_sr2_to_gse(float xsr2, float ysr2, float zsr2, float rotx, float roty, float rotz, float& xgse,
                  float& ygse, float& zgse);
void t_gse_to_mfa(float xgse, float ygse, float zgse, float bx, float by, float bz, float& xmfa, float& ymfa,
                  float& zmfa);
void t_sr2_to_mfa(float xsr2, float ysr2, float zsr2, float bx, float by, float bz, float rox, float roy,
                  float roz, float& xm, float& ym, float& zm);
void cp_tpn_param(float xo, float yo, float zo, float xs, float& tx, float& ty, float& tz, float& px,
                  float& py, float& pz, float& nx, float& ny, float& nz);
void t_gse_to_tpn(float xgse, float ygse, float zgse, float xo, float yo, float zo, float xs, float& xtpn,
                  float& ytpn, float& ztpn);
void t_gsm_to_tpn(float xgsm, float ygsm, float zgsm, float xo, float yo, float zo, float xs, float& xtpn,
                  float& ytpn, float& ztpn);

// ---------------------------------------------------------------------------------------------
// Calendar and clock
// ---------------------------------------------------------------------------------------------

// Calendar core
void cp_leap_year(std::int32_t iyear, std::int32_t& ileap);
void cp_nbday_in_month(std::int32_t iyear, std::int32_t imonth, std::int32_t& nbday);
void cv_date_to_doty(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& idoy);
void cv_doty_to_date(std::int32_t idoy, std::int32_t iyear, std::int32_t& imonth, std::int32_t& iday);

// Day counts and weeks
void cv_date_to_jul1950(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& jd50);
void cv_jul1950_to_date(std::int32_t jd50, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday);
void cv_date_to_jul2000(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& jd00);
void cv_jul2000_to_date(std::int32_t jd00, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday);
void cv_date_to_dotw(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& idow);
void cv_date_to_weekn(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& iweek);
// iyear is in and out: it is decreased by one when the Monday falls in December of the year before.
void cv_weekn_to_date(std::int32_t iweek, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday);

// Clock conversions
void cv_hms_to_dech(std::int32_t ih, std::int32_t im, std::int32_t is, float& houday);
void cv_dech_to_hms(float houday, std::int32_t& ih, std::int32_t& im, std::int32_t& is);
void cv_dhms_to_msotd(std::int32_t ih, std::int32_t im, std::int32_t is, std::int32_t ims, std::int32_t& milday);
void cv_msotd_to_hmsms(std::int32_t milday, std::int32_t& ih, std::int32_t& im, std::int32_t& is,
                       std::int32_t& ims);

// Day and month names
void cp_en_day_name(std::int32_t iday, std::span<char> cday, std::int32_t& nbcha);
void cp_fr_day_name(std::int32_t iday, std::span<char> cday, std::int32_t& nbcha);
void cp_en_month_name(std::int32_t imonth, std::span<char> cmonth, std::int32_t& nchar);
void cp_fr_month_name(std::int32_t imonth, std::span<char> cmonth, std::int32_t& nchar);

// ---------------------------------------------------------------------------------------------
// Solar events
// ---------------------------------------------------------------------------------------------

// The sun's elevation and azimuth of every minute of the day of the last cp_sunrise_sunset call.
// Entry k (k = 1..1441) is element [k - 1].
struct sunvdh_rec {
    std::array<float, 1441> suntim;  // minutes since 00:00 UT of the date
    std::array<float, 1441> sunele;  // elevation, degrees
    std::array<float, 1441> sunazi;  // azimuth, degrees
};
extern sunvdh_rec sunvdh;

void cp_sunrise_sunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat, float rlon,
                       std::span<char> tmer, std::span<char> tris, std::span<char> tset, std::span<char> durd,
                       float& elemer, float& azimer, float& eleris, float& aziris, float& eleset,
                       float& aziset, std::int32_t icor);
void cp_seasons(std::int32_t iyear, std::int32_t& id_sso, std::int32_t& id_wso, std::int32_t& id_seq,
                std::int32_t& id_feq, std::span<char> ct_sso, std::span<char> ct_wso, std::span<char> ct_seq,
                std::span<char> ct_feq);

// ---------------------------------------------------------------------------------------------
// Vector and matrix analysis
// ---------------------------------------------------------------------------------------------

// Matrix toolkit and eigen solver
void mat_product(mat33 mat1, mat33 mat2, mat33& mat3);
void mat_somme(mat33 mat1, mat33 mat2, mat33& mat3);
void mat_diff(mat33 mat1, mat33 mat2, mat33& mat3);
void mat_transpose(mat33& mat);
void mat_cp_determin(mat33 mat, float& det);
void mat_normalize_vec(mat33& mat);
void mat_cp_pythag_func(float a, float b, float& fpyth);
void mat_cp_eigen_vec(mat33& mat, vec3& lambda, mat33& eigvec);
void mat_diagonalise(mat33& mat, vec3& lambda, mat33& eigvec);

// Minimum variance analysis; the report goes to unit ifc (6 is standard output)
void mat_cp_varmin(std::int32_t ifc, std::span<float> vx, std::span<float> vy, std::span<float> vz,
                   std::int32_t n, std::int32_t irep, mat33& covar, vec3& lambda, mat33& eigvec);
void mat_cp_covariance(std::span<const float> vx, std::span<const float> vy, std::span<const float> vz,
                       std::int32_t n, mat33& covar);
void mat_change_coord(mat33 mat, std::span<float> vx, std::span<float> vy, std::span<float> vz, std::int32_t n);
void mat_write(std::int32_t ifc, std::string_view com, mat33 mat);
void mat_check_ortho(std::int32_t ifc, mat33 mat);
void mat_write_eigen_vec(std::int32_t ifc, vec3 lambda, mat33 mat);

// Angles, Euler-angle interpolation and modulo helpers
void cp_angle_and_ratio(float ux, float uy, float uz, float vx, float vy, float vz, float& angle, float& ratio);
void cp_euler_interp(float a1, float b1, float c1, float a2, float b2, float c2, float ti, float dt, float& ai,
                     float& bi, float& ci);
float rmodulo(float a, float p);
std::int32_t imodulo(std::int32_t ia, std::int32_t ip);

// ---------------------------------------------------------------------------------------------
// Console and identification
// ---------------------------------------------------------------------------------------------

// Console readers (standard input and output)
void r_date(std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday);
void r_time(std::int32_t& ih, std::int32_t& im, std::int32_t& is);
void r_coordinate_system(std::span<char> csys);
void r_coordinate_values(float& x, float& y, float& z, std::span<char> cs);

// Library identification
void g_celvo_version_number(float& vernum, std::span<char> verdat);
void print_celvo_info();

// ---------------------------------------------------------------------------------------------
// Seven-letter names of the older interface: each forwards to its routine
// ---------------------------------------------------------------------------------------------

// One line per name, in alphabetical order of the short names (cdoyear, first, is defined with
// the calendar core). Each has exactly the parameters of its routine and calls it once with them,
// unchanged; messages and stops are the routine's own and name it. The two exceptions, gvernum
// (verdat of at least 14 characters, exactly the first 14 handed on) and recoor (cs of at least
// one character, exactly the first handed on), end the run with an error on a shorter text.
void cdoyear(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& idoy);
inline void cangrat(float ux, float uy, float uz, float vx, float vy, float vz, float& angle, float& ratio) { cp_angle_and_ratio(ux, uy, uz, vx, vy, vz, angle, ratio); }
inline void cdatdoy(std::int32_t idoy, std::int32_t iyear, std::int32_t& imonth, std::int32_t& iday) { cv_doty_to_date(idoy, iyear, imonth, iday); }
inline void cdatj00(std::int32_t jd00, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) { cv_jul2000_to_date(jd00, iyear, imonth, iday); }
inline void cdatj50(std::int32_t jd50, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) { cv_jul1950_to_date(jd50, iyear, imonth, iday); }
inline void cdatwee(std::int32_t iweek, std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) { cv_weekn_to_date(iweek, iyear, imonth, iday); }
inline void cdipdir(std::int32_t iyear, std::int32_t idoy, float& d1, float& d2, float& d3) { cp_geo_dipole_dir(iyear, idoy, d1, d2, d3); }
inline void cdoweek(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& idow) { cv_date_to_dotw(iyear, imonth, iday, idow); }
inline void cfrdayn(std::int32_t iday, std::span<char> cday, std::int32_t& nbcha) { cp_fr_day_name(iday, cday, nbcha); }
inline void cfrmonn(std::int32_t imonth, std::span<char> cmonth, std::int32_t& nchar) { cp_fr_month_name(imonth, cmonth, nchar); }
inline void chouday(std::int32_t ih, std::int32_t im, std::int32_t is, float& houday) { cv_hms_to_dech(ih, im, is, houday); }
inline void cjd1950(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& jd50) { cv_date_to_jul1950(iyear, imonth, iday, jd50); }
inline void cjd2000(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& jd00) { cv_date_to_jul2000(iyear, imonth, iday, jd00); }
inline void cmilday(std::int32_t ih, std::int32_t im, std::int32_t is, std::int32_t ims, std::int32_t& milday) { cv_dhms_to_msotd(ih, im, is, ims, milday); }
inline void cnbdmon(std::int32_t iyear, std::int32_t imonth, std::int32_t& nbday) { cp_nbday_in_month(iyear, imonth, nbday); }
inline void coleapy(std::int32_t iyear, std::int32_t& ileap) { cp_leap_year(iyear, ileap); }
inline void csundir(std::int32_t iyear, std::int32_t idoy, std::int32_t ih, std::int32_t im, std::int32_t is, float& gst, float& slong, float& sra, float& sdec, float& obliq) { cp_gei_sun_dir(iyear, idoy, ih, im, is, gst, slong, sra, sdec, obliq); }
inline void csunset(std::int32_t iyear, std::int32_t imon, std::int32_t iday, float rlat, float rlon, std::span<char> tmer, std::span<char> tris, std::span<char> tset, std::span<char> durd, float& elemer, float& azimer, float& eleris, float& aziris, float& eleset, float& aziset, std::int32_t icor) { cp_sunrise_sunset(iyear, imon, iday, rlat, rlon, tmer, tris, tset, durd, elemer, azimer, eleris, aziris, eleset, aziset, icor); }
inline void ctimhou(float houday, std::int32_t& ih, std::int32_t& im, std::int32_t& is) { cv_dech_to_hms(houday, ih, im, is); }
inline void ctimmil(std::int32_t milday, std::int32_t& ih, std::int32_t& im, std::int32_t& is, std::int32_t& ims) { cv_msotd_to_hmsms(milday, ih, im, is, ims); }
inline void ctimpa2(std::int32_t jd1950, float houday) { cp_time_param2(jd1950, houday); }
inline void ctimpa3(std::int32_t jd2000, float houday) { cp_time_param3(jd2000, houday); }
inline void ctimpar(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t ih, std::int32_t im, std::int32_t is) { cp_time_param(iyear, imonth, iday, ih, im, is); }
inline void cusdayn(std::int32_t iday, std::span<char> cday, std::int32_t& nbcha) { cp_en_day_name(iday, cday, nbcha); }
inline void cusmonn(std::int32_t imonth, std::span<char> cmonth, std::int32_t& nchar) { cp_en_month_name(imonth, cmonth, nchar); }
inline void cweedoy(std::int32_t iyear, std::int32_t imonth, std::int32_t iday, std::int32_t& iweek) { cv_date_to_weekn(iyear, imonth, iday, iweek); }
inline void gdipdir(float& dxgei, float& dygei, float& dzgei, float& dxgeo, float& dygeo, float& dzgeo) { g_gei_geo_dipole_dir(dxgei, dygei, dzgei, dxgeo, dygeo, dzgeo); }
inline void gdiptan(float& diptan) { g_gsm_dipole_tilt_angle(diptan); }
inline void gecldir(float& exgei, float& eygei, float& ezgei, float& exgeo, float& eygeo, float& ezgeo) { g_gei_geo_ecliptic_dir(exgei, eygei, ezgei, exgeo, eygeo, ezgeo); }
inline void gsrodir(float& rxgei, float& rygei, float& rzgei, float& rxgeo, float& rygeo, float& rzgeo) { g_gei_geo_sun_rot(rxgei, rygei, rzgei, rxgeo, rygeo, rzgeo); }
inline void gsundir(float& sxgei, float& sygei, float& szgei, float& sxgeo, float& sygeo, float& szgeo) { g_gei_geo_sun_dir(sxgei, sygei, szgei, sxgeo, sygeo, szgeo); }
inline void gsunpar(float& gmst, float& slon, float& sras, float& sdec, float& obli) { g_gei_sun_param(gmst, slon, sras, sdec, obli); }
void gvernum(float& vernum, std::span<char> verdat);
inline void plibinf() { print_celvo_info(); }
void recoor(float& x, float& y, float& z, std::span<char> cs);
inline void recsys(std::span<char> csys) { r_coordinate_system(csys); }
inline void redate(std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) { r_date(iyear, imonth, iday); }
inline void retime(std::int32_t& ih, std::int32_t& im, std::int32_t& is) { r_time(ih, im, is); }
inline void tcarsph(float x, float y, float z, float& r, float& teta, float& phi) { t_car_to_sph(x, y, z, r, teta, phi); }
inline void tdmegeo(float xdme, float ydme, float zdme, float rlat, float rlong, float& xgeo, float& ygeo, float& zgeo) { t_dm_to_geo(xdme, ydme, zdme, rlat, rlong, xgeo, ygeo, zgeo); }
inline void tgeigeo(float xgei, float ygei, float zgei, float& xgeo, float& ygeo, float& zgeo) { t_gei_to_geo(xgei, ygei, zgei, xgeo, ygeo, zgeo); }
inline void tgeigse(float xgei, float ygei, float zgei, float& xgse, float& ygse, float& zgse) { t_gei_to_gse(xgei, ygei, zgei, xgse, ygse, zgse); }
inline void tgeigsm(float xgei, float ygei, float zgei, float& xgsm, float& ygsm, float& zgsm) { t_gei_to_gsm(xgei, ygei, zgei, xgsm, ygsm, zgsm); }
inline void tgeigsq(float xgei, float ygei, float zgei, float& xgsq, float& ygsq, float& zgsq) { t_gei_to_gseq(xgei, ygei, zgei, xgsq, ygsq, zgsq); }
inline void tgeimag(float xgei, float ygei, float zgei, float& xmag, float& ymag, float& zmag) { t_gei_to_mag(xgei, ygei, zgei, xmag, ymag, zmag); }
inline void tgeisma(float xgei, float ygei, float zgei, float& xsma, float& ysma, float& zsma) { t_gei_to_sm(xgei, ygei, zgei, xsma, ysma, zsma); }
inline void tgeodme(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xdme, float& ydme, float& zdme) { t_geo_to_dm(xgeo, ygeo, zgeo, rlat, rlong, xdme, ydme, zdme); }
inline void tgeogei(float xgeo, float ygeo, float zgeo, float& xgei, float& ygei, float& zgei) { t_geo_to_gei(xgeo, ygeo, zgeo, xgei, ygei, zgei); }
inline void tgeogse(float xgeo, float ygeo, float zgeo, float& xgse, float& ygse, float& zgse) { t_geo_to_gse(xgeo, ygeo, zgeo, xgse, ygse, zgse); }
inline void tgeogsm(float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm, float& zgsm) { t_geo_to_gsm(xgeo, ygeo, zgeo, xgsm, ygsm, zgsm); }
inline void tgeogsq(float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq, float& zgsq) { t_geo_to_gseq(xgeo, ygeo, zgeo, xgsq, ygsq, zgsq); }
inline void tgeomag(float xgeo, float ygeo, float zgeo, float& xmag, float& ymag, float& zmag) { t_geo_to_mag(xgeo, ygeo, zgeo, xmag, ymag, zmag); }
inline void tgeosma(float xgeo, float ygeo, float zgeo, float& xsma, float& ysma, float& zsma) { t_geo_to_sm(xgeo, ygeo, zgeo, xsma, ysma, zsma); }
inline void tgeovdh(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xvdh, float& yvdh, float& zvdh) { t_geo_to_vdh(xgeo, ygeo, zgeo, rlat, rlong, xvdh, yvdh, zvdh); }
inline void tgsegei(float xgse, float ygse, float zgse, float& xgei, float& ygei, float& zgei) { t_gse_to_gei(xgse, ygse, zgse, xgei, ygei, zgei); }
inline void tgsegeo(float xgse, float ygse, float zgse, float& xgeo, float& ygeo, float& zgeo) { t_gse_to_geo(xgse, ygse, zgse, xgeo, ygeo, zgeo); }
inline void tgsegsm(float xgse, float ygse, float zgse, float& xgsm, float& ygsm, float& zgsm) { t_gse_to_gsm(xgse, ygse, zgse, xgsm, ygsm, zgsm); }
inline void tgsegsq(float xgse, float ygse, float zgse, float& xgsq, float& ygsq, float& zgsq) { t_gse_to_gseq(xgse, ygse, zgse, xgsq, ygsq, zgsq); }
inline void tgsesr2(float xgse, float ygse, float zgse, float rotx, float roty, float rotz, float& xsr2, float& ysr2, float& zsr2) { t_gse_to_sr2(xgse, ygse, zgse, rotx, roty, rotz, xsr2, ysr2, zsr2); }
inline void tgsmgei(float xgsm, float ygsm, float zgsm, float& xgei, float& ygei, float& zgei) { t_gsm_to_gei(xgsm, ygsm, zgsm, xgei, ygei, zgei); }
inline void tgsmgeo(float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo, float& zgeo) { t_gsm_to_geo(xgsm, ygsm, zgsm, xgeo, ygeo, zgeo); }
inline void tgsmgse(float xgsm, float ygsm, float zgsm, float& xgse, float& ygse, float& zgse) { t_gsm_to_gse(xgsm, ygsm, zgsm, xgse, ygse, zgse); }
inline void tgsmgsq(float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq, float& zgsq) { t_gsm_to_gseq(xgsm, ygsm, zgsm, xgsq, ygsq, zgsq); }
inline void tgsmmag(float xgsm, float ygsm, float zgsm, float& xmag, float& ymag, float& zmag) { t_gsm_to_mag(xgsm, ygsm, zgsm, xmag, ymag, zmag); }
inline void tgsmsma(float xgsm, float ygsm, float zgsm, float& xsma, float& ysma, float& zsma) { t_gsm_to_sm(xgsm, ygsm, zgsm, xsma, ysma, zsma); }
inline void tgsqgei(float xgsq, float ygsq, float zgsq, float& xgei, float& ygei, float& zgei) { t_gseq_to_gei(xgsq, ygsq, zgsq, xgei, ygei, zgei); }
inline void tgsqgeo(float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo, float& zgeo) { t_gseq_to_geo(xgsq, ygsq, zgsq, xgeo, ygeo, zgeo); }
inline void tgsqgse(float xgsq, float ygsq, float zgsq, float& xgse, float& ygse, float& zgse) { t_gseq_to_gse(xgsq, ygsq, zgsq, xgse, ygse, zgse); }
inline void tgsqgsm(float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm, float& zgsm) { t_gseq_to_gsm(xgsq, ygsq, zgsq, xgsm, ygsm, zgsm); }
inline void tmaggei(float xmag, float ymag, float zmag, float& xgei, float& ygei, float& zgei) { t_mag_to_gei(xmag, ymag, zmag, xgei, ygei, zgei); }
inline void tmaggeo(float xmag, float ymag, float zmag, float& xgeo, float& ygeo, float& zgeo) { t_mag_to_geo(xmag, ymag, zmag, xgeo, ygeo, zgeo); }
inline void tmaggsm(float xmag, float ymag, float zmag, float& xgsm, float& ygsm, float& zgsm) { t_mag_to_gsm(xmag, ymag, zmag, xgsm, ygsm, zgsm); }
inline void tmagsma(float xmag, float ymag, float zmag, float& xsma, float& ysma, float& zsma) { t_mag_to_sm(xmag, ymag, zmag, xsma, ysma, zsma); }
inline void tsmagei(float xsma, float ysma, float zsma, float& xgei, float& ygei, float& zgei) { t_sm_to_gei(xsma, ysma, zsma, xgei, ygei, zgei); }
inline void tsmageo(float xsma, float ysma, float zsma, float& xgeo, float& ygeo, float& zgeo) { t_sm_to_geo(xsma, ysma, zsma, xgeo, ygeo, zgeo); }
inline void tsmagsm(float xsma, float ysma, float zsma, float& xgsm, float& ygsm, float& zgsm) { t_sm_to_gsm(xsma, ysma, zsma, xgsm, ygsm, zgsm); }
inline void tsmamag(float xsma, float ysma, float zsma, float& xmag, float& ymag, float& zmag) { t_sm_to_mag(xsma, ysma, zsma, xmag, ymag, zmag); }
inline void tsphcar(float r, float teta, float phi, float& x, float& y, float& z) { t_sph_to_car(r, teta, phi, x, y, z); }
inline void tsr2gse(float xsr2, float ysr2, float zsr2, float rotx, float roty, float rotz, float& xgse, float& ygse, float& zgse) { t_sr2_to_gse(xsr2, ysr2, zsr2, rotx, roty, rotz, xgse, ygse, zgse); }
inline void tsr2mfa(float xsr2, float ysr2, float zsr2, float bx, float by, float bz, float rox, float roy, float roz, float& xm, float& ym, float& zm) { t_sr2_to_mfa(xsr2, ysr2, zsr2, bx, by, bz, rox, roy, roz, xm, ym, zm); }
inline void tsr2sre(float xsr2, float ysr2, float spifre, float spipha, float deltat, float& xsre, float& ysre) { t_sr2_to_sr(xsr2, ysr2, spifre, spipha, deltat, xsre, ysre); }
inline void tsresr2(float xsre, float ysre, float spifre, float spipha, float deltat, float& xsr2, float& ysr2) { t_sr_to_sr2(xsre, ysre, spifre, spipha, deltat, xsr2, ysr2); }
inline void tvdhgeo(float xvdh, float yvdh, float zvdh, float rlat, float rlong, float& xgeo, float& ygeo, float& zgeo) { t_vdh_to_geo(xvdh, yvdh, zvdh, rlat, rlong, xgeo, ygeo, zgeo); }

}  // namespace ruzadedu
