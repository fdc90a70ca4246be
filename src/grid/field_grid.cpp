// A gridded field as a value: loading and building from arrays.
#include "field_grid.h"

#include <algorithm>
#include <limits>
#include <string>

#include "runtime.h"

namespace norvane {

namespace {

// Builds field_grid values either from a file, through load_grid_file, or from caller arrays,
// which values() checks and copies. On the array route values() yields sizes, node data and radius
// but no axes; from_arrays then sets the extent and calls alloc_grid1d, while from_axes passes its
// node planes to set_rectilinear_axes. The radius is tested before a file is read or an array is
// allocated, and is kept beside the record, not in it. Bad input goes to rt::runtime_error, and
// the code after each check relies on that call not returning.
void require_radius(float rint) {
    // Negated so that a NaN radius is refused too; a test for rint <= 0 would let it pass.
    if (!(rint > 0.0f)) rt::runtime_error("field grid: the interpolation radius must be > 0, not " + std::to_string(rint));
}

}  // namespace

field_grid field_grid::load(std::string_view path, float rint, const grid_load_options& options,
                            grid_load_report* report) {
    require_radius(rint);
    field_grid g;
    const grid_load_report r = load_grid_file(g.store_, path, options);
    // The axes are built from what the record holds, so this has to follow the load.
    alloc_grid1d(g.store_);
    g.rint_ = rint;
    if (report != nullptr) *report = r;
    return g;
}

field_grid field_grid::from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::span<const float> vx,
                                   std::span<const float> vy, std::span<const float> vz, std::span<const float> v0,
                                   std::span<const std::int32_t> nval, float rint, float lo, float hi,
                                   std::span<const float> div, std::span<const float> dsc,
                                   std::span<const float> abj) {
    // One range serves all three axes: the defaults become {-20, 20, -20, 20, -20, 20}. The
    // overload takes the extent before the radius, the reverse of the order here.
    return from_arrays(nx, ny, nz, vx, vy, vz, v0, nval, {lo, hi, lo, hi, lo, hi}, rint, div, dsc, abj);
}

field_grid field_grid::from_arrays(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::span<const float> vx,
                                   std::span<const float> vy, std::span<const float> vz, std::span<const float> v0,
                                   std::span<const std::int32_t> nval, const std::array<float, 6>& extent,
                                   float rint, std::span<const float> div, std::span<const float> dsc,
                                   std::span<const float> abj) {
    // Steps over pairs: a = 2 compares extent[2] with extent[3], the y range. Equal bounds and NaN
    // fail the comparison as well.
    for (std::size_t a = 0; a < 6; a += 2) {
        if (!(extent[a] < extent[a + 1])) {
            rt::runtime_error("field grid: the extent " + std::to_string(extent[a]) + " to " +
                              std::to_string(extent[a + 1]) + " is empty");
        }
    }
    field_grid g = values(nx, ny, nz, vx, vy, vz, v0, nval, rint, div, dsc, abj);
    dim_grid_rec& s = g.store_;
    s.x1 = extent[0], s.x2 = extent[1];
    s.y1 = extent[2], s.y2 = extent[3];
    s.z1 = extent[4], s.z2 = extent[5];
    alloc_grid1d(s);
    return g;
}

field_grid field_grid::from_axes(std::span<const float> px, std::span<const float> py, std::span<const float> pz,
                                 std::span<const float> vx, std::span<const float> vy, std::span<const float> vz,
                                 std::span<const float> v0, std::span<const std::int32_t> nval, float rint,
                                 std::span<const float> div, std::span<const float> dsc,
                                 std::span<const float> abj) {
    auto size = [](std::span<const float> p) {
        // The record's sizes are 32-bit, so a longer span must be stopped before the cast changes
        // its length. An empty axis passes here as 0 and is refused by values().
        if (p.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            rt::runtime_error("field grid: an axis of " + std::to_string(p.size()) + " nodes");
        }
        return static_cast<std::int32_t>(p.size());
    };
    field_grid g = values(size(px), size(py), size(pz), vx, vy, vz, v0, nval, rint, div, dsc, abj);
    // Only bare pointers are passed, so the axis lengths have to be in the record already;
    // values() put them there.
    set_rectilinear_axes(g.store_, px.data(), py.data(), pz.data());
    return g;
}

field_grid field_grid::values(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::span<const float> vx,
                              std::span<const float> vy, std::span<const float> vz, std::span<const float> v0,
                              std::span<const std::int32_t> nval, float rint, std::span<const float> div,
                              std::span<const float> dsc, std::span<const float> abj) {
    // All checks come before the first allocation, and the copies below depend on them for their
    // lengths.
    require_radius(rint);
    if (nx < 1 || ny < 1 || nz < 1) {
        rt::runtime_error("field grid: sizes " + std::to_string(nx) + " " + std::to_string(ny) + " " +
                          std::to_string(nz) + ": each must be at least 1");
    }
    // Widened before multiplying: 2000 x 2000 x 2000 is 8000000000, which a 32-bit product could
    // not hold for the test below.
    const std::int64_t n64 = std::int64_t{nx} * std::int64_t{ny} * std::int64_t{nz};
    if (n64 > std::numeric_limits<std::int32_t>::max()) {
        rt::runtime_error("field grid: " + std::to_string(n64) + " nodes, more than a 32-bit integer holds");
    }
    const auto n = static_cast<std::size_t>(n64);
    // One non-empty array of the three is enough to ask for a seven-value grid, and then all three
    // must have n elements; div alone is an error.
    const bool seven = !div.empty() || !dsc.empty() || !abj.empty();
    auto require_size = [n](std::size_t size, const char* name) {
        if (size != n) {
            rt::runtime_error(std::string("field grid: array ") + name + " has " + std::to_string(size) +
                              " elements, the grid " + std::to_string(n) + " nodes");
        }
    };
    require_size(vx.size(), "vx");
    require_size(vy.size(), "vy");
    require_size(vz.size(), "vz");
    require_size(v0.size(), "v0");
    require_size(nval.size(), "nval");
    if (seven) {
        require_size(div.size(), "div");
        require_size(dsc.size(), "dsc");
        require_size(abj.size(), "abj");
    }

    field_grid g;
    dim_grid_rec& s = g.store_;
    s.nx = nx;
    s.ny = ny;
    s.nz = nz;
    // Values per node: vx, vy, vz and v0, plus div, dsc and abj when given.
    s.nbvec = seven ? 7 : 4;
    // The destination gets n elements and the whole source is copied, so each source must have
    // passed require_size.
    auto copy = [n](std::unique_ptr<float[]>& dst, std::span<const float> src, const char* name) {
        rt::create_array(dst, n, name);
        std::copy(src.begin(), src.end(), dst.get());
    };
    copy(s.grid_vx, vx, "grid_vx");
    copy(s.grid_vy, vy, "grid_vy");
    copy(s.grid_vz, vz, "grid_vz");
    copy(s.grid_v0, v0, "grid_v0");
    if (seven) {
        copy(s.gri_div, div, "gri_div");
        copy(s.gri_dsc, dsc, "gri_dsc");
        copy(s.gri_abj, abj, "gri_abj");
    }
    rt::create_array(s.nval, n, "nval");
    std::copy(nval.begin(), nval.end(), s.nval.get());
    g.rint_ = rint;
    return g;
}

}  // namespace norvane
