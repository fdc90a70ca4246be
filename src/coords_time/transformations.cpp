// Frame transformations: global frames, spherical and cartesian coordinates, local geographic
// frames, spacecraft and field-aligned frames.
#include <cfloat>
#include <cmath>

#include "ruzadedu.h"

static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");

namespace ruzadedu {

// ---------------------------------------------------------------------------------------------
// Spherical and cartesian coordinates
// ---------------------------------------------------------------------------------------------

// Cartesian to spherical coordinates.
// Given:    x, y, z      components (any unit)
// Returned: r            length of the vector
//           teta         colatitude from +z, radians, 0..pi
//           phi          azimuth from +x towards +y, radians, (-pi, pi]
// Notes:    The origin gives teta = phi = 0. A vector with (x^2 + y^2) / r <= 1.7e-6 (the sum of
//           squares over r, kept as is on purpose) counts as lying on the polar axis: phi = 0 and
//           teta = 0 or pi by the sign of z. An azimuth within 0.001 deg above -180 deg becomes +pi,
//           one within 0.0001 deg of 0 becomes exactly 0.
void t_car_to_sph(float x, float y, float z, float& r, float& teta, float& phi) {
    teta = 0.0f;
    phi = 0.0f;
    const float sq = x * x + y * y;
    r = std::sqrt(sq + z * z);
    if (r < 1e-30f) return;
    if (sq / r > 1.7e-6f) {
        phi = std::atan2(y, x);
        if (phi < -3.141575f && phi > -3.1415944f) {
            phi = 3.1415927f;
        } else if (phi > -1.7453292e-6f && phi < 1.7453292e-6f) {
            phi = 0.0f;
        }
        teta = std::acos(z / r);
    } else if (z < 0.0f) {
        teta = 3.1415927f;
    }
}

// Spherical to cartesian coordinates.
// Given:    r, teta, phi  length, colatitude and azimuth (radians); any values are converted
// Returned: x, y, z       components
void t_sph_to_car(float r, float teta, float phi, float& x, float& y, float& z) {
    const float sq = r * std::sin(teta);
    x = sq * std::cos(phi);
    y = sq * std::sin(phi);
    z = r * std::cos(teta);
}


// ---------------------------------------------------------------------------------------------
// Building blocks of the rotation family
// ---------------------------------------------------------------------------------------------
//
// Every transformation below is one of these forms, so that each routine reads as one use of it:
// - axes as rows / axes as columns: the three unit axes A, B, C of a frame, given in the frame of
//   reference, give the components in the frame (scalar products) or back (weighted sum);
// - a plane rotation about x, y or z, whose sine and cosine the caller supplies, in one of the two
//   term orders of the rotation table (the order of terms and operands is kept as written);
// - a chain of two transformations through an intermediate frame held in locals.
// Inputs are taken by value, so a call with the same variables as input and output works.

namespace {

// Three axes of a frame, each by its three components in the frame of reference.
struct triad {
    float a1, a2, a3;
    float b1, b2, b3;
    float c1, c2, c3;
};

// Components along A, B, C: each a scalar product summed in the order x, y, z.
inline void axes_as_rows(const triad& t, float x, float y, float z, float& o1, float& o2, float& o3) {
    o1 = x * t.a1 + y * t.a2 + z * t.a3;
    o2 = x * t.b1 + y * t.b2 + z * t.b3;
    o3 = x * t.c1 + y * t.c2 + z * t.c3;
}

// The vector x·A + y·B + z·C, each component summed in the order x, y, z.
inline void axes_as_columns(const triad& t, float x, float y, float z, float& o1, float& o2, float& o3) {
    o1 = x * t.a1 + y * t.b1 + z * t.c1;
    o2 = x * t.a2 + y * t.b2 + z * t.c2;
    o3 = x * t.a3 + y * t.b3 + z * t.c3;
}

// The two term orders of a plane rotation of the pair (a, b) by the angle of cosine c, sine s:
//   plus:  a' = a·c + b·s,  b' = c·b − s·a
//   minus: a' = a·c − b·s,  b' = a·s + c·b
enum class sense { plus, minus };

template <sense k>
inline void plane_turn(float a, float b, float c, float s, float& ao, float& bo) {
    if constexpr (k == sense::plus) {
        ao = a * c + b * s;
        bo = c * b - s * a;
    } else {
        ao = a * c - b * s;
        bo = a * s + c * b;
    }
}

// Rotations that keep z, y or x: the pair turned is (x, y), (x, z) or (y, z) in that order.
template <sense k>
inline void about_z(float x, float y, float z, float c, float s, float& xo, float& yo, float& zo) {
    plane_turn<k>(x, y, c, s, xo, yo);
    zo = z;
}

template <sense k>
inline void about_y(float x, float y, float z, float c, float s, float& xo, float& yo, float& zo) {
    plane_turn<k>(x, z, c, s, xo, zo);
    yo = y;
}

template <sense k>
inline void about_x(float x, float y, float z, float c, float s, float& xo, float& yo, float& zo) {
    plane_turn<k>(y, z, c, s, yo, zo);
    xo = x;
}

// Two transformations in sequence through an intermediate frame.
using transform3 = void (*)(float, float, float, float&, float&, float&);

template <transform3 first, transform3 second>
inline void chain(float x, float y, float z, float& xo, float& yo, float& zo) {
    float xi, yi, zi;
    first(x, y, z, xi, yi, zi);
    second(xi, yi, zi, xo, yo, zo);
}

// 64-bit a·b − c·d of 32-bit operands, rounded to 32 bits.
inline float diff_of_products_64(float a, float b, float c, float d) {
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) -
                              static_cast<double>(c) * static_cast<double>(d));
}

