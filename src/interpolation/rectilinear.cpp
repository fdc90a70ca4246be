// Rectilinear grids: node planes at coordinates given per axis, of any spacing and extent; their
// lookup tables and the tent interpolation on them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "read_3d_grid.h"
#include "runtime.h"

namespace norvane {

namespace {

// Bins per node at most: bounds the table of an axis whose narrowest cell is far below its mean.
constexpr double max_bins_per_node = 64.0;

void build_axis(std::unique_ptr<float[]>& dst, axis_lookup& look, const float* p, std::int32_t n, const char* name,
                std::string_view what) {
    auto fail = [&](const std::string& why) {
        rt::runtime_error(std::string(what) + ": axis " + name + ": " + why);
    };
    if (n < 2) fail(std::to_string(n) + " node(s); a rectilinear axis needs at least 2");
    double narrowest = std::numeric_limits<double>::infinity();
    for (std::int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(p[i])) fail("coordinate " + std::to_string(i) + " is not finite (" + std::to_string(p[i]) + ")");
        if (i > 0) {
            if (!(p[i] > p[i - 1])) {
                fail("coordinates are not strictly increasing: [" + std::to_string(i - 1) + "] = " +
                     std::to_string(p[i - 1]) + ", [" + std::to_string(i) + "] = " + std::to_string(p[i]));
            }
            narrowest = std::min(narrowest, static_cast<double>(p[i]) - static_cast<double>(p[i - 1]));
        }
    }
    rt::create_array(dst, static_cast<std::size_t>(n), name);
    std::copy(p, p + n, dst.get());
    const double length = static_cast<double>(p[n - 1]) - static_cast<double>(p[0]);
    const double bins = std::min(std::ceil(length / narrowest) + 1.0, max_bins_per_node * static_cast<double>(n));
    look.bins = static_cast<std::int32_t>(bins);
    look.origin = static_cast<double>(p[0]);
    look.scale = static_cast<double>(look.bins) / length;
    rt::create_array(look.below, static_cast<std::size_t>(look.bins), "axis lookup");
    std::int32_t i = 0;
    for (std::int32_t b = 0; b < look.bins; ++b) {
        const double start = look.origin + static_cast<double>(b) / look.scale;
        while (i + 1 < n && static_cast<double>(p[i + 1]) <= start) ++i;
        look.below[static_cast<std::size_t>(b)] = i;
    }
}

// Tent weight along one axis, as the even grid's: max(1 - d/r, 0) with d = |node - point|.
inline float tent_weight(float node, float point, float r) {
    const float d = std::fabs(node - point);
    return std::max(1.0f - d / r, 0.0f);
}

// The nodes first..last of an axis whose distance to v is at most r (first > last where none).
inline void box(const axis_lookup& look, const float* p, std::int32_t n, float v, float r, std::int32_t& first,
                std::int32_t& last) {
    const float lo = v - r, hi = v + r;
    if (lo <= p[0]) {
        first = 0;
    } else {
        first = look.cell(p, n, lo);
        if (p[first] < lo) ++first;
    }
    last = hi >= p[n - 1] ? n - 1 : look.cell(p, n, hi);
}

constexpr std::int32_t max_box_precomputed = 64;

}  // namespace

void set_rectilinear_axes(dim_grid_rec& g, const float* px, const float* py, const float* pz, std::string_view what) {
    build_axis(g.gri_px, g.look_x, px, g.nx, "x", what);
    build_axis(g.gri_py, g.look_y, py, g.ny, "y", what);
    build_axis(g.gri_pz, g.look_z, pz, g.nz, "z", what);
    g.rectilinear = true;
    g.x1 = px[0], g.x2 = px[g.nx - 1];
    g.y1 = py[0], g.y2 = py[g.ny - 1];
    g.z1 = pz[0], g.z2 = pz[g.nz - 1];
    g.dx = (g.x2 - g.x1) / static_cast<float>(g.nx - 1);
    g.dy = (g.y2 - g.y1) / static_cast<float>(g.ny - 1);
    g.dz = (g.z2 - g.z1) / static_cast<float>(g.nz - 1);
}

// Field at a point of a rectilinear grid, the tent-weighted mean of the data nodes within rint.
// Notes:    As give_model_b on an even grid, with the box taken over the coordinates: the nodes
//           whose distance to the point along each axis is at most r (the even grid's box also
//           holds nodes at r or a little more, which weigh 0 and leave every sum unchanged). Each
//           component is weighted by the tent of its own axis, summed over the box in 32-bit reals
//           with i slowest and k fastest, over the nodes whose count is not 0; vx = somvx/somwx
//           etc., and iout = 1 where a weight sum is not positive. The field exists between the
//           first and the last node plane of each axis (both included); outside, or for a NaN
//           coordinate, iout = 1 and the outputs are untouched. No allocation.
void give_model_b_rectilinear(const dim_grid_rec& g, float rint, float x, float y, float z, float& vx, float& vy,
                              float& vz, std::int32_t& iout) {
    if (!(x >= g.x1 && x <= g.x2 && y >= g.y1 && y <= g.y2 && z >= g.z1 && z <= g.z2)) {
        iout = 1;
        return;
    }
    const float r = rint;
    const float* const px = g.gri_px.get();
    const float* const py = g.gri_py.get();
    const float* const pz = g.gri_pz.get();
    std::int32_t i1, i2, j1, j2, k1, k2;
    box(g.look_x, px, g.nx, x, r, i1, i2);
    box(g.look_y, py, g.ny, y, r, j1, j2);
    box(g.look_z, pz, g.nz, z, r, k1, k2);

    float somvx = 0.0f, somvy = 0.0f, somvz = 0.0f, somwx = 0.0f, somwy = 0.0f, somwz = 0.0f;
    const std::int32_t nk = k2 - k1 + 1;
    if (nk > 0) {
        float wzs[max_box_precomputed];
        const bool precomputed = nk <= max_box_precomputed;
        if (precomputed) {
            for (std::int32_t kk = 0; kk < nk; ++kk) wzs[kk] = tent_weight(pz[k1 + kk], z, r);
        }
        for (std::int32_t i = i1; i <= i2; ++i) {
            const float wx = tent_weight(px[i], x, r);
            for (std::int32_t j = j1; j <= j2; ++j) {
                const float wy = tent_weight(py[j], y, r);
                const std::size_t base = g.node(i + 1, j + 1, k1 + 1);
                for (std::int32_t kk = 0; kk < nk; ++kk) {
                    const std::size_t p = base + static_cast<std::size_t>(kk);
                    if (g.nval[p] == 0) continue;
                    const float wz = precomputed ? wzs[kk] : tent_weight(pz[k1 + kk], z, r);
                    somvx += wx * g.grid_vx[p];
                    somvy += wy * g.grid_vy[p];
                    somvz += wz * g.grid_vz[p];
                    somwx += wx;
                    somwy += wy;
                    somwz += wz;
                }
            }
        }
    }
    vx = somwx > 0.0f ? somvx / somwx : 0.0f;
    vy = somwy > 0.0f ? somvy / somwy : 0.0f;
    vz = somwz > 0.0f ? somvz / somwz : 0.0f;
    iout = (somwx > 0.0f && somwy > 0.0f && somwz > 0.0f) ? 0 : 1;
}

}  // namespace norvane
