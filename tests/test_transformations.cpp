// Tests of the frame transformations: the global frames, spherical and cartesian coordinates, the
// local geographic frames and the spacecraft, field-aligned and paraboloid frames.
//
// References are built here in double precision from the geometry (axes, cross products, rotation
// matrices), never from the routines' own output. Tolerances, where used, are stated beside them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "ruzadedu.h"
#include "test_support.h"

using namespace ruzadedu;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

using dvec = std::array<double, 3>;
using dmat = std::array<dvec, 3>;  // three rows

constexpr float junk = -12345.678f;  // outputs are filled with this before a call
constexpr double pi = 3.14159265358979323846;

// Tolerance, relative to the length of the vector. A result of one or two single-precision
// rotations carries a handful of roundings of at most 2^-24 (6e-8) each, in the sines and
// cosines, the products and the sums; the axes and the sines and cosines of the time-parameter
// records are themselves orthonormal and mutually consistent only to a few such units. 1e-6 is
// about 16 units; the largest error seen over all instants, pairs and vectors here is 3.6e-7.
constexpr double tol_one = 1e-6;

double norm(const dvec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double dot(const dvec& a, const dvec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
dvec cross(const dvec& a, const dvec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
dvec unit(const dvec& v) {
    const double n = norm(v);
    return {v[0] / n, v[1] / n, v[2] / n};
}
dvec to_d(const vec3& v) { return {v[0], v[1], v[2]}; }
// Components of v along the rows of m.
dvec rows_times(const dmat& m, const dvec& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }
// The vector sum of the rows of m weighted by v.
dvec cols_times(const dmat& m, const dvec& v) {
    dvec r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[i] += m[k][i] * v[k];
    return r;
}
double dist(const dvec& a, const dvec& b) { return norm({a[0] - b[0], a[1] - b[1], a[2] - b[2]}); }

::testing::AssertionResult near(const vec3& got, const dvec& want, double tol) {
    const double d = dist(to_d(got), want);
    if (d <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2]
                                         << "), want (" << want[0] << ", " << want[1] << ", " << want[2]
                                         << "), distance " << d << " > " << tol;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
::testing::AssertionResult same_bits(const vec3& a, const vec3& b) {
    for (int i = 0; i < 3; ++i)
        if (!same_bits(a[i], b[i]))
            return ::testing::AssertionFailure() << "component " << i + 1 << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

bool all_finite(const vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void reset_records() {
    timp00 = {}, timp01 = {}, timp02 = {}, timp03 = {}, timp04 = {}, timp05 = {}, timp06 = {}, timp07 = {};
    timp08 = {}, timp09 = {}, timp10 = {}, timp11 = {}, timp12 = {}, timp13 = {}, timp14 = {}, timp15 = {};
}

struct instant {
    std::int32_t iyear, imonth, iday, ih, im, is;
};

// Instants across the whole range of the sun ephemeris (1901-2099).
constexpr instant instants[] = {
    {1901, 1, 1, 0, 0, 0},      {1912, 6, 21, 12, 0, 0},   {1933, 3, 21, 6, 30, 0},
    {1950, 1, 1, 0, 0, 0},      {1968, 9, 22, 17, 45, 10}, {1987, 12, 22, 23, 59, 59},
    {2000, 1, 1, 12, 0, 0},     {2005, 3, 5, 20, 36, 0},   {2017, 8, 21, 18, 26, 40},
    {2024, 12, 31, 23, 59, 59}, {2046, 7, 4, 3, 3, 3},     {2071, 11, 11, 11, 11, 11},
    {2099, 12, 31, 23, 59, 59},
};

std::string name_of(const instant& t) {
    return std::to_string(t.iyear) + "-" + std::to_string(t.imonth) + "-" + std::to_string(t.iday) + " " +
           std::to_string(t.ih) + ":" + std::to_string(t.im) + ":" + std::to_string(t.is);
}

// Sets the instant; the dipole warning of the years after 2024 is swallowed.
void set_instant(const instant& t) {
    test_support::capture_stdout([&] { cp_time_param(t.iyear, t.imonth, t.iday, t.ih, t.im, t.is); });
}

// Test vectors of several sizes and directions.
constexpr vec3 vectors[] = {
    {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {3.5f, -2.25f, 7.125f}, {-6.6f, 1e-3f, -0.4f},
};

// ---------------------------------------------------------------------------------------------
// Global frames
// ---------------------------------------------------------------------------------------------

using transform3 = void (*)(float, float, float, float&, float&, float&);

enum frame { gei, geo, mag, sm, gsm, gse, gseq };

struct global_case {
    const char* name;
    transform3 fn;
    frame from, to;
};

constexpr global_case globals[] = {
    {"t_gei_to_geo", t_gei_to_geo, gei, geo},     {"t_gei_to_mag", t_gei_to_mag, gei, mag},
    {"t_gei_to_sm", t_gei_to_sm, gei, sm},        {"t_gei_to_gsm", t_gei_to_gsm, gei, gsm},
    {"t_gei_to_gse", t_gei_to_gse, gei, gse},     {"t_gei_to_gseq", t_gei_to_gseq, gei, gseq},
    {"t_geo_to_gei", t_geo_to_gei, geo, gei},     {"t_geo_to_mag", t_geo_to_mag, geo, mag},
    {"t_geo_to_sm", t_geo_to_sm, geo, sm},        {"t_geo_to_gsm", t_geo_to_gsm, geo, gsm},
    {"t_geo_to_gse", t_geo_to_gse, geo, gse},     {"t_geo_to_gseq", t_geo_to_gseq, geo, gseq},
    {"t_mag_to_gei", t_mag_to_gei, mag, gei},     {"t_mag_to_geo", t_mag_to_geo, mag, geo},
    {"t_mag_to_sm", t_mag_to_sm, mag, sm},        {"t_mag_to_gsm", t_mag_to_gsm, mag, gsm},
    {"t_sm_to_gei", t_sm_to_gei, sm, gei},        {"t_sm_to_geo", t_sm_to_geo, sm, geo},
    {"t_sm_to_mag", t_sm_to_mag, sm, mag},        {"t_sm_to_gsm", t_sm_to_gsm, sm, gsm},
    {"t_gsm_to_gei", t_gsm_to_gei, gsm, gei},     {"t_gsm_to_geo", t_gsm_to_geo, gsm, geo},
    {"t_gsm_to_mag", t_gsm_to_mag, gsm, mag},     {"t_gsm_to_sm", t_gsm_to_sm, gsm, sm},
    {"t_gsm_to_gse", t_gsm_to_gse, gsm, gse},     {"t_gsm_to_gseq", t_gsm_to_gseq, gsm, gseq},
    {"t_gse_to_gei", t_gse_to_gei, gse, gei},     {"t_gse_to_geo", t_gse_to_geo, gse, geo},
    {"t_gse_to_gsm", t_gse_to_gsm, gse, gsm},     {"t_gse_to_gseq", t_gse_to_gseq, gse, gseq},
    {"t_gseq_to_gei", t_gseq_to_gei, gseq, gei},  {"t_gseq_to_geo", t_gseq_to_geo, gseq, geo},
    {"t_gseq_to_gse", t_gseq_to_gse, gseq, gse},  {"t_gseq_to_gsm", t_gseq_to_gsm, gseq, gsm},
};
static_assert(std::size(globals) == 34);

const global_case* inverse_of(const global_case& c) {
    for (const auto& d : globals)
        if (d.from == c.to && d.to == c.from) return &d;
    return nullptr;
}

vec3 run(transform3 fn, const vec3& v) {
    vec3 o{junk, junk, junk};
    fn(v[0], v[1], v[2], o[0], o[1], o[2]);
    return o;
}

// The axes of each frame as rows, in GEI, read from the records of the current instant; GEO is GEI
// turned about z by the sidereal time (its x axis is (cos gst, sin gst, 0) in GEI).
dmat axes_in_gei(frame f) {
    const auto& a = timp01;
    switch (f) {
        case gei: return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        case geo: return {{{timp00.cgst, timp00.sgst, 0}, {-timp00.sgst, timp00.cgst, 0}, {0, 0, 1}}};
        case mag:
            return {{{timp07.xeima1, timp07.xeima2, timp07.xeima3},
                     {timp07.yeima1, timp07.yeima2, timp07.yeima3},
                     {a.gm1, a.gm2, a.gm3}}};
        case sm:
            return {{{timp08.xeism1, timp08.xeism2, timp08.xeism3},
                     {timp08.yeism1, timp08.yeism2, timp08.yeism3},
                     {a.gm1, a.gm2, a.gm3}}};
        case gsm:
            return {{{a.gs1, a.gs2, a.gs3},
                     {timp09.yeigm1, timp09.yeigm2, timp09.yeigm3},
                     {timp09.zeigm1, timp09.zeigm2, timp09.zeigm3}}};
        case gse:
            return {{{a.gs1, a.gs2, a.gs3},
                     {timp03.gegs1, timp03.gegs2, timp03.gegs3},
                     {a.ge1, a.ge2, a.ge3}}};
        case gseq:
            return {{{a.gs1, a.gs2, a.gs3},
                     {timp10.yeigq1, timp10.yeigq2, timp10.yeigq3},
                     {timp10.zeigq1, timp10.zeigq2, timp10.zeigq3}}};
    }
    return {};
}

// The vector v of frame `from` expressed in frame `to`, in double precision.
dvec reference(frame from, frame to, const vec3& v) {
    return rows_times(axes_in_gei(to), cols_times(axes_in_gei(from), to_d(v)));
}

// Every routine agrees with the geometry of the axes in the records: this checks the sense of every
// plane rotation (the sines and cosines of timp11 against the axes) and every chain.
TEST(GlobalFrames, AgreeWithTheAxesOfTheInstant) {
    for (const instant& t : instants) {
        set_instant(t);
        for (const global_case& c : globals) {
            for (const vec3& v : vectors) {
                SCOPED_TRACE(std::string(c.name) + " at " + name_of(t));
                EXPECT_TRUE(near(run(c.fn, v), reference(c.from, c.to, v), tol_one * norm(to_d(v))));
            }
        }
    }
}

TEST(GlobalFrames, RoundTripOfEveryPairReturnsTheInput) {
    for (const instant& t : instants) {
        set_instant(t);
        for (const global_case& c : globals) {
            const global_case* back = inverse_of(c);
            ASSERT_NE(back, nullptr) << c.name;
            for (const vec3& v : vectors) {
                SCOPED_TRACE(std::string(c.name) + " then " + back->name + " at " + name_of(t));
                EXPECT_TRUE(near(run(back->fn, run(c.fn, v)), to_d(v), tol_one * norm(to_d(v))));
            }
        }
    }
}

// The same variables as input and output give the same bits as separate variables.
TEST(GlobalFrames, InPlaceCallsMatchSeparateOutputs) {
    set_instant({2005, 3, 5, 20, 36, 0});
    for (const global_case& c : globals) {
        for (const vec3& v : vectors) {
            float x = v[0], y = v[1], z = v[2];
            c.fn(x, y, z, x, y, z);
            EXPECT_TRUE(same_bits({x, y, z}, run(c.fn, v))) << c.name;
        }
    }
}

// The chains are exactly their two single-angle steps, and agree within rounding with the
// composition through GEO or GEI.
TEST(GlobalFrames, ChainsAgreeWithTheirCompositions) {
    struct chain_case {
        transform3 chain, first, second, via_first, via_second;
    };
    const chain_case chains[] = {
        {t_mag_to_gsm, t_mag_to_sm, t_sm_to_gsm, t_mag_to_geo, t_geo_to_gsm},
        {t_gsm_to_mag, t_gsm_to_sm, t_sm_to_mag, t_gsm_to_gei, t_gei_to_mag},
        {t_gsm_to_gseq, t_gsm_to_gse, t_gse_to_gseq, t_gsm_to_gei, t_gei_to_gseq},
        {t_gseq_to_gsm, t_gseq_to_gse, t_gse_to_gsm, t_gseq_to_geo, t_geo_to_gsm},
    };
    for (const instant& t : instants) {
        set_instant(t);
        for (const chain_case& c : chains) {
            for (const vec3& v : vectors) {
                const vec3 got = run(c.chain, v);
                EXPECT_TRUE(same_bits(got, run(c.second, run(c.first, v))));
                EXPECT_TRUE(near(got, to_d(run(c.via_second, run(c.via_first, v))), tol_one * norm(to_d(v))));
            }
        }
    }
}

// Known axes: the sun direction is GSM/GSE/GSEQ x, the dipole is MAG/SM z, the ecliptic pole is
// GSE z, and the axes map back to the unit vectors.
TEST(GlobalFrames, KnownAxes) {
    for (const instant& t : instants) {
        SCOPED_TRACE(name_of(t));
        set_instant(t);
        const vec3 gs{timp01.gs1, timp01.gs2, timp01.gs3}, ps{timp02.ps1, timp02.ps2, timp02.ps3};
        const vec3 gm{timp01.gm1, timp01.gm2, timp01.gm3}, gd{timp02.gd1, timp02.gd2, timp02.gd3};
        const vec3 ge{timp01.ge1, timp01.ge2, timp01.ge3}, pe{timp02.pe1, timp02.pe2, timp02.pe3};
        const dvec ex{1, 0, 0}, ez{0, 0, 1};
        EXPECT_TRUE(near(run(t_gei_to_gsm, gs), ex, tol_one));
        EXPECT_TRUE(near(run(t_gei_to_gse, gs), ex, tol_one));
        EXPECT_TRUE(near(run(t_gei_to_gseq, gs), ex, tol_one));
        EXPECT_TRUE(near(run(t_geo_to_gsm, ps), ex, tol_one));
        EXPECT_TRUE(near(run(t_geo_to_sm, gd), ez, tol_one));
        EXPECT_TRUE(near(run(t_geo_to_mag, gd), ez, tol_one));
        EXPECT_TRUE(near(run(t_gei_to_sm, gm), ez, tol_one));
        EXPECT_TRUE(near(run(t_gei_to_mag, gm), ez, tol_one));
        EXPECT_TRUE(near(run(t_gei_to_gse, ge), ez, tol_one));
        EXPECT_TRUE(near(run(t_geo_to_gse, pe), ez, tol_one));
        EXPECT_TRUE(near(run(t_gsm_to_gei, {1, 0, 0}), to_d(gs), tol_one));
        EXPECT_TRUE(near(run(t_sm_to_geo, {0, 0, 1}), to_d(gd), tol_one));
        // The MAG y axis is perpendicular to the common z axis of GEI and GEO.
        EXPECT_NEAR(run(t_mag_to_gei, {0, 1, 0})[2], 0.0f, tol_one);
        // The SM and GSM y axes coincide: the tilt turns about y.
        EXPECT_TRUE(near(run(t_sm_to_gsm, {0, 1, 0}), {0, 1, 0}, 0.0));
        // GEO and GEI share z.
        EXPECT_TRUE(near(run(t_gei_to_geo, {0, 0, 2.5f}), {0, 0, 2.5f}, 0.0));
    }
}

// With gst = 0 (records set directly) GEI and GEO coincide: both routines return their input.
TEST(GlobalFrames, ZeroSiderealTimeIsTheIdentity) {
    reset_records();
    timp00.sgst = 0.0f;
    timp00.cgst = 1.0f;
    for (const vec3& v : vectors) {
        EXPECT_TRUE(same_bits(run(t_gei_to_geo, v), v));
        EXPECT_TRUE(same_bits(run(t_geo_to_gei, v), v));
    }
    reset_records();
}

// The forms written out term for term: the two axis-form routines GEI <-> GSM and
// every row of the single-angle table, compared bit for bit (the order of the sums is prescribed).
TEST(GlobalFrames, WrittenFormulasBitForBit) {
    set_instant({2005, 3, 5, 20, 36, 0});
    const auto& k = timp11;
    const float cgst = timp00.cgst, sgst = timp00.sgst;
    struct row {
        transform3 fn;
        vec3 (*text)(const vec3&);
    };
    const row rows[] = {
        {t_gei_to_gsm,
         [](const vec3& v) -> vec3 {
             const auto& a = timp01;
             const auto& g = timp09;
             return {v[0] * a.gs1 + v[1] * a.gs2 + v[2] * a.gs3,
                     v[0] * g.yeigm1 + v[1] * g.yeigm2 + v[2] * g.yeigm3,
                     v[0] * g.zeigm1 + v[1] * g.zeigm2 + v[2] * g.zeigm3};
         }},
        {t_gsm_to_gei,
         [](const vec3& v) -> vec3 {
             const auto& a = timp01;
             const auto& g = timp09;
             return {v[0] * a.gs1 + v[1] * g.yeigm1 + v[2] * g.zeigm1,
                     v[0] * a.gs2 + v[1] * g.yeigm2 + v[2] * g.zeigm2,
                     v[0] * a.gs3 + v[1] * g.yeigm3 + v[2] * g.zeigm3};
         }},
    };
    for (const row& r : rows) {
        for (int i = 0; i < 50; ++i) {  // a sweep of vectors, so that a different order shows
            const float f = static_cast<float>(i);
            const vec3 v{std::sin(f) * 7.3f, std::cos(1.7f * f) * 3.1f, std::sin(0.3f * f + 1) * 11.9f};
            EXPECT_TRUE(same_bits(run(r.fn, v), r.text(v)));
        }
    }
    struct angle_row {
        transform3 fn;
        vec3 want;
    };
    const vec3 v{3.5f, -2.25f, 7.125f};
    const float x = v[0], y = v[1], z = v[2];
    const angle_row table[] = {
        {t_gei_to_geo, {x * cgst + y * sgst, cgst * y - sgst * x, z}},
        {t_geo_to_gei, {x * cgst - y * sgst, x * sgst + cgst * y, z}},
        {t_mag_to_sm, {x * k.cphi - y * k.sphi, x * k.sphi + k.cphi * y, z}},
        {t_sm_to_mag, {x * k.cphi + y * k.sphi, k.cphi * y - k.sphi * x, z}},
        {t_gsm_to_sm, {x * k.cmu - z * k.smu, y, x * k.smu + k.cmu * z}},
        {t_sm_to_gsm, {x * k.cmu + z * k.smu, y, k.cmu * z - k.smu * x}},
        {t_gse_to_gsm, {x, y * k.cdze + z * k.sdze, k.cdze * z - k.sdze * y}},
        {t_gsm_to_gse, {x, y * k.cdze - z * k.sdze, y * k.sdze + k.cdze * z}},
        {t_gse_to_gseq, {x, y * k.ctetq - z * k.stetq, y * k.stetq + k.ctetq * z}},
        {t_gseq_to_gse, {x, y * k.ctetq + z * k.stetq, k.ctetq * z - k.stetq * y}},
    };
    for (const angle_row& r : table) EXPECT_TRUE(same_bits(run(r.fn, v), r.want));
}

// Before any setter every record is zero: the axis forms give (0, 0, 0), the plane rotations keep
// only the component along their axis, the chains give (0, 0, 0).
TEST(GlobalFrames, BeforeAnySetterTheAxisFormsGiveZeros) {
    reset_records();
    const vec3 v{3.5f, -2.25f, 7.125f};
    for (const global_case& c : globals) {
        SCOPED_TRACE(c.name);
        const vec3 got = run(c.fn, v);
        const bool angle = (c.from == gei && c.to == geo) || (c.from == geo && c.to == gei) ||
                           (c.from == mag && c.to == sm) || (c.from == sm && c.to == mag);
        const bool about_y = (c.from == sm && c.to == gsm) || (c.from == gsm && c.to == sm);
        // GSM, GSE and GSEQ share x: their single-angle routines and chains keep it.
        const bool about_x = (c.from == gsm || c.from == gse || c.from == gseq) &&
                             (c.to == gsm || c.to == gse || c.to == gseq);
        vec3 want{0, 0, 0};
        if (angle) want[2] = v[2];
        if (about_y) want[1] = v[1];
        if (about_x) want[0] = v[0];
        EXPECT_TRUE(near(got, to_d(want), 0.0));
    }
}

// ---------------------------------------------------------------------------------------------
// Spherical and cartesian coordinates
// ---------------------------------------------------------------------------------------------

constexpr float pi_f = 3.1415927f;
constexpr float half_pi_f = 1.5707964f;

TEST(CarToSph, EdgeCases) {
    struct sph_case {
        vec3 xyz;
        float r, teta, phi;
    };
    // Exact cases: every value is the float nearest to its exact result (single-precision sqrt and
    // acos(0) are correctly rounded; the fixed returns are literal).
    const sph_case cases[] = {
        {{0, 0, 0}, 0, 0, 0},                       // the origin
        {{0, 0, 2}, 2, 0, 0},                       // +z axis
        {{0, 0, -2}, 2, pi_f, 0},                   // -z axis
        {{-1, 0, 0}, 1, half_pi_f, pi_f},           // azimuth pi
        {{-1, -1e-6f, 0}, 1, half_pi_f, pi_f},      // just above -pi: returned as +pi
        {{1, 1e-7f, 0}, 1, half_pi_f, 0},           // within 0.0001 deg of 0: exactly 0
        {{1, 1.7453292e-6f, 0}, 1, half_pi_f, 1.7453292e-6f},  // on the bound: kept (strict test)
        {{1e-7f, 0, 0}, 1e-7f, 0, 0},               // shorter than 1.7e-6: counts as on the axis
        {{0, 0, -1e-7f}, 1e-7f, pi_f, 0},           // the same below the origin
        {{3, 4, 0}, 5, half_pi_f, 0.92729521f},     // phi = atan2(4, 3)
    };
    for (const sph_case& c : cases) {
        float r = junk, teta = junk, phi = junk;
        t_car_to_sph(c.xyz[0], c.xyz[1], c.xyz[2], r, teta, phi);
        SCOPED_TRACE(testing::Message() << c.xyz[0] << ", " << c.xyz[1] << ", " << c.xyz[2]);
        EXPECT_TRUE(same_bits(r, c.r)) << r;
        EXPECT_TRUE(same_bits(teta, c.teta)) << teta;
        // atan2 in single precision is within an ulp (3e-7 near 1) of the exact angle.
        if (c.phi == 0.0f || c.phi == pi_f) {
            EXPECT_TRUE(same_bits(phi, c.phi)) << phi;
        } else {
            EXPECT_NEAR(phi, c.phi, 3e-7);
        }
    }
    // (1e-7, 0, -1e-7): on the axis below the origin.
    float r, teta, phi;
    t_car_to_sph(1e-7f, 0, -1e-7f, r, teta, phi);
    EXPECT_EQ(teta, pi_f);
    EXPECT_EQ(phi, 0.0f);
    // (1, 1, 1): r = sqrt(3), teta = acos(1/sqrt(3)), phi = pi/4, within a single-precision ulp
    // or two of the exact values (rounding of r and z/r before acos).
    t_car_to_sph(1, 1, 1, r, teta, phi);
    EXPECT_EQ(r, std::sqrt(3.0f));
    EXPECT_NEAR(teta, std::acos(1.0 / std::sqrt(3.0)), 2.5e-7);
    EXPECT_NEAR(phi, pi / 4, 1.2e-7);
}

TEST(SphToCar, EdgeCasesAndRoundTrip) {
    vec3 o{junk, junk, junk};
    t_sph_to_car(1, half_pi_f, 0, o[0], o[1], o[2]);
    EXPECT_EQ(o[0], 1.0f);
    EXPECT_EQ(o[1], 0.0f);
    EXPECT_NEAR(o[2], std::cos(static_cast<double>(half_pi_f)), 1e-14);  // about -4.4e-8, not forced to 0
    // Negative r and angles outside their ranges are converted by the formulas.
    t_sph_to_car(-2, 0.5f, 7.0f, o[0], o[1], o[2]);
    const double s05 = std::sin(0.5);
    const dvec want{-2 * s05 * std::cos(7.0), -2 * s05 * std::sin(7.0), -2 * std::cos(0.5)};
    EXPECT_TRUE(near(o, want, 2 * tol_one));
    // Off the axis a round trip returns the vector; on the axis it comes back on the axis.
    // Near the axis acos(z / r) is ill-conditioned: one ulp of z / r (6e-8) moves teta by
    // 6e-8 / sin(teta), so the allowance grows as 1 / sin(teta) (0.009 for the last vector).
    for (const vec3& v : {vec3{3.5f, -2.25f, 7.125f}, vec3{-6.6f, 1e-3f, -0.4f}, vec3{0.2f, 0.3f, -40.0f}}) {
        float r, teta, phi;
        t_car_to_sph(v[0], v[1], v[2], r, teta, phi);
        t_sph_to_car(r, teta, phi, o[0], o[1], o[2]);
        const double sin_teta = std::hypot(double{v[0]}, double{v[1]}) / norm(to_d(v));
        EXPECT_TRUE(near(o, to_d(v), (tol_one + 1.2e-7 / sin_teta) * norm(to_d(v))));
    }
    float r, teta, phi;
    t_car_to_sph(1e-7f, 0, -1e-7f, r, teta, phi);
    t_sph_to_car(r, teta, phi, o[0], o[1], o[2]);
    EXPECT_NEAR(o[0], 0.0, 2e-14);  // r sin(pi) in single precision: about -1.2e-14
    EXPECT_EQ(o[1], 0.0f);
    EXPECT_EQ(o[2], -r);
}

TEST(CarSph, InPlaceCalls) {
    float a = 3.5f, b = -2.25f, c = 7.125f;
    float r, teta, phi;
    t_car_to_sph(a, b, c, r, teta, phi);
    t_car_to_sph(a, b, c, a, b, c);
    EXPECT_TRUE(same_bits({a, b, c}, {r, teta, phi}));
    float x, y, z;
    t_sph_to_car(a, b, c, x, y, z);
    t_sph_to_car(a, b, c, a, b, c);
    EXPECT_TRUE(same_bits({a, b, c}, {x, y, z}));
}

// ---------------------------------------------------------------------------------------------
// Local geographic frames
// ---------------------------------------------------------------------------------------------

using local_fn = void (*)(float, float, float, float, float, float&, float&, float&);

vec3 apply_local(local_fn fn, const vec3& v, float a, float b) {
    vec3 o{junk, junk, junk};
    fn(v[0], v[1], v[2], a, b, o[0], o[1], o[2]);
    return o;
}

// VDH axes from the geometry: V the radial unit vector, D = z x V normalised (east), H = V x D.
dmat vdh_reference(float rlat, float rlong) {
    const double la = rlat, lo = rlong;
    const dvec v{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
    const dvec d = unit(cross({0, 0, 1}, v));
    return {v, d, cross(v, d)};
}

TEST(Vdh, KnownCases) {
    // At (0, 0) the frame is GEO itself.
    for (const vec3& v : vectors) EXPECT_TRUE(same_bits(apply_local(t_geo_to_vdh, v, 0, 0), v));
    const float s2 = static_cast<float>(std::sqrt(0.5));
    EXPECT_TRUE(near(apply_local(t_geo_to_vdh, {0, 1, 0}, 0, half_pi_f), {1, 0, 0}, tol_one));
    EXPECT_TRUE(near(apply_local(t_geo_to_vdh, {-1, 0, 0}, 0, half_pi_f), {0, 1, 0}, tol_one));
    EXPECT_TRUE(near(apply_local(t_geo_to_vdh, {0, 0, 1}, 0.78539819f, 0), {s2, 0, s2}, tol_one));
}

TEST(Vdh, AgreesWithTheGeometryAndRoundTrips) {
    // Places everywhere, also the float latitudes nearest the poles, whose cosine is tiny but not 0.
    const std::array<float, 2> places[] = {{0.3f, -1.2f}, {-0.9f, 2.8f},  {1.2f, 3.1415927f},
                                           {half_pi_f, 0.7f}, {-half_pi_f, -2.0f}, {-0.01f, 0.0f}};
    for (const auto& p : places) {
        const dmat ref = vdh_reference(p[0], p[1]);
        for (const vec3& v : vectors) {
            const double tol = tol_one * norm(to_d(v));
            const vec3 vdh = apply_local(t_geo_to_vdh, v, p[0], p[1]);
            EXPECT_TRUE(near(vdh, rows_times(ref, to_d(v)), tol)) << p[0] << " " << p[1];
            EXPECT_TRUE(near(apply_local(t_vdh_to_geo, v, p[0], p[1]), cols_times(ref, to_d(v)), tol));
            EXPECT_TRUE(near(apply_local(t_vdh_to_geo, vdh, p[0], p[1]), to_d(v), tol));
        }
    }
}

// DM axes from the geometry: Y = G x r normalised, X = Y x G.
dmat dm_reference(const dvec& g, float rlat, float rlong) {
    const double la = rlat, lo = rlong;
    const dvec r{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
    const dvec y = unit(cross(g, r));
    return {cross(y, g), y, g};
}

void set_dipole(float g1, float g2, float g3) {
    reset_records();
    timp02.gd1 = g1, timp02.gd2 = g2, timp02.gd3 = g3;
}

TEST(Dm, KnownCaseIsExact) {
    set_dipole(0, 0, 1);
    for (const vec3& v : vectors) EXPECT_TRUE(same_bits(apply_local(t_geo_to_dm, v, 0, 0), v));
    reset_records();
}

// The cross products G x r and Y x G are formed in 64 bits from the 32-bit operands and rounded to
// 32 bits; everything else is single precision. Checked bit for bit over a sweep of places.
TEST(Dm, CrossProductsFormedIn64Bits) {
    set_instant({2005, 3, 5, 20, 36, 0});
    const float g1 = timp02.gd1, g2 = timp02.gd2, g3 = timp02.gd3;
    auto d64 = [](float a, float b, float c, float d) {
        return static_cast<float>(double{a} * double{b} - double{c} * double{d});
    };
    const vec3 v{3.5f, -2.25f, 7.125f};
    for (int i = 0; i < 40; ++i) {
        const float rlat = -1.5f + 0.075f * static_cast<float>(i);
        const float rlong = -3.1f + 0.155f * static_cast<float>(i);
        const float r1 = std::cos(rlat) * std::cos(rlong), r2 = std::cos(rlat) * std::sin(rlong);
        const float r3 = std::sin(rlat);
        float y1 = d64(g2, r3, g3, r2), y2 = d64(g3, r1, g1, r3), y3 = d64(g1, r2, g2, r1);
        const float q = std::sqrt(y1 * y1 + y2 * y2 + y3 * y3);
        y1 = y1 / q, y2 = y2 / q, y3 = y3 / q;
        const float x1 = d64(y2, g3, y3, g2), x2 = d64(y3, g1, y1, g3), x3 = d64(y1, g2, y2, g1);
        const vec3 want{v[0] * x1 + v[1] * x2 + v[2] * x3, v[0] * y1 + v[1] * y2 + v[2] * y3,
                        v[0] * g1 + v[1] * g2 + v[2] * g3};
        EXPECT_TRUE(same_bits(apply_local(t_geo_to_dm, v, rlat, rlong), want)) << rlat << " " << rlong;
    }
}

TEST(Dm, AgreesWithTheGeometryAndRoundTrips) {
    const std::array<float, 2> places[] = {{0.3f, -1.2f}, {-0.9f, 2.8f}, {1.45f, -1.25f}, {half_pi_f, 0.7f}};
    for (const instant& t : {instants[0], instants[7], instants[12]}) {
        set_instant(t);
        const dvec g{timp02.gd1, timp02.gd2, timp02.gd3};
        for (const auto& p : places) {
            const dmat ref = dm_reference(g, p[0], p[1]);
            for (const vec3& v : vectors) {
                const double tol = tol_one * norm(to_d(v));
                const vec3 dm = apply_local(t_geo_to_dm, v, p[0], p[1]);
                EXPECT_TRUE(near(dm, rows_times(ref, to_d(v)), tol));
                EXPECT_TRUE(near(apply_local(t_dm_to_geo, v, p[0], p[1]), cols_times(ref, to_d(v)), tol));
                EXPECT_TRUE(near(apply_local(t_dm_to_geo, dm, p[0], p[1]), to_d(v), tol));
            }
            // The place itself: X points away from the dipole axis, Y is across the meridian.
            const double la = p[0], lo = p[1];
            const vec3 r{static_cast<float>(std::cos(la) * std::cos(lo)),
                         static_cast<float>(std::cos(la) * std::sin(lo)), static_cast<float>(std::sin(la))};
            const vec3 dm = apply_local(t_geo_to_dm, r, p[0], p[1]);
            EXPECT_GT(dm[0], 0.0f);
            EXPECT_NEAR(dm[1], 0.0f, tol_one);
        }
    }
}

// On the dipole axis the frame of the meridian through the geographic north pole is taken: for
// G = (1, 0, 0) and the place (0, 0), Y = G x z = (0, -1, 0) and X = Y x G = (0, 0, 1).
TEST(Dm, PlaceOnTheDipoleAxis) {
    set_dipole(1, 0, 0);
    const dmat axes{{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}};
    for (const vec3& v : vectors) {
        const vec3 dm = apply_local(t_geo_to_dm, v, 0, 0);
        EXPECT_TRUE(near(dm, rows_times(axes, to_d(v)), 0.0));
        EXPECT_TRUE(near(apply_local(t_dm_to_geo, dm, 0, 0), to_d(v), 0.0));
    }
    // A vanishing dipole: still finite.
    set_dipole(1e-30f, 0, 0);
    EXPECT_TRUE(all_finite(apply_local(t_geo_to_dm, {1, 2, 3}, 0.3f, 0.4f)));
    EXPECT_TRUE(all_finite(apply_local(t_dm_to_geo, {1, 2, 3}, 0.3f, 0.4f)));
    reset_records();
}

TEST(Dm, NoEpochGivesZeros) {
    reset_records();
    EXPECT_TRUE(same_bits(apply_local(t_geo_to_dm, {1, 2, 3}, 0.3f, 0.4f), {0, 0, 0}));
    EXPECT_TRUE(same_bits(apply_local(t_dm_to_geo, {1, 2, 3}, 0.3f, 0.4f), {0, 0, 0}));
}

// M = Rz(a3) Rx(a2) Rz(a1) from its factors.
dmat euler_reference(double a1, double a2, double a3) {
    auto rz = [](double a) -> dmat {
        return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
    };
    auto rx = [](double a) -> dmat {
        return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
    };
    auto mul = [](const dmat& a, const dmat& b) {
        dmat m{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
        return m;
    };
    const double k = pi / 180;
    return mul(rz(a3 * k), mul(rx(a2 * k), rz(a1 * k)));
}

using euler_fn = void (*)(float, float, float, float, float, float, float&, float&, float&);

vec3 apply_euler(euler_fn fn, const vec3& v, float a1, float a2, float a3) {
    vec3 o{junk, junk, junk};
    fn(v[0], v[1], v[2], a1, a2, a3, o[0], o[1], o[2]);
    return o;
}

TEST(Euler, KnownCasesAgreeWithTheFactorsAndRoundTrip) {
    for (const vec3& v : vectors) EXPECT_TRUE(same_bits(apply_euler(t_xyz_to_vdh, v, 0, 0, 0), v));
    EXPECT_TRUE(near(apply_euler(t_xyz_to_vdh, {1, 0, 0}, 90, 0, 0), {0, 1, 0}, tol_one));
    const vec3 angles[] = {{30, 45, 60}, {-120, 10, 250}, {0, 90, 0}, {359, -89, 1}};
    for (const vec3& a : angles) {
        const dmat m = euler_reference(a[0], a[1], a[2]);
        for (const vec3& v : vectors) {
            const double tol = tol_one * norm(to_d(v));
            const vec3 vdh = apply_euler(t_xyz_to_vdh, v, a[0], a[1], a[2]);
            EXPECT_TRUE(near(vdh, rows_times(m, to_d(v)), tol));
            EXPECT_TRUE(near(apply_euler(t_vdh_to_xyz, v, a[0], a[1], a[2]), cols_times(m, to_d(v)), tol));
            EXPECT_TRUE(near(apply_euler(t_vdh_to_xyz, vdh, a[0], a[1], a[2]), to_d(v), tol));
        }
    }
}

TEST(LocalFrames, InPlaceCalls) {
    set_instant({2005, 3, 5, 20, 36, 0});
    for (local_fn fn : {t_geo_to_vdh, t_vdh_to_geo, t_geo_to_dm, t_dm_to_geo}) {
        float x = 3.5f, y = -2.25f, z = 7.125f;
        fn(x, y, z, 0.3f, -1.2f, x, y, z);
        EXPECT_TRUE(same_bits({x, y, z}, apply_local(fn, {3.5f, -2.25f, 7.125f}, 0.3f, -1.2f)));
    }
    for (euler_fn fn : {t_xyz_to_vdh, t_vdh_to_xyz}) {
        float x = 3.5f, y = -2.25f, z = 7.125f;
        fn(x, y, z, 30, 45, 60, x, y, z);
        EXPECT_TRUE(same_bits({x, y, z}, apply_euler(fn, {3.5f, -2.25f, 7.125f}, 30, 45, 60)));
    }
}

// ---------------------------------------------------------------------------------------------
// Spacecraft, field-aligned and paraboloid frames
// ---------------------------------------------------------------------------------------------

std::array<float, 2> spin(bool to_sr, float x, float y, float spifre, float spipha, float deltat) {
    std::array<float, 2> o{junk, junk};
    (to_sr ? t_sr2_to_sr : t_sr_to_sr2)(x, y, spifre, spipha, deltat, o[0], o[1]);
    return o;
}

TEST(Spin, KnownCasesAndRoundTrip) {
    // No phase, no time: the identity, bit for bit.
    for (bool to_sr : {true, false}) {
        const auto o = spin(to_sr, 0.75f, -3.5f, 0.3f, 0, 0);
        EXPECT_EQ(o[0], 0.75f);
        EXPECT_EQ(o[1], -3.5f);
    }
    struct spin_case {
        float spifre, spipha, deltat;
    };
    // A quarter turn in one unit of time; a negative time; several turns; a phase.
    const spin_case cases[] = {{0.25f, 0, 1}, {0.25f, 0, -5}, {1.5f, 0.4f, 0.5f}, {-0.1f, -2.0f, 7.5f}};
    for (const spin_case& c : cases) {
        // SR2 to SR turns a fixed direction by the angle spipha - 2 pi spifre deltat.
        const double a = double{c.spipha} - 2 * pi * double{c.spifre} * double{c.deltat};
        const auto sr = spin(true, 1, 0, c.spifre, c.spipha, c.deltat);
        // The phase is formed in single precision (2 pi as 6.2831855, a product of a few radians
        // rounded to its ulp of about 5e-7): within 2e-6 of the exact angle.
        EXPECT_NEAR(sr[0], std::cos(a), 2 * tol_one);
        EXPECT_NEAR(sr[1], std::sin(a), 2 * tol_one);
        const auto back = spin(false, sr[0], sr[1], c.spifre, c.spipha, c.deltat);
        EXPECT_NEAR(back[0], 1.0f, tol_one);
        EXPECT_NEAR(back[1], 0.0f, tol_one);
    }
    // A quarter turn: (1, 0) in SR2 is (0, -1) in SR.
    const auto sr = spin(true, 1, 0, 0.25f, 0, 1);
    EXPECT_NEAR(sr[0], 0.0f, tol_one);
    EXPECT_NEAR(sr[1], -1.0f, tol_one);
}

using axis_fn = void (*)(float, float, float, float, float, float, float&, float&, float&);

vec3 apply_axis(axis_fn fn, const vec3& v, const vec3& a) {
    vec3 o{junk, junk, junk};
    fn(v[0], v[1], v[2], a[0], a[1], a[2], o[0], o[1], o[2]);
    return o;
}

// SR2 axes from the geometry: Z the spin axis, Y = Z x X(GSE) normalised, X = Y x Z.
dmat sr2_reference(const vec3& rot) {
    const dvec z = unit(to_d(rot));
    const dvec y = unit(cross(z, {1, 0, 0}));
    return {cross(y, z), y, z};
}

TEST(Sr2, KnownCasesAgreeWithTheGeometryAndRoundTrip) {
    for (const vec3& rot : {vec3{0, 0, 1}, vec3{0, 0, 2}})
        for (const vec3& v : vectors) EXPECT_TRUE(same_bits(apply_axis(t_gse_to_sr2, v, rot), v));
    EXPECT_TRUE(near(apply_axis(t_gse_to_sr2, {0, 0, 1}, {0, 1, 0}), {0, -1, 0}, 0.0));
    const vec3 axes[] = {{0, 1, 0}, {0.1f, -0.3f, 0.95f}, {-2, 1, 0.5f}, {0.99f, 0.01f, -0.02f}};
    for (const vec3& rot : axes) {
        const dmat ref = sr2_reference(rot);
        for (const vec3& v : vectors) {
            const double tol = tol_one * norm(to_d(v));
            const vec3 s = apply_axis(t_gse_to_sr2, v, rot);
            EXPECT_TRUE(near(s, rows_times(ref, to_d(v)), tol));
            EXPECT_TRUE(near(apply_axis(t_sr2_to_gse, v, rot), cols_times(ref, to_d(v)), tol));
            EXPECT_TRUE(near(apply_axis(t_sr2_to_gse, s, rot), to_d(v), tol));
        }
    }
}

// A spin axis along +-X: y is GSE Y and x = y x z; a zero axis gives zeros.
TEST(Sr2, DegenerateSpinAxes) {
    struct deg_case {
        vec3 rot;
        dmat axes;
    };
    const deg_case cases[] = {
        {{2, 0, 0}, {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}}},
        {{-3, 0, 0}, {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}},
    };
    for (const deg_case& c : cases) {
        EXPECT_NEAR(dot(cross(c.axes[0], c.axes[1]), c.axes[2]), 1.0, 0.0);  // right-handed
        for (const vec3& v : vectors) {
            const vec3 s = apply_axis(t_gse_to_sr2, v, c.rot);
            EXPECT_TRUE(near(s, rows_times(c.axes, to_d(v)), 0.0));
            EXPECT_TRUE(near(apply_axis(t_sr2_to_gse, s, c.rot), to_d(v), 0.0));
        }
    }
    EXPECT_TRUE(same_bits(apply_axis(t_gse_to_sr2, {1, 2, 3}, {0, 0, 0}), {0, 0, 0}));
    EXPECT_TRUE(same_bits(apply_axis(t_sr2_to_gse, {1, 2, 3}, {0, 0, 0}), {0, 0, 0}));
    EXPECT_TRUE(same_bits(apply_axis(t_gse_to_sr2, {1, 2, 3}, {1e-25f, 0, 0}), {0, 0, 0}));
}

// MFA axes from the geometry: z along B, x along the part of X across B, y = z x x.
dmat mfa_reference(const dvec& b, const dvec& xref) {
    const dvec z = unit(b);
    const double k = dot(xref, z);
    const dvec x = unit({xref[0] - k * z[0], xref[1] - k * z[1], xref[2] - k * z[2]});
    return {x, cross(z, x), z};
}

TEST(Mfa, KnownCasesAndGeometry) {
    const double r2 = std::sqrt(2.0);
    EXPECT_TRUE(near(apply_axis(t_gse_to_mfa, {1, 1, 0}, {1, 1, 0}), {0, 0, r2}, tol_one));
    EXPECT_TRUE(near(apply_axis(t_gse_to_mfa, {1, 0, 0}, {1, 1, 0}), {1 / r2, 0, 1 / r2}, tol_one));
    const vec3 fields[] = {{1, 1, 0}, {-3, 0.5f, 2}, {0.2f, -0.1f, -5}, {0, 4, 0}, {0, -1, 1}};
    for (const vec3& b : fields) {
        const dmat ref = mfa_reference(to_d(b), {1, 0, 0});
        for (const vec3& v : vectors)
            EXPECT_TRUE(
                near(apply_axis(t_gse_to_mfa, v, b), rows_times(ref, to_d(v)), tol_one * norm(to_d(v))));
    }
}

// Degenerate fields: along +-z the exact frame; along +-X the x axis is taken along GSE Z; a zero
// field gives zeros.
TEST(Mfa, DegenerateFields) {
    struct deg_case {
        vec3 b;
        dmat axes;
    };
    const deg_case cases[] = {
        {{0, 0, 2}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {{0, 0, -1}, {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}},
        {{3, 0, 0}, {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}}},
        {{-2, 0, 0}, {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}},
    };
    for (const deg_case& c : cases) {
        EXPECT_NEAR(dot(cross(c.axes[0], c.axes[1]), c.axes[2]), 1.0, 0.0);  // right-handed
        for (const vec3& v : vectors)
            EXPECT_TRUE(near(apply_axis(t_gse_to_mfa, v, c.b), rows_times(c.axes, to_d(v)), 0.0))
                << c.b[0] << " " << c.b[1] << " " << c.b[2];
    }
    EXPECT_TRUE(same_bits(apply_axis(t_gse_to_mfa, {1, 2, 3}, {0, 0, 0}), {0, 0, 0}));
    EXPECT_TRUE(same_bits(apply_axis(t_gse_to_mfa, {1, 2, 3}, {1e-25f, 0, 0}), {0, 0, 0}));
}

vec3 sr2_to_mfa(const vec3& v, const vec3& b, const vec3& rot) {
    vec3 o{junk, junk, junk};
    t_sr2_to_mfa(v[0], v[1], v[2], b[0], b[1], b[2], rot[0], rot[1], rot[2], o[0], o[1], o[2]);
    return o;
}

// The MFA frame from SR2 is the one from GSE for the same physical vectors, also where the field
// lies along the GSE X axis or the spin axis, and for a spin axis along X.
TEST(Mfa, FromSr2MatchesFromGse) {
    struct pair_case {
        vec3 rot, b_gse;
    };
    const pair_case cases[] = {
        {{0.1f, -0.3f, 0.95f}, {-3, 0.5f, 2}},   {{-2, 1, 0.5f}, {0.2f, -0.1f, -5}},
        {{0.7f, 0.7f, 0.1f}, {0, 4, 0}},         {{0, 0, 1}, {1, 0, 0}},  // field along GSE X
        {{0, 1, 0}, {2, 0, 0}},                  {{1, 0, 0}, {0, 0, 1}},  // spin axis along X
        {{1, 0, 0}, {0.3f, -2, 1}},              {{-1, 0, 0}, {1, 0, 0}},  // both along X
    };
    for (const pair_case& c : cases) {
        const vec3 b_sr2 = apply_axis(t_gse_to_sr2, c.b_gse, c.rot);
        for (const vec3& v : vectors) {
            const vec3 v_sr2 = apply_axis(t_gse_to_sr2, v, c.rot);
            const vec3 want = apply_axis(t_gse_to_mfa, v, c.b_gse);
            EXPECT_TRUE(near(sr2_to_mfa(v_sr2, b_sr2, c.rot), to_d(want), 2 * tol_one * norm(to_d(v))))
                << c.rot[0] << " " << c.rot[1] << " " << c.rot[2] << " / " << c.b_gse[0] << " " << c.b_gse[1]
                << " " << c.b_gse[2];
        }
    }
    // Field along the spin axis (SR2 z): GSE MFA with B along the spin axis.
    const vec3 rot{0.1f, -0.3f, 0.95f};
    for (const vec3& v : vectors) {
        const vec3 want = apply_axis(t_gse_to_mfa, v, rot);
        EXPECT_TRUE(near(sr2_to_mfa(apply_axis(t_gse_to_sr2, v, rot), {0, 0, 1}, rot), to_d(want),
                         2 * tol_one * norm(to_d(v))));
    }
    // Zero field or zero spin axis: zeros.
    EXPECT_TRUE(same_bits(sr2_to_mfa({1, 2, 3}, {0, 0, 0}, rot), {0, 0, 0}));
    EXPECT_TRUE(same_bits(sr2_to_mfa({1, 2, 3}, {1, 2, 0}, {0, 0, 0}), {0, 0, 0}));
}

struct tpn_axes_t {
    vec3 t, p, n;
};

tpn_axes_t tpn(float xo, float yo, float zo, float xs) {
    tpn_axes_t a{{junk, junk, junk}, {junk, junk, junk}, {junk, junk, junk}};
    cp_tpn_param(xo, yo, zo, xs, a.t[0], a.t[1], a.t[2], a.p[0], a.p[1], a.p[2], a.n[0], a.n[1], a.n[2]);
    return a;
}

using tpn_fn = void (*)(float, float, float, float, float, float, float, float&, float&, float&);

vec3 apply_tpn(tpn_fn fn, const vec3& v, float xo, float yo, float zo, float xs) {
    vec3 o{junk, junk, junk};
    fn(v[0], v[1], v[2], xo, yo, zo, xs, o[0], o[1], o[2]);
    return o;
}

TEST(Tpn, KnownCaseAndGeometry) {
    const double s5 = std::sqrt(5.0);
    const tpn_axes_t a = tpn(0, 10, 0, 10);
    EXPECT_TRUE(near(a.n, {1 / s5, 2 / s5, 0}, tol_one));
    EXPECT_TRUE(near(a.t, {2 / s5, -1 / s5, 0}, tol_one));
    EXPECT_TRUE(near(a.p, {0, 0, -1}, tol_one));
    EXPECT_TRUE(near(apply_tpn(t_gse_to_tpn, {1, 0, 0}, 0, 10, 0, 10), {2 / s5, 0, 1 / s5}, tol_one));
    // Elsewhere: N the gradient of x - xs + dx (y^2 + z^2) / r^2, T along the meridian towards the
    // nose, P = N x T.
    const std::array<float, 4> points[] = {  // xo, yo, zo, xs
        {-5, 3, -4, 10}, {12, -0.5f, 0.2f, 11}, {7, 0, 2, 7}, {3, 8, 1, -2}};
    for (const auto& p : points) {
        const double xo = p[0], yo = p[1], zo = p[2], xs = p[3];
        const double r2 = yo * yo + zo * zo, dx = xs - xo;
        const dvec n = unit({1, 2 * dx * yo / r2, 2 * dx * zo / r2});
        const dvec t = unit({2 * dx / std::sqrt(r2), -yo / std::sqrt(r2), -zo / std::sqrt(r2)});
        const tpn_axes_t got = tpn(p[0], p[1], p[2], p[3]);
        EXPECT_TRUE(near(got.n, n, tol_one));
        EXPECT_TRUE(near(got.t, t, tol_one));
        EXPECT_TRUE(near(got.p, cross(n, t), tol_one));
        for (const vec3& v : vectors) {
            const dmat ref{t, cross(n, t), n};
            EXPECT_TRUE(near(apply_tpn(t_gse_to_tpn, v, p[0], p[1], p[2], p[3]), rows_times(ref, to_d(v)),
                             tol_one * norm(to_d(v))));
            EXPECT_TRUE(same_bits(apply_tpn(t_gsm_to_tpn, v, p[0], p[1], p[2], p[3]),
                                  apply_tpn(t_gse_to_tpn, v, p[0], p[1], p[2], p[3])));
        }
    }
}

// A point on the X axis takes the frame of the nose seen from the +Y meridian.
TEST(Tpn, PointOnTheXAxis) {
    const std::array<float, 2> on_axis[] = {{5, 10}, {10, 10}, {-3, 8}, {0, 0}};  // xo, xs
    for (const auto& p : on_axis) {
        const tpn_axes_t a = tpn(p[0], 0, 0, p[1]);
        EXPECT_TRUE(same_bits(a.t, {0, -1, 0}));
        EXPECT_TRUE(same_bits(a.p, {0, 0, -1}));
        EXPECT_TRUE(same_bits(a.n, {1, 0, 0}));
        EXPECT_TRUE(same_bits(apply_tpn(t_gse_to_tpn, {1, 2, 3}, p[0], 0, 0, p[1]), {-2, -3, 1}));
    }
    // The limit towards the nose along a paraboloid (dx = 0.1 r^2) in the +Y meridian is that frame.
    const tpn_axes_t near_nose = tpn(9.99999f, 0.01f, 0, 10);
    EXPECT_TRUE(near(near_nose.n, {1, 0, 0}, 1e-2));
    EXPECT_TRUE(near(near_nose.t, {0, -1, 0}, 1e-2));
    EXPECT_TRUE(near(near_nose.p, {0, 0, -1}, 1e-2));
}

TEST(SpacecraftFrames, InPlaceCalls) {
    const vec3 v{3.5f, -2.25f, 7.125f};
    for (axis_fn fn : {t_gse_to_sr2, t_sr2_to_gse, t_gse_to_mfa}) {
        float x = v[0], y = v[1], z = v[2];
        fn(x, y, z, 0.1f, -0.3f, 0.95f, x, y, z);
        EXPECT_TRUE(same_bits({x, y, z}, apply_axis(fn, v, {0.1f, -0.3f, 0.95f})));
    }
    {
        float x = v[0], y = v[1], z = v[2];
        t_sr2_to_mfa(x, y, z, -3, 0.5f, 2, 0.1f, -0.3f, 0.95f, x, y, z);
        EXPECT_TRUE(same_bits({x, y, z}, sr2_to_mfa(v, {-3, 0.5f, 2}, {0.1f, -0.3f, 0.95f})));
    }
    for (tpn_fn fn : {t_gse_to_tpn, t_gsm_to_tpn}) {
        float x = v[0], y = v[1], z = v[2];
        fn(x, y, z, -5, 3, -4, 10, x, y, z);
        EXPECT_TRUE(same_bits({x, y, z}, apply_tpn(fn, v, -5, 3, -4, 10)));
    }
    for (bool to_sr : {true, false}) {
        float x = v[0], y = v[1];
        (to_sr ? t_sr2_to_sr : t_sr_to_sr2)(x, y, 3.0f, 0.4f, 2.3f, x, y);
        const auto o = spin(to_sr, v[0], v[1], 3.0f, 0.4f, 2.3f);
        EXPECT_TRUE(same_bits(x, o[0]) && same_bits(y, o[1]));
    }
}

}  // namespace
