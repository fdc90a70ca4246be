// The equatorial crossing of a field line: its point of least field strength (the magnetic equator
// of a dipole-like field), refined between the stored points. Shared by the maps and by the line
// outputs of norvane-trace.
#pragma once

#include <cstdint>
#include <span>

#include "seed_line.h"

namespace norvane {

class field_source;

// The point of least field strength of a line.
struct equator_crossing {
    bool found = false;     // a point of the line has a field
    bool refined = false;   // placed between stored points (else it is the stored point itself)
    double x = 0, y = 0, z = 0;  // position, grid axes, Earth radii
    double b = 0;           // field strength there, the field's unit (nT)
    double r = 0;           // distance from the Earth's centre, Earth radii
    std::int32_t index = -1;  // the stored point of least strength, from 0
};

// The equatorial crossing of a joined line from its points and the field at them.
// Given: x, y, z the points (Earth radii); bx, by, bz the field at them; has_field field where the
//        field is known (none, pending: not known). All spans as long as x (longer ones are read
//        up to x's length).
// Returned: the point of least |B| among the points with a field. Where both neighbours of that
//        point have a field, a parabola through the three strengths against arc length gives the
//        minimum between them (at least 0), and the position follows the parabola through the
//        three points at that arc length (refined = true). At an end of the line, or next to a
//        point without a field, the stored point itself (refined = false). found = false without
//        any field.
equator_crossing find_equator_crossing(std::span<const float> x, std::span<const float> y, std::span<const float> z,
                                       std::span<const float> bx, std::span<const float> by,
                                       std::span<const float> bz, std::span<const point_state> has_field);

// The same for a traced line of the sweep (xt, yt, zt, bx, by, bz, has_field, lt).
equator_crossing find_equator_crossing(const seed_line& line);

// The equatorial crossing of a traced line in the field it was traced in: the least field strength
// along the line, located between its points by the field itself. The stored point of least |B| and
// its two neighbours (as above) give a curve, the parabola through the three points against arc
// length; a golden-section search along that curve between the neighbours, with |B| from `source`
// at every trial point, gives the least strength found and where (refined = true). The result is
// never above the stored point's strength, and its b is the strength `source` gives at (x, y, z)
// (in 32-bit floats, as the line's own field), whatever the field's smoothness: a field that jumps
// between points (the tent interpolation's boxes) cannot send a fitted value below every strength
// the line meets. Where the field at the parabola's vertex (the points-only crossing above) is the
// least found within 4 float ulps, the vertex is the point (a smooth |B| is flat at its minimum to
// the float's resolution; the vertex places it better). At an end of the line or next to a point
// without a field, the stored point.
// Notes: 41 field evaluations a line at most; thread-safe (source is read only).
equator_crossing find_equator_crossing(const seed_line& line, const field_source& source);

}  // namespace norvane