// The axes of the geocentric frames for the instant in the time-parameter records.
inline triad mag_in_gei() {
    return {timp07.xeima1, timp07.xeima2, timp07.xeima3, timp07.yeima1, timp07.yeima2, timp07.yeima3,
            timp01.gm1,    timp01.gm2,    timp01.gm3};
}
inline triad sm_in_gei() {
    return {timp08.xeism1, timp08.xeism2, timp08.xeism3, timp08.yeism1, timp08.yeism2, timp08.yeism3,
            timp01.gm1,    timp01.gm2,    timp01.gm3};
}
inline triad gsm_in_gei() {
    return {timp01.gs1,    timp01.gs2,    timp01.gs3,    timp09.yeigm1, timp09.yeigm2, timp09.yeigm3,
            timp09.zeigm1, timp09.zeigm2, timp09.zeigm3};
}
inline triad gse_in_gei() {
    return {timp01.gs1, timp01.gs2, timp01.gs3, timp03.gegs1, timp03.gegs2, timp03.gegs3,
            timp01.ge1, timp01.ge2, timp01.ge3};
}
inline triad gseq_in_gei() {
    return {timp01.gs1,    timp01.gs2,    timp01.gs3,    timp10.yeigq1, timp10.yeigq2, timp10.yeigq3,
            timp10.zeigq1, timp10.zeigq2, timp10.zeigq3};
}
inline triad mag_in_geo() {
    return {timp12.xeoma1, timp12.xeoma2, timp12.xeoma3, timp12.yeoma1, timp12.yeoma2, timp12.yeoma3,
            timp02.gd1,    timp02.gd2,    timp02.gd3};
}
inline triad sm_in_geo() {
    return {timp13.xeosm1, timp13.xeosm2, timp13.xeosm3, timp13.yeosm1, timp13.yeosm2, timp13.yeosm3,
            timp02.gd1,    timp02.gd2,    timp02.gd3};
}
inline triad gsm_in_geo() {
    return {timp02.ps1,    timp02.ps2,    timp02.ps3,    timp14.yeogm1, timp14.yeogm2, timp14.yeogm3,
            timp14.zeogm1, timp14.zeogm2, timp14.zeogm3};
}
inline triad gse_in_geo() {
    return {timp02.ps1, timp02.ps2, timp02.ps3, timp06.peps1, timp06.peps2, timp06.peps3,
            timp02.pe1, timp02.pe2, timp02.pe3};
}
inline triad gseq_in_geo() {
    return {timp02.ps1,    timp02.ps2,    timp02.ps3,    timp15.yeogq1, timp15.yeogq2, timp15.yeogq3,
            timp15.zeogq1, timp15.zeogq2, timp15.zeogq3};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Global frame transformations
// ---------------------------------------------------------------------------------------------
//
// Each routine converts the components of a vector (any unit) from one geocentric frame to another
// for the instant last set by cp_time_param, cp_time_param2 or cp_time_param3; it reads the
// time-parameter records and keeps nothing. Before any instant is set every record is zero: the
// axis forms then return (0, 0, 0) and the plane rotations return zeros except for the component
// they keep. Nothing is checked.

// GEI to GEO: plane rotation about z by the sidereal time (cgst, sgst of timp00).
// Given:    xgei, ygei, zgei  vector in GEI
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
void t_gei_to_geo(float xgei, float ygei, float zgei, float& xgeo, float& ygeo, float& zgeo) {
    about_z<sense::plus>(xgei, ygei, zgei, timp00.cgst, timp00.sgst, xgeo, ygeo, zgeo);
}

// GEI to MAG: axes xeima, yeima, gm as rows.
// Given:    xgei, ygei, zgei  vector in GEI
// Returned: xmag, ymag, zmag  the same vector in MAG
void t_gei_to_mag(float xgei, float ygei, float zgei, float& xmag, float& ymag, float& zmag) {
    axes_as_rows(mag_in_gei(), xgei, ygei, zgei, xmag, ymag, zmag);
}

// GEI to SM: axes xeism, yeism, gm as rows.
// Given:    xgei, ygei, zgei  vector in GEI
// Returned: xsma, ysma, zsma  the same vector in SM
void t_gei_to_sm(float xgei, float ygei, float zgei, float& xsma, float& ysma, float& zsma) {
    axes_as_rows(sm_in_gei(), xgei, ygei, zgei, xsma, ysma, zsma);
}

// GEI to GSM: axes gs, yeigm, zeigm as rows.
// Given:    xgei, ygei, zgei  vector in GEI
// Returned: xgsm, ygsm, zgsm  the same vector in GSM
void t_gei_to_gsm(float xgei, float ygei, float zgei, float& xgsm, float& ygsm, float& zgsm) {
    axes_as_rows(gsm_in_gei(), xgei, ygei, zgei, xgsm, ygsm, zgsm);
}

// GEI to GSE: axes gs, gegs, ge as rows.
// Given:    xgei, ygei, zgei  vector in GEI
// Returned: xgse, ygse, zgse  the same vector in GSE
void t_gei_to_gse(float xgei, float ygei, float zgei, float& xgse, float& ygse, float& zgse) {
    axes_as_rows(gse_in_gei(), xgei, ygei, zgei, xgse, ygse, zgse);
}

// GEI to GSEQ: axes gs, yeigq, zeigq as rows.
// Given:    xgei, ygei, zgei  vector in GEI
// Returned: xgsq, ygsq, zgsq  the same vector in GSEQ
void t_gei_to_gseq(float xgei, float ygei, float zgei, float& xgsq, float& ygsq, float& zgsq) {
    axes_as_rows(gseq_in_gei(), xgei, ygei, zgei, xgsq, ygsq, zgsq);
}

// GEO to GEI: plane rotation about z by minus the sidereal time (cgst, sgst of timp00).
// Given:    xgeo, ygeo, zgeo  vector in GEO
// Returned: xgei, ygei, zgei  the same vector in GEI
void t_geo_to_gei(float xgeo, float ygeo, float zgeo, float& xgei, float& ygei, float& zgei) {
    about_z<sense::minus>(xgeo, ygeo, zgeo, timp00.cgst, timp00.sgst, xgei, ygei, zgei);
}

// GEO to MAG: axes xeoma, yeoma, gd as rows.
// Given:    xgeo, ygeo, zgeo  vector in GEO
// Returned: xmag, ymag, zmag  the same vector in MAG
void t_geo_to_mag(float xgeo, float ygeo, float zgeo, float& xmag, float& ymag, float& zmag) {
    axes_as_rows(mag_in_geo(), xgeo, ygeo, zgeo, xmag, ymag, zmag);
}

// GEO to SM: axes xeosm, yeosm, gd as rows.
// Given:    xgeo, ygeo, zgeo  vector in GEO
// Returned: xsma, ysma, zsma  the same vector in SM
void t_geo_to_sm(float xgeo, float ygeo, float zgeo, float& xsma, float& ysma, float& zsma) {
    axes_as_rows(sm_in_geo(), xgeo, ygeo, zgeo, xsma, ysma, zsma);
}

// GEO to GSM: axes ps, yeogm, zeogm as rows.
// Given:    xgeo, ygeo, zgeo  vector in GEO
// Returned: xgsm, ygsm, zgsm  the same vector in GSM
void t_geo_to_gsm(float xgeo, float ygeo, float zgeo, float& xgsm, float& ygsm, float& zgsm) {
    axes_as_rows(gsm_in_geo(), xgeo, ygeo, zgeo, xgsm, ygsm, zgsm);
}

// GEO to GSE: axes ps, peps, pe as rows.
// Given:    xgeo, ygeo, zgeo  vector in GEO
// Returned: xgse, ygse, zgse  the same vector in GSE
void t_geo_to_gse(float xgeo, float ygeo, float zgeo, float& xgse, float& ygse, float& zgse) {
    axes_as_rows(gse_in_geo(), xgeo, ygeo, zgeo, xgse, ygse, zgse);
}

// GEO to GSEQ: axes ps, yeogq, zeogq as rows.
// Given:    xgeo, ygeo, zgeo  vector in GEO
// Returned: xgsq, ygsq, zgsq  the same vector in GSEQ
void t_geo_to_gseq(float xgeo, float ygeo, float zgeo, float& xgsq, float& ygsq, float& zgsq) {
    axes_as_rows(gseq_in_geo(), xgeo, ygeo, zgeo, xgsq, ygsq, zgsq);
}

// MAG to GEI: axes xeima, yeima, gm as columns.
// Given:    xmag, ymag, zmag  vector in MAG
// Returned: xgei, ygei, zgei  the same vector in GEI
void t_mag_to_gei(float xmag, float ymag, float zmag, float& xgei, float& ygei, float& zgei) {
    axes_as_columns(mag_in_gei(), xmag, ymag, zmag, xgei, ygei, zgei);
}

// MAG to GEO: axes xeoma, yeoma, gd as columns.
// Given:    xmag, ymag, zmag  vector in MAG
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
void t_mag_to_geo(float xmag, float ymag, float zmag, float& xgeo, float& ygeo, float& zgeo) {
    axes_as_columns(mag_in_geo(), xmag, ymag, zmag, xgeo, ygeo, zgeo);
}

// MAG to SM: plane rotation about z (cphi, sphi of timp11).
// Given:    xmag, ymag, zmag  vector in MAG
// Returned: xsma, ysma, zsma  the same vector in SM
void t_mag_to_sm(float xmag, float ymag, float zmag, float& xsma, float& ysma, float& zsma) {
    about_z<sense::minus>(xmag, ymag, zmag, timp11.cphi, timp11.sphi, xsma, ysma, zsma);
}

// MAG to GSM: MAG to SM, then SM to GSM.
// Given:    xmag, ymag, zmag  vector in MAG
// Returned: xgsm, ygsm, zgsm  the same vector in GSM
void t_mag_to_gsm(float xmag, float ymag, float zmag, float& xgsm, float& ygsm, float& zgsm) {
    chain<t_mag_to_sm, t_sm_to_gsm>(xmag, ymag, zmag, xgsm, ygsm, zgsm);
}

// SM to GEI: axes xeism, yeism, gm as columns.
// Given:    xsma, ysma, zsma  vector in SM
// Returned: xgei, ygei, zgei  the same vector in GEI
void t_sm_to_gei(float xsma, float ysma, float zsma, float& xgei, float& ygei, float& zgei) {
    axes_as_columns(sm_in_gei(), xsma, ysma, zsma, xgei, ygei, zgei);
}

// SM to GEO: axes xeosm, yeosm, gd as columns.
// Given:    xsma, ysma, zsma  vector in SM
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
void t_sm_to_geo(float xsma, float ysma, float zsma, float& xgeo, float& ygeo, float& zgeo) {
    axes_as_columns(sm_in_geo(), xsma, ysma, zsma, xgeo, ygeo, zgeo);
}

// SM to MAG: plane rotation about z (cphi, sphi of timp11).
// Given:    xsma, ysma, zsma  vector in SM
// Returned: xmag, ymag, zmag  the same vector in MAG
void t_sm_to_mag(float xsma, float ysma, float zsma, float& xmag, float& ymag, float& zmag) {
    about_z<sense::plus>(xsma, ysma, zsma, timp11.cphi, timp11.sphi, xmag, ymag, zmag);
}

// SM to GSM: plane rotation about y by the dipole tilt (cmu, smu of timp11).
// Given:    xsma, ysma, zsma  vector in SM
// Returned: xgsm, ygsm, zgsm  the same vector in GSM
void t_sm_to_gsm(float xsma, float ysma, float zsma, float& xgsm, float& ygsm, float& zgsm) {
    about_y<sense::plus>(xsma, ysma, zsma, timp11.cmu, timp11.smu, xgsm, ygsm, zgsm);
}

// GSM to GEI: axes gs, yeigm, zeigm as columns.
// Given:    xgsm, ygsm, zgsm  vector in GSM
// Returned: xgei, ygei, zgei  the same vector in GEI
void t_gsm_to_gei(float xgsm, float ygsm, float zgsm, float& xgei, float& ygei, float& zgei) {
    axes_as_columns(gsm_in_gei(), xgsm, ygsm, zgsm, xgei, ygei, zgei);
}

// GSM to GEO: axes ps, yeogm, zeogm as columns.
// Given:    xgsm, ygsm, zgsm  vector in GSM
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
void t_gsm_to_geo(float xgsm, float ygsm, float zgsm, float& xgeo, float& ygeo, float& zgeo) {
    axes_as_columns(gsm_in_geo(), xgsm, ygsm, zgsm, xgeo, ygeo, zgeo);
}

// GSM to MAG: GSM to SM, then SM to MAG.
// Given:    xgsm, ygsm, zgsm  vector in GSM
// Returned: xmag, ymag, zmag  the same vector in MAG
void t_gsm_to_mag(float xgsm, float ygsm, float zgsm, float& xmag, float& ymag, float& zmag) {
    chain<t_gsm_to_sm, t_sm_to_mag>(xgsm, ygsm, zgsm, xmag, ymag, zmag);
}

// GSM to SM: plane rotation about y by the dipole tilt (cmu, smu of timp11).
// Given:    xgsm, ygsm, zgsm  vector in GSM
// Returned: xsma, ysma, zsma  the same vector in SM
void t_gsm_to_sm(float xgsm, float ygsm, float zgsm, float& xsma, float& ysma, float& zsma) {
    about_y<sense::minus>(xgsm, ygsm, zgsm, timp11.cmu, timp11.smu, xsma, ysma, zsma);
}

// GSM to GSE: plane rotation about x (cdze, sdze of timp11).
// Given:    xgsm, ygsm, zgsm  vector in GSM
// Returned: xgse, ygse, zgse  the same vector in GSE
void t_gsm_to_gse(float xgsm, float ygsm, float zgsm, float& xgse, float& ygse, float& zgse) {
    about_x<sense::minus>(xgsm, ygsm, zgsm, timp11.cdze, timp11.sdze, xgse, ygse, zgse);
}

// GSM to GSEQ: GSM to GSE, then GSE to GSEQ.
// Given:    xgsm, ygsm, zgsm  vector in GSM
// Returned: xgsq, ygsq, zgsq  the same vector in GSEQ
void t_gsm_to_gseq(float xgsm, float ygsm, float zgsm, float& xgsq, float& ygsq, float& zgsq) {
    chain<t_gsm_to_gse, t_gse_to_gseq>(xgsm, ygsm, zgsm, xgsq, ygsq, zgsq);
}

// GSE to GEI: axes gs, gegs, ge as columns.
// Given:    xgse, ygse, zgse  vector in GSE
// Returned: xgei, ygei, zgei  the same vector in GEI
void t_gse_to_gei(float xgse, float ygse, float zgse, float& xgei, float& ygei, float& zgei) {
    axes_as_columns(gse_in_gei(), xgse, ygse, zgse, xgei, ygei, zgei);
}

// GSE to GEO: axes ps, peps, pe as columns.
// Given:    xgse, ygse, zgse  vector in GSE
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
void t_gse_to_geo(float xgse, float ygse, float zgse, float& xgeo, float& ygeo, float& zgeo) {
    axes_as_columns(gse_in_geo(), xgse, ygse, zgse, xgeo, ygeo, zgeo);
}

// GSE to GSM: plane rotation about x (cdze, sdze of timp11).
// Given:    xgse, ygse, zgse  vector in GSE
// Returned: xgsm, ygsm, zgsm  the same vector in GSM
void t_gse_to_gsm(float xgse, float ygse, float zgse, float& xgsm, float& ygsm, float& zgsm) {
    about_x<sense::plus>(xgse, ygse, zgse, timp11.cdze, timp11.sdze, xgsm, ygsm, zgsm);
}

// GSE to GSEQ: plane rotation about x (ctetq, stetq of timp11).
// Given:    xgse, ygse, zgse  vector in GSE
// Returned: xgsq, ygsq, zgsq  the same vector in GSEQ
void t_gse_to_gseq(float xgse, float ygse, float zgse, float& xgsq, float& ygsq, float& zgsq) {
    about_x<sense::minus>(xgse, ygse, zgse, timp11.ctetq, timp11.stetq, xgsq, ygsq, zgsq);
}

// GSEQ to GEI: axes gs, yeigq, zeigq as columns.
// Given:    xgsq, ygsq, zgsq  vector in GSEQ
// Returned: xgei, ygei, zgei  the same vector in GEI
void t_gseq_to_gei(float xgsq, float ygsq, float zgsq, float& xgei, float& ygei, float& zgei) {
    axes_as_columns(gseq_in_gei(), xgsq, ygsq, zgsq, xgei, ygei, zgei);
}

// GSEQ to GEO: axes ps, yeogq, zeogq as columns.
// Given:    xgsq, ygsq, zgsq  vector in GSEQ
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
void t_gseq_to_geo(float xgsq, float ygsq, float zgsq, float& xgeo, float& ygeo, float& zgeo) {
    axes_as_columns(gseq_in_geo(), xgsq, ygsq, zgsq, xgeo, ygeo, zgeo);
}

// GSEQ to GSE: plane rotation about x (ctetq, stetq of timp11).
// Given:    xgsq, ygsq, zgsq  vector in GSEQ
// Returned: xgse, ygse, zgse  the same vector in GSE
void t_gseq_to_gse(float xgsq, float ygsq, float zgsq, float& xgse, float& ygse, float& zgse) {
    about_x<sense::plus>(xgsq, ygsq, zgsq, timp11.ctetq, timp11.stetq, xgse, ygse, zgse);
}

// GSEQ to GSM: GSEQ to GSE, then GSE to GSM.
// Given:    xgsq, ygsq, zgsq  vector in GSEQ
// Returned: xgsm, ygsm, zgsm  the same vector in GSM
void t_gseq_to_gsm(float xgsq, float ygsq, float zgsq, float& xgsm, float& ygsm, float& zgsm) {
    chain<t_gseq_to_gse, t_gse_to_gsm>(xgsq, ygsq, zgsq, xgsm, ygsm, zgsm);
}

// ---------------------------------------------------------------------------------------------
// Local geographic frames
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float rad_per_deg = 0.017453292f;

// Unit radial vector of the place at geographic latitude rlat and east longitude rlong (radians).
inline void place_radial(float rlat, float rlong, float& r1, float& r2, float& r3) {
    r1 = std::cos(rlat) * std::cos(rlong);
    r2 = std::cos(rlat) * std::sin(rlong);
    r3 = std::sin(rlat);
}

// V (up), D (east), H (north) of the place, in GEO.
inline triad vdh_axes(float rlat, float rlong) {
    float r1, r2, r3;
    place_radial(rlat, rlong, r1, r2, r3);
    const float q12 = std::sqrt(r1 * r1 + r2 * r2);
    return {r1, r2, r3, -r2 / q12, r1 / q12, 0.0f, -r1 * r3 / q12, -r2 * r3 / q12, q12};
}

// X (in the magnetic meridian, away from the dipole axis), Y (magnetic east) and G (the dipole of
// timp02) of the place, in GEO. The cross products are formed in 64 bits and rounded to 32.
inline triad dm_axes(float rlat, float rlong) {
    const float gd1 = timp02.gd1;
    const float gd2 = timp02.gd2;
    const float gd3 = timp02.gd3;
    float r1, r2, r3;
    place_radial(rlat, rlong, r1, r2, r3);
    float y1 = diff_of_products_64(gd2, r3, gd3, r2);
    float y2 = diff_of_products_64(gd3, r1, gd1, r3);
    float y3 = diff_of_products_64(gd1, r2, gd2, r1);
    float q = std::sqrt(y1 * y1 + y2 * y2 + y3 * y3);
    if (q == 0.0f) {
        // No magnetic meridian at the place (or no epoch set).
        if (gd1 == 0.0f && gd2 == 0.0f && gd3 == 0.0f) return {};
        y1 = gd2;  // G × z(GEO): the meridian through the geographic north pole
        y2 = -gd1;
        y3 = 0.0f;
        q = std::sqrt(y1 * y1 + y2 * y2 + y3 * y3);
        if (q == 0.0f) {
            y1 = 0.0f;  // G along z(GEO) too: the meridian of longitude 0
            y2 = 1.0f;
            q = 1.0f;
        }
    }
    y1 = y1 / q;
    y2 = y2 / q;
    y3 = y3 / q;
    const float x1 = diff_of_products_64(y2, gd3, y3, gd2);
    const float x2 = diff_of_products_64(y3, gd1, y1, gd3);
    const float x3 = diff_of_products_64(y1, gd2, y2, gd1);
    return {x1, x2, x3, y1, y2, y3, gd1, gd2, gd3};
}

// Rows of M = Rz(a3)·Rx(a2)·Rz(a1) for the Euler angles a1, a2, a3 in degrees.
inline triad euler_rows(float a1, float a2, float a3) {
    const float c1 = std::cos(a1 * rad_per_deg);
    const float s1 = std::sin(a1 * rad_per_deg);
    const float c2 = std::cos(a2 * rad_per_deg);
    const float s2 = std::sin(a2 * rad_per_deg);
    const float c3 = std::cos(a3 * rad_per_deg);
    const float s3 = std::sin(a3 * rad_per_deg);
    return {c1 * c3 - s1 * c2 * s3, -s1 * c3 - c1 * c2 * s3, s2 * s3,
            c1 * s3 + s1 * c2 * c3, c1 * c2 * c3 - s1 * s3,  -s2 * c3,
            s1 * s2,                c1 * s2,                 c2};
}

}  // namespace

