// The maps in the compiled module: the open-closed boundary and spacecraft footprints of a Grid,
// traced on the engine's threads. The front end is norvane/maps.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "field_maps.h"
#include "internal_setup.h"
#include "library_call.h"
#include "maps_engine.h"
#include "model_sources.h"
#include "module_parts.h"
#include "progress_counter.h"

namespace py = pybind11;

namespace norvane_python {

using grid_of = std::function<const norvane::dim_grid_rec&(py::handle)>;
using sources_of = std::function<model_sources&(py::handle)>;


namespace {

// Array arguments of this type are converted to T in one contiguous C-order block, copying where
// needed, so data() can be indexed flat, row after row.
template <class T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Checks the arguments both maps share and builds the base settings. The cancel check, batch cache
// and progress count are not set here: each sweep puts them into a copy of its own.
norvane::sweep_settings settings_of(float r0, const std::string& interpolation, int max_points, int threads) {
    // Written as a negated comparison so that a NaN r0 is refused too. threads may be 0.
    if (!(r0 > 0.0f) || max_points < 1 || threads < 0) throw py::value_error("r0, max_points or threads out of range");
    if (interpolation != "tent" && interpolation != "trilinear") {
        throw py::value_error("interpolation must be tent or trilinear, not " + interpolation);
    }
    norvane::sweep_settings s;
    s.r0 = r0;
    s.max_points = max_points;
    s.threads = threads;
    s.chain = false;
    // The check above leaves two possible names, so whatever is not trilinear is tent here.
    s.interpolation = interpolation == "trilinear" ? norvane::field_interpolation::trilinear
                                                   : norvane::field_interpolation::tent;
    return s;
}

// Turns a frame name into the library's value, or raises ValueError listing the accepted names.
norvane::space_frame frame_of(const std::string& name) {
    norvane::space_frame f;
    if (!norvane::space_frame_of(name, f)) throw py::value_error("unknown frame " + name + " (gei, geo, mag, sm, gsm, gse, gseq)");
    return f;
}

// The internal-field options as norvane-trace's map commands take them.
struct internal_options {
    // Carried as given; open_field has them checked once they are in a request.
    std::string internal, grid_holds, inner_rest, dipole_b0;
    std::optional<double> dipole_tilt;
    std::optional<double> footpoint_altitude;  // km
};

// Fills in the model options alone. frame and epoch keep their defaults until the caller sets
// them, which it must do before open_field; footpoint_altitude goes through radius_of instead.
norvane::internal_request request_of(const internal_options& o) {
    norvane::internal_request r;
    r.internal = o.internal;
    r.grid_holds = o.grid_holds;
    r.inner_rest = o.inner_rest;
    r.dipole_b0 = o.dipole_b0;
    r.dipole_tilt = o.dipole_tilt;
    return r;
}

// r0, or the radius of the footpoint altitude as the commands make it.
float radius_of(float r0, const internal_options& o) {
    // Without an altitude r0 passes through unchecked; settings_of checks its range afterwards.
    if (!o.footpoint_altitude) return r0;
    // The negated form also refuses NaN.
    if (!(*o.footpoint_altitude >= 0.0)) throw py::value_error("footpoint_altitude must be a number of km >= 0");
    // An altitude replaces whatever r0 was passed: 0 km gives 1, 100 km about 1.0157. The sum is
    // made in double and rounded to float once.
    return static_cast<float>(1.0 + *o.footpoint_altitude / 6371.2);
}

// The field a map traces through: the grid alone, or the internal model in closed form with the grid
// for the rest (made under the GIL: the library's time parameters are process-wide; its warnings
// become NorvaneWarning).
struct map_field {
    // Shared because a field with a model is also kept in the grid's model_sources for later
    // calls, while a field of the grid alone belongs to this call.
    std::shared_ptr<const norvane::field_source> source;
    // Tells open_closed_boundary whether the source has a model whose dipole axis it should take.
    bool model = false;
    // Not owned: it points into the Grid object, which must outlive the sweep.
    const norvane::field_batch_cache* batch = nullptr;
};

// Fills f in order: the request is checked, then a field with the internal model is asked for, and
// the grid alone is used if there is none. Must be called with the GIL held, since it reads a
// Python attribute and model_source releases the GIL itself.
void open_field(map_field& f, py::handle g, model_sources& sources, const norvane::dim_grid_rec& rec, float rint,
                norvane::field_interpolation interpolation, const norvane::internal_request& request) {
    // model_source expects a request that has passed this check.
    if (const std::string bad = norvane::check_internal_request(request); !bad.empty()) throw py::value_error(bad);
    // Null when the request's internal is "none". Otherwise a field kept from an earlier call with
    // the same model, rint and interpolation is reused, so repeated maps don't subtract the model
    // from the grid again.
    f.source = model_source(sources, rec, py::str(g.attr("path")).cast<std::string>(), rint, interpolation, request);
    f.model = f.source != nullptr;
    if (!f.model) f.source = std::make_shared<const norvane::field_source>(rec, rint, interpolation);
    // The grid's kept copy of its node values for the batched evaluation (the tent mode), as
    // grid.trace uses it; a field with a model uses its own.
    f.batch = sources.grid_batch;
}

// Copies v into a new numpy array in C order. The extents in shape must multiply to v.size(): six
// values with shape {2, 3} become two rows of three.
template <class T>
py::array_t<T> array_of(const std::vector<T>& v, std::vector<py::ssize_t> shape) {
    py::array_t<T> a(shape);
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

}  // namespace

// Registers both map functions on the module. The Grid class is private to the module's main
// source, so its record and its kept fields are reached through the two callbacks, which the
// lambdas capture by value because they outlive this call.
void add_maps(py::module_& m, const grid_of& get, const sources_of& sources) {
    m.def("open_closed_boundary", [get, sources](py::handle g, int sectors, float r0, double tolerance,
                                        double lat_min, double lat_step,
                                        std::optional<std::vector<double>> axis_given,
                                        std::vector<double> sun, const std::string& interpolation,
                                        int max_points, int threads, float rint,
                                        const std::string& internal, const std::string& grid_holds, const std::string& dipole_b0,
                                        std::optional<double> dipole_tilt, const std::string& inner_rest,
                                        std::optional<double> footpoint_altitude, const std::string& frame,
                                        const std::string& epoch, const py::object& progress) {
        const internal_options io{internal, grid_holds, inner_rest, dipole_b0, dipole_tilt, footpoint_altitude};
        const norvane::dim_grid_rec& rec = get(g);
        std::vector<double> axis = axis_given ? *axis_given : std::vector<double>{0.0, 0.0, 1.0};
        // Both vectors are later read, and with a frame also written, as three doubles through
        // data(), so their length must be settled first.
        if (axis.size() != 3 || sun.size() != 3) throw py::value_error("axis and sun must have three components");
        // Done before settings_of so that the range check, the tracing, the boundary search and
        // the returned r0 all use the same radius.
        r0 = radius_of(r0, io);
        const norvane::sweep_settings ss = settings_of(r0, interpolation, max_points, threads);
        norvane::internal_request request = request_of(io);
        if (!frame.empty()) {
            // As norvane-trace ocb --frame --epoch: the library's dipole and sun at the epoch.
            norvane::space_frame f;
            if (!norvane::space_frame_of(frame, f)) throw py::value_error("unknown frame " + frame + " (gei, geo, mag, sm, gsm, gse, gseq)");
            // This instant stands when no epoch is given; otherwise the check below reads the
            // epoch text into t.
            norvane::orbit_time t{2005, 3, 5, 20, 36, 0};
            if (!epoch.empty()) {
                if (const std::string bad = norvane::check_orbit_time(epoch, t); !bad.empty()) {
                    throw py::value_error("epoch \"" + epoch + "\": " + bad);
                }
            }
            // Must come before the conversions, which depend on the library's process-wide time.
            // The GIL is held from here through both of them, so another Python thread can't
            // change the instant in between.
            norvane::set_instant(t);
            const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
            // The z axis of MAG is the dipole axis and the x axis of GSE points to the sun, so
            // converting these unit vectors to the grid's frame f gives both directions there,
            // overwriting axis and sun.
            norvane::convert_frame(norvane::space_frame::mag, f, z, axis.data());
            norvane::convert_frame(norvane::space_frame::gse, f, x, sun.data());
            // The model gets the same frame and instant as the axis and sun above, so that all
            // three agree.
            request.frame = norvane::geo_frame_of(frame);
            request.epoch = norvane::instant_of(t);
        }
        map_field field;
        open_field(field, g, sources(g), rec, rint, ss.interpolation, request);
        // MLAT and MLT about the model's dipole where one is in use (unless an axis is given).
        if (field.model && !axis_given) {
            // Also replaces an axis just derived from the frame; sun stays as it is.
            const auto& a = field.source->dipole_axis();
            axis.assign(a.begin(), a.end());
        }
        norvane::boundary_settings bs;
        bs.sectors = sectors;
        bs.r0 = r0;
        bs.tolerance_deg = tolerance;
        bs.lat_min_deg = lat_min;
        bs.lat_step_deg = lat_step;
        norvane::boundary_map map;
        // Progress in probes: the coarse scan's, then, once its changes are known, those of every
        // bisection round too (each change is halved the same number of times).
        progress_counter counter(progress);
        int bisections = 0;
        // Counts the halvings that bring lat_step down to the tolerance: with a step of 1 and a
        // tolerance of 0.1 the widths 1, 0.5, 0.25 and 0.125 are still too wide, so 4. The cap of
        // 64 ends the loop for a tolerance of zero or less. The count serves the progress total;
        // the search itself gets the tolerance.
        for (double w = lat_step; w > tolerance && bisections < 64; w *= 0.5) ++bisections;
        int round = 0;
        // Each round's sweep runs interruptibly (Ctrl-C within a fraction of a second); the rest
        // (bisection, flux) is quick and runs here.
        glue::raise_if_stopped(glue::stop_of([&] {
            // Inside this lambda frame is the magnetic frame and hides the string parameter of
            // that name.
            const norvane::magnetic_frame frame(axis.data(), sun.data());
            auto classify = [&](std::span<const norvane::seed_point> seeds, std::span<norvane::line_class> out) {
                // The increment happens in this test, so the first call sees 0 and the second call
                // finds round equal to 2 below. Later calls add nothing to the total.
                if (round++ == 0) {
                    counter.total += seeds.size();
                } else if (round == 2) {
                    // The first bisection round announces all of them at once: 40 seeds and 4
                    // halvings add 160 probes.
                    counter.total += seeds.size() * static_cast<std::size_t>(bisections);
                }
                // The work runs on another thread without the GIL while this one waits for it, so
                // it must not touch Python objects; capturing locals by reference is fine because
                // the call returns after the work has ended.
                run_interruptible_work([&](const std::function<bool()>& cancelled) {
                    rt::deferred_stops worker_quiet;  // a stop there is an exception, rethrown here
                    // A fresh copy for each round, because cancelled refers to a flag that lives
                    // no longer than this one call.
                    norvane::sweep_settings s = ss;
                    s.cancelled = cancelled;
                    s.batch_cache = field.batch;
                    if (counter.wanted()) s.lines_done = &counter.done;
                    norvane::engine_classifier(*field.source, s)(seeds, out);
                }, &counter);
            };
            map = norvane::open_closed_boundary(classify, norvane::engine_field(*field.source), frame, bs);
        }));
        // Parallel columns, one entry per crossing; each must be pushed in every pass so that they
        // stay aligned. With no crossings they become arrays of length 0.
        std::vector<std::int32_t> sector, hemisphere;
        std::vector<double> mlt, mlat;
        std::vector<std::int8_t> eq, pole;
        for (const auto& c : map.crossings) {
            sector.push_back(c.sector);
            hemisphere.push_back(c.hemisphere);
            mlt.push_back(c.mlt_h);
            mlat.push_back(c.mlat_deg);
            eq.push_back(static_cast<std::int8_t>(c.equatorward));
            pole.push_back(static_cast<std::int8_t>(c.poleward));
        }
        const auto n = static_cast<py::ssize_t>(sector.size());
        py::dict d;
        d["sector"] = array_of(sector, {n});
        d["hemisphere"] = array_of(hemisphere, {n});
        d["mlt"] = array_of(mlt, {n});
        d["mlat"] = array_of(mlat, {n});
        d["equatorward"] = array_of(eq, {n});
        d["poleward"] = array_of(pole, {n});
        // North first, then south, here and in polar_cap_km2.
        d["open_flux"] = array_of(std::vector<double>{map.north.open_flux_wb, map.south.open_flux_wb}, {2});
        d["polar_cap_km2"] = array_of(std::vector<double>{map.north.polar_cap_km2, map.south.polar_cap_km2}, {2});
        // The coarse scan: every seed's class.
        std::vector<std::int32_t> scan_sector, scan_hemisphere;
        std::vector<double> scan_mlt, scan_mlat;
        std::vector<std::int8_t> scan_class;
        for (const auto& q : map.scan) {
            scan_sector.push_back(q.sector);
            scan_hemisphere.push_back(q.hemisphere);
            scan_mlt.push_back(q.mlt_h);
            scan_mlat.push_back(q.mlat_deg);
            scan_class.push_back(static_cast<std::int8_t>(q.cls));
        }
        // The scan has its own length, unrelated to the number of crossings.
        const auto ns = static_cast<py::ssize_t>(scan_sector.size());
        d["scan_sector"] = array_of(scan_sector, {ns});
        d["scan_hemisphere"] = array_of(scan_hemisphere, {ns});
        d["scan_mlt"] = array_of(scan_mlt, {ns});
        d["scan_mlat"] = array_of(scan_mlat, {ns});
        d["scan_class"] = array_of(scan_class, {ns});
        // The radius actually used, after any footpoint altitude.
        d["r0"] = r0;
        d["probes"] = map.probes;
        d["rounds"] = map.rounds;
        return d;
    });

    // Holds the GIL but while the sweep traces: the frame conversions use the library's process-wide
    // time state.
    m.def("footprints", [get, sources](py::handle g, std::vector<std::string> times,
                              const carray<double>& positions, const std::string& frame,
                              const std::string& grid_frame, float r0,
                              const std::string& interpolation, int max_points, int threads,
                              float rint, std::optional<std::vector<double>> axis,
                              std::vector<double> sun, const std::string& internal, const std::string& grid_holds, const std::string& dipole_b0,
                              std::optional<double> dipole_tilt, const std::string& inner_rest,
                              std::optional<double> footpoint_altitude,
                              const std::string& epoch, const py::object& progress) {
        const internal_options io{internal, grid_holds, inner_rest, dipole_b0, dipole_tilt, footpoint_altitude};
        const norvane::dim_grid_rec& rec = get(g);
        r0 = radius_of(r0, io);
        // Needed before the loop below, which indexes the positions flat by the number of times.
        if (positions.ndim() != 2 || positions.shape(1) != 3 || static_cast<std::size_t>(positions.shape(0)) != times.size()) {
            throw py::value_error("positions must be an (N, 3) array with N the number of times");
        }
        const norvane::sweep_settings ss = settings_of(r0, interpolation, max_points, threads);
        std::vector<norvane::orbit_sample> samples(times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            // Also fills in the sample's time, from which the seconds are derived next. The
            // message names the index of the first bad entry.
            if (const std::string bad = norvane::check_orbit_time(times[i], samples[i].time); !bad.empty()) {
                throw py::value_error("times[" + std::to_string(i) + "] \"" + times[i] + "\": " + bad);
            }
            samples[i].t = norvane::seconds_of(samples[i].time);
            // Row i starts at element 3 * i, so sample 2 takes elements 6, 7 and 8.
            for (int k = 0; k < 3; ++k) samples[i].p[k] = positions.data()[3 * i + static_cast<std::size_t>(k)];
            samples[i].line = static_cast<std::int32_t>(i);
        }
        const norvane::space_frame of = frame_of(frame), gf = frame_of(grid_frame);
        // The model of the grid at `epoch` in the grid's frame, as norvane-trace footprints --epoch.
        norvane::internal_request request = request_of(io);
        // Set even without an epoch, in which case the request keeps its default instant.
        request.frame = norvane::geo_frame_of(grid_frame);
        if (!epoch.empty()) {
            norvane::orbit_time t;
            if (const std::string bad = norvane::check_orbit_time(epoch, t); !bad.empty()) {
                throw py::value_error("epoch \"" + epoch + "\": " + bad);
            }
            request.epoch = norvane::instant_of(t);
        }
        map_field field;
        open_field(field, g, sources(g), rec, rint, ss.interpolation, request);
        // sun is used together with an axis, so its length matters only when one is given.
        if (axis && (axis->size() != 3 || sun.size() != 3)) throw py::value_error("axis and sun must have three components");
        std::vector<norvane::footprint_row> rows;
        progress_counter counter(progress);  // lines traced, of every sample
        // The total is known from the start here, unlike in the boundary search, where it grows
        // with the rounds.
        counter.total = samples.size();
        glue::raise_if_stopped(glue::stop_of([&] {
            // Stays empty without an axis, and orbit_footprints is then passed a null pointer.
            std::optional<norvane::magnetic_frame> mf;
            if (axis) mf.emplace(axis->data(), sun.data());
            // The sweep runs interruptibly; the conversions stay on this thread under the GIL.
            auto trace = [&](std::int32_t, std::span<const norvane::seed_point> seeds,
                             std::span<norvane::traced_line> out) {
                run_interruptible_work([&](const std::function<bool()>& cancelled) {
                    rt::deferred_stops worker_quiet;  // a stop there is an exception, rethrown here
                    // Copied for the same reason as in the boundary search: the cancel flag
                    // belongs to this call.
                    norvane::sweep_settings s = ss;
                    s.cancelled = cancelled;
                    s.batch_cache = field.batch;
                    if (counter.wanted()) s.lines_done = &counter.done;
                    norvane::engine_tracer(*field.source, s)(seeds, out);
                }, &counter);
            };
            auto poll = [] {
                // A nonzero result means that a signal handler has already set a Python exception;
                // error_already_set picks it up and carries it out through orbit_footprints.
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            };
            rows = norvane::orbit_footprints(samples, of, gf, {}, 1, trace, mf ? &*mf : nullptr,
                                             norvane::time_interpolation::nearest, poll);
        }));
        const auto n = static_cast<py::ssize_t>(rows.size());
        std::vector<double> gpos, north, south, eq, eq_b, eq_r;
        // Four columns per hemisphere, indexed by k in the order of the names array below.
        std::vector<double> nm[4], sm[4];
        py::list types;
        for (const auto& r : rows) {
            gpos.insert(gpos.end(), {r.g[0], r.g[1], r.g[2]});
            north.insert(north.end(), {r.north.x, r.north.y, r.north.z});
            south.insert(south.end(), {r.south.x, r.south.y, r.south.z});
            // This order, and that of the southern values, must match names (mlat, mlt, glat,
            // glon), or columns would come out under the wrong keys.
            const double nc[4] = {r.north.mlat, r.north.mlt, r.north.glat, r.north.glon};
            const double sc[4] = {r.south.mlat, r.south.mlt, r.south.glat, r.south.glon};
            for (int k = 0; k < 4; ++k) {
                nm[k].push_back(nc[k]);
                sm[k].push_back(sc[k]);
            }
            // Marks a line without an equator crossing. The row is still written, so that every
            // array keeps one entry per footprint row.
            const double nan = std::numeric_limits<double>::quiet_NaN();
            const auto& q = r.line.equator;
            eq.insert(eq.end(), {q.found ? q.x : nan, q.found ? q.y : nan, q.found ? q.z : nan});
            eq_b.push_back(q.found ? q.b : nan);
            eq_r.push_back(q.found ? q.r : nan);
            types.append(r.line.type);
        }
        py::dict d;
        // The triples were appended flat, so the C-order copy puts one position in each row.
        d["grid_positions"] = array_of(gpos, {n, 3});
        d["type"] = types;
        d["north"] = array_of(north, {n, 3});
        d["south"] = array_of(south, {n, 3});
        const char* names[4] = {"mlat", "mlt", "glat", "glon"};
        for (int k = 0; k < 4; ++k) {
            // Builds the keys from the hemisphere and the name: k = 0 gives north_mlat and
            // south_mlat.
            d[py::str(std::string("north_") + names[k])] = array_of(nm[k], {n});
            d[py::str(std::string("south_") + names[k])] = array_of(sm[k], {n});
        }
        d["equator"] = array_of(eq, {n, 3});
        d["equator_b"] = array_of(eq_b, {n});
        d["equator_r"] = array_of(eq_r, {n});
        return d;
    });
}

}  // namespace norvane_python
