// A plain transcription of the integrator for the tests: the direction field, the adaptive
// Runge-Kutta-Merson step and the trace loop as written, one give_model_b call per stage, with the
// step factor in a variable of the caller's. The library's tracer, driven one point at a time or
// batched, must store the same points to the bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "field_tracer.h"
#include "read_3d_grid.h"

namespace trace_reference {

struct traced {
    std::vector<float> x, y, z;  // the points, seed first
    bool probe_ok = false;
    float ad = 0.0f;
    bool stepped = false;
};

inline void rhand(const norvane::dim_grid_rec& g, float rint, float ds3, float x, float y, float z, float& r1, float& r2,
                  float& r3, std::int32_t& iout) {
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    iout = 0;
    norvane::give_model_b(g, rint, x, y, z, bx, by, bz, iout);
    if (iout == 1) return;
    norvane::field_direction d;
    if (!norvane::direction_of(bx, by, bz, d)) {
        iout = 1;
        return;
    }
    r1 = d.bx * (ds3 / d.b);
    r2 = d.by * (ds3 / d.b);
    r3 = d.bz * (ds3 / d.b);
}

inline void step(const norvane::dim_grid_rec& g, float rint, float& ds3, float& x, float& y, float& z, float& ds,
                 float errin, std::int32_t& iout) {
    float r11 = 0, r12 = 0, r13 = 0, r21 = 0, r22 = 0, r23 = 0, r31 = 0, r32 = 0, r33 = 0;
    float r41 = 0, r42 = 0, r43 = 0, r51 = 0, r52 = 0, r53 = 0;
    for (;;) {
        ds3 = -(ds / 3.0f);
        rhand(g, rint, ds3, x, y, z, r11, r12, r13, iout);
        if (iout == 1) return;
        rhand(g, rint, ds3, x + r11, y + r12, z + r13, r21, r22, r23, iout);
        if (iout == 1) return;
        rhand(g, rint, ds3, x + 0.5f * (r11 + r21), y + 0.5f * (r12 + r22), z + 0.5f * (r13 + r23), r31, r32, r33,
              iout);
        if (iout == 1) return;
        rhand(g, rint, ds3, x + 0.375f * (r11 + 3.0f * r31), y + 0.375f * (r12 + 3.0f * r32),
              z + 0.375f * (r13 + 3.0f * r33), r41, r42, r43, iout);
        if (iout == 1) return;
        rhand(g, rint, ds3, x + 1.5f * (r11 - 3.0f * r31 + 4.0f * r41), y + 1.5f * (r12 - 3.0f * r32 + 4.0f * r42),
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

// The trace from (xi, yi, zi) in sense dir; ds3 is the factor the probe uses, and becomes the one
// the last attempt left.
inline traced trace(const norvane::dim_grid_rec& g, float rint, float& ds3, float xi, float yi, float zi, float dir,
                    float r0, std::int32_t max_points) {
    traced t;
    float x = xi, y = yi, z = zi, ds = 0.5f * dir;
    std::int32_t iout = 0;
    float r1 = 0, r2 = 0, r3 = 0;
    rhand(g, rint, ds3, x, y, z, r1, r2, r3, iout);
    if (iout == 1) return t;
    t.probe_ok = true;
    t.ad = (x * r1 + y * r2 + z * r3 < 0.0f) ? -0.01f : 0.01f;
    float rr = std::sqrt(x * x + y * y + z * z) + t.ad;
    for (std::int32_t l = 1; l <= max_points; ++l) {
        t.x.push_back(x);
        t.y.push_back(y);
        t.z.push_back(z);
        const float r = std::sqrt(x * x + y * y + z * z);
        if (r < r0 && r < rr) return t;
        if (r < rr && r <= 5.0f) {
            if (r >= 3.0f) {
                ds = dir;
            } else {
                const float fc = (r - r0 < 0.05f) ? 0.05f : 0.2f;
                ds = dir * fc * (r - r0 + 0.2f);
            }
        }
        t.stepped = true;
        step(g, rint, ds3, x, y, z, ds, 1e-4f, iout);
        if (iout == 1) return t;
        rr = r;
    }
    return t;
}

}  // namespace trace_reference