// GEO to the local vertical frame VDH of a place.
// Given:    xgeo, ygeo, zgeo  vector in GEO
//           rlat, rlong       geographic latitude (-pi/2..pi/2) and east longitude of the place, radians
// Returned: xvdh, yvdh, zvdh  components along V (up), D (east), H (north)
// Notes:    No special case at the poles: the single-precision cosine of a latitude is never zero.
void t_geo_to_vdh(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xvdh, float& yvdh,
                  float& zvdh) {
    axes_as_rows(vdh_axes(rlat, rlong), xgeo, ygeo, zgeo, xvdh, yvdh, zvdh);
}

// VDH of a place to GEO (the transposed rotation of t_geo_to_vdh).
// Given:    xvdh, yvdh, zvdh  components along V (up), D (east), H (north)
//           rlat, rlong       geographic latitude and east longitude of the place, radians
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
void t_vdh_to_geo(float xvdh, float yvdh, float zvdh, float rlat, float rlong, float& xgeo, float& ygeo,
                  float& zgeo) {
    axes_as_columns(vdh_axes(rlat, rlong), xvdh, yvdh, zvdh, xgeo, ygeo, zgeo);
}

// GEO to the dipole-meridian frame DM of a place, for the dipole of the current epoch.
// Given:    xgeo, ygeo, zgeo  vector in GEO
//           rlat, rlong       geographic latitude and east longitude of the place, radians
// Returned: xdme, ydme, zdme  components along X (magnetic meridian, away from the dipole axis),
//                             Y (magnetic east) and the dipole direction
// Notes:    Reads gd1, gd2, gd3 of timp02 (set by cp_time_param or a variant).
//           A place on the dipole axis has no magnetic meridian; the frame is then the one of the
//           meridian through the geographic north pole, Y = G x z(GEO) normalised (the MAG frame turned
//           by 180 deg about the dipole), or Y = (0, 1, 0) when that is zero too (a dipole along
//           z(GEO), or one too short to square in single precision).
//           With no epoch set (a zero dipole) the result is (0, 0, 0).
void t_geo_to_dm(float xgeo, float ygeo, float zgeo, float rlat, float rlong, float& xdme, float& ydme,
                 float& zdme) {
    axes_as_rows(dm_axes(rlat, rlong), xgeo, ygeo, zgeo, xdme, ydme, zdme);
}

