// Tests of the field-line side's epoch geophysics (recalc, sun) and the integrator (rhand_zq,
// step_zq, trace_zq).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "field_grid_support.h"
#include "read_3d_grid.h"
#include "runtime.h"
#include "test_support.h"
#include "trace_zq.h"

namespace {

using norvane::epoch1;
using norvane::epoch2;
using field_grid_support::everywhere;
using field_grid_support::set_grid;

constexpr double pi = 3.14159265358979323846;
constexpr double rad_per_deg = pi / 180.0;

void reset_epoch() {
    norvane::epoch1 = norvane::epoch1_rec{};
    norvane::epoch2 = norvane::epoch2_rec{};
}

// ---------------------------------------------------------------------------------------------
// recalc: coefficient tables, normalisation, year clamp
// ---------------------------------------------------------------------------------------------

// The dipole terms as printed in the system's own table (nT), and the yearly change after 2000.
struct dipole_row {
    std::int32_t year;
    float g10, g11, h11;  // g(2), g(3), h(3): N = 1, M = 0 and M = 1
};
constexpr dipole_row dipole_table[] = {
    {1965, -30334.0f, -2119.0f, 5776.0f}, {1970, -30220.0f, -2068.0f, 5737.0f},
    {1975, -30100.0f, -2013.0f, 5675.0f}, {1980, -29992.0f, -1956.0f, 5604.0f},
    {1985, -29873.0f, -1905.0f, 5500.0f}, {1990, -29775.0f, -1848.0f, 5406.0f},
    {1995, -29682.0f, -1789.0f, 5318.0f}, {2000, -29615.0f, -1728.0f, 5186.0f},
};

TEST(Recalc, DipoleTermsOfEveryEpochOnItsFirstDay) {
    // On 1 January of an epoch the interpolation weight of the next table is 0 (and dt = 0 for 2000),
    // and degree 1 is not rescaled, so slots 2 and 3 hold the table values exactly.
    for (const auto& row : dipole_table) {
        SCOPED_TRACE(row.year);
        reset_epoch();
        norvane::recalc(row.year, 1, 0, 0, 0);
        EXPECT_EQ(epoch2.g[1], row.g10);
        EXPECT_EQ(epoch2.g[2], row.g11);
        EXPECT_EQ(epoch2.h[2], row.h11);
        EXPECT_EQ(epoch2.h[1], 0.0f);
        EXPECT_EQ(epoch2.g[0], 0.0f);
        EXPECT_EQ(epoch2.h[0], 0.0f);
    }
}

TEST(Recalc, SecularVariationAfter2000) {
    // 1 January 2005: dt = 5 years of 14.6, 10.7 and -22.5 nT per year.
    reset_epoch();
    norvane::recalc(2005, 1, 0, 0, 0);
    const float dt = 5.0f;
    EXPECT_EQ(epoch2.g[1], -29615.0f + 14.6f * dt);
    EXPECT_EQ(epoch2.g[2], -1728.0f + 10.7f * dt);
    EXPECT_EQ(epoch2.h[2], 5186.0f + -22.5f * dt);
}

TEST(Recalc, RecursionCoefficientsAndSchmidtFactors) {
    reset_epoch();
    norvane::recalc(1965, 1, 0, 0, 0);
    // rec = (N^2 - M^2)/(4N^2 - 1); slot 1 is 0 divided by -1.
    EXPECT_EQ(epoch2.rec[0], 0.0f);
    EXPECT_TRUE(std::signbit(epoch2.rec[0]));
    struct rec_case {
        int slot, n, m;
    };
    for (const rec_case c : {rec_case{2, 1, 0}, rec_case{3, 1, 1}, rec_case{5, 2, 1}, rec_case{56, 10, 0},
                             rec_case{66, 10, 10}, rec_case{40, 8, 3}}) {
        const double expected = static_cast<double>(c.n * c.n - c.m * c.m) / static_cast<double>(4 * c.n * c.n - 1);
        EXPECT_NEAR(epoch2.rec[static_cast<std::size_t>(c.slot - 1)], expected, 1e-7) << "slot " << c.slot;
    }
    // Gauss factors of the Schmidt coefficients, computed here from the factorial form
    // S(N,M) = (2N-1)!!/(N-M)! * sqrt((2 - delta(M,0)) (N-M)!/(N+M)!), against the 1965 table values.
    // Tolerance: relative 3e-6, the 32-bit rounding of the chain of products that forms the factor.
    auto fact = [](int k) {
        double f = 1.0;
        for (int i = 2; i <= k; ++i) f *= i;
        return f;
    };
    auto factor = [&](int n, int m) {
        double dfact = 1.0;
        for (int i = 2 * n - 1; i > 1; i -= 2) dfact *= i;
        return dfact / fact(n - m) * std::sqrt((m == 0 ? 1.0 : 2.0) * fact(n - m) / fact(n + m));
    };
    struct coef_case {
        int n, m;
        double g65, h65;  // the 1965 table
    };
    for (const coef_case c : {coef_case{2, 0, -1662.0, 0.0}, coef_case{2, 1, 2997.0, -2016.0},
                              coef_case{2, 2, 1594.0, 114.0}, coef_case{3, 1, -2038.0, -404.0},
                              coef_case{10, 0, -2.0, 0.0}, coef_case{10, 10, 0.0, -6.0}}) {
        const int slot = (c.n + 1) * c.n / 2 + c.m + 1;
        const double f = factor(c.n, c.m);
        SCOPED_TRACE(slot);
        EXPECT_NEAR(epoch2.g[static_cast<std::size_t>(slot - 1)], c.g65 * f, std::fabs(c.g65 * f) * 3e-6);
        EXPECT_NEAR(epoch2.h[static_cast<std::size_t>(slot - 1)], c.h65 * f, std::fabs(c.h65 * f) * 3e-6);
    }
}

TEST(Recalc, YearClampWarningsAndResults) {
    struct clamp_case {
        std::int32_t given, used;
        const char* shown;  // the given year in four columns
    };
    const clamp_case cases[] = {
        {1964, 1965, "1964"}, {1900, 1965, "1900"}, {-123, 1965, "-123"}, {-1234, 1965, "****"},
        {2006, 2005, "2006"}, {2030, 2005, "2030"}, {12345, 2005, "****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        reset_epoch();
        const std::string out = test_support::capture_stdout([&] { norvane::recalc(c.given, 100, 12, 30, 15); });
        const std::string expected = std::string("\n\n **** RECALC WARNS: YEAR IS OUT OF INTERVAL 1965-2005: IYEAR=") +
                                     c.shown + "\n      CALCULATIONS WILL BE DONE FOR IYEAR=" +
                                     std::to_string(c.used) + "\n\n";
        EXPECT_EQ(out, expected);
        const norvane::epoch1_rec clamped1 = epoch1;
        const norvane::epoch2_rec clamped2 = epoch2;
        reset_epoch();
        const std::string quiet = test_support::capture_stdout([&] { norvane::recalc(c.used, 100, 12, 30, 15); });
        EXPECT_EQ(quiet, "");
        EXPECT_EQ(std::memcmp(&clamped1, &epoch1, sizeof epoch1), 0);
        EXPECT_EQ(std::memcmp(&clamped2, &epoch2, sizeof epoch2), 0);
    }
    for (std::int32_t year : {1965, 2005}) {
        EXPECT_EQ(test_support::capture_stdout([&] { norvane::recalc(year, 1, 0, 0, 0); }), "");
    }
}

TEST(Recalc, LeavesStepFactorAndReservedAlone) {
    reset_epoch();
    epoch1.ds3 = 0.125f;
    epoch1.ba[0] = 7.0f;
    epoch1.ba[5] = -7.0f;
    norvane::recalc(2005, 64, 20, 36, 0);
    EXPECT_EQ(epoch1.ds3, 0.125f);
    EXPECT_EQ(epoch1.ba[0], 7.0f);
    EXPECT_EQ(epoch1.ba[5], -7.0f);
}

// Low-precision sun of the astronomical almanac (about 0.01 degree between 1950 and 2050) and the
// mean sidereal time, from the Julian day; an independent check of sun and recalc.
struct almanac_sun {
    double gmst, lambda, ra, dec;  // radians; lambda in 0..2pi
};
almanac_sun almanac(int year, int doy, int h, int m, int s) {
    // Days from 2000 January 1, 12h UT, counting whole days between 1 January of the two years.
    long days = 0;
    for (int y = 2000; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    for (int y = year; y < 2000; ++y) days -= (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    const double n = static_cast<double>(days + doy - 1) + (h + m / 60.0 + s / 3600.0 - 12.0) / 24.0;
    const double l = 280.460 + 0.9856474 * n;
    const double g = (357.528 + 0.9856003 * n) * rad_per_deg;
    double lambda = std::fmod((l + 1.915 * std::sin(g) + 0.020 * std::sin(2.0 * g)) * rad_per_deg, 2.0 * pi);
    if (lambda < 0.0) lambda += 2.0 * pi;
    const double eps = (23.439 - 0.0000004 * n) * rad_per_deg;
    double gmst = std::fmod((280.46061837 + 360.98564736629 * n) * rad_per_deg, 2.0 * pi);
    if (gmst < 0.0) gmst += 2.0 * pi;
    return {gmst, lambda, std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda)),
            std::asin(std::sin(eps) * std::sin(lambda))};
}

double angle_diff(double a, double b) { return std::remainder(a - b, 2.0 * pi); }

TEST(Sun, AgreesWithAlmanac) {
    // Tolerance 4e-4 rad (0.023 degree): both are low-precision series good to about 0.01 degree.
    struct instant {
        int year, doy, h, m, s;
    };
    for (const instant t : {instant{2005, 64, 20, 36, 0}, instant{1965, 1, 0, 0, 0}, instant{1987, 200, 6, 15, 30},
                            instant{2000, 366, 23, 59, 59}, instant{2024, 172, 12, 0, 0}}) {
        SCOPED_TRACE(t.year * 1000 + t.doy);
        float gst = -9.0f, slong = -9.0f, srasn = -9.0f, sdec = -9.0f;
        norvane::sun(t.year, t.doy, t.h, t.m, t.s, gst, slong, srasn, sdec);
        const almanac_sun a = almanac(t.year, t.doy, t.h, t.m, t.s);
        EXPECT_NEAR(angle_diff(gst, a.gmst), 0.0, 4e-4);
        EXPECT_NEAR(angle_diff(slong, a.lambda), 0.0, 4e-4);
        EXPECT_NEAR(angle_diff(srasn, a.ra), 0.0, 4e-4);
        EXPECT_NEAR(sdec, a.dec, 4e-4);
        EXPECT_GE(slong, 0.0f);
        EXPECT_LE(slong, 6.2831853f);
    }
}

TEST(Sun, LongitudeBroughtBackOnceNearTheEquinox) {
    // Around the March equinox of 2005 the longitude passes 2 pi: every hour of days 78 to 81 gives a
    // value in 0..2pi that agrees with the almanac (tolerance as above).
    int wrapped_low = 0, high = 0;
    for (int doy = 78; doy <= 81; ++doy) {
        for (int h = 0; h < 24; ++h) {
            float gst = 0.0f, slong = -9.0f, srasn = 0.0f, sdec = 0.0f;
            norvane::sun(2005, doy, h, 0, 0, gst, slong, srasn, sdec);
            EXPECT_GE(slong, 0.0f);
            EXPECT_LE(slong, 6.2831853f);
            EXPECT_NEAR(angle_diff(slong, almanac(2005, doy, h, 0, 0).lambda), 0.0, 4e-4);
            if (slong < 0.1f) ++wrapped_low;
            if (slong > 6.2f) ++high;
        }
    }
    EXPECT_GT(wrapped_low, 0);
    EXPECT_GT(high, 0);
}

TEST(Sun, YearsOutsideRangeLeaveOutputsUntouched) {
    for (std::int32_t year : {1900, 2100, 0, -5}) {
        float gst = 11.0f, slong = 12.0f, srasn = 13.0f, sdec = 14.0f;
        norvane::sun(year, 100, 1, 2, 3, gst, slong, srasn, sdec);
        EXPECT_EQ(gst, 11.0f);
        EXPECT_EQ(slong, 12.0f);
        EXPECT_EQ(srasn, 13.0f);
        EXPECT_EQ(sdec, 14.0f);
    }
    float gst = 11.0f, slong = 12.0f, srasn = 13.0f, sdec = 14.0f;
    norvane::sun(1901, 1, 0, 0, 0, gst, slong, srasn, sdec);
    EXPECT_NE(gst, 11.0f);
    norvane::sun(2099, 365, 0, 0, 0, gst, slong, srasn, sdec);
    EXPECT_NE(sdec, 14.0f);
}

TEST(Recalc, FramesOfTheRunEpochAgreeWithAlmanacAndDipole) {
    // 5 March 2005 (day 64), 20:36 UT. The dipole from the IGRF 2000 terms and their variation in
    // double; the sun from the almanac. Tolerances: 2e-6 for the dipole axis (32-bit rounding),
    // 5e-4 for directions that involve the sun (the almanac's 0.01 degree plus rounding).
    reset_epoch();
    norvane::recalc(2005, 64, 20, 36, 0);
    const double dt = 5.0 + 63.0 / 365.25;
    const double g10 = 29615.0 - 14.6 * dt, g11 = -1728.0 + 10.7 * dt, h11 = 5186.0 - 22.5 * dt;
    const double b0 = std::sqrt(g10 * g10 + g11 * g11 + h11 * h11);
    const double sqq = std::sqrt(g11 * g11 + h11 * h11);
    EXPECT_NEAR(epoch1.ct0, g10 / b0, 2e-6);
    EXPECT_NEAR(epoch1.st0, sqq / b0, 2e-6);
    EXPECT_NEAR(epoch1.sl0, -h11 / sqq, 2e-6);
    EXPECT_NEAR(epoch1.cl0, -g11 / sqq, 2e-6);
    const double dip[3] = {epoch1.stcl, epoch1.stsl, epoch1.ct0};  // dipole axis in GEO

    const almanac_sun a = almanac(2005, 64, 20, 36, 0);
    EXPECT_NEAR(angle_diff(std::atan2(epoch1.sgst, epoch1.cgst), a.gmst), 0.0, 5e-4);
    // Sun direction in GEO: GEI turned by the sidereal time.
    const double s_gei[3] = {std::cos(a.dec) * std::cos(a.ra), std::cos(a.dec) * std::sin(a.ra), std::sin(a.dec)};
    const double s_geo[3] = {s_gei[0] * std::cos(a.gmst) + s_gei[1] * std::sin(a.gmst),
                             -s_gei[0] * std::sin(a.gmst) + s_gei[1] * std::cos(a.gmst), s_gei[2]};
    EXPECT_NEAR(epoch1.a11, s_geo[0], 5e-4);
    EXPECT_NEAR(epoch1.a12, s_geo[1], 5e-4);
    EXPECT_NEAR(epoch1.a13, s_geo[2], 5e-4);
    const double sps = dip[0] * s_geo[0] + dip[1] * s_geo[1] + dip[2] * s_geo[2];
    EXPECT_NEAR(epoch1.sps, sps, 5e-4);
    EXPECT_NEAR(epoch1.psi, std::asin(sps), 5e-4);
    EXPECT_NEAR(epoch1.cps, std::sqrt(1.0 - sps * sps), 5e-4);
    // GSM z in GEO is the dipole's component perpendicular to the sun direction, normalised.
    const double zx = dip[0] - sps * s_geo[0], zy = dip[1] - sps * s_geo[1], zz = dip[2] - sps * s_geo[2];
    const double zn = std::sqrt(zx * zx + zy * zy + zz * zz);
    EXPECT_NEAR(epoch1.a31, zx / zn, 5e-4);
    EXPECT_NEAR(epoch1.a32, zy / zn, 5e-4);
    EXPECT_NEAR(epoch1.a33, zz / zn, 5e-4);
    // The GSM y axis completes the frame: z x x.
    EXPECT_NEAR(epoch1.a21, zy / zn * s_geo[2] - zz / zn * s_geo[1], 5e-4);
    EXPECT_NEAR(epoch1.a22, zz / zn * s_geo[0] - zx / zn * s_geo[2], 5e-4);
    EXPECT_NEAR(epoch1.a23, zx / zn * s_geo[1] - zy / zn * s_geo[0], 5e-4);
    EXPECT_NEAR(epoch1.chi * epoch1.chi + epoch1.shi * epoch1.shi, 1.0, 1e-5);
    EXPECT_NEAR(epoch1.sfi * epoch1.sfi + epoch1.cfi * epoch1.cfi, 1.0, 1e-5);
    EXPECT_GE(epoch1.xmut, 0.0f);
    EXPECT_LE(epoch1.xmut, 24.0f);

    // GSE to GSM about x: chi = y_GSM . y_GSE, shi = y_GSM . z_GSE, with z_GSE the ecliptic pole
    // (almanac obliquity) turned into GEO and y_GSE = z_GSE x sun. MAG to SM about z: cfi = y_SM . y_MAG,
    // sfi = y_SM . x_MAG, with y_SM = y_GSM, y_MAG = z_GEO x dipole (normalised) and x_MAG = y_MAG x
    // dipole; xmut = (atan2(sfi, cfi) + pi) 12/pi hours. Same tolerances as above; xmut 2e-3 h.
    const double ygsm[3] = {zy / zn * s_geo[2] - zz / zn * s_geo[1], zz / zn * s_geo[0] - zx / zn * s_geo[2],
                            zx / zn * s_geo[1] - zy / zn * s_geo[0]};
    const double eps = (23.439 - 0.0000004 * (1827.0 + 63.0 + (20.0 + 36.0 / 60.0 - 12.0) / 24.0)) * rad_per_deg;
    const double pole_gei[3] = {0.0, -std::sin(eps), std::cos(eps)};
    const double zgse[3] = {pole_gei[0] * std::cos(a.gmst) + pole_gei[1] * std::sin(a.gmst),
                            -pole_gei[0] * std::sin(a.gmst) + pole_gei[1] * std::cos(a.gmst), pole_gei[2]};
    const double ygse[3] = {zgse[1] * s_geo[2] - zgse[2] * s_geo[1], zgse[2] * s_geo[0] - zgse[0] * s_geo[2],
                            zgse[0] * s_geo[1] - zgse[1] * s_geo[0]};
    const double chi = ygsm[0] * ygse[0] + ygsm[1] * ygse[1] + ygsm[2] * ygse[2];
    const double shi = ygsm[0] * zgse[0] + ygsm[1] * zgse[1] + ygsm[2] * zgse[2];
    EXPECT_NEAR(epoch1.chi, chi, 5e-4);
    EXPECT_NEAR(epoch1.shi, shi, 5e-4);
    EXPECT_NEAR(epoch1.hi, std::asin(shi), 5e-4);
    const double rho = std::hypot(dip[0], dip[1]);
    const double ymag[3] = {-dip[1] / rho, dip[0] / rho, 0.0};
    const double xmag[3] = {ymag[1] * dip[2], -ymag[0] * dip[2], ymag[0] * dip[1] - ymag[1] * dip[0]};
    const double cfi = ygsm[0] * ymag[0] + ygsm[1] * ymag[1];
    const double sfi = ygsm[0] * xmag[0] + ygsm[1] * xmag[1] + ygsm[2] * xmag[2];
    EXPECT_NEAR(epoch1.cfi, cfi, 5e-4);
    EXPECT_NEAR(epoch1.sfi, sfi, 5e-4);
    EXPECT_NEAR(epoch1.xmut, (std::atan2(sfi, cfi) + pi) * 12.0 / pi, 2e-3);
}

// ---------------------------------------------------------------------------------------------
// Integrator on generated grids
// ---------------------------------------------------------------------------------------------

void unit_x(float, float, float, float& vx, float& vy, float& vz) {
    vx = 1.0f;
    vy = 0.0f;
    vz = 0.0f;
}
// Rotation about z: field lines are circles around the z axis.
void circle_field(float x, float y, float, float& vx, float& vy, float& vz) {
    vx = -y;
    vy = x;
    vz = 0.0f;
}

using points = std::array<float, norvane::line_slots>;
constexpr float junk = 1234.5f;

struct traced {
    points xx, yy, zz;
    std::int32_t l = -7;
};
traced trace(float xi, float yi, float zi, float dir, float r0 = 1.0f) {
    traced t;
    t.xx.fill(junk);
    t.yy.fill(junk);
    t.zz.fill(junk);
    norvane::trace_zq(xi, yi, zi, dir, r0, t.xx, t.yy, t.zz, t.l);
    return t;
}
float radius(const traced& t, int i) {
    const std::size_t k = static_cast<std::size_t>(i);
    return std::sqrt(t.xx[k] * t.xx[k] + t.yy[k] * t.yy[k] + t.zz[k] * t.zz[k]);
}
float spacing(const traced& t, int i) {  // between points i and i + 1 (from 0)
    const std::size_t k = static_cast<std::size_t>(i);
    const float dx = t.xx[k + 1] - t.xx[k], dy = t.yy[k + 1] - t.yy[k], dz = t.zz[k + 1] - t.zz[k];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

class Integrator : public testing::Test {
protected:
    void SetUp() override { reset_epoch(); }
};

TEST_F(Integrator, DirectionFieldIsUnitVectorTimesStepFactor) {
    set_grid(40, [](float, float, float, float& vx, float& vy, float& vz) { vx = 3.0f; vy = -4.0f; vz = 12.0f; },
             everywhere);
    epoch1.ds3 = -0.5f;
    float r1 = junk, r2 = junk, r3 = junk;
    std::int32_t iout = 9;
    norvane::rhand_zq(1.0f, 2.0f, 3.0f, r1, r2, r3, iout);
    EXPECT_EQ(iout, 0);
    // |B| = 13; tolerance 1e-7: one rounding of each product.
    EXPECT_NEAR(r1, -0.5 * 3.0 / 13.0, 1e-7);
    EXPECT_NEAR(r2, -0.5 * -4.0 / 13.0, 1e-7);
    EXPECT_NEAR(r3, -0.5 * 12.0 / 13.0, 1e-7);
    // Outside the cube: iout = 1, outputs unchanged.
    r1 = junk, r2 = junk, r3 = junk;
    norvane::rhand_zq(25.0f, 0.0f, 0.0f, r1, r2, r3, iout);
    EXPECT_EQ(iout, 1);
    EXPECT_EQ(r1, junk);
    EXPECT_EQ(r2, junk);
    EXPECT_EQ(r3, junk);
}

TEST_F(Integrator, ZeroFieldHasNoDirection) {
    // A point where every data node holds a zero vector: no direction, iout = 1, outputs unchanged
    // (the line ends there instead of spreading an undefined value).
    set_grid(40, [](float x, float, float, float& vx, float& vy, float& vz) { vx = x > 0.0f ? 0.0f : 1.0f; vy = 0.0f; vz = 0.0f; },
             everywhere);
    epoch1.ds3 = 0.25f;
    float r1 = junk, r2 = junk, r3 = junk;
    std::int32_t iout = 9;
    norvane::rhand_zq(10.0f, 0.0f, 0.0f, r1, r2, r3, iout);
    EXPECT_EQ(iout, 1);
    EXPECT_EQ(r1, junk);
    // A trace from (-10, 0, 0) along +x stops before the zero region instead of running on.
    const traced t = trace(-10.0f, 2.0f, 0.0f, -1.0f);
    ASSERT_GT(t.l, 1);
    EXPECT_LT(t.l, 999);
    EXPECT_LT(t.xx[static_cast<std::size_t>(t.l - 1)], 1.5f);
    // A seed in the zero region gives no point at all.
    EXPECT_EQ(trace(10.0f, 0.0f, 0.0f, 1.0f).l, 0);
}

TEST_F(Integrator, StepGrowthRule) {
    // Uniform field: every stage is the same, the error is (nearly) zero, the step is accepted and
    // grows by half while |ds| < 1.33 (strict).
    set_grid(40, unit_x, everywhere);
    struct growth_case {
        float ds, expected_ds;
    };
    for (const growth_case c : {growth_case{1.0f, 1.5f}, growth_case{-1.0f, -1.5f}, growth_case{1.33f, 1.33f},
                                growth_case{-1.33f, -1.33f}, growth_case{1.3299999f, 1.5f * 1.3299999f},
                                growth_case{0.5f, 0.75f}, growth_case{2.0f, 2.0f}}) {
        SCOPED_TRACE(c.ds);
        float x = 5.0f, y = 1.0f, z = -1.0f, ds = c.ds;
        std::int32_t iout = 9;
        norvane::step_zq(x, y, z, ds, 1e-4f, iout);
        EXPECT_EQ(iout, 0);
        EXPECT_EQ(ds, c.expected_ds);
        EXPECT_EQ(epoch1.ds3, -(c.ds / 3.0f));  // the factor of the (only) attempt
        // Positive ds moves against the field: x decreases by |ds|; tolerance 2e-6, rounding of the
        // stage sums.
        EXPECT_NEAR(x, 5.0f - c.ds, 2e-6);
        EXPECT_EQ(y, 1.0f);
        EXPECT_EQ(z, -1.0f);
    }
}

TEST_F(Integrator, StepGrowthNeedsErrorStrictlyBelowItsBound) {
    // Uniform unit field, ds = 0.75: every stage is exactly (-0.25, 0, 0), so the error sum is
    // exactly 0. With errin the smallest positive float the step is accepted (0 < errin) but
    // 0.04*errin rounds to 0, so the growth test 0 < 0 fails: accepted without growth.
    set_grid(40, unit_x, everywhere);
    struct bound_case {
        float errin, expected_ds;
    };
    for (const bound_case c : {bound_case{std::numeric_limits<float>::denorm_min(), 0.75f},
                               bound_case{1e-4f, 1.125f}}) {
        SCOPED_TRACE(c.errin);
        float x = 5.0f, y = 1.0f, z = -1.0f, ds = 0.75f;
        std::int32_t iout = 9;
        norvane::step_zq(x, y, z, ds, c.errin, iout);
        EXPECT_EQ(iout, 0);
        EXPECT_EQ(x, 4.25f);
        EXPECT_EQ(ds, c.expected_ds);
    }
}

// The stages, error sum and update of one attempt as written, from rhand_zq: the reference for
// step_zq bit for bit.
struct attempt {
    float x, y, z, errcur;
};
attempt written_attempt(float x, float y, float z, float ds) {
    float r11 = 0, r12 = 0, r13 = 0, r21 = 0, r22 = 0, r23 = 0, r31 = 0, r32 = 0, r33 = 0;
    float r41 = 0, r42 = 0, r43 = 0, r51 = 0, r52 = 0, r53 = 0;
    std::int32_t iout = 0;
    epoch1.ds3 = -(ds / 3.0f);
    norvane::rhand_zq(x, y, z, r11, r12, r13, iout);
    norvane::rhand_zq(x + r11, y + r12, z + r13, r21, r22, r23, iout);
    norvane::rhand_zq(x + 0.5f * (r11 + r21), y + 0.5f * (r12 + r22), z + 0.5f * (r13 + r23), r31, r32, r33, iout);
    norvane::rhand_zq(x + 0.375f * (r11 + 3.0f * r31), y + 0.375f * (r12 + 3.0f * r32),
                      z + 0.375f * (r13 + 3.0f * r33), r41, r42, r43, iout);
    norvane::rhand_zq(x + 1.5f * (r11 - 3.0f * r31 + 4.0f * r41), y + 1.5f * (r12 - 3.0f * r32 + 4.0f * r42),
                      z + 1.5f * (r13 - 3.0f * r33 + 4.0f * r43), r51, r52, r53, iout);
    EXPECT_EQ(iout, 0);
    return {x + 0.5f * (r11 + 4.0f * r41 + r51), y + 0.5f * (r12 + 4.0f * r42 + r52),
            z + 0.5f * (r13 + 4.0f * r43 + r53),
            std::fabs(r11 - 4.5f * r31 + 4.0f * r41 - 0.5f * r51) + std::fabs(r12 - 4.5f * r32 + 4.0f * r42 - 0.5f * r52) +
                std::fabs(r13 - 4.5f * r33 + 4.0f * r43 - 0.5f * r53)};
}

TEST_F(Integrator, StepAsWrittenAndErrorEqualToToleranceRejected) {
    // Circular field lines, a point off the nodes, ds = 0.8. With errin just above the attempt's
    // error the attempt is accepted and the point is the written update, bit for bit. With errin
    // equal to the error it is rejected (strict comparison): the accepted attempt is the second,
    // with ds halved, and the point is that attempt's update.
    set_grid(80, [](float x, float y, float z, float& vx, float& vy, float& vz) {
        vx = -y;
        vy = x;
        vz = 0.1f * z + 0.5f;
    }, everywhere);
    const float x0 = 5.1f, y0 = 0.3f, z0 = 0.2f, ds0 = 0.8f;
    const attempt first = written_attempt(x0, y0, z0, ds0);
    const attempt second = written_attempt(x0, y0, z0, 0.5f * ds0);
    ASSERT_GT(first.errcur, 0.0f);
    ASSERT_LT(second.errcur, first.errcur);

    float x = x0, y = y0, z = z0, ds = ds0;
    std::int32_t iout = 9;
    norvane::step_zq(x, y, z, ds, std::nextafter(first.errcur, 1.0f), iout);
    EXPECT_EQ(iout, 0);
    EXPECT_EQ(x, first.x);
    EXPECT_EQ(y, first.y);
    EXPECT_EQ(z, first.z);
    EXPECT_EQ(epoch1.ds3, -(ds0 / 3.0f));

    x = x0, y = y0, z = z0, ds = ds0;
    norvane::step_zq(x, y, z, ds, first.errcur, iout);
    EXPECT_EQ(iout, 0);
    EXPECT_EQ(x, second.x);
    EXPECT_EQ(y, second.y);
    EXPECT_EQ(z, second.z);
    EXPECT_EQ(epoch1.ds3, -((0.5f * ds0) / 3.0f));
    const bool grows = second.errcur < 0.04f * first.errcur;
    EXPECT_EQ(ds, grows ? 1.5f * (0.5f * ds0) : 0.5f * ds0);
}

TEST_F(Integrator, StepHalvesUntilAccepted) {
    // Circular field lines: a step of 4 at radius 5 is far beyond the tolerance and is halved until
    // accepted; the result is a power-of-two fraction of 4 (times 1.5 if it then grew), the point
    // moved by about that step, and ds3 holds the factor of the accepted attempt.
    set_grid(80, circle_field, everywhere);
    float x = 5.0f, y = 0.0f, z = 0.0f, ds = 4.0f;
    std::int32_t iout = 9;
    norvane::step_zq(x, y, z, ds, 1e-4f, iout);
    EXPECT_EQ(iout, 0);
    const float moved = std::sqrt((x - 5.0f) * (x - 5.0f) + y * y + z * z);
    const float used = -3.0f * epoch1.ds3;  // the accepted attempt's ds
    EXPECT_LT(used, 4.0f);
    const float k = std::log2(4.0f / used);
    EXPECT_EQ(k, std::round(k));
    EXPECT_TRUE(ds == used || ds == 1.5f * used) << ds << " " << used;
    EXPECT_NEAR(moved, used, used * 0.01f);  // a chord of a short arc: within 1 %
    EXPECT_LT(y, 0.0f);  // against the field, which turns counterclockwise
}

TEST_F(Integrator, HalvingAcrossAReversalOfTheFieldEnds) {
    // The field reverses across the plane x = 4: +x on the node planes below it, -x above, so the
    // weighted mean falls to a null on the plane. Each stage is (B/|B|)*|ds|/3 whatever the field
    // does, so an attempt's error is at most 10*sqrt(3)*|ds|/3 and the halving ends before |ds| is
    // below 1.7e-5. The worst case a line meets: just below the plane, along the field, with the
    // largest step the growth rule leaves (1.5 times just below 1.33). Stages 1, 3 and 5 fall below
    // the plane and 2 and 4 above it, the error is 8*|ds|/3: rejected down to 1.995*2^-15 (1.6e-4),
    // accepted at 1.995*2^-16 (8.1e-5, too large to grow), the point moved back by |ds|/3.
    set_grid(80, [](float x, float, float, float& vx, float& vy, float& vz) {
        vx = x < 4.0f ? 1.0f : -1.0f;
        vy = 0.0f;
        vz = 0.0f;
    }, everywhere);
    const float x0 = 4.0f - 0x1p-20f;
    float x = x0, y = 0.3f, z = 0.2f, ds = -1.995f;
    std::int32_t iout = 9;
    norvane::step_zq(x, y, z, ds, 1e-4f, iout);
    EXPECT_EQ(iout, 0);
    EXPECT_EQ(ds, -1.995f * 0x1p-16f);
    EXPECT_EQ(epoch1.ds3, -(ds / 3.0f));
    EXPECT_NEAR(x, x0 + ds / 3.0f, 1e-6);
    EXPECT_EQ(y, 0.3f);
    EXPECT_EQ(z, 0.2f);

    // A line along the field into the plane, where every inward step starts again at |ds| = 1
    // (3 <= r <= 5): it closes in on the plane with such steps and ends where a stage falls on the
    // null itself (no direction), well before the point limit, never past the plane.
    epoch1.ds3 = 0.0f;
    const traced t = trace(3.77f, 0.3f, 0.2f, -1.0f);
    ASSERT_GT(t.l, 2);
    EXPECT_LT(t.l, 999);
    for (int i = 0; i < t.l; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        EXPECT_TRUE(t.xx[k] >= 3.77f && t.xx[k] < 4.0f) << i << " " << t.xx[k];
        EXPECT_EQ(t.yy[k], 0.3f);
        EXPECT_EQ(t.zz[k], 0.2f);
    }
    EXPECT_GT(t.xx[static_cast<std::size_t>(t.l - 1)], 4.0f - 1e-4f);
}

TEST_F(Integrator, StageWithoutFieldLeavesPointAndStep) {
    // Data only for x < 0. From (-3, 0, 0) with ds = -6 (along +x), the fifth stage falls at x = 3,
    // where no data node is close enough: iout = 1, point and step unchanged.
    set_grid(160, unit_x, [](float x, float, float) { return x < 0.0f; });
    float x = -3.0f, y = 0.0f, z = 0.0f, ds = -6.0f;
    std::int32_t iout = 9;
    norvane::step_zq(x, y, z, ds, 1e-4f, iout);
    EXPECT_EQ(iout, 1);
    EXPECT_EQ(x, -3.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(ds, -6.0f);
}

TEST_F(Integrator, StageWithoutFieldAfterARejection) {
    // Circular field lines, interpolation radius one cell (0.25), no data on the node planes
    // y = 0.625 and 0.875 (a slab without field for y about 0.5 to 1). From (5, 0, 0) along the field
    // with ds = -4, every stage of the first attempt lies beyond the slab (y > 1.3) and the attempt is
    // rejected; the second attempt (ds = -2) puts its second stage at y = 0.67, inside the slab:
    // iout = 1, the point unmoved, ds halved once.
    set_grid(160, circle_field, [](float, float y, float) { return !(y > 0.5f && y < 1.0f); }, 0.25f);
    float x = 5.0f, y = 0.0f, z = 0.0f, ds = -4.0f;
    std::int32_t iout = 9;
    norvane::step_zq(x, y, z, ds, 1e-4f, iout);
    EXPECT_EQ(iout, 1);
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(ds, -2.0f);
    EXPECT_EQ(epoch1.ds3, -(-2.0f / 3.0f));
}

TEST_F(Integrator, TraceStops) {
    set_grid(160, unit_x, [](float x, float, float) { return x > -5.0f; });

    // No field at the seed: nothing stored.
    traced t = trace(25.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(t.l, 0);
    EXPECT_EQ(t.xx[0], junk);

    // Seed inside r0, probe factor 0 (offset +0.01): the seed alone.
    epoch1.ds3 = 0.0f;
    t = trace(0.5f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(t.l, 1);
    EXPECT_EQ(t.xx[0], 0.5f);
    EXPECT_EQ(t.xx[1], junk);

    // A seed exactly on the sphere is not inside it (strict): stepped on.
    epoch1.ds3 = 0.0f;
    t = trace(1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_GT(t.l, 1);

    // The same seed with a stored factor that makes the probe point inward (offset -0.01): stepped on.
    epoch1.ds3 = -1.0f;
    t = trace(0.5f, 0.0f, 0.0f, 1.0f);
    EXPECT_GT(t.l, 1);

    // Against the field (towards -x) through the Earth: the first point inside r0 ends the line.
    t = trace(10.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_GT(t.l, 2);
    EXPECT_LT(radius(t, t.l - 1), 1.0f);
    for (int i = 0; i < t.l - 1; ++i) EXPECT_GE(radius(t, i), 1.0f) << i;
    EXPECT_EQ(t.xx[static_cast<std::size_t>(t.l)], junk);

    // Passing the Earth at y = 2 into the region without data: the last point is the one from
    // which the failed step started, still with a field.
    t = trace(10.0f, 2.0f, 0.0f, 1.0f);
    ASSERT_GT(t.l, 2);
    EXPECT_LT(t.l, 999);
    const std::size_t last = static_cast<std::size_t>(t.l - 1);
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 9;
    norvane::give_model_b(t.xx[last], t.yy[last], t.zz[last], bx, by, bz, iout);
    EXPECT_EQ(iout, 0);
    EXPECT_LT(t.xx[last], -4.0f);
    EXPECT_EQ(t.xx[last + 1], junk);
}

TEST_F(Integrator, PointLimit) {
    // Circles of radius 10 around z: never reaches the Earth nor leaves the cube.
    set_grid(80, circle_field, everywhere);
    const traced t = trace(10.0f, 0.0f, 0.0f, -1.0f);
    EXPECT_EQ(t.l, 999);
    EXPECT_EQ(t.xx[998] == junk, false);
    EXPECT_EQ(t.xx[999], junk);  // slot 1000 never written
    EXPECT_EQ(t.yy[999], junk);
    EXPECT_EQ(t.zz[999], junk);
}

TEST_F(Integrator, NearEarthScheduleOfTheFirstStep) {
    // Uniform field, seed on +x, dir = +1 (inward); the probe factor is 0, so the seed counts as
    // coming inward. The first step is accepted at once, so the first spacing is the scheduled |ds|.
    set_grid(160, unit_x, everywhere);
    struct schedule_case {
        float seed, r0, spacing;
    };
    const schedule_case cases[] = {
        {5.0f, 1.0f, 1.0f},                        // exactly 5: dir
        {3.0f, 1.0f, 1.0f},                        // exactly 3: dir
        {5.0001f, 1.0f, 0.5f},                     // above 5: the initial 0.5 kept
        {2.9999f, 1.0f, 0.2f * (1.9999f + 0.2f)},  // below 3: fc = 0.2
        {1.2f, 1.0f, 0.2f * (0.2f + 0.2f)},
        {1.04f, 1.0f, 0.05f * (0.04f + 0.2f)},     // within 0.05 of r0: fc = 0.05
        {0.1f, 0.05f, 0.2f * (0.05f + 0.2f)},      // r - r0 exactly 0.05: fc = 0.2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        epoch1.ds3 = 0.0f;
        const traced t = trace(c.seed, 0.0f, 0.0f, 1.0f, c.r0);
        ASSERT_GE(t.l, 2);
        // Tolerance 2e-6: rounding of the radius and of the stage sums.
        EXPECT_NEAR(spacing(t, 0), c.spacing, 2e-6);
        EXPECT_LT(t.xx[1], t.xx[0]);
    }
    // Going outward below 3 (dir = -1, along +x): the seed counts as coming inward (offset +0.01),
    // so the first step is scheduled, 0.2*(2 - 1 + 0.2); from the next point, farther out than the
    // seed, the step is not scheduled again but keeps its growth by half.
    epoch1.ds3 = 0.0f;
    const traced t = trace(2.0f, 0.0f, 0.0f, -1.0f);
    ASSERT_GE(t.l, 3);
    EXPECT_NEAR(spacing(t, 0), 0.24, 2e-6);  // tolerance as above
    EXPECT_NEAR(spacing(t, 1), 1.5 * 0.24, 2e-6);
    EXPECT_GT(t.xx[1], t.xx[0]);
}

TEST_F(Integrator, ScheduleAlongAWholeLine) {
    // From x = 12 inward: steps 0.5, 0.75, 1.125, 1.6875 (growth stops at 1.33), then every step
    // from a point within 3..5 is 1, and below 3 it is fc*(r - 1 + 0.2). Checked point by point.
    set_grid(160, unit_x, everywhere);
    epoch1.ds3 = 0.0f;
    const traced t = trace(12.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_GT(t.l, 10);
    float expected = 0.5f;
    for (int i = 0; i + 1 < t.l; ++i) {
        const float r = radius(t, i);
        if (r <= 5.0f) {
            if (r >= 3.0f) {
                expected = 1.0f;
            } else {
                expected = (r - 1.0f < 0.05f ? 0.05f : 0.2f) * (r - 1.0f + 0.2f);
            }
        }
        SCOPED_TRACE(i);
        EXPECT_NEAR(spacing(t, i), expected, 4e-6);
        if (expected < 1.33f) expected = 1.5f * expected;  // growth after each accepted step
    }
    EXPECT_LT(radius(t, t.l - 1), 1.0f);
    EXPECT_GT(radius(t, t.l - 1), 1.0f - 0.0125f);
}

TEST_F(Integrator, DipoleLinesLandAtTheInvariantLatitude) {
    // Pure dipole (moment along -z, 30000 nT at the surface) on a 160-node grid. A line from the
    // equator at radius L follows r = L cos^2(lat), so it reaches the Earth at magnetic latitude
    // acos(sqrt(1/L)): north along the field (dir = -1), south against it (dir = +1).
    // Tolerance 2 degrees, from the field model, not the integrator: each component is averaged,
    // unweighted across the other two axes, over the nodes within the interpolation radius, and near
    // the Earth the dipole changes by a factor of two from one node to the next. The radius is set to
    // one cell (0.25) here, where the deviation measured is at most 1.7 degrees; with the run's 1.0
    // the model bends the lines by up to 12 degrees, which says nothing about the integrator. The
    // grid is symmetric about z = 0, so both hemispheres must agree closely (0.01 degree).
    set_grid(160,
             [](float x, float y, float z, float& vx, float& vy, float& vz) {
                 double bx = 0, by = 0, bz = 0;
                 field_grid_support::dipole_field(x, y, z, -30000.0, 0.0, bx, by, bz);
                 vx = static_cast<float>(bx);
                 vy = static_cast<float>(by);
                 vz = static_cast<float>(bz);
             },
             everywhere, 0.25f);
    for (double l_shell : {2.0, 3.0, 4.0, 6.0}) {
        const double expected = std::acos(std::sqrt(1.0 / l_shell)) / rad_per_deg;
        double lat_of[2] = {0.0, 0.0};
        for (int sense = 0; sense < 2; ++sense) {
            const float dir = sense == 0 ? -1.0f : 1.0f;
            SCOPED_TRACE(testing::Message() << "L=" << l_shell << " dir=" << dir);
            const traced t = trace(static_cast<float>(l_shell), 0.0f, 0.0f, dir);
            ASSERT_GT(t.l, 1);
            ASSERT_LT(t.l, 999);
            const std::size_t last = static_cast<std::size_t>(t.l - 1);
            const float r = radius(t, t.l - 1);
            EXPECT_LT(r, 1.0f);
            EXPECT_GT(r, 1.0f - 0.0125f);
            lat_of[sense] = std::asin(static_cast<double>(t.zz[last] / r)) / rad_per_deg;
        }
        SCOPED_TRACE(testing::Message() << "L=" << l_shell);
        EXPECT_NEAR(lat_of[0], expected, 2.0);
        EXPECT_NEAR(-lat_of[1], expected, 2.0);
        EXPECT_NEAR(lat_of[0], -lat_of[1], 0.01);
    }
}

}  // namespace
