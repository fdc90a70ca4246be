// The resumable trace and the scheduler of several traces on one thread.
#include "batched_tracer.h"

#include <algorithm>
#include <cmath>

namespace norvane {

namespace {

constexpr std::size_t initial_points = 2000;

// Makes index k writable. Sizes go from 0 to 2000, 4000, 8000 and do not shrink, so a reused half
// keeps its storage. Only x is tested: the three arrays must stay equally long.
void grow(line_half& h, std::size_t k) {
    if (k < h.x.size()) [[likely]] return;
    const std::size_t n = std::max(k + 1, std::max(2 * h.x.size(), initial_points));
    h.x.resize(n);
    h.y.resize(n);
    h.z.resize(n);
}

}  // namespace

// The machine never calls the field itself: it asks for the field at one point, and resume takes
// the answer and runs on to the next question or the end. `out` is kept by pointer and must
// outlive the trace.
void trace_machine::start(float xi, float yi, float zi, float dir, float r0, std::int32_t max_points, float ds3,
                          line_half& out) {
    out_ = &out;
    dir_ = dir;
    r0_ = r0;
    ds3_ = ds3;
    max_points_ = max_points;
    facts_ = trace_facts{};
    l_ = 0;
    ds_ = 0.5f * dir;
    x_ = xi;
    y_ = yi;
    z_ = zi;
    ask(x_, y_, z_, stage::probe);
}

// n, not the size of the arrays, tells how many points are valid.
void trace_machine::finish(std::int32_t n) {
    out_->n = n;
    out_->facts = facts_;
    out_->ds3_end = ds3_;
    stage_ = stage::done;
}

// The head of trace's loop: store the point, the stops, the step length near the inner sphere.
void trace_machine::next_point() {
    l_ = l_ + 1;
    // l_ counts from 1 and has just passed the limit: with max_points_ 3, the fourth call ends the
    // trace with the three points stored.
    if (l_ > max_points_) return finish(max_points_);
    const auto k = static_cast<std::size_t>(l_ - 1);
    grow(*out_, k);
    out_->x[k] = x_;
    out_->y[k] = y_;
    out_->z[k] = z_;
    r_ = std::sqrt(x_ * x_ + y_ * y_ + z_ * z_);
    // rr_ is the radius at the previous point, so only inward motion stops here; a line starting
    // below r0 and moving outward goes on. The point below r0 is already stored and counts.
    if (r_ < r0_ && r_ < rr_) return finish(l_);
    if (r_ < rr_ && r_ <= 5.0f) {
        if (r_ >= 3.0f) {
            ds_ = dir_;
        } else {
            // r_ is at least r0_ here, so the added 0.2 keeps the step from shrinking to zero.
            // With r0_ 1, radius 2 gives 0.2 * 1.2 = 0.24, and radius 1.02 gives 0.05 * 0.22 =
            // 0.011.
            const float fc = (r_ - r0_ < 0.05f) ? 0.05f : 0.2f;
            ds_ = dir_ * fc * (r_ - r0_ + 0.2f);
        }
    }
    facts_.stepped = true;
    begin_attempt();
}

// One attempt of step_zq: the first of its five field evaluations.
void trace_machine::begin_attempt() {
    // A third of the step with its sign turned: ds_ 0.5 gives about -0.167, so a trace with dir 1
    // runs against the field.
    ds3_ = -(ds_ / 3.0f);
    ask(x_, y_, z_, stage::k1);
}

// stage_ tells which question this answer belongs to. x_, y_, z_ stay at the last stored point
// until a step is accepted, so all five evaluations start from the same base.
void trace_machine::resume(float bx, float by, float bz, std::int32_t iout) {
    if (stage_ == stage::probe) {
        // Without a field at the start the half is empty: not even the start point is stored.
        if (iout == 1 || !direction_of(bx, by, bz, facts_.probe)) return finish(0);
        facts_.probe_ok = true;
        facts_.ad = probe_offset(x_, y_, z_, facts_.probe, ds3_);
        // No previous point exists yet, so the start radius shifted by ad stands in for it in
        // next_point's inward tests.
        rr_ = std::sqrt(x_ * x_ + y_ * y_ + z_ * z_) + facts_.ad;
        return next_point();
    }
    // rhand_zq: the displacement (B/|B|)*ds3; no field or no direction ends the trace at l.
    field_direction d;
    if (iout == 1 || !direction_of(bx, by, bz, d)) [[unlikely]] return finish(l_);
    const float f = ds3_ / d.b;
    const float ra = d.bx * f, rb = d.by * f, rc = d.bz * f;
    const float x = x_, y = y_, z = z_;
    // The Kutta-Merson scheme, each r being a third of a step. In a constant field, where all r
    // are equal, the points asked after k1 lie at 1/3, 1/3, 1/2 and 1 of the step.
    switch (stage_) {
        case stage::k1:
            r11 = ra, r12 = rb, r13 = rc;
            return ask(x + r11, y + r12, z + r13, stage::k2);
        case stage::k2:
            r21 = ra, r22 = rb, r23 = rc;
            return ask(x + 0.5f * (r11 + r21), y + 0.5f * (r12 + r22), z + 0.5f * (r13 + r23), stage::k3);
        case stage::k3:
            r31 = ra, r32 = rb, r33 = rc;
            return ask(x + 0.375f * (r11 + 3.0f * r31), y + 0.375f * (r12 + 3.0f * r32),
                       z + 0.375f * (r13 + 3.0f * r33), stage::k4);
        case stage::k4:
            r41 = ra, r42 = rb, r43 = rc;
            return ask(x + 1.5f * (r11 - 3.0f * r31 + 4.0f * r41), y + 1.5f * (r12 - 3.0f * r32 + 4.0f * r42),
                       z + 1.5f * (r13 - 3.0f * r33 + 4.0f * r43), stage::k5);
        case stage::k5: {
            r51 = ra, r52 = rb, r53 = rc;
            const float errin = 1e-4f;
            // The weights 1 - 4.5 + 4 - 0.5 sum to zero, so a constant field gives no error,
            // rounding apart.
            const float errcur = std::fabs(r11 - 4.5f * r31 + 4.0f * r41 - 0.5f * r51) +
                                 std::fabs(r12 - 4.5f * r32 + 4.0f * r42 - 0.5f * r52) +
                                 std::fabs(r13 - 4.5f * r33 + 4.0f * r43 - 0.5f * r53);
            if (errcur < errin) {
                x_ = x + 0.5f * (r11 + 4.0f * r41 + r51);
                y_ = y + 0.5f * (r12 + 4.0f * r42 + r52);
                z_ = z + 0.5f * (r13 + 4.0f * r43 + r53);
                // An error below 4e-6 lengthens the next step by half. The bound on ds_ is tested
                // before the growth, so steps grown here stay below 1.995. next_point may still
                // replace ds_ near the inner sphere.
                if (errcur < 0.04f * errin && std::fabs(ds_) < 1.33f) ds_ = 1.5f * ds_;
                // Must come before next_point, which overwrites r_ with the radius of the new
                // point.
                rr_ = r_;
                return next_point();
            }
            // Rejected: the same point is tried again with half the step. Nothing is stored, so l_
            // and rr_ keep their values.
            ds_ = 0.5f * ds_;
            return begin_attempt();
        }
        default:
            return;
    }
}

void trace_block(const field_batch& batch, const sweep_settings& settings, std::span<seed_line* const> lines) {
    constexpr std::size_t max_slots = 8;
    constexpr std::size_t chunk = 64;
    float px[chunk], py[chunk], pz[chunk], bx[chunk], by[chunk], bz[chunk];
    std::int32_t iout[chunk];

    // The field at the seeds, a chunk at a time.
    for (std::size_t a = 0; a < lines.size(); a += chunk) {
        const std::size_t m = std::min(chunk, lines.size() - a);
        for (std::size_t i = 0; i < m; ++i) {
            seed_line& line = *lines[a + i];
            // Cleared first, so a line without a field at its seed, or a sense not wanted, does
            // not show the results of an earlier run.
            line.plus.n = 0;
            line.minus.n = 0;
            line.plus.facts = trace_facts{};
            line.minus.facts = trace_facts{};
            line.lt = 0;
            px[i] = line.seed.x;
            py[i] = line.seed.y;
            pz[i] = line.seed.z;
            iout[i] = 0;
        }
        batch.give_model_b(m, px, py, pz, bx, by, bz, iout);
        for (std::size_t i = 0; i < m; ++i) lines[a + i]->seed_field = iout[i] == 0;
    }

    // The halves, in seed order, plus before minus, on the free slots.
    const std::size_t slots = std::min<std::size_t>(max_slots, static_cast<std::size_t>(batch.lanes()));
    trace_machine machine[max_slots];
    std::size_t next_line = 0;
    int next_sense = 0;  // 0: plus, 1: minus of lines[next_line]
    // next_line and next_sense keep their place between calls. False means that no half is left.
    auto take_half = [&](trace_machine& m) -> bool {
        for (; next_line < lines.size(); next_sense = 0, ++next_line) {
            seed_line& line = *lines[next_line];
            if (!line.seed_field) continue;
            for (; next_sense < 2; ++next_sense) {
                const bool plus = next_sense == 0;
                if (plus ? !settings.plus : !settings.minus) continue;
                const float dir = plus ? 1.0f : -1.0f;
                // dir / 6 is a third of the first step, 0.5 * dir. It serves the probe;
                // begin_attempt then sets ds3_ anew.
                m.start(line.seed.x, line.seed.y, line.seed.z, dir, settings.r0, settings.max_points, dir / 6.0f,
                        plus ? line.plus : line.minus);
                // Moved on by hand, since the return skips the loop's own increment and the next
                // call would start the same half again.
                ++next_sense;
                return true;
            }
        }
        return false;
    };
    std::size_t active = 0;
    // The busy machines always fill slots 0 to active - 1 without gaps, so the batch gets a dense
    // array.
    for (std::size_t s = 0; s < slots && take_half(machine[s]); ++s) ++active;
    while (active > 0) {
        for (std::size_t s = 0; s < active; ++s) {
            px[s] = machine[s].px;
            py[s] = machine[s].py;
            pz[s] = machine[s].pz;
            iout[s] = 0;
        }
        // One evaluation for every active trace, whatever stage each is in.
        batch.give_model_b(active, px, py, pz, bx, by, bz, iout);
        for (std::size_t s = 0; s < active;) {
            machine[s].resume(bx[s], by[s], bz[s], iout[s]);
            if (!machine[s].done()) {
                ++s;
                continue;
            }
            // A trace ended: the slot takes the next half, or the last active slot moves in.
            if (take_half(machine[s])) {
                // The new half has only asked its first question. Its answer comes in the next
                // round, so the old one in bx[s] must not be fed to it.
                ++s;
                continue;
            }
            --active;
            // The moved machine has not been resumed this round, so its field values move with it
            // and s stays. If slot 1 of 4 ends, slot 3 moves into 1 and is resumed next.
            if (s != active) {
                machine[s] = machine[active];
                bx[s] = bx[active];
                by[s] = by[active];
                bz[s] = bz[active];
                iout[s] = iout[active];
            }
        }
    }

    // Each line joined, and the field at its points.
    for (seed_line* line : lines) {
        if (!line->seed_field) continue;
        // Must leave the line's arrays at least lt long, since the loop below writes the field and
        // flags by index.
        join_halves(*line);
        const auto lt = static_cast<std::size_t>(line->lt);
        for (std::size_t a = 0; a < lt; a += chunk) {
            const std::size_t m = std::min(chunk, lt - a);
            for (std::size_t i = 0; i < m; ++i) iout[i] = 0;
            // Evaluated straight from and into the line's arrays: 150 points go as 64, 64 and 22.
            batch.give_model_b(m, &line->xt[a], &line->yt[a], &line->zt[a], &line->bx[a], &line->by[a], &line->bz[a],
                               iout);
            for (std::size_t i = 0; i < m; ++i) {
                if (iout[i] == 1) {
                    line->bx[a + i] = 0.0f;
                    line->by[a + i] = 0.0f;
                    line->bz[a + i] = 0.0f;
                }
                // The flag tells a point without a field from one where the field is truly zero.
                line->has_field[a + i] = iout[i] == 1 ? 0 : 1;
            }
        }
    }
}

}  // namespace norvane
