// The maps' callbacks on the engine of norvane-trace.
#include "maps_engine.h"

#include <memory>
#include <string>

namespace norvane {

namespace {

// Wraps sweep_lines in the callbacks that the maps ask for lines and fields. The classifier and
// the tracer both force the settings below, hand the seeds to one sweep and turn each finished
// line into a result through classify_line; the field probe asks the source directly. The
// overloads on a field_source only refer to it, and those on a grid build a source and delegate to
// them.
sweep_settings maps_settings(sweep_settings s) {
    s.chain = false;
    s.crossings = true;
    return s;
}

// The default takes in every type not listed, so a line type added later counts as other until it
// gets a case here.
line_class class_of(line_type t) {
    switch (t) {
        case line_type::closed: return line_class::closed;
        case line_type::open_north:
        case line_type::open_south: return line_class::open;
        default: return line_class::other;
    }
}

// Holds a source made here for the callbacks on a grid alone.
std::shared_ptr<const field_source> own_source(const dim_grid_rec& grid, float rint, field_interpolation i) {
    return std::make_shared<const field_source>(grid, rint, i);
}

}  // namespace

batch_classifier engine_classifier(const field_source& source, sweep_settings settings) {
    settings = maps_settings(settings);
    // The settings are copied into the callback, but the source is held by reference.
    return [&source, settings](std::span<const seed_point> seeds, std::span<line_class> out) {
        const footpoint_frame frame{};
        auto finish = [&](seed_line& line) {
            const line_info info = classify_line(line, settings.r0, frame);
            // A result goes to the slot of its seed's own index, so lines may finish in any order;
            // `out` must be at least as long as `seeds`.
            out[static_cast<std::size_t>(line.index)] = class_of(info.type);
        };
        auto emit = [](seed_line&) {};
        sweep_lines(source, seeds, settings, finish, emit);
    };
}

batch_tracer engine_tracer(const field_source& source, sweep_settings settings) {
    settings = maps_settings(settings);
    return [&source, settings](std::span<const seed_point> seeds, std::span<traced_line> out) {
        footpoint_frame frame{};
        // With an internal model the line is classified about that model's dipole axis, the same
        // axis that is reported in t.axis below.
        if (source.splits()) frame = frame.with_axis(source.dipole_axis());
        auto finish = [&](seed_line& line) {
            traced_line& t = out[static_cast<std::size_t>(line.index)];
            // Clears whatever the caller's slot held, as the early return below leaves several
            // fields unset.
            t = traced_line{};
            const line_info info = classify_line(line, settings.r0, frame);
            t.type = std::string(line_type_name(info.type));
            t.reasons = "along:" + std::string(half_end_name(info.end_along)) + ";against:" +
                        std::string(half_end_name(info.end_against));
            if (source.splits()) {
                t.has_axis = true;
                for (int k = 0; k < 3; ++k) t.axis[k] = source.dipole_axis()[static_cast<std::size_t>(k)];
            }
            // Such a line keeps its type, reasons and axis, but `traced` stays false and it has no
            // ends or crossing.
            if (info.type == line_type::not_traced || line.lt <= 0) return;
            t.traced = true;
            t.has_a = info.along.present;
            t.has_b = info.against.present;
            // The coordinates are copied whether or not the end exists; has_a and has_b tell if
            // they mean anything.
            t.end_a = seed_point{info.along.x, info.along.y, info.along.z};
            t.end_b = seed_point{info.against.x, info.against.y, info.against.z};
            t.equator = find_equator_crossing(line, source);
        };
        auto emit = [](seed_line&) {};
        sweep_lines(source, seeds, settings, finish, emit);
    };
}

field_probe engine_field(const field_source& source) {
    return [&source](const double p[3], double b[3]) {
        float vx = 0, vy = 0, vz = 0;
        // Starts at the value that means no field, so the probe returns true only if the call
        // changes it.
        std::int32_t iout = 1;
        source.give_model_b(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), vx, vy, vz,
                            iout);
        b[0] = static_cast<double>(vx);
        b[1] = static_cast<double>(vy);
        b[2] = static_cast<double>(vz);
        return iout != 1;
    };
}

batch_classifier engine_classifier(const dim_grid_rec& grid, float rint, sweep_settings settings) {
    auto source = own_source(grid, rint, settings.interpolation);
    batch_classifier c = engine_classifier(*source, settings);
    // The inner callback refers to *source, so the shared pointer is captured beside it: the
    // source lives as long as any copy of the returned callback. The tracer and the probe below do
    // the same.
    return [source, c](std::span<const seed_point> seeds, std::span<line_class> out) { c(seeds, out); };
}

batch_tracer engine_tracer(const dim_grid_rec& grid, float rint, sweep_settings settings) {
    auto source = own_source(grid, rint, settings.interpolation);
    batch_tracer t = engine_tracer(*source, settings);
    return [source, t](std::span<const seed_point> seeds, std::span<traced_line> out) { t(seeds, out); };
}

field_probe engine_field(const dim_grid_rec& grid, float rint, field_interpolation interpolation) {
    auto source = own_source(grid, rint, interpolation);
    field_probe f = engine_field(*source);
    return [source, f](const double p[3], double b[3]) { return f(p, b); };
}

}  // namespace norvane
