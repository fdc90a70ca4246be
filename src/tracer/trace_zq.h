// Field-line tracing: the epoch quantities of the solar-magnetospheric frames and the adaptive
// Runge-Kutta-Merson integrator that follows one field line through the gridded field.
#pragma once

// The engine's headers use C++20: say so at once instead of failing later on a line of their own.
#if __cplusplus < 202002L
#error "ruzadedu and norvane need C++20: compile with -std=c++20 (g++ 12 or clang 14 and later)"
#endif

#include <array>
#include <cstdint>

namespace norvane {

// Epoch quantities set by recalc, in storage order (35 reals); ds3 is the integrator's step factor.
struct epoch1_rec {
    float st0, ct0, sl0, cl0;
    float ctcl, stcl, ctsl, stsl;
    float sfi, cfi, sps, cps, shi, chi, hi, psi, xmut;
    float a11, a21, a31, a12, a22, a32, a13, a23, a33;
    float ds3;
    float cgst, sgst;
    float ba[6];
};
extern epoch1_rec epoch1;

// Gauss coefficients of the epoch, normalised for recursion, and the recursion coefficients.
// Slot mn (counted from 1) of the text is element [mn - 1].
struct epoch2_rec {
    std::array<float, 66> g, h, rec;
};
extern epoch2_rec epoch2;

void recalc(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min, std::int32_t isec);
void sun(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min, std::int32_t isec, float& gst,
         float& slong, float& srasn, float& sdec);

// Number of slots of a line half (points 1..999 are used, slot 1000 is never written).
inline constexpr int line_slots = 1000;

void rhand_zq(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout);
void step_zq(float& x, float& y, float& z, float& ds, float errin, std::int32_t& iout);
// Traces the line from the seed in sense dir (+1 against the field, -1 along it) and stores its
// points, seed first, into xx, yy, zz[0 .. l - 1].
void trace_zq(float xi, float yi, float zi, float dir, float r0, std::array<float, line_slots>& xx,
              std::array<float, line_slots>& yy, std::array<float, line_slots>& zz, std::int32_t& l);

}  // namespace norvane
