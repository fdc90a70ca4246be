// The compiled part of the Python package `norvane`: a grid value of its own per Grid object, the
// field interpolation over arrays of points, and the reader of field-line files. Arguments arrive
// checked and converted by norvane/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "equator_crossing.h"
#include "field_source.h"
#include "grid_dataset.h"
#include "internal_setup.h"
#include "stored_split.h"
#include "library_call.h"
#include "line_sweep.h"
#include "netcdf_isolated.h"
#include "option_checks.h"
#include "field_line_text.h"
#include "grid_load_text.h"
#include "line_output.h"
#include "read_3d_grid.h"
#include "run_conventions.h"
#include "progress_counter.h"
#include "work_cancelled.h"
#include "field_grid.h"
#include "grid_netcdf.h"
#include "model_sources.h"
#include "module_parts.h"

namespace py = pybind11;


namespace {

using norvane_python::progress_counter;
using std::int32_t;

PyObject* warning_class = nullptr;  // norvane.NorvaneWarning

template <class T>
using carray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The Python front end checks the arguments; these checks keep a direct call of the compiled
// functions from reading or writing outside its arrays.
void require(bool ok, const char* what) {
    if (!ok) throw py::value_error(what);
}

// Runs work(cancelled) on a thread of its own with the GIL released, while the calling thread
// checks Python's signals every 50 ms with the GIL reacquired (PyErr_CheckSignals acts on the main
// thread only, so the check cannot run inside the engine's stages). When a signal handler raises
// (KeyboardInterrupt), `cancelled` turns true, the work stops at its next check and the exception
// is raised here once it has: what the work was reading is left as it was. With `progress`, its
// callback is called at the same checks where the work's counts changed, and once at the end; an
// exception it raises stops the work as Ctrl-C does.
void run_interruptible(const std::function<void(const std::function<bool()>&)>& work,
                       progress_counter* progress = nullptr) {
    std::atomic<bool> cancel{false};
    std::exception_ptr failure;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool python_error = false;
    {
        py::gil_scoped_release release;
        std::thread worker([&] {
            try {
                work([&cancel] { return cancel.load(std::memory_order_relaxed); });
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(m);
                done = true;
            }
            cv.notify_one();
        });
        std::unique_lock lock(m);
        while (!cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            if (python_error) continue;
            lock.unlock();
            {
                py::gil_scoped_acquire acquire;
                if (PyErr_CheckSignals() != 0 || (progress && !progress->report())) python_error = true;
            }
            if (python_error) cancel.store(true, std::memory_order_relaxed);
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (!python_error && !failure && progress && !progress->report()) python_error = true;
    // Work shorter than the wait above never reaches a check there: a loop of such calls (the
    // rounds of a bisection) answers Ctrl-C at the end of each one.
    if (!python_error && PyErr_CheckSignals() != 0) python_error = true;
    if (python_error) throw py::error_already_set();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const norvane::work_cancelled&) {
            // Only this function cancels, and then python_error is set.
        }
    }
}

// Elements in a buffer of malloc's that grows by a quarter at a time (glibc moves a large block's
// pages with mremap rather than copying them) and is handed to a numpy array at the end without a
// copy: a result of P elements takes at most about 1.25 P while it is built and P afterwards.
template <class T>
class growing_buffer {
public:
    growing_buffer() = default;
    growing_buffer(const growing_buffer&) = delete;
    growing_buffer& operator=(const growing_buffer&) = delete;
    ~growing_buffer() { std::free(data_); }
    // Room for n more elements at the end, counted as used; the caller fills them.
    T* extend(std::size_t n) {
        if (size_ + n > cap_) grow(size_ + n);
        T* p = data_ + size_;
        size_ += n;
        return p;
    }
    void push(T v) { *extend(1) = v; }
    std::size_t size() const { return size_; }
    // The elements as a numpy array of `shape` (dtype `dt`, elements of T's size) that frees them.
    py::array release(std::vector<py::ssize_t> shape, const py::dtype& dt) {
        const std::size_t bytes = std::max<std::size_t>(1, size_) * sizeof(T);
        if (data_ == nullptr) {
            data_ = static_cast<T*>(std::malloc(bytes));
        } else if (size_ < cap_) {
            if (void* q = std::realloc(data_, bytes)) data_ = static_cast<T*>(q);
        }
        if (data_ == nullptr) throw std::bad_alloc();
        T* p = std::exchange(data_, nullptr);
        size_ = cap_ = 0;
        py::capsule owner(p, [](void* q) { std::free(q); });
        return py::array(dt, std::move(shape), p, owner);
    }

private:
    void grow(std::size_t need) {
        const std::size_t c = std::max({need, cap_ + cap_ / 4, std::size_t{4096} / sizeof(T)});
        void* q = std::realloc(data_, c * sizeof(T));
        if (q == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(q);
        cap_ = c;
    }
    T* data_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

// A grid owned by one Grid object; read-only once built. Its radius is not used: every call gives
// its own.
struct grid {
    norvane::field_grid value;
    const norvane::dim_grid_rec& rec() const { return value.store(); }
    norvane::grid_load_report report;
    std::string path;  // empty for a grid made from arrays
    norvane::grid_attributes attributes;  // what a netCDF file says of the grid
    norvane::field_batch_cache batch;     // the batched evaluation's node records, kept for every trace
    norvane_python::model_sources sources;  // the grid less each internal model asked for, kept

    grid() { sources.grid_batch = &batch; }
    grid(const grid&) = delete;
    grid& operator=(const grid&) = delete;
};

// Loads a grid file on the engine's threads with the GIL released (the loader reads on a descriptor
// of its own and writes nothing here, so loads in several Python threads go side by side).
// The loading checks Python's signals (see run_interruptible): KeyboardInterrupt drops the grid.
std::shared_ptr<grid> load(const std::string& path) {
    auto g = std::make_shared<grid>();
    g->path = path;
    std::optional<rt::stop_info> stop;
    run_interruptible([&](const std::function<bool()>& cancelled) {
        stop = glue::stop_of([&] {
            norvane::grid_load_options options{.console = false, .warnings = false};
            options.cancelled = cancelled;
            g->value = norvane::field_grid::load(path, 1.0f, options, &g->report);
        });
    });
    glue::raise_if_stopped(stop);
    return g;
}

// A grid file of either format, told by its content, through the one opening of the engine (a text
// grid file as `load`; grid `index` of a netCDF file with the field variables bx, by, bz), on the
// engine's threads with the GIL released, the loading of a text file interruptible.
std::shared_ptr<grid> load_any(const std::string& path, const std::string& bx, const std::string& by,
                               const std::string& bz, int32_t index) {
    auto g = std::make_shared<grid>();
    g->path = path;
    norvane::netcdf_grid_names names;
    names.bx = bx, names.by = by, names.bz = bz;
    std::optional<rt::stop_info> stop;
    run_interruptible([&](const std::function<bool()>& cancelled) {
        stop = glue::stop_of([&] {
            norvane::grid_load_options options{.console = false, .warnings = false};
            options.cancelled = cancelled;
            norvane::dataset_options opening;
            opening.load = options;
            opening.names = names;
            norvane::grid_dataset d = norvane::open_grid_dataset(path, opening, index);
            g->value = std::move(d.grid);
            g->report = d.report;
            g->attributes = std::move(d.attributes);
        });
    });
    glue::raise_if_stopped(stop);
    return g;
}

// Grid `index` of a netCDF grid file with the field variables bx, by, bz (names given), loaded with
// the GIL released; even or rectilinear as the file's axes are.
std::shared_ptr<grid> load_netcdf(const std::string& path, const std::string& bx, const std::string& by,
                                  const std::string& bz, int32_t index) {
    auto g = std::make_shared<grid>();
    g->path = path;
    norvane::netcdf_grid_names names;
    names.bx = bx, names.by = by, names.bz = bz;
    std::optional<rt::stop_info> stop;
    {
        py::gil_scoped_release release;
        stop = glue::stop_of([&] {
            norvane::dim_grid_rec rec;
            g->report = norvane::load_netcdf_grid_isolated(rec, path, names, index, &g->attributes);
            g->value = norvane::field_grid::adopt(std::move(rec), 1.0f);
        });
    }
    glue::raise_if_stopped(stop);
    return g;
}

// The value arrays vy, vz, v0 and count must have the shape of vx.
void require_one_shape(const carray<float>& vx, const carray<float>& vy, const carray<float>& vz,
                       const carray<float>& v0, const carray<int32_t>& count) {
    for (const py::array* a : {static_cast<const py::array*>(&vy), static_cast<const py::array*>(&vz),
                               static_cast<const py::array*>(&v0), static_cast<const py::array*>(&count)}) {
        require(a->ndim() == 3 && a->shape(0) == vx.shape(0) && a->shape(1) == vx.shape(1) &&
                    a->shape(2) == vx.shape(2),
                "the value arrays must have one shape");
    }
}

// A grid of nodes made in memory by `make` (a field_grid), every node record "read"; a refusal of
// the grid's checks is raised as the exception of its stop.
template <class Make>
std::shared_ptr<grid> grid_in_memory(const carray<int32_t>& count, const Make& make) {
    auto g = std::make_shared<grid>();
    glue::raise_if_stopped(glue::stop_of([&] { g->value = make(); }));
    const auto n = static_cast<std::size_t>(count.size());
    g->report.nnodes = static_cast<int32_t>(n);
    g->report.ntot = static_cast<int32_t>(n);
    for (std::size_t i = 0; i < n; ++i) g->report.nvt += count.data()[i];
    return g;
}

template <class T>
std::span<const T> span_of(const carray<T>& a) {
    return std::span(a.data(), static_cast<std::size_t>(a.size()));
}

// A rectilinear grid from value arrays (as from_arrays) and the node coordinates along each axis.
std::shared_ptr<grid> from_axes(const carray<float>& vx, const carray<float>& vy, const carray<float>& vz,
                                const carray<float>& v0, const carray<int32_t>& count, const carray<float>& x,
                                const carray<float>& y, const carray<float>& z) {
    require(vx.ndim() == 3 && x.ndim() == 1 && y.ndim() == 1 && z.ndim() == 1 && x.shape(0) == vx.shape(0) &&
                y.shape(0) == vx.shape(1) && z.shape(0) == vx.shape(2),
            "x, y, z must hold nx, ny, nz coordinates");
    require_one_shape(vx, vy, vz, v0, count);
    return grid_in_memory(count, [&] {
        return norvane::field_grid::from_axes(span_of(x), span_of(y), span_of(z), span_of(vx), span_of(vy),
                                              span_of(vz), span_of(v0), span_of(count));
    });
}

// A spherical grid: axes r, theta, phi (radians), components of shape (nr, ntheta, nphi).
std::shared_ptr<grid> from_spherical(const carray<double>& r, const carray<double>& theta, const carray<double>& phi,
                                     const carray<float>& b1, const carray<float>& b2, const carray<float>& b3,
                                     const carray<int32_t>& count, bool spherical_components, bool periodic) {
    return grid_in_memory(count, [&] {
        return norvane::field_grid::from_spherical(
            span_of(r), span_of(theta), span_of(phi), span_of(b1), span_of(b2), span_of(b3), span_of(count),
            spherical_components ? norvane::spherical_components::spherical : norvane::spherical_components::cartesian,
            periodic);
    });
}

// A curvilinear grid: node coordinates and components of shape (ni, nj, nk).
std::shared_ptr<grid> from_curvilinear(const carray<float>& x, const carray<float>& y, const carray<float>& z,
                                       const carray<float>& bx, const carray<float>& by, const carray<float>& bz,
                                       const carray<int32_t>& count, bool periodic_k) {
    require(x.ndim() == 3, "x must be (ni, nj, nk)");
    return grid_in_memory(count, [&] {
        return norvane::field_grid::from_curvilinear(static_cast<int32_t>(x.shape(0)), static_cast<int32_t>(x.shape(1)),
                                                     static_cast<int32_t>(x.shape(2)), span_of(x), span_of(y),
                                                     span_of(z), span_of(bx), span_of(by), span_of(bz), span_of(count),
                                                     periodic_k);
    });
}

// A block-adaptive grid: boxes (nblocks, 6), components of shape (nblocks, nx, ny, nz).
std::shared_ptr<grid> from_blocks(const carray<double>& boxes, const carray<float>& bx, const carray<float>& by,
                                  const carray<float>& bz, const carray<int32_t>& count) {
    require(bx.ndim() == 4 && boxes.ndim() == 2 && boxes.shape(1) == 6 && boxes.shape(0) == bx.shape(0),
            "boxes must be (nblocks, 6) and bx (nblocks, nx, ny, nz)");
    return grid_in_memory(count, [&] {
        return norvane::field_grid::from_blocks(static_cast<int32_t>(bx.shape(1)), static_cast<int32_t>(bx.shape(2)),
                                                static_cast<int32_t>(bx.shape(3)), span_of(boxes), span_of(bx),
                                                span_of(by), span_of(bz), span_of(count));
    });
}

// A grid from value arrays of shape (nx, ny, nz) (C order: k fastest, as the file's records) and the
// extents of the box the nodes divide (x1, x2, y1, y2, z1, z2); node axes as the reader's grids.
std::shared_ptr<grid> from_arrays(const carray<float>& vx, const carray<float>& vy, const carray<float>& vz,
                                  const carray<float>& v0, const carray<int32_t>& count,
                                  const std::array<float, 6>& extent) {
    require(vx.ndim() == 3 && vx.shape(0) > 0 && vx.shape(1) > 0 && vx.shape(2) > 0, "bx must be (nx, ny, nz)");
    require_one_shape(vx, vy, vz, v0, count);
    return grid_in_memory(count, [&] {
        return norvane::field_grid::from_arrays(static_cast<int32_t>(vx.shape(0)), static_cast<int32_t>(vx.shape(1)),
                                                static_cast<int32_t>(vx.shape(2)), span_of(vx), span_of(vy),
                                                span_of(vz), span_of(v0), span_of(count), extent);
    });
}

// Field at each point (N, 3) with radius rint: the components give_model_b writes into zeros, and
// the mask of the points without field (iout = 1). The GIL is released: the record is read-only.
py::tuple field(const grid& g, const carray<float>& points, float rint) {
    require(points.ndim() == 2 && points.shape(1) == 3, "points must be an (N, 3) array");
    require(rint > 0.0f, "rint must be greater than 0");
    const auto n = static_cast<py::ssize_t>(points.shape(0));
    carray<float> out(std::vector<py::ssize_t>{n, 3});
    py::array_t<bool> mask(std::vector<py::ssize_t>{n});
    const float* p = points.data();
    float* b = out.mutable_data();
    bool* m = mask.mutable_data();
    {
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i) {
            float vx = 0.0f, vy = 0.0f, vz = 0.0f;
            int32_t iout = 0;
            norvane::give_model_b(g.rec(), rint, p[3 * i], p[3 * i + 1], p[3 * i + 2], vx, vy, vz, iout);
            b[3 * i] = vx, b[3 * i + 1] = vy, b[3 * i + 2] = vz;
            m[i] = iout != 0;
        }
    }
    return py::make_tuple(out, mask);
}

// A value array of the grid as a read-only (nx, ny, nz) view that keeps the grid alive.
template <class T>
py::object view(const std::shared_ptr<grid>& g, const std::unique_ptr<T[]>& data) {
    if (!data) return py::none();
    const norvane::dim_grid_rec& r = g->rec();
    py::array_t<T> a({static_cast<py::ssize_t>(r.nx), static_cast<py::ssize_t>(r.ny), static_cast<py::ssize_t>(r.nz)},
                     data.get(), py::cast(g));
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

// ---------------------------------------------------------------------------------------------
// Field-line files
// ---------------------------------------------------------------------------------------------

// Points (P, 3), field (P, 3) and the number of points of each line (L,) of a field-line file.
py::tuple read_field_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw py::value_error("cannot open " + path);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) throw py::value_error("cannot read " + path);
    norvane::field_line_records records;
    std::string fault;
    {
        py::gil_scoped_release release;
        fault = norvane::read_field_line_text(text, records);
    }
    if (!fault.empty()) throw py::value_error(path + ", " + fault);
    const auto np = static_cast<py::ssize_t>(records.points.size() / 3);
    carray<float> points(std::vector<py::ssize_t>{np, 3});
    carray<float> fields(std::vector<py::ssize_t>{np, 3});
    carray<int32_t> sizes(std::vector<py::ssize_t>{static_cast<py::ssize_t>(records.counts.size())});
    std::copy(records.points.begin(), records.points.end(), points.mutable_data());
    std::copy(records.field.begin(), records.field.end(), fields.mutable_data());
    std::copy(records.counts.begin(), records.counts.end(), sizes.mutable_data());
    return py::make_tuple(points, fields, sizes);
}

// ---------------------------------------------------------------------------------------------
// Tracing
// ---------------------------------------------------------------------------------------------

// Topology codes are those of norvane::line_type (closed 0, open_north 1, open_south 2, detached 3,
// unknown 4, not_traced 5) and reason codes those of norvane::half_end, the orders of the Python
// tuples TOPOLOGIES and REASONS.

// The footpoint frame of a grid given in `frame` (none: the grid's own axes) at instant `t`, through
// the library (its warnings become NorvaneWarning).
norvane::footpoint_frame frame_of(norvane::geo_frame frame, const norvane::instant& t) {
    if (frame == norvane::geo_frame::none) return {};
    norvane::footpoint_frame out;
    glue::call_library(warning_class, [&] { out = norvane::footpoint_frame::of_library(frame, t); });
    return out;
}

// Lines through the seeds (N, 3), traced on `threads` engine threads (0: all) with the GIL released
// and Python's signals checked (see run_interruptible); each line classified and its footpoints
// placed by norvane-trace's classify_line in the workers. The points and the field go straight into
// the buffers that become the result's arrays. `internal` and the rest: the internal field model
// (internal_setup.h; internal "none" is the grid's field as before), made under the GIL (the
// library's time parameters are process-wide); with a model, the footpoints' geomagnetic axis is the
// model's.
py::dict trace(grid& g, const carray<float>& seeds, float rint, float r0, int32_t max_points, bool against,
               bool along, int threads, bool chain, bool trilinear, const std::string& internal,
               const std::string& grid_holds, const std::string& dipole_b0, std::optional<double> dipole_tilt,
               const std::string& frame, const std::string& epoch, const std::string& inner_rest,
               const py::object& progress) {
    require(seeds.ndim() == 2 && seeds.shape(1) == 3, "seeds must be an (N, 3) array");
    require(rint > 0.0f && r0 > 0.0f && max_points >= 1 && threads >= 0 && threads <= 1024,
            "rint, r0, max_points or threads out of range");
    const auto nseeds = static_cast<std::size_t>(seeds.shape(0));
    std::vector<norvane::seed_point> sp(nseeds);
    for (std::size_t i = 0; i < nseeds; ++i) sp[i] = {seeds.data()[3 * i], seeds.data()[3 * i + 1], seeds.data()[3 * i + 2]};
    norvane::sweep_settings settings;
    settings.r0 = r0;
    settings.max_points = max_points;
    settings.against = against;
    settings.along = along;
    settings.chain = chain;
    settings.threads = threads;
    settings.interpolation = trilinear ? norvane::field_interpolation::trilinear : norvane::field_interpolation::tent;
    settings.crossings = true;
    settings.batch_cache = &g.batch;

    norvane::internal_request request;
    request.internal = internal;
    request.grid_holds = grid_holds;
    request.inner_rest = inner_rest;
    request.dipole_b0 = dipole_b0;
    request.dipole_tilt = dipole_tilt;
    if (!frame.empty()) {
        request.frame = norvane::geo_frame_of(frame);
        require(request.frame != norvane::geo_frame::none, "frame must be gei, geo, mag, sm, gsm, gse or gseq");
    }
    if (!epoch.empty()) {
        if (std::string bad = norvane::check_epoch(epoch, request.epoch); !bad.empty()) {
            throw py::value_error("epoch" + bad.substr(bad.find(' ')));  // "--epoch" is the command line's name
        }
    }
    if (const std::string bad = norvane::check_internal_request(request); !bad.empty()) throw py::value_error(bad);
    // A grid stored as its external part: its own model where none is asked for (as norvane-trace).
    if (const std::string bad = norvane::apply_stored_split(g.attributes, request); !bad.empty()) {
        throw py::value_error("grid " + g.path + " " + bad);
    }
    norvane::footpoint_frame fframe = frame_of(request.frame, request.epoch);
    const std::shared_ptr<const norvane::field_source> source =
        norvane_python::model_source(g.sources, g.rec(), g.path, rint, settings.interpolation, request);
    if (source) fframe = fframe.with_axis(source->dipole_axis());

    growing_buffer<float> xyz, bxyz, foot, coords, equator;
    growing_buffer<uint8_t> has, at_limit;
    growing_buffer<int32_t> counts, seed_index, along_counts, skipped;
    growing_buffer<int8_t> topology, reasons, skipped_reason;
    std::vector<norvane::line_info> infos(nseeds);
    const norvane::field_source grid_alone(g.rec(), rint, settings.interpolation);  // the field without a model
    auto finish = [&](norvane::seed_line& line) {
        norvane::line_info& info = infos[static_cast<std::size_t>(line.index)];
        info = norvane::classify_line(line, r0, fframe);
        info.equator = norvane::find_equator_crossing(line, source ? *source : grid_alone);
    };
    auto emit = [&](norvane::seed_line& line) {
        const norvane::line_info& info = infos[static_cast<std::size_t>(line.index)];
        if (line.lt == 0) {
            skipped.push(line.index);
            const bool along = info.end_along != norvane::half_end::not_traced;
            skipped_reason.push(static_cast<int8_t>(along ? info.end_along : info.end_against));
            return;
        }
        const auto lt = static_cast<std::size_t>(line.lt);
        float* p = xyz.extend(3 * lt);
        float* b = bxyz.extend(3 * lt);
        for (std::size_t i = 0; i < lt; ++i) {
            p[3 * i] = line.xt[i], p[3 * i + 1] = line.yt[i], p[3 * i + 2] = line.zt[i];
            b[3 * i] = line.bx[i], b[3 * i + 1] = line.by[i], b[3 * i + 2] = line.bz[i];
        }
        uint8_t* h = has.extend(lt);
        for (std::size_t i = 0; i < lt; ++i) h[i] = line.has_field[i] == norvane::point_state::field ? 1 : 0;  // numpy's bools are 0 or 1
        counts.push(line.lt);
        seed_index.push(line.index);
        along_counts.push(line.along.n);
        topology.push(static_cast<int8_t>(info.type));
        at_limit.push(info.limit_along || info.limit_against ? 1 : 0);
        reasons.push(static_cast<int8_t>(info.end_along));
        reasons.push(static_cast<int8_t>(info.end_against));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        float* fp = foot.extend(6);
        float* cp = coords.extend(12);
        for (const norvane::footpoint* f : {&info.along, &info.against}) {
            *fp++ = f->present ? f->x : nan;
            *fp++ = f->present ? f->y : nan;
            *fp++ = f->present ? f->z : nan;
            for (float v : {f->lat, f->lon, f->mlat, f->mlt, f->glat, f->glon}) *cp++ = v;
        }
        const norvane::equator_crossing& q = info.equator;
        float* ep = equator.extend(5);
        for (double v : {q.x, q.y, q.z, q.b, q.r}) *ep++ = q.found ? static_cast<float>(v) : nan;
    };
    std::optional<rt::stop_info> stop;
    progress_counter counter(progress);  // lines handed on, of every seed
    counter.total = nseeds;
    if (counter.wanted()) settings.lines_done = &counter.done;
    run_interruptible([&](const std::function<bool()>& cancelled) {
        settings.cancelled = cancelled;
        stop = glue::stop_of([&] {
            if (source) {
                norvane::sweep_lines(*source, sp, settings, finish, emit);
            } else {
                norvane::sweep_lines(g.rec(), rint, sp, settings, finish, emit);
            }
        });
    }, &counter);
    glue::raise_if_stopped(stop);

    const auto np = static_cast<py::ssize_t>(xyz.size() / 3);
    const auto nl = static_cast<py::ssize_t>(counts.size());
    const auto ns = static_cast<py::ssize_t>(skipped.size());
    const py::dtype f32("float32"), i32("int32"), i8("int8"), boolean("bool");
    py::dict d;
    d["points"] = xyz.release({np, 3}, f32);
    d["field"] = bxyz.release({np, 3}, f32);
    d["has_field"] = has.release({np}, boolean);
    d["counts"] = counts.release({nl}, i32);
    d["seed_index"] = seed_index.release({nl}, i32);
    d["along_counts"] = along_counts.release({nl}, i32);
    d["topology"] = topology.release({nl}, i8);
    d["at_limit"] = at_limit.release({nl}, boolean);
    d["footpoints"] = foot.release({nl, 2, 3}, f32);
    d["footpoint_coords"] = coords.release({nl, 2, 6}, f32);
    d["reasons"] = reasons.release({nl, 2}, i8);
    d["equator"] = equator.release({nl, 5}, f32);
    d["not_traced"] = skipped.release({ns}, i32);
    d["not_traced_reason"] = skipped_reason.release({ns}, i8);
    return d;
}

py::array_t<float> run_seeds() {
    const std::span<const norvane::seed_point> seeds = norvane::run_seeds();
    py::array_t<float> a(std::vector<py::ssize_t>{static_cast<py::ssize_t>(seeds.size()), 3});
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        a.mutable_data()[3 * i] = seeds[i].x;
        a.mutable_data()[3 * i + 1] = seeds[i].y;
        a.mutable_data()[3 * i + 2] = seeds[i].z;
    }
    return a;
}

