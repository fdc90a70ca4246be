// One seed traced on the calling thread with a tracer of the caller's (trace_seed), the ends of
// its halves and their crossings of the inner sphere (finish_halves, find_crossing).
#pragma once

#include "field_tracer.h"
#include "seed_line.h"
#include "sweep_settings.h"

namespace norvane {

// Where half h, traced in sense dir and ended at the inner sphere r0, crosses that sphere: from the
// last point it stored outside r0, the one Runge-Kutta-Merson step of the integrator
// (trace_steps::start_step, its arithmetic, the error control off) whose end lies on the sphere,
// its length found by regula falsi (Illinois) on the tracer's field, to a few float steps of r0.
// Returned: c           the end of that step (found true)
//           (function value) false where the half has no point outside r0 before its end, a stage
//           of a step finds no field, or no step up to four times the last chord gets inside (c
//           untouched)
bool find_crossing(const field_tracer& tracer, const line_half& h, float dir, float r0, sphere_crossing& c);

// After the halves of a seed are traced: the ends of a seed that was not traced, and the
// crossings of the halves that reached r0 when settings.crossings asks for them (with the
// tracer's field, so in the workers).
void finish_halves(const field_tracer& tracer, const sweep_settings& settings, seed_line& line);

// The step factor that a sequential run of traces would hand to the probe of a trace of sense dir
// when it is not known yet: the previous trace had the other sense, and its steps a factor -ds/3
// of the sign of dir. Only the sign can matter; the in-order stage of a sweep checks every probe
// against the factor actually left.
inline float presumed_factor(float dir) { return dir / 6.0f; }

// One seed traced on the calling thread with a tracer of the caller's (its ds3 is the factor the
// first probe uses when settings.chain is true), joined and with the field at every point.
void trace_seed(field_tracer& tracer, const sweep_settings& settings, seed_line& line);

}  // namespace norvane
