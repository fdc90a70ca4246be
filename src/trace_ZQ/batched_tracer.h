// Traces that pause where they need a field value, and a scheduler that runs several of them side
// by side on one thread, their field values evaluated together by field_batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "field_batch.h"
#include "field_tracer.h"
#include "line_sweep.h"

namespace norvane {

// One trace of field_tracer::trace as a step state: it stops at every field evaluation, with the
// point in (px, py, pz), and goes on when resume() hands it the field there. The same arithmetic in
// the same order as field_tracer (rhand_zq, step_zq, trace), so the points, the facts and the final
// step factor are those of field_tracer::trace to the bit.
class trace_machine {
public:
    // Starts the trace from (xi, yi, zi) in sense dir, probing with step factor ds3, storing its
    // points in `out` (vectors grown as needed). The first point asked for is the seed.
    void start(float xi, float yi, float zi, float dir, float r0, std::int32_t max_points, float ds3, line_half& out);

    // Hands the field (bx, by, bz) at the pending point, iout as give_model_b leaves it (1: no field;
    // bx, by, bz then unused). Runs to the next field evaluation or to the end of the trace.
    void resume(float bx, float by, float bz, std::int32_t iout);

    bool done() const { return stage_ == stage::done; }
    float px = 0.0f, py = 0.0f, pz = 0.0f;  // the point whose field is wanted

private:
    enum class stage { probe, k1, k2, k3, k4, k5, done };
    void next_point();
    void begin_attempt();
    void finish(std::int32_t n);
    void ask(float x, float y, float z, stage s) {
        px = x;
        py = y;
        pz = z;
        stage_ = s;
    }

    line_half* out_ = nullptr;
    stage stage_ = stage::done;
    float dir_ = 0.0f, r0_ = 0.0f, ds3_ = 0.0f;
    std::int32_t max_points_ = 0, l_ = 0;
    float x_ = 0.0f, y_ = 0.0f, z_ = 0.0f, ds_ = 0.0f, rr_ = 0.0f, r_ = 0.0f;
    float r11 = 0.0f, r12 = 0.0f, r13 = 0.0f, r21 = 0.0f, r22 = 0.0f, r23 = 0.0f, r31 = 0.0f, r32 = 0.0f,
          r33 = 0.0f, r41 = 0.0f, r42 = 0.0f, r43 = 0.0f, r51 = 0.0f, r52 = 0.0f, r53 = 0.0f;
    trace_facts facts_;
};

// Traces the seeds of `lines` (index and seed set) as trace_seed would with a tracer whose probe
// factor is presumed from each half's sense (settings.chain false; with chain true the sweep checks
// each probe in order): the field at the seed, the halves of every seed, up to field_batch::lanes()
// traces at once, refilling a free slot from the next half; then joins each line and evaluates the
// field at its points in batches.
void trace_block(const field_batch& batch, const sweep_settings& settings, std::span<seed_line* const> lines);

}  // namespace norvane