// DM of a place to GEO (the transposed rotation of t_geo_to_dm).
// Given:    xdme, ydme, zdme  components along X, Y and the dipole direction
//           rlat, rlong       geographic latitude and east longitude of the place, radians
// Returned: xgeo, ygeo, zgeo  the same vector in GEO
// Notes:    As t_geo_to_dm: reads timp02; on the dipole axis the same fallback meridian; with no
//           epoch set the result is (0, 0, 0).
void t_dm_to_geo(float xdme, float ydme, float zdme, float rlat, float rlong, float& xgeo, float& ygeo,
                 float& zgeo) {
    axes_as_columns(dm_axes(rlat, rlong), xdme, ydme, zdme, xgeo, ygeo, zgeo);
}

// Rotation by three Euler angles: (v, d, h) = M·(x, y, z), M = Rz(a3)·Rx(a2)·Rz(a1).
// Given:    x, y, z     components in the reference frame
//           a1, a2, a3  Euler angles, degrees
// Returned: v, d, h     components in the rotated frame
void t_xyz_to_vdh(float x, float y, float z, float a1, float a2, float a3, float& v, float& d, float& h) {
    axes_as_rows(euler_rows(a1, a2, a3), x, y, z, v, d, h);
}

// Rotation back by three Euler angles: (x, y, z) = transpose(M)·(v, d, h).
// Given:    v, d, h     components in the rotated frame
//           a1, a2, a3  Euler angles, degrees
// Returned: x, y, z     components in the reference frame
void t_vdh_to_xyz(float v, float d, float h, float a1, float a2, float a3, float& x, float& y, float& z) {
    axes_as_columns(euler_rows(a1, a2, a3), v, d, h, x, y, z);
}