// The name the program gives the field-line file of a grid path (without its directory).
std::string field_line_file_name(const std::string& grid_path) {
    norvane::name_text path{}, name{}, flfile{};
    rt::assign(path, grid_path);
    norvane::split_grid_name(path, name);
    norvane::make_flfile(name, flfile);
    std::string_view f = rt::trim(std::span<const char>(flfile));
    const auto slash = f.find_last_of('/');
    return std::string(slash == std::string_view::npos ? f : f.substr(slash + 1));
}

// Writes lines as the program's field-line file (field_line_text.h). The file is written under a
// temporary name and put in place when complete. Returns the number of lines.
int32_t write_field_lines(const std::string& path, const carray<float>& points, const carray<float>& fields,
                          const carray<int32_t>& counts) {
    constexpr int32_t unit = 2;
    int64_t total = 0;
    for (py::ssize_t i = 0; i < counts.size(); ++i) {
        require(counts.data()[i] >= 0, "counts must not be negative");
        total += counts.data()[i];
    }
    require(points.ndim() == 2 && points.shape(1) == 3 && points.shape(0) == total && fields.ndim() == 2 &&
                fields.shape(1) == 3 && fields.shape(0) == total,
            "points and field must be (P, 3) arrays with P the sum of the counts");
    const float* p = points.data();
    const float* b = fields.data();
    const auto nlines = static_cast<std::size_t>(counts.size());
    glue::call_library(warning_class, [&] {
        if (const int err = rt::open_out(unit, path, rt::out_mode::replace_when_closed); err != 0) {
            throw py::value_error("cannot create " + path + ": " + std::strerror(err));
        }
        std::vector<char> text;
        std::size_t k = 0;
        for (std::size_t i = 0; i < nlines; ++i) {
            const int32_t n = counts.data()[i];
            text.clear();
            norvane::append_field_line(text, {n, p + 3 * k, p + 3 * k + 1, p + 3 * k + 2, b + 3 * k, b + 3 * k + 1,
                                              b + 3 * k + 2, 3});
            rt::write_text(unit, std::string_view(text.data(), text.size()));
            k += static_cast<std::size_t>(n);
        }
        rt::close(unit);
    });
    return static_cast<int32_t>(nlines);
}

