// One seed traced on the calling thread: both halves, the joined line and the field at its points.
#include "trace_seed.h"

namespace norvane {

namespace {

// The tracer's ds3 is carried state: the trace starts with the value found there, and what it
// leaves is kept in ds3_end before another trace replaces it.
void trace_half(field_tracer& tracer, const seed_point& s, float dir, const sweep_settings& settings, line_half& h) {
    h.reset();
    h.n = tracer.trace_to(s.x, s.y, s.z, dir, settings.r0, settings.max_points, h);
    h.facts = tracer.last_trace();
    h.end = tracer.last_end();
    h.ds3_end = tracer.ds3;
}

// The joined line and the field at each of its points: the trace's where it found it, else
// evaluated.
void join_and_evaluate(const field_tracer& tracer, seed_line& line) {
    join_halves(line);
    const auto lt = static_cast<std::size_t>(line.lt);
    for (std::size_t t = 0; t < lt; ++t) {
        // At most the last traced point of each half is pending, so these are the ends of the
        // joined line: with along.n = 3 and against.n = 2, only t = 0 and t = 4 can need
        // evaluating.
        if (line.has_field[t] != point_state::pending) continue;
        point_field f;
        f.iout = 0;
        tracer.field(line.xt[t], line.yt[t], line.zt[t], f.bx, f.by, f.bz, f.iout);
        set_line_field(line, t, f);
    }
}

}  // namespace

void trace_seed(field_tracer& tracer, const sweep_settings& settings, seed_line& line) {
    line.begin_trace(settings.max_points);
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    tracer.field(line.seed.x, line.seed.y, line.seed.z, bx, by, bz, iout);
    line.seed_field = iout == 0;
    if (line.seed_field && !seed_inside(line.seed, settings.r0)) {
        if (settings.against) {
            // Replaces whatever the previous trace left, here by 1/6, so that the line depends on
            // its seed alone. With chain set, the along half below starts from the factor this
            // half leaves.
            if (!settings.chain) tracer.ds3 = presumed_factor(1.0f);
            trace_half(tracer, line.seed, 1.0f, settings, line.against);
        }
        if (settings.along) {
            if (!settings.chain) tracer.ds3 = presumed_factor(-1.0f);
            trace_half(tracer, line.seed, -1.0f, settings, line.along);
        }
        // A sense not asked for still has n = 0 from begin_trace and adds no points.
        join_and_evaluate(tracer, line);
    }
    // Also needed for an untraced seed, whose ends are set here. After the join it still works, as
    // find_crossing reads only n, last and before.
    finish_halves(tracer, settings, line);
}

void finish_halves(const field_tracer& tracer, const sweep_settings& settings, seed_line& line) {
    const seed_point& s = line.seed;
    if (!line.seed_field || seed_inside(s, settings.r0)) {
        // The sphere test comes first: a seed inside r0 that also lacks a field ends as
        // reached_r0.
        const half_end why = seed_inside(s, settings.r0)
                                 ? half_end::reached_r0
                                 : end_on_grid(tracer.grid(), half_end::no_field, s.x, s.y, s.z);
        line.against.end = settings.against ? why : half_end::not_traced;
        line.along.end = settings.along ? why : half_end::not_traced;
        return;
    }
    if (!settings.crossings) return;
    // The result can be ignored, since on failure crossing.found stays false from the reset.
    if (line.against.end == half_end::reached_r0) find_crossing(tracer, line.against, 1.0f, settings.r0, line.against.crossing);
    if (line.along.end == half_end::reached_r0) find_crossing(tracer, line.along, -1.0f, settings.r0, line.along.crossing);
}

}  // namespace norvane