// ---------------------------------------------------------------------------------------------
// Spacecraft, field-aligned and paraboloid frames
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float pi2 = 6.2831855f;  // 2 pi, radians per turn

// Cosine and sine of the angle from SR x to SR2 x at time deltat.
inline void spin_phase(float spifre, float spipha, float deltat, float& cosphi, float& sinphi) {
    const float depift = std::fmod(pi2 * spifre * deltat, pi2);  // truncated, exact remainder
    const float phicr = spipha - depift;
    cosphi = std::cos(phicr);
    sinphi = std::sin(phicr);
}

// X, Y, Z of the despun frame SR2 in GSE for the spin axis (rotx, roty, rotz), any length.
// A zero axis gives zero axes; an axis along +-X gives Y = (0, 1, 0), X = Y x Z = (0, 0, -+1),
// the limit of an axis tilted from X towards +Z.
inline triad sr2_axes(float rotx, float roty, float rotz) {
    const float rmod = std::sqrt(rotx * rotx + roty * roty + rotz * rotz);
    if (rmod == 0.0f) return {};
    const float rx = rotx / rmod;
    const float ry = roty / rmod;
    const float rz = rotz / rmod;
    if (ry * ry + rz * rz == 0.0f) return {0.0f, 0.0f, -rx, 0.0f, 1.0f, 0.0f, rx, ry, rz};
    const float a = 1.0f / std::sqrt(ry * ry + rz * rz);
    return {(ry * ry + rz * rz) * a, -rx * ry * a, -rx * rz * a, 0.0f, rz * a, -ry * a, rx, ry, rz};
}