// Writes traced lines with the writers of norvane-trace (format "text", "csv", "vtk" or "netcdf",
// the last two with `metadata` as norvane-trace's global attributes or FieldData): each line is
// rebuilt from the arrays of TracedLines with the description the trace gave it (type, why each half
// ended, footpoints and their coordinates), and the seeds not traced take their rows in seed order.
// Returns the paths written.
std::vector<std::string> write_lines(const std::string& path, const std::string& format, const carray<float>& points,
                                     const carray<float>& fields, const carray<uint8_t>& has_field,
                                     const carray<int32_t>& counts, const carray<int32_t>& along_counts,
                                     const carray<int32_t>& seed_index, const carray<float>& seeds,
                                     const carray<int8_t>& types, const carray<int8_t>& ends,
                                     const carray<float>& foot, const carray<float>& coords,
                                     const carray<int32_t>& skipped, const carray<int8_t>& skipped_ends,
                                     const carray<float>& skipped_seeds, bool frame_columns,
                                     const std::vector<std::pair<std::string, std::string>>& metadata,
                                     const carray<float>& equator) {
    require(format == "text" || format == "csv" || format == "vtk" || format == "netcdf",
            "format must be text, csv, vtk or netcdf");
    const auto nlines = static_cast<std::size_t>(counts.size());
    int64_t total = 0;
    for (std::size_t i = 0; i < nlines; ++i) {
        require(counts.data()[i] >= 0 && along_counts.data()[i] >= 0 && along_counts.data()[i] <= counts.data()[i],
                "counts and along_counts must satisfy 0 <= along_counts <= counts");
        total += counts.data()[i];
    }
    require(points.ndim() == 2 && points.shape(1) == 3 && points.shape(0) == total && fields.ndim() == 2 &&
                fields.shape(1) == 3 && fields.shape(0) == total && has_field.size() == total,
            "points, field and has_field must hold P points, P the sum of the counts");
    require(along_counts.size() == counts.size() && seed_index.size() == counts.size() && seeds.ndim() == 2 &&
                seeds.shape(1) == 3 && static_cast<std::size_t>(seeds.shape(0)) == nlines,
            "along_counts, seed_index and seeds must have one entry per line");
    require(static_cast<std::size_t>(types.size()) == nlines && static_cast<std::size_t>(ends.size()) == 2 * nlines &&
                static_cast<std::size_t>(foot.size()) == 6 * nlines &&
                static_cast<std::size_t>(coords.size()) == 12 * nlines,
            "topology, reasons and footpoints must have one entry per line");
    require(equator.size() == 0 || static_cast<std::size_t>(equator.size()) == 5 * nlines,
            "equator must have one row of 5 per line (or be empty)");
    const auto nskipped = static_cast<std::size_t>(skipped.size());
    require(static_cast<std::size_t>(skipped_ends.size()) == 2 * nskipped &&
                static_cast<std::size_t>(skipped_seeds.size()) == 3 * nskipped,
            "not_traced and not_traced_reason must have one entry per seed not traced");
    auto type_of = [](int8_t v) {
        require(v >= 0 && v <= 5, "topology code out of range");
        return static_cast<norvane::line_type>(v);
    };
    auto end_of = [](int8_t v) {
        require(v >= 0 && v <= 5, "reason code out of range");
        return static_cast<norvane::half_end>(v);
    };
    norvane::output_options options;
    options.format = format == "csv"      ? norvane::output_format::csv
                     : format == "vtk"    ? norvane::output_format::vtk
                     : format == "netcdf" ? norvane::output_format::netcdf
                                          : norvane::output_format::text;
    options.frame_columns = frame_columns;
    // What the file says of its grid, as norvane-trace writes it (vtk, netcdf only).
    if (options.format == norvane::output_format::vtk || options.format == norvane::output_format::netcdf) {
        options.metadata = metadata;
    }
    const float* p = points.data();
    const float* b = fields.data();
    return glue::call_library(warning_class, [&] {
        const auto out = norvane::open_line_output(path, options);
        norvane::seed_line line;
        std::size_t k = 0, s = 0;
        // The seeds not traced before seed `index`, in seed order.
        auto flush_skipped = [&](int64_t index) {
            for (; s < nskipped && skipped.data()[s] < index; ++s) {
                norvane::seed_line none;
                none.index = skipped.data()[s];
                none.seed = {skipped_seeds.data()[3 * s], skipped_seeds.data()[3 * s + 1], skipped_seeds.data()[3 * s + 2]};
                norvane::line_info info;
                info.end_along = end_of(skipped_ends.data()[2 * s]);
                info.end_against = end_of(skipped_ends.data()[2 * s + 1]);
                out->format(none, info);
                out->emit(none, info);
            }
        };
        for (std::size_t i = 0; i < nlines; ++i) {
            const auto lt = static_cast<std::size_t>(counts.data()[i]);
            flush_skipped(seed_index.data()[i]);
            line.index = seed_index.data()[i];
            line.seed = {seeds.data()[3 * i], seeds.data()[3 * i + 1], seeds.data()[3 * i + 2]};
            line.seed_field = true;
            line.lt = counts.data()[i];
            line.along.n = along_counts.data()[i];
            line.against.n = line.lt - line.along.n;
            for (std::vector<float>* v : {&line.xt, &line.yt, &line.zt, &line.bx, &line.by, &line.bz}) v->resize(lt);
            line.has_field.resize(lt);
            for (std::size_t t = 0; t < lt; ++t, ++k) {
                line.xt[t] = p[3 * k];
                line.yt[t] = p[3 * k + 1];
                line.zt[t] = p[3 * k + 2];
                line.bx[t] = b[3 * k];
                line.by[t] = b[3 * k + 1];
                line.bz[t] = b[3 * k + 2];
                line.has_field[t] = has_field.data()[k] != 0 ? norvane::point_state::field : norvane::point_state::none;
            }
            line.text.clear();
            norvane::line_info info;
            info.type = type_of(types.data()[i]);
            info.end_along = end_of(ends.data()[2 * i]);
            info.end_against = end_of(ends.data()[2 * i + 1]);
            info.limit_along = info.end_along == norvane::half_end::point_limit;
            info.limit_against = info.end_against == norvane::half_end::point_limit;
            norvane::footpoint* f[2] = {&info.along, &info.against};
            for (std::size_t e = 0; e < 2; ++e) {
                const float* q = foot.data() + 6 * i + 3 * e;
                const float* c = coords.data() + 12 * i + 6 * e;
                f[e]->present = !std::isnan(q[0]);
                if (!f[e]->present) continue;
                f[e]->x = q[0];
                f[e]->y = q[1];
                f[e]->z = q[2];
                f[e]->lat = c[0];
                f[e]->lon = c[1];
                f[e]->mlat = c[2];
                f[e]->mlt = c[3];
                f[e]->glat = c[4];
                f[e]->glon = c[5];
            }
            if (equator.size() != 0) {  // the crossing the trace found in its field
                const float* q = equator.data() + 5 * i;
                info.equator.found = !std::isnan(q[3]);
                info.equator.x = q[0];
                info.equator.y = q[1];
                info.equator.z = q[2];
                info.equator.b = q[3];
                info.equator.r = q[4];
            }
            out->format(line, info);
            out->emit(line, info);
        }
        flush_skipped(std::numeric_limits<int64_t>::max());
        out->close();
        return out->paths();
    });
}

}  // namespace

