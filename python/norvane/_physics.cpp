// What is computed from field lines, for the Python module: the integrals of lines traced tightly
// (length, flux-tube volume, least |B|) and the invariants of particles (Bm, I, Lm, L*, mirror
// points), on the engine's threads with the GIL released, interruptible.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "carried_values.h"
#include "field_source.h"
#include "internal_field.h"
#include "internal_setup.h"
#include "invariants.h"
#include "model_sources.h"
#include "module_parts.h"
#include "progress_counter.h"
#include "read_3d_grid.h"
#include "work_cancelled.h"

namespace py = pybind11;

namespace norvane_python {

using grid_of = std::function<const norvane::dim_grid_rec&(py::handle)>;

namespace {

// The kept fields of a Grid object (set by add_physics).
std::function<model_sources&(py::handle)> sources_of;

// Arrays of another dtype or layout are converted to contiguous row-major T, which is why the code
// below can index data() as 3 * k + c without looking at strides.
template <class T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The field of a grid and its model; the dipole for Lm and L* (the model's, else fitted).
struct physics_field {
    // Shared ownership: a field with a model may also be kept by the grid's model_sources, and
    // this reference keeps it alive until the call ends even if it is dropped there meanwhile.
    std::shared_ptr<const norvane::field_source> source;
    // The axis and b0 keep these defaults where the request has no model and the caller asks for
    // no dipole, so a caller that reads them must pass need_dipole = true.
    std::array<double, 3> axis{0.0, 0.0, 1.0};
    double b0 = 0.0;
};

// Checks the request first, then takes the field from the grid's kept ones where a model is asked
// for, else builds one from the grid record alone. Must run with the GIL held, since it reads an
// attribute of the Grid object and raises Python errors.
physics_field open_physics_field(py::handle g, const norvane::dim_grid_rec& rec, float rint,
                                 const std::string& interpolation, const std::string& internal,
                                 const std::string& grid_holds, const std::string& dipole_b0,
                                 std::optional<double> dipole_tilt, const std::string& inner_rest, bool need_dipole) {
    if (interpolation != "tent" && interpolation != "trilinear") {
        throw py::value_error("interpolation must be tent or trilinear, not " + interpolation);
    }
    // The request built below leaves the frame and the instant at their defaults, so a model that
    // depends on them cannot be served from here.
    if (internal == "igrf") throw py::value_error("internal must be none or dipole here (igrf needs the grid's frame)");
    norvane::internal_request r;
    r.internal = internal;
    r.grid_holds = grid_holds;
    r.inner_rest = inner_rest;
    r.dipole_b0 = dipole_b0;
    r.dipole_tilt = dipole_tilt;
    if (const std::string bad = norvane::check_internal_request(r); !bad.empty()) throw py::value_error(bad);
    const auto mode = interpolation == "trilinear" ? norvane::field_interpolation::trilinear
                                                   : norvane::field_interpolation::tent;
    physics_field f;
    // A null result means the request asks for no internal model, not that something failed; the
    // code then falls through to the plain grid field.
    f.source = model_source(sources_of(g), rec, py::str(g.attr("path")).cast<std::string>(), rint, mode, r);
    if (f.source) {
        // With a model the dipole is the model's own, so no fit is made even when need_dipole is
        // true.
        f.axis = f.source->dipole_axis();
        f.b0 = f.source->dipole_b0();
        return f;
    }
    f.source = std::make_shared<const norvane::field_source>(rec, rint, mode);
    // The fit is made only on demand: line_integrals passes false and so still works on a grid to
    // which no dipole can be fitted, while invariants passes true and is refused there.
    if (need_dipole) {
        const norvane::dipole_fit fit = norvane::fit_dipole(rec);
        if (!fit.ok) throw py::value_error("no dipole can be fitted to the grid between 2 and 5 Earth radii for Lm and L*");
        f.axis = fit.axis;
        f.b0 = fit.b0;
    }
    return f;
}

// Runs body(k) for k in [0, n) on `threads` engine threads (0: all), interruptibly.
void run_each(std::size_t n, int threads, const std::function<void(std::size_t)>& body) {
    // The body runs at the same time on several threads without the GIL, so it may write only to
    // slots that belong to its own k and must not touch Python objects.
    run_interruptible_work([&](const std::function<bool()>& cancelled) {
        // The workers read only this flag; a separate thread asks cancelled() and sets it. It is
        // checked before each element, so after a cancellation a thread finishes at most the
        // element it is on.
        std::atomic<bool> stop{false};
        auto work = [&] {
            // A grain size of 1 lets the range split down to single elements, which balances the
            // load where one line costs far more than its neighbour.
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k < r.end(); ++k) {
                    if (stop.load(std::memory_order_relaxed)) return;
                    body(k);
                }
            });
        };
        std::atomic<bool> finished{false};
        // Polls every 20 ms, so a cancellation is noticed within about that time, and the join at
        // the end can add up to the same delay to a short call.
        std::thread watch([&] {
            while (!finished.load()) {
                if (cancelled()) stop = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        try {
            if (threads > 0) {
                // The arena caps the number of threads for this call alone; without it the work
                // runs in the caller's current arena.
                tbb::task_arena arena(threads);
                arena.execute(work);
            } else {
                work();
            }
        } catch (...) {
            // The watcher must be told to finish and be joined before the exception leaves: it
            // refers to local variables here, and destroying a joinable std::thread ends the
            // process.
            finished = true;
            watch.join();
            throw;
        }
        finished = true;
        watch.join();
        // Elements skipped after a cancellation were never computed, so the call throws instead of
        // returning partly filled results.
        if (stop) throw norvane::work_cancelled();
    });
}

carray<double> points_of(const carray<double>& points) {
    // The number of axes is tested first, so shape(1) is not asked of a one-dimensional array.
    if (points.ndim() != 2 || points.shape(1) != 3) throw py::value_error("points must be an (N, 3) array");
    for (py::ssize_t k = 0; k < points.size(); ++k) {
        if (!std::isfinite(points.data()[k])) throw py::value_error("points must be finite");
    }
    return points;
}

}  // namespace

void add_physics(py::module_& m, const grid_of& get, const std::function<model_sources&(py::handle)>& sources) {
    // open_physics_field reads this file-level function, so it has to be set before any of the
    // functions defined below is called from Python.
    sources_of = sources;
    m.def("line_integrals", [get](py::handle g, const carray<double>& given, float rint, double r0,
                                  const std::string& interpolation, const std::string& internal,
                                  const std::string& grid_holds, const std::string& dipole_b0,
                                  std::optional<double> dipole_tilt, const std::string& inner_rest, int threads,
                                  double tolerance, const std::vector<std::string>& names) {
        const carray<double> points = points_of(given);
        std::vector<norvane::carried_variable> carried;
        for (const std::string& name : names) {
            if (name != "v0" && name != "div" && name != "dsc" && name != "abj") {
                throw py::value_error("values: unknown grid variable \"" + name + "\" (v0, div, dsc, abj)");
            }
            // A name must pass two tests: it is one of the four this function accepts, and this
            // particular grid holds it. The second test comes before the carried_variable is
            // built.
            const auto have = norvane::carried_variable_names(get(g));
            if (std::find(have.begin(), have.end(), name) == have.end()) {
                throw py::value_error("values: the grid holds no \"" + name + "\"");
            }
            carried.emplace_back(get(g), name);
        }
        // Written as a negated comparison so that NaN is refused too: NaN > 0 is false. Infinity
        // passes the comparison and is caught by isfinite.
        if (!(r0 > 0.0) || !std::isfinite(r0)) throw py::value_error("r0 must be a finite radius > 0");
        if (!(tolerance > 0.0)) throw py::value_error("tolerance must be > 0");
        const physics_field f = open_physics_field(g, get(g), rint, interpolation, internal, grid_holds, dipole_b0,
                                                   dipole_tilt, inner_rest, false);
        const norvane::field_at field = norvane::field_of(*f.source);
        norvane::line_trace_settings st;
        st.r0 = r0;
        st.tolerance = tolerance;
        const auto n = static_cast<std::size_t>(points.shape(0));
        std::vector<double> length(n), volume(n), bmin(n), eq(3 * n);
        // Bytes and not vector<bool>, whose packed bits would make two threads that write
        // neighbouring elements race on one word.
        std::vector<std::uint8_t> closed(n);
        // Indexed by variable first and point second, all sized before the threads start, so that
        // no vector grows while they write.
        std::vector<std::vector<double>> at_eq(carried.size(), std::vector<double>(n)), integral(carried.size(), std::vector<double>(n));
        const double nan = std::nan("");
        run_each(n, threads, [&](std::size_t k) {
            const norvane::tight_line l = norvane::trace_tight_line(field, points.data() + 3 * k, st);
            // A line with no samples gives NaN in every floating-point result. The volume is also
            // NaN for a line that is not closed, while the length and the least |B| are given for
            // open lines too.
            closed[k] = l.closed() ? 1 : 0;
            length[k] = l.s.empty() ? nan : l.length;
            volume[k] = l.closed() ? l.volume : nan;
            bmin[k] = l.s.empty() ? nan : l.b_min;
            for (std::size_t c = 0; c < 3; ++c) eq[3 * k + c] = l.s.empty() ? nan : l.p_min[c];
            for (std::size_t v = 0; v < carried.size(); ++v) {
                double e = nan;
                // Set back to NaN on failure, so the result does not depend on what at() may have
                // left in e.
                if (l.s.empty() || !carried[v].at(l.p_min.data(), e)) e = nan;
                at_eq[v][k] = e;
                integral[v][k] = l.s.empty() ? nan : norvane::integral_along(l, carried[v]);
            }
        });
        py::dict d;
        // Copies a flat vector into a new numpy array. The shape must multiply out to the vector's
        // size: eq holds 3 * n values for {n, 3}. This creates Python objects, so it runs only
        // after run_each has returned.
        auto arr = [](const auto& v, std::vector<py::ssize_t> shape) {
            py::array_t<typename std::decay_t<decltype(v)>::value_type> a(shape);
            std::copy(v.begin(), v.end(), a.mutable_data());
            return a;
        };
        const auto sn = static_cast<py::ssize_t>(n);
        d["length"] = arr(length, {sn});
        d["flux_tube_volume"] = arr(volume, {sn});
        d["b_min"] = arr(bmin, {sn});
        d["equator"] = arr(eq, {sn, 3});
        d["closed"] = arr(closed, {sn});
        py::dict values;
        for (std::size_t v = 0; v < carried.size(); ++v) {
            py::dict one;
            one["equator"] = arr(at_eq[v], {sn});
            one["integral"] = arr(integral[v], {sn});
            values[py::str(carried[v].name())] = one;
        }
        d["values"] = values;
        return d;
    });

    m.def("values_at", [get](py::handle g, const carray<float>& points, const std::string& name) {
        if (points.ndim() != 2 || points.shape(1) != 3) throw py::value_error("points must be an (N, 3) array");
        const auto have = norvane::carried_variable_names(get(g));
        if (std::find(have.begin(), have.end(), name) == have.end()) {
            throw py::value_error("the grid holds no variable \"" + name + "\"");
        }
        const norvane::carried_variable v(get(g), name);
        const auto n = static_cast<std::size_t>(points.shape(0));
        // Allocated while the GIL is still held; the loop below then only reads and writes plain
        // memory. It runs on the calling thread and does not check for cancellation.
        py::array_t<float> out(static_cast<py::ssize_t>(n));
        {
            py::gil_scoped_release release;
            for (std::size_t k = 0; k < n; ++k) {
                const double p[3] = {points.data()[3 * k], points.data()[3 * k + 1], points.data()[3 * k + 2]};
                double value = std::nan("");
                // A point where the variable has no value gives NaN in its own slot and leaves the
                // other points unaffected.
                out.mutable_data()[k] = v.at(p, value) ? static_cast<float>(value) : std::nanf("");
            }
        }
        return out;
    });

    m.def("invariants", [get](py::handle g, const carray<double>& given, const carray<double>& pitch, float rint,
                              double r0, int sectors, bool with_lstar, const std::string& interpolation,
                              const std::string& internal, const std::string& grid_holds, const std::string& dipole_b0,
                              std::optional<double> dipole_tilt, const std::string& inner_rest, int threads,
                              double tolerance) {
        const carray<double> points = points_of(given);
        const auto n = static_cast<std::size_t>(points.shape(0));
        if (static_cast<std::size_t>(pitch.size()) != n) throw py::value_error("pitch_angle must have one value per point");
        for (py::ssize_t k = 0; k < pitch.size(); ++k) {
            const double a = pitch.data()[k];
            // At 0 degrees a particle moves along the field and has no mirror point, as Bm = B /
            // sin^2(a) grows without bound; 30 degrees gives 4 B and 90 degrees gives B itself.
            // The negated form also refuses NaN.
            if (!(a > 0.0 && a <= 90.0)) throw py::value_error("pitch_angle must be above 0 and at most 90 degrees");
        }
        if (!(r0 > 0.0) || !std::isfinite(r0)) throw py::value_error("r0 must be a finite radius > 0");
        if (sectors < 1 || sectors > 3600) throw py::value_error("sectors must be 1 to 3600");
        if (!(tolerance > 0.0)) throw py::value_error("tolerance must be > 0");
        const physics_field f = open_physics_field(g, get(g), rint, interpolation, internal, grid_holds, dipole_b0,
                                                   dipole_tilt, inner_rest, true);
        const norvane::field_at field = norvane::field_of(*f.source);
        norvane::drift_shell_settings st;
        st.sectors = sectors;
        st.trace.r0 = r0;
        st.trace.tolerance = tolerance;
        // The threads fill plain C++ records, one per point; the numpy arrays are filled from them
        // afterwards on the calling thread.
        std::vector<norvane::invariants> out(n);
        run_each(n, threads, [&](std::size_t k) {
            out[k] = norvane::compute_invariants(field, points.data() + 3 * k, pitch.data()[k], f.axis, f.b0, st, with_lstar);
        });
        const double nan = std::nan("");
        const auto sn = static_cast<py::ssize_t>(n);
        py::array_t<double> lstar(sn), lm(sn), bm(sn), i(sn), beq(sn), flux(sn), mirrors({sn, py::ssize_t{2}, py::ssize_t{3}});
        py::array_t<std::uint32_t> flags(sn);
        for (std::size_t k = 0; k < n; ++k) {
            const norvane::invariants& v = out[k];
            // The flux goes with L*: both are NaN where L* was not asked for or did not come out
            // finite, whatever the record holds.
            const bool shell = with_lstar && std::isfinite(v.lstar);
            lstar.mutable_data()[k] = shell ? v.lstar : nan;
            flux.mutable_data()[k] = shell ? v.flux : nan;
            lm.mutable_data()[k] = v.lm;
            bm.mutable_data()[k] = v.bm;
            i.mutable_data()[k] = v.i;
            beq.mutable_data()[k] = v.b_eq;
            flags.mutable_data()[k] = v.flags;
            for (std::size_t e = 0; e < 2; ++e) {
                const auto& p = e == 0 ? v.mirror.first : v.mirror.last;
                // Row-major offset in an (N, 2, 3) array: point 2, last mirror point (e = 1), x
                // component (c = 0) lands at 6 * 2 + 3 + 0 = 15. Both points are NaN where no
                // mirror points were found.
                for (std::size_t c = 0; c < 3; ++c) mirrors.mutable_data()[6 * k + 3 * e + c] = v.mirror.found ? p[c] : nan;
            }
        }
        py::dict d;
        d["lstar"] = lstar;
        d["lm"] = lm;
        d["bm"] = bm;
        d["i"] = i;
        d["b_eq"] = beq;
        d["flux"] = flux;
        d["mirror_points"] = mirrors;
        d["flags"] = flags;
        // The dipole that was used, the model's or the fitted one, goes back with the results so
        // that a caller can see what Lm and L* refer to.
        d["dipole_b0"] = f.b0;
        d["dipole_axis"] = std::vector<double>(f.axis.begin(), f.axis.end());
        return d;
    });
}

}  // namespace norvane_python
