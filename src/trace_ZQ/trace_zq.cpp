// Field-line integrator: the direction field (rhand_zq), one adaptive Runge-Kutta-Merson step
// (step_zq) and the line from a seed (trace_zq).
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "read_3d_grid.h"
#include "trace_zq.h"

namespace norvane {

// Displacement along the field direction at a point, scaled by the step factor epoch1.ds3.
// Given:
//   x, y, z     point, Earth radii, in the axes of the grid
// Returned:
//   r1, r2, r3  (B/|B|)*ds3: with ds3 = -ds/3, a third of the step, against the field for ds > 0
//   iout        0, or 1 when the point has no field (r1, r2, r3 then keep their values)
// Notes:
//   Reads epoch1.ds3. A field whose magnitude is zero has no direction: iout = 1 there, so the
//   line ends as at a point without field. The same holds for a magnitude that is not a finite
//   number (components of infinite or undefined value, or squares that overflow), which would
//   otherwise make every step's error undefined and the step halve for ever.
void rhand_zq(float x, float y, float z, float& r1, float& r2, float& r3, std::int32_t& iout) {
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    iout = 0;
    give_model_b(x, y, z, bx, by, bz, iout);
    if (iout == 1) return;
    const float b = std::sqrt(bx * bx + by * by + bz * bz);
    if (!(b > 0.0f && b <= FLT_MAX)) {
        iout = 1;
        return;
    }
    const float f = epoch1.ds3 / b;
    r1 = bx * f;
    r2 = by * f;
    r3 = bz * f;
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
    float r11 = 0.0f, r12 = 0.0f, r13 = 0.0f;
    float r21 = 0.0f, r22 = 0.0f, r23 = 0.0f;
    float r31 = 0.0f, r32 = 0.0f, r33 = 0.0f;
    float r41 = 0.0f, r42 = 0.0f, r43 = 0.0f;
    float r51 = 0.0f, r52 = 0.0f, r53 = 0.0f;
    for (;;) {
        epoch1.ds3 = -(ds / 3.0f);
        rhand_zq(x, y, z, r11, r12, r13, iout);
        if (iout == 1) return;
        rhand_zq(x + r11, y + r12, z + r13, r21, r22, r23, iout);
        if (iout == 1) return;
        rhand_zq(x + 0.5f * (r11 + r21), y + 0.5f * (r12 + r22), z + 0.5f * (r13 + r23), r31, r32, r33, iout);
        if (iout == 1) return;
        rhand_zq(x + 0.375f * (r11 + 3.0f * r31), y + 0.375f * (r12 + 3.0f * r32), z + 0.375f * (r13 + 3.0f * r33),
                 r41, r42, r43, iout);
        if (iout == 1) return;
        rhand_zq(x + 1.5f * (r11 - 3.0f * r31 + 4.0f * r41), y + 1.5f * (r12 - 3.0f * r32 + 4.0f * r42),
                 z + 1.5f * (r13 - 3.0f * r33 + 4.0f * r43), r51, r52, r53, iout);
        if (iout == 1) return;

        const float errcur = std::fabs(r11 - 4.5f * r31 + 4.0f * r41 - 0.5f * r51) +
                             std::fabs(r12 - 4.5f * r32 + 4.0f * r42 - 0.5f * r52) +
                             std::fabs(r13 - 4.5f * r33 + 4.0f * r43 - 0.5f * r53);
        if (errcur < errin) {
            x = x + 0.5f * (r11 + 4.0f * r41 + r51);
            y = y + 0.5f * (r12 + 4.0f * r42 + r52);
            z = z + 0.5f * (r13 + 4.0f * r43 + r53);
            if (errcur < 0.04f * errin && std::fabs(ds) < 1.33f) ds = 1.5f * ds;
            return;
        }
        ds = 0.5f * ds;
    }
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
    constexpr std::int32_t max_points = 999;
    const float err = 1e-4f;
    l = 0;
    float ds = 0.5f * dir;
    float x = xi, y = yi, z = zi;
    float r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
    std::int32_t iout = 0;

    rhand_zq(x, y, z, r1, r2, r3, iout);
    if (iout == 1) return;
    const float ad = (x * r1 + y * r2 + z * r3 < 0.0f) ? -0.01f : 0.01f;
    float rr = std::sqrt(x * x + y * y + z * z) + ad;

    for (;;) {
        l = l + 1;
        if (l > max_points) {
            l = max_points;
            return;
        }
        xx[static_cast<std::size_t>(l - 1)] = x;
        yy[static_cast<std::size_t>(l - 1)] = y;
        zz[static_cast<std::size_t>(l - 1)] = z;
        const float r = std::sqrt(x * x + y * y + z * z);
        if (r < r0 && r < rr) return;
        if (r < rr && r <= 5.0f) {
            if (r >= 3.0f) {
                ds = dir;
            } else {
                const float fc = (r - r0 < 0.05f) ? 0.05f : 0.2f;
                ds = dir * fc * (r - r0 + 0.2f);
            }
        }
        step_zq(x, y, z, ds, err, iout);
        if (iout == 1) return;
        rr = r;
    }
}

}  // namespace norvane
