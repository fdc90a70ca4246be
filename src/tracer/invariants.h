// What a field line gives beyond its points, computed on a line traced tightly in double: its
// length, flux-tube volume and least field strength; for a mirror field Bm (or an equatorial pitch
// angle) the mirror points on both sides and the second invariant I; McIlwain's Lm; Roederer's L*
// from the drift shell of (I, Bm). The field is any field in double (field_at): a field_source
// (field_of), or a closed form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace norvane {

class field_source;

// The field at a point: false where there is none. Positions in Earth radii, field in nT.
using field_at = std::function<bool(const double p[3], double b[3])>;

// The field of a source (its give_model_b in 32-bit floats, the point rounded to floats).
field_at field_of(const field_source& source);

// How a line is traced for its integrals.
struct line_trace_settings {
    double r0 = 1.0;           // inner sphere, Earth radii: the line ends where it reaches it
    double tolerance = 1e-10;  // error allowed per step (position, Earth radii; volume times |B|)
    double max_step = 0.05;    // steps at most this fraction of the distance from the centre
    double max_length = 500.0; // Earth radii, a half at most
    // The inner surface as a height above it (Earth radii, negative below), e.g. a height above the
    // WGS84 ellipsoid; empty: the sphere r0 (|p| - r0). Lines end where it turns negative, the last
    // step shortened until the height is 0 to 1e-13.
    std::function<double(const double p[3])> above;
};

// Why a half of a tight line ended.
enum class tight_end : std::uint8_t { inner_sphere, no_field, field_null, length_limit };

// A field line traced in double from a seed in both senses (embedded Dormand-Prince 5(4), the
// step ended on the sphere r0 by bisection of its length), with its samples and integrals.
struct tight_line {
    tight_end end_first = tight_end::length_limit, end_last = tight_end::length_limit;
    // The samples from one end to the other (the half along the field first, reversed): arc length
    // from the first sample, position, unit tangent (along B), |B| (nT).
    std::vector<double> s, x, y, z, tx, ty, tz, b;
    double length = 0.0;  // Earth radii (both halves)
    double volume = 0.0;  // flux-tube volume, the integral of ds / |B|, Earth radii per nT
    // The least |B| along the line (between samples: a golden-section search on the cubic through
    // the samples and their tangents), its arc length and position.
    double b_min = 0.0, s_min = 0.0;
    std::array<double, 3> p_min{};

    bool closed() const { return end_first == tight_end::inner_sphere && end_last == tight_end::inner_sphere; }
    // The point at arc length s: the cubic Hermite curve through the samples and their tangents.
    std::array<double, 3> point_at(double s) const;
};

// Traces the line through `seed` in both senses to the sphere r0 (or another end).
tight_line trace_tight_line(const field_at& field, const double seed[3], const line_trace_settings& settings);

// Mirror points and the second invariant of a line for a mirror field bm (nT).
struct mirror_result {
    bool found = false;  // bm above the least |B| and both mirror points on the line
    double s_first = 0.0, s_last = 0.0;            // arc lengths of the mirror points
    std::array<double, 3> first{}, last{};         // their positions
    double i = 0.0;  // integral of sqrt(1 - B / bm) ds between them, Earth radii
};
// Given: line a tight line; bm the mirror field, nT; field the field it was traced in.
// Returned: the mirror points, where |B| = bm on each side of the least |B| (bisection along the
//           line's curve to 1e-12 of its arc length), and I by Gauss-Legendre quadrature in theta
//           with s = centre - half cos(theta) (the square root's ends become smooth). bm equal to
//           the least |B| gives I = 0 with both points there.
mirror_result mirror_points(const tight_line& line, double bm, const field_at& field);

// McIlwain's L from I (Earth radii) and Bm (nT) for a dipole of equatorial field b0 (nT at 1 Earth
// radius), by Hilton's relation L^3 Bm / b0 = 1 + a1 X^(1/3) + a2 X^(2/3) + a3 X, X = I^3 Bm / b0
// (a1 1.35047, a2 0.465376, a3 0.0475455): in a dipole within 9.2e-5 relative of the exact L
// (mean 3.8e-5) over equatorial pitch angles 15 to 90 degrees and L 2 to 10 (bench_invariants).
double mcilwain_l(double i, double bm, double b0);

// Flags of an invariant computation.
enum invariant_flag : std::uint32_t {
    line_not_closed = 1,   // the line through the point is not closed: nothing computed
    shell_open = 2,        // in some sector the drift shell reaches field lines that are not closed
    shell_not_found = 4,   // in some sector no line carries (I, Bm): the shell splits or ends
    mirror_not_found = 8,  // Bm not reached on both sides of the line through the point
};

struct drift_shell_settings {
    int sectors = 24;               // magnetic local time sectors of the shell
    int theta_nodes = 20;           // Gauss-Legendre nodes in colatitude for the flux of each sector
    line_trace_settings trace;      // the lines' tracing (r0: the sphere of the footprints)
    double r_min = 1.2, r_max = 30.0;  // the shell's equatorial distance searched, Earth radii
    // The shell's lines are traced to the larger of this error a step and trace.tolerance (Earth
    // radii), and their equatorial distance found to shell_r_tolerance of it: L* moves by at most
    // 1.6e-6 (mean 9e-7) from lines to 1e-10 and distances to 1e-11 on the realistic test grid, its
    // error against the closed forms stays below 1.5e-8 (analytic), and the search takes a
    // twentieth of the time.
    double shell_tolerance = 1e-8;
    double shell_r_tolerance = 1e-6;
};

// The invariants of a particle at a point.
struct invariants {
    std::uint32_t flags = 0;
    double b_eq = 0.0;   // least |B| of the line through the point, nT
    double bm = 0.0;     // mirror field, nT
    double i = 0.0;      // second invariant, Earth radii
    double lm = 0.0;     // McIlwain's L (NaN where not computed)
    double lstar = 0.0;  // Roederer's L* (NaN where not computed)
    double flux = 0.0;   // magnetic flux through the drift shell's polar cap, nT Earth radii^2
    mirror_result mirror;
    std::vector<double> shell_r;  // the shell's equatorial distance in each sector (NaN: not found)
};

// The invariants of a particle at `point` with equatorial pitch angle `pitch_deg` (Bm = b_eq /
// sin^2(pitch)), in `field`, for the dipole of `axis` (unit, northern) and equatorial field `b0`:
// Bm, I and Lm from the line through the point; L* = 2 pi b0 / flux, the flux through the sphere
// r0 inside the northern footprints of the drift shell (the shell's lines end on the sphere r0
// whatever settings.trace.above says; the line through the point ends on its surface): in each of `sectors` magnetic local times
// the line through the dipole's equatorial plane that carries the same I for the same Bm (found by
// bisection and secant on its equatorial distance), its northern footpoint's colatitude theta_f,
// and the flux of `field` (|B_r| on r0) over 0 .. theta_f, summed over the sectors (trapezoids in
// local time, exact for a shell of few harmonics). with_lstar false: Bm, I and Lm only.
invariants compute_invariants(const field_at& field, const double point[3], double pitch_deg,
                              const std::array<double, 3>& axis, double b0, const drift_shell_settings& settings,
                              bool with_lstar = true);

}  // namespace norvane
