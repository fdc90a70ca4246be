// Field-line integrator: the direction field (rhand_zq), one adaptive Runge-Kutta-Merson step
// (step_zq) and the line from a seed (trace_zq).
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "read_3d_grid.h"
#include "field_tracer.h"
#include "trace_zq.h"

namespace norvane {

// The process-wide routines below are the default instance of field_tracer: the grid store
// dim_grid, the radius rweigh.rint and the step factor epoch1.ds3.

// Displacement along the field direction at a point, scaled by the step factor epoch1.ds3.
// Given:
//   x, y, z     point, Earth radii, in the axes of the grid
// Returned:
//   r1, r2, r3  (B/|B|)*ds3: with ds3 = -ds/3, a third of the step, against the field for ds > 0
//   iout        0, or 1 when the point has no field (r1, r2, r3 then keep their values)
// Notes:
//   Reads epoch1.ds3. A field whose magnitude is zero has no direction: iout = 1 there, so the
//   line ends as at a point without field. The same holds for a component that is not a finite
//   number, which would otherwise make every step's error undefined and the step halve for ever.
//   Finite components whose squares overflow keep their direction (see direction_of).
void rhand_zq(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout) {
    field_tracer t(dim_grid, rweigh.rint);
    t.ds3 = epoch1.ds3;
    t.rhand_zq(x, y, z, r1, r2, r3, iout);
}

// One adaptive Runge-Kutta-Merson step along the field direction.
// Given:
//   x, y, z  start point, Earth radii
//   ds       step, Earth radii, signed: > 0 against the field, < 0 along it
//   errin    tolerance of the error estimate
// Returned:
//   x, y, z  the point after the accepted step (unmoved when iout = 1)
//   ds       step for the next call: halved once per rejected attempt, then times 1.5 when the
//            accepted error is below 0.04*errin and |ds| < 1.33
//   iout     0, or 1 when a stage found no field
// Notes:
//   Stores -ds/3 in epoch1.ds3 at the start of every attempt (read by rhand_zq). The halving has
//   no lower bound and no retry limit: every stage has length |ds|/3, so any |ds| below 0.17*errin
//   is accepted. Comparisons are strict and the stage sums are formed as written: keep them so.
void step_zq(float& x, float& y, float& z, float& ds, float errin, std::int32_t& iout) {
    field_tracer t(dim_grid, rweigh.rint);
    t.ds3 = epoch1.ds3;
    t.step_zq(x, y, z, ds, errin, iout);
    epoch1.ds3 = t.ds3;
}

// Traces one field line from a seed in one sense and stores its points, seed first.
// Given:
//   xi, yi, zi  seed, Earth radii
//   dir         sense: +1 against the field vector, -1 along it
//   r0          radius of the inner sphere, Earth radii
// Returned:
//   xx, yy, zz  points 1..l in elements [0 .. l-1]; elements from l on untouched
//   l           number of points stored, 0 to 999
// Notes:
//   Stops: no field at the seed (l = 0, nothing stored); a point inside r0 while coming inward
//   (stored, not moved onto the sphere); no field during a step (the last point stored is the one
//   the step started from); 999 points (the step from point 999 is discarded). No outer boundary
//   test: the cube is left only through the field's no-field flag.
//   The probe at the seed scales the field direction by the epoch1.ds3 left by the previous step
//   attempt of the run (0 before the first one: the offset is then +0.01); only the sign of its
//   product with the seed matters.
//   Near the Earth (coming inward, r <= 5) the step is reset: dir for r >= 3, else
//   dir*fc*(r - r0 + 0.2) with fc = 0.05 below 0.05 above r0 and 0.2 otherwise.
void trace_zq(float xi, float yi, float zi, float dir, float r0, std::array<float, line_slots>& xx,
              std::array<float, line_slots>& yy, std::array<float, line_slots>& zz, std::int32_t& l) {
    field_tracer t(dim_grid, rweigh.rint);
    t.ds3 = epoch1.ds3;
    t.trace_zq(xi, yi, zi, dir, r0, xx, yy, zz, l);
    epoch1.ds3 = t.ds3;
}

}  // namespace norvane
