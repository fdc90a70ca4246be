// The scheduler of several traces on one thread.
#include "batched_tracer.h"

#include <algorithm>
#include <cmath>

#include "trace_seed.h"

namespace norvane {

// Traces both halves of each seed in a block on one thread, letting several traces share each
// batched field evaluation. A first pass finds which seeds have a field, and the slots then take
// halves from a common cursor. Each trace stops at the point whose field it needs: the main loop
// gathers one point per active slot, evaluates them together and resumes each trace with its own
// value. Once no half is left, the lines are joined, the points still pending are evaluated and
// the halves are finished. When a source is given, it completes every batch before the values are
// used.
void trace_block(const field_batch& batch, const sweep_settings& settings, std::span<seed_line* const> lines,
                 const field_source* source) {
    constexpr std::size_t max_slots = 8;
    // The same buffers hold seeds, one point per slot, and leftover points of a joined line, so
    // this must not fall below max_slots.
    constexpr std::size_t chunk = 64;
    float px[chunk], py[chunk], pz[chunk], bx[chunk], by[chunk], bz[chunk];
    std::int32_t iout[chunk];

    // The field at the seeds, a chunk at a time.
    for (std::size_t a = 0; a < lines.size(); a += chunk) {
        const std::size_t m = std::min(chunk, lines.size() - a);
        for (std::size_t i = 0; i < m; ++i) {
            seed_line& line = *lines[a + i];
            // Clearing both halves here means a sense that is not asked for joins as zero points.
            line.begin_trace(settings.max_points);
            px[i] = line.seed.x;
            py[i] = line.seed.y;
            pz[i] = line.seed.z;
            iout[i] = 0;
        }
        batch.give_model_b(m, px, py, pz, bx, by, bz, iout);
        if (source != nullptr) source->complete(m, px, py, pz, bx, by, bz, iout);
        for (std::size_t i = 0; i < m; ++i) lines[a + i]->seed_field = iout[i] == 0;
    }

    // The halves, in seed order, against before along, on the free slots.
    const std::size_t slots = std::min<std::size_t>(max_slots, static_cast<std::size_t>(batch.lanes()));
    trace_steps machine[max_slots];
    line_half* half[max_slots];
    std::size_t next_line = 0;
    int next_sense = 0;  // 0: against, 1: along of lines[next_line]
    auto take_half = [&](trace_steps& m, line_half*& h) -> bool {
        for (; next_line < lines.size(); next_sense = 0, ++next_line) {
            seed_line& line = *lines[next_line];
            if (!line.seed_field || seed_inside(line.seed, settings.r0)) continue;
            for (; next_sense < 2; ++next_sense) {
                const bool against = next_sense == 0;
                if (against ? !settings.against : !settings.along) continue;
                const float dir = against ? 1.0f : -1.0f;
                // The last argument depends on the sense alone (1/6 or -1/6), not on what the slot
                // traced before.
                m.start(line.seed.x, line.seed.y, line.seed.z, dir, settings.r0, settings.max_points, dir / 6.0f);
                h = against ? &line.against : &line.along;
                ++next_sense;
                return true;
            }
        }
        return false;
    };
    std::size_t active = 0;
    for (std::size_t s = 0; s < slots && take_half(machine[s], half[s]); ++s) ++active;
    while (active > 0) {
        for (std::size_t s = 0; s < active; ++s) {
            px[s] = machine[s].px;
            py[s] = machine[s].py;
            pz[s] = machine[s].pz;
            iout[s] = 0;
        }
        batch.give_model_b(active, px, py, pz, bx, by, bz, iout);
        if (source != nullptr) source->complete(active, px, py, pz, bx, by, bz, iout);
        // Slots 0 to active - 1 are the live ones; s advances only when slot s needs nothing more
        // in this pass.
        for (std::size_t s = 0; s < active;) {
            machine[s].resume(bx[s], by[s], bz[s], iout[s], *half[s]);
            if (!machine[s].done()) {
                ++s;
                continue;
            }
            half[s]->n = machine[s].points();
            half[s]->facts = machine[s].facts();
            half[s]->ds3_end = machine[s].ds3();
            half[s]->end = end_on_grid(batch.grid(), machine[s].end(), machine[s].end_x(), machine[s].end_y(),
                                       machine[s].end_z());
            // A trace ended: the slot takes the next half, or the last active slot moves in.
            if (take_half(machine[s], half[s])) {
                // The new trace waits for the next pass, since the values in bx[s] to iout[s]
                // belong to the trace that ended.
                ++s;
                continue;
            }
            --active;
            // The last slot has not been resumed in this pass, so its field values move with it
            // and s stays put. With 3 active and slot 0 ending, slot 2 moves to 0 and is resumed
            // next.
            if (s != active) {
                machine[s] = machine[active];
                half[s] = half[active];
                bx[s] = bx[active];
                by[s] = by[active];
                bz[s] = bz[active];
                iout[s] = iout[active];
            }
        }
    }

    // Each line joined, with the field at the points its traces did not evaluate. The crossings of
    // the inner sphere are refined on the field the traces followed: the source's where it splits.
    const field_tracer tracer = source != nullptr ? field_tracer(*source) : field_tracer(batch.grid(), batch.rint());
    for (seed_line* line : lines) {
        if (!line->seed_field || seed_inside(line->seed, settings.r0)) {
            finish_halves(tracer, settings, *line);
            continue;
        }
        join_halves(*line);
        std::size_t m = 0;
        // Maps each batch entry back to its joined index. If the along half has 5 points and only
        // 4 evaluated, its last point is pending at joined index 0.
        std::size_t at[chunk];
        auto evaluate = [&] {
            batch.give_model_b(m, px, py, pz, bx, by, bz, iout);
            if (source != nullptr) source->complete(m, px, py, pz, bx, by, bz, iout);
            for (std::size_t i = 0; i < m; ++i) set_line_field(*line, at[i], point_field{bx[i], by[i], bz[i], iout[i]});
            m = 0;
        };
        for (std::size_t t = 0; t < static_cast<std::size_t>(line->lt); ++t) {
            if (line->has_field[t] != point_state::pending) continue;
            at[m] = t;
            px[m] = line->xt[t];
            py[m] = line->yt[t];
            pz[m] = line->zt[t];
            iout[m] = 0;
            if (++m == chunk) evaluate();
        }
        if (m > 0) evaluate();
        finish_halves(tracer, settings, *line);
    }
}

}  // namespace norvane
