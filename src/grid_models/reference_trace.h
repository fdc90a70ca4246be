// Reference field lines: an analytic field integrated tightly in double, the yardstick of the
// accuracy benchmark (tools/footpoint_error) and of its tests. Not used by the run.
#pragma once

#include <functional>

namespace norvane {

// Why a reference half line ended.
enum class reference_end {
    inner_sphere,  // came down to the sphere r0: the end point lies on it
    left_box,      // left the box where the grid has its field
    field_null,    // the field vanished
    length_limit   // traced max_length without ending
};

struct reference_settings {
    double r0 = 1.0;                        // inner sphere, Earth radii
    double box_low = -20.0, box_high = 20.0;  // faces of the box on every axis, Earth radii
    double tolerance = 1e-11;               // position error allowed per step, Earth radii
    double crossing_tolerance = 1e-12;      // |r - r0| at the end on the sphere, Earth radii
    double max_length = 2000.0;             // arc length at most, Earth radii
};

struct reference_half {
    reference_end end = reference_end::length_limit;
    double p[3] = {0, 0, 0};  // the last point: on the sphere r0 for inner_sphere
    double length = 0.0;      // arc length traced, Earth radii
    long steps = 0;           // accepted steps
};

// Field in nT at a point in Earth radii.
using reference_field = std::function<void(const double p[3], double b[3])>;

// Traces from `seed` along the field (sense +1) or against it (-1): the unit tangent dr/ds =
// sense B / |B| integrated by the embedded Dormand-Prince 5(4) pair with the step chosen so that the
// error estimate of each step stays below `tolerance`; the step that comes inside r0 is shortened
// (its fifth-order solution, bisection on the step length) until the end lies on the sphere within
// `crossing_tolerance`. A seed inside r0 or outside the box ends at once.
reference_half trace_reference(const reference_field& field, const double seed[3], double sense,
                               const reference_settings& s);

}  // namespace norvane
