// The maps' callbacks on the engine of norvane-trace.
#include "maps_engine.h"

#include "read_3d_grid.h"
#include "trace_lines.h"

namespace norvane {

// Settings are taken by value, so switching off chaining doesn't touch the caller's copy. The
// returned callback holds the settings and `rint` itself but only a reference to the grid.
batch_classifier engine_classifier(const dim_grid_rec& grid, float rint, sweep_settings settings) {
    settings.chain = false;
    return [&grid, rint, settings](std::span<const seed_point> seeds, std::span<line_class> out) {
        // Writes only the slot of its own seed, found through line.index, so lines may finish in
        // any order or on several threads without a lock. A line without a field at its seed or
        // without points stays `other`.
        auto finish = [&](seed_line& line) {
            line_class c = line_class::other;
            if (line.seed_field && line.lt > 0) {
                const line_info info = classify_line(line, settings.r0, settings.max_points);
                if (info.type == line_type::closed) {
                    c = line_class::closed;
                } else if (info.type == line_type::open_north || info.type == line_type::open_south) {
                    // An outer half cut by the point limit may yet close: other, not open.
                    const bool cut = info.along.present ? info.limit_against : info.limit_along;
                    // The half that reached the sphere is present; the other is the outer one.
                    // With `along` present, only a limit on `against` makes the line uncertain.
                    c = cut ? line_class::other : line_class::open;
                }
            }
            out[static_cast<std::size_t>(line.index)] = c;
        };
        // The results are already stored by `finish`, so there is nothing left to emit.
        auto emit = [](seed_line&) {};
        sweep_lines(grid, rint, seeds, settings, finish, emit);
    };
}

batch_tracer engine_tracer(const dim_grid_rec& grid, float rint, sweep_settings settings) {
    settings.chain = false;
    return [&grid, rint, settings](std::span<const seed_point> seeds, std::span<traced_line> out) {
        auto finish = [&](seed_line& line) {
            traced_line& t = out[static_cast<std::size_t>(line.index)];
            // Resets the slot first, so the early return below leaves no values from an earlier
            // use of the caller's buffer.
            t = traced_line{};
            if (!line.seed_field || line.lt <= 0) {
                t.type = "not_traced";
                return;
            }
            const line_info info = classify_line(line, settings.r0, settings.max_points);
            t.traced = true;
            t.type = std::string(line_type_name(info.type));
            // The two reasons are joined with a semicolon, which keeps them in one CSV cell:
            // "along:point_limit;against:point_limit".
            if (info.limit_along || info.limit_against) {
                t.reasons = std::string(info.limit_along ? "along:point_limit" : "") +
                            (info.limit_along && info.limit_against ? ";" : "") +
                            (info.limit_against ? "against:point_limit" : "");
            }
            // These flags say whether the ends copied below are footpoints; a reader must test
            // them before using end_a or end_b.
            t.has_a = info.along.present;
            t.has_b = info.against.present;
            t.end_a = seed_point{info.along.x, info.along.y, info.along.z};
            t.end_b = seed_point{info.against.x, info.against.y, info.against.z};
            t.equator = find_equator_crossing(line);
        };
        auto emit = [](seed_line&) {};
        sweep_lines(grid, rint, seeds, settings, finish, emit);
    };
}

field_probe engine_field(const dim_grid_rec& grid, float rint, field_interpolation interpolation) {
    return [&grid, rint, interpolation](const double p[3], double b[3]) {
        float vx = 0, vy = 0, vz = 0;
        // Starts at 1, the value that means no field. The lookup has to change it for the probe to
        // return true; `b` is overwritten in both cases, so callers must go by the result.
        std::int32_t iout = 1;
        const float x = static_cast<float>(p[0]), y = static_cast<float>(p[1]), z = static_cast<float>(p[2]);
        if (interpolation == field_interpolation::tent) {
            give_model_b(grid, rint, x, y, z, vx, vy, vz, iout);
        } else {
            give_model_b_trilinear(grid, x, y, z, vx, vy, vz, iout);
        }
        b[0] = static_cast<double>(vx);
        b[1] = static_cast<double>(vy);
        b[2] = static_cast<double>(vz);
        return iout != 1;
    };
}

}  // namespace norvane
