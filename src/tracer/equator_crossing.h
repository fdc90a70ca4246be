// The equatorial crossing of a field line: its point of least field strength (the magnetic equator
// of a dipole-like field), refined between the stored points. Shared by the maps and by the line
// outputs of norvane-trace.
#pragma once

#include <cstdint>
#include <span>

#include "seed_line.h"

namespace norvane {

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

}  // namespace norvane