// Direction of a field B: azimuth (cosphi, sinphi) and colatitude (costet, sintet).
// A field along +-z takes azimuth 0; a zero field is flagged.
struct field_dir {
    float cosphi, sinphi, costet, sintet;
    bool zero;
};

inline field_dir field_direction(float bx, float by, float bz) {
    const float bperp = std::sqrt(bx * bx + by * by);
    const float b0 = std::sqrt(bx * bx + by * by + bz * bz);
    if (b0 == 0.0f) return {1.0f, 0.0f, 1.0f, 0.0f, true};
    field_dir f{1.0f, 0.0f, 0.0f, 0.0f, false};
    if (bperp != 0.0f) {
        f.sinphi = by / bperp;
        f.cosphi = bx / bperp;
    }
    f.sintet = bperp / b0;
    f.costet = bz / b0;
    return f;
}

// The field-aligned turn: about z by the azimuth of B, about y by its colatitude, then about B so
// that x lies along the reference direction, whose components across B after the first two turns
// are (sxm, sym). When the reference direction is along B (sxm = sym = 0), the direction alt
// (given in the input frame) is used instead. A zero field gives (0, 0, 0).
inline void field_aligned_turn(float x, float y, float z, const field_dir& f, float sxm, float sym, vec3 alt,
                               float& xm, float& ym, float& zm) {
    if (f.zero) {
        xm = 0.0f;
        ym = 0.0f;
        zm = 0.0f;
        return;
    }
    float smperp = std::sqrt(sxm * sxm + sym * sym);
    if (smperp == 0.0f) {
        float ax, ay, az, alongb;
        about_z<sense::plus>(alt[0], alt[1], alt[2], f.cosphi, f.sinphi, ax, ay, az);
        about_y<sense::minus>(ax, ay, az, f.costet, f.sintet, sxm, sym, alongb);
        smperp = std::sqrt(sxm * sxm + sym * sym);
    }
    const float sinpsi = sym / smperp;
    const float cospsi = sxm / smperp;
    float xp, yp, zp, xmag, ymag, zmag;
    about_z<sense::plus>(x, y, z, f.cosphi, f.sinphi, xp, yp, zp);
    about_y<sense::minus>(xp, yp, zp, f.costet, f.sintet, xmag, ymag, zmag);
    about_z<sense::plus>(xmag, ymag, zmag, cospsi, sinpsi, xm, ym, zm);
}