// The maps (_maps.cpp) run their sweeps as grid.trace does: interruptible, the grid left usable.
namespace norvane_python {
void run_interruptible_work(const std::function<void(const std::function<bool()>&)>& work, progress_counter* progress) {
    run_interruptible(work, progress);
}

// The field of the grid `rec` (read from `path`) with the internal model of a checked `request`,
// as norvane-trace makes it: the model's warnings issued as NorvaneWarning, a refusal raised as the
// exception of its stop; null where the request asks for no model. The grid less the model is made
// once per model, rint and interpolation and kept in `sources` for the later calls (made with the
// GIL released; the model itself under the GIL: the library's time parameters are process-wide).
std::shared_ptr<const norvane::field_source> model_source(model_sources& sources, const norvane::dim_grid_rec& rec,
                                                          const std::string& path, float rint,
                                                          norvane::field_interpolation interpolation,
                                                          const norvane::internal_request& request) {
    if (request.internal == "none") return nullptr;
    const model_key key(request, rint, interpolation);
    if (auto kept = sources.find(key)) return kept;
    std::vector<std::string> notes, warnings;
    const std::string name = std::filesystem::path(path).filename().string();
    const norvane::internal_choice c = glue::call_library(
        warning_class, [&] { return norvane::make_internal_model(request, rec, name, notes, warnings); });
    glue::warn_lines(warnings, warning_class);
    std::shared_ptr<const norvane::field_source> source;
    std::optional<rt::stop_info> stop;
    {
        py::gil_scoped_release release;
        stop = glue::stop_of([&] {
            source = sources.get(key, [&] {
                return std::make_shared<const norvane::field_source>(rec, rint, interpolation, c.model, c.holds, c.inner);
            });
        });
    }
    glue::raise_if_stopped(stop);
    if (c.inner == norvane::inner_rest::potential && !source->inner_fit().done) {
        glue::warn_lines({"inner_rest=\"potential\": fewer than 15 nodes to fit"}, warning_class);
    }
    return source;
}
}  // namespace norvane_python

PYBIND11_MODULE(_norvane, m) {
    m.doc() = "Compiled part of the norvane package; use the classes and functions of `norvane` itself.";
    warning_class = PyErr_NewExceptionWithDoc(
        "norvane.NorvaneWarning", "A grid or field-line file was used although it is incomplete.",
        PyExc_RuntimeWarning, nullptr);
    m.attr("NorvaneWarning") = py::handle(warning_class);

    py::class_<grid, std::shared_ptr<grid>>(m, "Grid")
        .def_static("load", &load)
        .def_static("from_arrays", &from_arrays)
        .def_static("load_netcdf", &load_netcdf)
        .def_static("load_any", &load_any)
        .def_static("from_axes", &from_axes)
        .def_static("from_spherical", &from_spherical)
        .def_static("from_curvilinear", &from_curvilinear)
        .def_static("from_blocks", &from_blocks)
        .def_property_readonly("geometry", [](const grid& g) {
            if (g.rec().mesh) return std::string(g.rec().mesh->kind());
            return std::string(g.rec().rectilinear ? "rectilinear" : "cube");
        })
        .def_property_readonly("rectilinear", [](const grid& g) { return g.rec().rectilinear; })
        .def_property_readonly("attributes", [](const grid& g) {
            const auto& a = g.attributes;
            py::dict d;
            for (const auto& [k, v] : {std::pair<const char*, const std::string*>{"frame", &a.frame},
                                       {"instant", &a.instant}, {"internal_model", &a.internal_model},
                                       {"dipole", &a.dipole}, {"grid_name", &a.grid_name}, {"dta", &a.dta},
                                       {"kp", &a.kp}, {"grid_holds", &a.grid_holds},
                                       {"dipole_b0", &a.dipole_b0}, {"dipole_tilt", &a.dipole_tilt}}) {
                if (!v->empty()) d[k] = *v;
            }
            return d;
        })
        .def("field", &field)
        .def_property_readonly("shape", [](const grid& g) { return py::make_tuple(g.rec().nx, g.rec().ny, g.rec().nz); })
        .def_property_readonly("extent", [](const grid& g) {
            const auto& r = g.rec();
            return py::make_tuple(r.x1, r.x2, r.y1, r.y2, r.z1, r.z2);
        })
        .def_property_readonly("spacing", [](const grid& g) { return py::make_tuple(g.rec().dx, g.rec().dy, g.rec().dz); })
        .def_property_readonly("nbvec", [](const grid& g) { return g.rec().nbvec; })
        .def_property_readonly("path", [](const grid& g) { return g.path; })
        .def_property_readonly("kept_fields", [](const grid& g) { return g.sources.size(); })
        .def_property_readonly("records_read", [](const grid& g) { return g.report.ntot; })
        .def_property_readonly("count_sum", [](const grid& g) { return g.report.nvt; })
        .def_property_readonly("load_end", [](const grid& g) {
            switch (g.report.end) {
                case norvane::grid_load_end::complete: return "complete";
                case norvane::grid_load_end::ended_early: return "ended_early";
                default: return "unreadable_record";
            }
        })
        .def_property_readonly("iostat", [](const grid& g) { return g.report.iosta2; })
        .def_property_readonly("load_problem", [](const grid& g) { return norvane::partial_load_text(g.path, g.report); })
        .def_property_readonly("nonfinite_nodes", [](const grid& g) { return g.report.nonfinite_nodes; })
        .def_property_readonly("first_nonfinite_record", [](const grid& g) { return g.report.first_nonfinite_record; })
        .def("arrays", [](const std::shared_ptr<grid>& g) {
            const auto& r = g->rec();
            py::dict d;
            d["bx"] = view(g, r.grid_vx);
            d["by"] = view(g, r.grid_vy);
            d["bz"] = view(g, r.grid_vz);
            d["v0"] = view(g, r.grid_v0);
            d["div"] = view(g, r.gri_div);
            d["dsc"] = view(g, r.gri_dsc);
            d["abj"] = view(g, r.gri_abj);
            d["count"] = view(g, r.nval);
            return d;
        })
        .def("node_axes", [](const grid& g) {
            const auto& r = g.rec();
            auto axis = [](const std::unique_ptr<float[]>& a, int32_t n) {
                carray<float> out(std::vector<py::ssize_t>{n});
                std::copy_n(a.get(), n, out.mutable_data());
                return out;
            };
            return py::make_tuple(axis(r.gri_px, r.nx), axis(r.gri_py, r.ny), axis(r.gri_pz, r.nz));
        });
    m.def("read_field_lines", &read_field_lines);
    m.def("write_field_lines", &write_field_lines);
    m.def("write_lines", &write_lines);
    m.def("trace", &trace);
    m.def("run_seeds", &run_seeds);
    m.def("field_line_file_name", &field_line_file_name);
    // The number of grids in a grid file as norvane-trace counts them: the steps of a netCDF series,
    // else 1 (a file it cannot count is 1: its error shows when the grid is loaded).
    m.def("grid_count", [](const std::string& path) {
        py::gil_scoped_release release;
        if (!norvane::is_netcdf_file(path)) return std::int32_t{1};
        std::int32_t count = 1;
        if (glue::stop_of([&] {
                const rt::deferred_stops silent;
                count = static_cast<std::int32_t>(norvane::list_grid_dataset(path).size());
            })) {
            count = 1;
        }
        return count;
    });
    norvane_python::add_maps(
        m, [](py::handle h) -> const norvane::dim_grid_rec& { return h.cast<const grid&>().rec(); },
        [](py::handle h) -> norvane_python::model_sources& { return h.cast<grid&>().sources; });
    norvane_python::add_physics(
        m, [](py::handle h) -> const norvane::dim_grid_rec& { return h.cast<const grid&>().rec(); },
        [](py::handle h) -> norvane_python::model_sources& { return h.cast<grid&>().sources; });
}