// T, P, N of the paraboloid frame, as cp_tpn_param returns them.
inline triad tpn_axes(float xo, float yo, float zo, float xs) {
    triad t;
    cp_tpn_param(xo, yo, zo, xs, t.a1, t.a2, t.a3, t.b1, t.b2, t.b3, t.c1, t.c2, t.c3);
    return t;
}

}  // namespace

// Spinning spacecraft frame SR to the despun frame SR2 (x and y; z is common to both).
// Given:    xsre, ysre  x and y in SR
//           spifre      spin frequency, turns per unit of time
//           spipha      spin phase at deltat = 0: angle from SR x to SR2 x, radians
//           deltat      time, same unit as 1/spifre
// Returned: xsr2, ysr2  x and y in SR2
// Notes:    The phase advance (2 pi spifre) deltat is reduced by a truncated remainder modulo 2 pi
//           (a negative deltat gives a negative remainder; only its sine and cosine are used).
void t_sr_to_sr2(float xsre, float ysre, float spifre, float spipha, float deltat, float& xsr2, float& ysr2) {
    float cosphi, sinphi;
    spin_phase(spifre, spipha, deltat, cosphi, sinphi);
    plane_turn<sense::plus>(xsre, ysre, cosphi, sinphi, xsr2, ysr2);
}

// Despun frame SR2 to the spinning frame SR (x and y; z is common to both).
// Given:    xsr2, ysr2  x and y in SR2
//           spifre, spipha, deltat  as t_sr_to_sr2
// Returned: xsre, ysre  x and y in SR
void t_sr2_to_sr(float xsr2, float ysr2, float spifre, float spipha, float deltat, float& xsre, float& ysre) {
    float cosphi, sinphi;
    spin_phase(spifre, spipha, deltat, cosphi, sinphi);
    plane_turn<sense::minus>(xsr2, ysr2, cosphi, sinphi, xsre, ysre);
}

// GSE to the despun spacecraft frame SR2 (z along the spin axis, x towards +X in the plane of the
// spin axis and the GSE X axis).
// Given:    xgse, ygse, zgse  vector in GSE
//           rotx, roty, rotz  spin axis in GSE, any nonzero length
// Returned: xsr2, ysr2, zsr2  the same vector in SR2
// Notes:    A spin axis along +-X leaves the x axis open: it is then taken as (0, 0, -+1) in GSE
//           (y along GSE Y), the limit of an axis tilted from X towards +Z. A zero spin axis (zero
//           squared length in single precision) gives (0, 0, 0).
void t_gse_to_sr2(float xgse, float ygse, float zgse, float rotx, float roty, float rotz, float& xsr2,
                  float& ysr2, float& zsr2) {
    axes_as_rows(sr2_axes(rotx, roty, rotz), xgse, ygse, zgse, xsr2, ysr2, zsr2);
}

// Despun spacecraft frame SR2 to GSE (the transposed rotation of t_gse_to_sr2).
// Given:    xsr2, ysr2, zsr2  vector in SR2
//           rotx, roty, rotz  spin axis in GSE, any nonzero length
// Returned: xgse, ygse, zgse  the same vector in GSE
// Notes:    The same cases as t_gse_to_sr2: an axis along +-X takes x = (0, 0, -+1); a zero axis
//           gives (0, 0, 0).
void t_sr2_to_gse(float xsr2, float ysr2, float zsr2, float rotx, float roty, float rotz, float& xgse,
                  float& ygse, float& zgse) {
    axes_as_columns(sr2_axes(rotx, roty, rotz), xsr2, ysr2, zsr2, xgse, ygse, zgse);
}

// GSE to the field-aligned frame MFA (z along B, x along the part of the GSE X axis across B).
// Given:    xgse, ygse, zgse  vector in GSE
//           bx, by, bz        field in GSE, any nonzero length
// Returned: xmfa, ymfa, zmfa  the same vector in MFA
// Notes:    A field along +-z (bx = by = 0) takes azimuth 0, which gives its exact frame. A field
//           along +-X leaves x open: x is then taken along the GSE Z axis. A zero field (zero
//           squared length in single precision) gives (0, 0, 0).
void t_gse_to_mfa(float xgse, float ygse, float zgse, float bx, float by, float bz, float& xmfa, float& ymfa,
                  float& zmfa) {
    const field_dir f = field_direction(bx, by, bz);
    field_aligned_turn(xgse, ygse, zgse, f, f.cosphi * f.costet, -f.sinphi, {0.0f, 0.0f, 1.0f}, xmfa, ymfa,
                       zmfa);
}

// Despun spacecraft frame SR2 to the field-aligned frame MFA; the same frame as t_gse_to_mfa gives
// for the same physical vectors.
// Given:    xsr2, ysr2, zsr2  vector in SR2
//           bx, by, bz        field in SR2, any nonzero length
//           rox, roy, roz     spin axis in GSE, any nonzero length
// Returned: xm, ym, zm        the same vector in MFA
// Notes:    As t_gse_to_mfa: a field along SR2 z takes azimuth 0; a field along the GSE X axis
//           takes x along the GSE Z axis (as seen in SR2, with the SR2 axes of t_gse_to_sr2); a
//           zero field or a zero spin axis gives (0, 0, 0). A spin axis along +-X needs no special
//           case here.
void t_sr2_to_mfa(float xsr2, float ysr2, float zsr2, float bx, float by, float bz, float rox, float roy,
                  float roz, float& xm, float& ym, float& zm) {
    const float rmod = std::sqrt(rox * rox + roy * roy + roz * roz);
    if (rmod == 0.0f) {
        xm = 0.0f;
        ym = 0.0f;
        zm = 0.0f;
        return;
    }
    const float rx = rox / rmod;
    const float ry = roy / rmod;
    const float rz = roz / rmod;
    const float b = std::sqrt(ry * ry + rz * rz);
    const triad s = sr2_axes(rox, roy, roz);  // its third components: the GSE Z axis in SR2
    const field_dir f = field_direction(bx, by, bz);
    field_aligned_turn(xsr2, ysr2, zsr2, f, f.costet * b * f.cosphi - rx * f.sintet, -b * f.sinphi,
                       {s.a3, s.b3, s.c3}, xm, ym, zm);
}

// Unit axes of the frame of the paraboloid of revolution about the X axis that has its nose at
// (xs, 0, 0) and passes through the point (xo, yo, zo).
// Given:    xo, yo, zo  the point (Earth radii)
//           xs          X of the nose
// Returned: tx, ty, tz  T: tangent in the meridian plane of the point (towards the nose behind it)
//           px, py, pz  P = N x T
//           nx, ny, nz  N: outward normal
// Notes:    A point on the X axis (yo^2 + zo^2 zero in single precision) has no meridian plane: the
//           frame is then that of the nose seen from the +Y meridian, T = (0, -1, 0),
//           P = (0, 0, -1), N = (1, 0, 0), whatever xo and xs.
void cp_tpn_param(float xo, float yo, float zo, float xs, float& tx, float& ty, float& tz, float& px,
                  float& py, float& pz, float& nx, float& ny, float& nz) {
    const float r = std::sqrt(yo * yo + zo * zo);
    if (r == 0.0f) {
        tx = 0.0f;
        ty = -1.0f;
        tz = 0.0f;
        px = 0.0f;
        py = 0.0f;
        pz = -1.0f;
        nx = 1.0f;
        ny = 0.0f;
        nz = 0.0f;
        return;
    }
    const float dx = xs - xo;
    const float n1 = r;
    const float n2 = 2.0f * dx * yo / r;
    const float n3 = 2.0f * dx * zo / r;
    const float t1 = 2.0f * dx;
    const float t2 = -yo;
    const float t3 = -zo;
    const float p1 = n2 * t3 - n3 * t2;
    const float p2 = n3 * t1 - n1 * t3;
    const float p3 = n1 * t2 - n2 * t1;
    const float rn = std::sqrt(n1 * n1 + n2 * n2 + n3 * n3);
    const float rt = std::sqrt(t1 * t1 + t2 * t2 + t3 * t3);
    const float rp = std::sqrt(p1 * p1 + p2 * p2 + p3 * p3);
    tx = t1 / rt;
    ty = t2 / rt;
    tz = t3 / rt;
    px = p1 / rp;
    py = p2 / rp;
    pz = p3 / rp;
    nx = n1 / rn;
    ny = n2 / rn;
    nz = n3 / rn;
}

// GSE to the paraboloid frame TPN of cp_tpn_param.
// Given:    xgse, ygse, zgse  vector in GSE
//           xo, yo, zo, xs    the point and the X of the nose, in GSE
// Returned: xtpn, ytpn, ztpn  components along T, P, N
// Notes:    A point on the X axis takes the nose frame of cp_tpn_param.
void t_gse_to_tpn(float xgse, float ygse, float zgse, float xo, float yo, float zo, float xs, float& xtpn,
                  float& ytpn, float& ztpn) {
    axes_as_rows(tpn_axes(xo, yo, zo, xs), xgse, ygse, zgse, xtpn, ytpn, ztpn);
}

// GSM to the paraboloid frame TPN of cp_tpn_param (the paraboloid's axis is the GSM X axis).
// Given:    xgsm, ygsm, zgsm  vector in GSM
//           xo, yo, zo, xs    the point and the X of the nose, in GSM
// Returned: xtpn, ytpn, ztpn  components along T, P, N
// Notes:    A point on the X axis takes the nose frame of cp_tpn_param.
void t_gsm_to_tpn(float xgsm, float ygsm, float zgsm, float xo, float yo, float zo, float xs, float& xtpn,
                  float& ytpn, float& ztpn) {
    axes_as_rows(tpn_axes(xo, yo, zo, xs), xgsm, ygsm, zgsm, xtpn, ytpn, ztpn);
}

}  // namespace ruzadedu
