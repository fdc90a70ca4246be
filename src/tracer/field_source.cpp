// The field source: the residual copy of the grid, the inner boundary of its data, and the field
// as the model plus the interpolated rest.
#include "field_source.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "engine_threads.h"
#include "grid_arrays.h"
#include "runtime.h"

namespace norvane {

field_source::field_source(const dim_grid_rec& grid, float rint, field_interpolation interpolation)
    : grid_(&grid), interpolated_(&grid), rint_(rint), interpolation_(interpolation) {}

namespace {

constexpr int n_terms = 15;

// The gradients of the 15 harmonic polynomials of degree 1 to 3 at (x, y, z): x, y, z; xy, yz, xz,
// x^2 - y^2, 2z^2 - x^2 - y^2; xyz, x^3 - 3xy^2, 3x^2y - y^3, z(x^2 - y^2), x(4z^2 - x^2 - y^2),
// y(4z^2 - x^2 - y^2), z(2z^2 - 3x^2 - 3y^2).
void harmonic_gradients(double x, double y, double z, double g[n_terms][3]) {
    const double terms[n_terms][3] = {
        {1, 0, 0},
        {0, 1, 0},
        {0, 0, 1},
        {y, x, 0},
        {0, z, y},
        {z, 0, x},
        {2 * x, -2 * y, 0},
        {-2 * x, -2 * y, 4 * z},
        {y * z, x * z, x * y},
        {3 * x * x - 3 * y * y, -6 * x * y, 0},
        {6 * x * y, 3 * x * x - 3 * y * y, 0},
        {2 * x * z, -2 * y * z, x * x - y * y},
        {4 * z * z - 3 * x * x - y * y, -2 * x * y, 8 * x * z},
        {-2 * x * y, 4 * z * z - x * x - 3 * y * y, 8 * y * z},
        {-6 * x * z, -6 * y * z, 6 * z * z - 3 * x * x - 3 * y * y},
    };
    for (int k = 0; k < n_terms; ++k)
        for (int i = 0; i < 3; ++i) g[k][i] = terms[k][i];
}

// Solves a x = b (n unknowns) by Gaussian elimination with partial pivoting; false when singular.
bool solve(double a[n_terms][n_terms], double b[n_terms], double x[n_terms]) {
    constexpr int n = n_terms;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (!(std::fabs(a[p][c]) > 1e-300)) return false;
        if (p != c) {
            for (int k = 0; k < n; ++k) std::swap(a[p][k], a[c][k]);
            std::swap(b[p], b[c]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < n; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < n; ++k) s -= a[c][k] * x[k];
        x[c] = s / a[c][c];
    }
    return true;
}

// Fits the potential field to the rest of `r` (the residual record) and fills the nodes without
// data closer than rmin.
inner_rest_fit extend_inward(dim_grid_rec& r, double rmin, double shell) {
    inner_rest_fit f;
    f.rmin = static_cast<float>(rmin);
    f.shell = static_cast<float>(shell);
    const double scale = rmin + shell;  // positions in this unit keep the terms of order 1
    const double rmax2 = (rmin + shell) * (rmin + shell);
    double ata[n_terms][n_terms] = {}, atb[n_terms] = {};
    auto for_nodes = [&r](auto&& body) {
        for (std::int32_t i = 1; i <= r.nx; ++i)
            for (std::int32_t j = 1; j <= r.ny; ++j)
                for (std::int32_t k = 1; k <= r.nz; ++k) {
                    double x, y, z;
                    node_position(r, i, j, k, x, y, z);
                    body(r.node(i, j, k), x, y, z, x * x + y * y + z * z);
                }
    };
    for_nodes([&](std::size_t p, double x, double y, double z, double r2) {
        if (r.nval[p] == 0 || r2 > rmax2) return;
        const double b[3] = {static_cast<double>(r.grid_vx[p]), static_cast<double>(r.grid_vy[p]), static_cast<double>(r.grid_vz[p])};
        if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2])) return;
        double g[n_terms][3];
        harmonic_gradients(x / scale, y / scale, z / scale, g);
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < n_terms; ++k) {
                atb[k] += g[k][i] * b[i];
                for (int l = 0; l < n_terms; ++l) ata[k][l] += g[k][i] * g[l][i];
            }
        }
        ++f.fitted;
    });
    double c[n_terms] = {};
    if (f.fitted < n_terms || !solve(ata, atb, c)) return f;
    auto fitted_field = [&c, scale](double x, double y, double z, double b[3]) {
        double g[n_terms][3];
        harmonic_gradients(x / scale, y / scale, z / scale, g);
        b[0] = b[1] = b[2] = 0.0;
        for (int k = 0; k < n_terms; ++k)
            for (int i = 0; i < 3; ++i) b[i] += c[k] * g[k][i];
    };
    double sum2 = 0.0;
    for_nodes([&](std::size_t p, double x, double y, double z, double r2) {
        double b[3];
        if (r.nval[p] != 0) {
            if (r2 > rmax2 || !std::isfinite(r.grid_vx[p]) || !std::isfinite(r.grid_vy[p]) || !std::isfinite(r.grid_vz[p])) {
                return;
            }
            fitted_field(x, y, z, b);
            const double d[3] = {static_cast<double>(r.grid_vx[p]) - b[0], static_cast<double>(r.grid_vy[p]) - b[1],
                                 static_cast<double>(r.grid_vz[p]) - b[2]};
            sum2 += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            return;
        }
        if (r2 >= rmin * rmin) return;
        fitted_field(x, y, z, b);
        r.grid_vx[p] = static_cast<float>(b[0]);
        r.grid_vy[p] = static_cast<float>(b[1]);
        r.grid_vz[p] = static_cast<float>(b[2]);
        r.nval[p] = 1;
        ++f.filled;
    });
    f.rms = std::sqrt(sum2 / static_cast<double>(f.fitted));
    f.done = true;
    return f;
}

}  // namespace

field_source::field_source(const dim_grid_rec& grid, float rint, field_interpolation interpolation,
                           const internal_model& model, grid_holds holds, inner_rest inner)
    : field_source(grid, rint, interpolation) {
    model_ = model;
    holds_ = holds;
    if (!splits()) return;
    split(grid, holds, inner);
}

field_source::field_source(dim_grid_rec&& grid, float rint, field_interpolation interpolation, const internal_model& model,
                           grid_holds holds, inner_rest inner)
    : grid_(nullptr), interpolated_(nullptr), rint_(rint), interpolation_(interpolation) {
    residual_ = std::make_unique<dim_grid_rec>(std::move(grid));
    grid_ = interpolated_ = residual_.get();
    model_ = model;
    holds_ = holds;
    if (!splits()) return;
    split(*residual_, holds, inner);
}

void field_source::split(const dim_grid_rec& grid, grid_holds holds, inner_rest inner) {
    const std::size_t nodes =
        static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.ny) * static_cast<std::size_t>(grid.nz);
    double rmin2 = HUGE_VAL;
    try {
        if (!residual_ && (holds == grid_holds::total || inner == inner_rest::potential)) {
            // The residual record: the header, the axes and counts copied, the values less the model.
            auto r = std::make_unique<dim_grid_rec>();
            r->x1 = grid.x1, r->x2 = grid.x2, r->y1 = grid.y1, r->y2 = grid.y2, r->z1 = grid.z1, r->z2 = grid.z2;
            r->dx = grid.dx, r->dy = grid.dy, r->dz = grid.dz;
            r->nx = grid.nx, r->ny = grid.ny, r->nz = grid.nz, r->nbvec = grid.nbvec;
            r->mesh = grid.mesh;
            create_array_unset(r->grid_vx, nodes, "residual vx");
            create_array_unset(r->grid_vy, nodes, "residual vy");
            create_array_unset(r->grid_vz, nodes, "residual vz");
            create_array_unset(r->nval, nodes, "residual counts");
            if (grid.rectilinear) {
                // The axes with their lookup tables (the same extents and spacing).
                set_rectilinear_axes(*r, grid.gri_px.get(), grid.gri_py.get(), grid.gri_pz.get());
            } else {
                r->gri_px = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.nx));
                r->gri_py = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.ny));
                r->gri_pz = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.nz));
                std::copy_n(grid.gri_px.get(), grid.nx, r->gri_px.get());
                std::copy_n(grid.gri_py.get(), grid.ny, r->gri_py.get());
                std::copy_n(grid.gri_pz.get(), grid.nz, r->gri_pz.get());
            }
            residual_ = std::move(r);
            interpolated_ = residual_.get();
        }
    } catch (const std::bad_alloc&) {
        rt::runtime_error("cannot allocate memory for the grid less the internal field (16 bytes a node)");
    }
    // The nodes plane by plane (x) on the engine's threads: each node's residual depends on that node
    // alone, and the smallest distance is the same in any order, so the result does not depend on
    // the thread count. A row along z is one pass of the model and one of the arithmetic, which the
    // compiler can vectorise; nodes without data keep their values.
    dim_grid_rec* r = residual_.get();
    const bool subtract = r != nullptr && holds == grid_holds::total;
    auto planes = [&](const tbb::blocked_range<std::int32_t>& range, double nearest) {
        const std::size_t nz = static_cast<std::size_t>(grid.nz);
        std::vector<double> mx(nz), my(nz), mz(nz), px(nz), py(nz), pz(nz);
        for (std::int32_t i = range.begin(); i != range.end(); ++i) {
            for (std::int32_t j = 1; j <= grid.ny; ++j) {
                // The nodes' positions along the row (a mesh places each node; the axes otherwise).
                for (std::size_t k = 0; k < nz; ++k) {
                    node_position(grid, i, j, static_cast<std::int32_t>(k) + 1, px[k], py[k], pz[k]);
                }
                const std::size_t row = grid.node(i, j, 1);
                const std::int32_t* count = grid.nval.get() + row;
                for (std::size_t k = 0; k < nz; ++k) {
                    if (count[k] == 0) continue;
                    nearest = std::min(nearest, px[k] * px[k] + py[k] * py[k] + pz[k] * pz[k]);
                }
                if (r == nullptr) continue;
                if (r == &grid) {
                    // In place (a record the source owns): the values less the model where subtracted.
                } else {
                    std::copy_n(count, nz, r->nval.get() + row);
                }
                const float* gx = grid.grid_vx.get() + row;
                const float* gy = grid.grid_vy.get() + row;
                const float* gz = grid.grid_vz.get() + row;
                float* ox = r->grid_vx.get() + row;
                float* oy = r->grid_vy.get() + row;
                float* oz = r->grid_vz.get() + row;
                if (!subtract) {
                    if (r != &grid) std::copy_n(gx, nz, ox), std::copy_n(gy, nz, oy), std::copy_n(gz, nz, oz);
                    continue;
                }
                for (std::size_t k = 0; k < nz; ++k) {
                    mx[k] = my[k] = mz[k] = 0.0;
                    if (count[k] != 0) model_.field(px[k], py[k], pz[k], mx[k], my[k], mz[k]);
                }
                for (std::size_t k = 0; k < nz; ++k) {
                    const bool data = count[k] != 0;
                    ox[k] = data ? static_cast<float>(static_cast<double>(gx[k]) - mx[k]) : gx[k];
                    oy[k] = data ? static_cast<float>(static_cast<double>(gy[k]) - my[k]) : gy[k];
                    oz[k] = data ? static_cast<float>(static_cast<double>(gz[k]) - mz[k]) : gz[k];
                }
            }
        }
        return nearest;
    };
    try {
        tbb::task_arena arena(thread_count());
        arena.execute([&] {
            rmin2 = tbb::parallel_reduce(tbb::blocked_range<std::int32_t>(1, grid.nx + 1), double{HUGE_VAL}, planes,
                                         [](double a, double b) { return std::min(a, b); });
        });
    } catch (const std::bad_alloc&) {
        rt::runtime_error("cannot allocate memory for the grid less the internal field (16 bytes a node)");
    }
    // Below the data: the nearest node with data plus a cell diagonal (every point closer than that
    // to the centre lies under the data, whichever cell holds it). A grid without data: the whole box.
    const double dx = static_cast<double>(grid.dx), dy = static_cast<double>(grid.dy), dz = static_cast<double>(grid.dz);
    const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    inner_radius_ = std::isfinite(rmin2) ? static_cast<float>(std::sqrt(rmin2) + diagonal) : HUGE_VALF;
    // The rest under the data: fitted on a shell of at least 1 Earth radius and two cell diagonals.
    if (inner == inner_rest::potential && r != nullptr && std::isfinite(rmin2)) {
        fit_ = extend_inward(*r, std::sqrt(rmin2), std::max(1.0, 2.0 * diagonal));
    }
}

void field_source::complete(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
    double mx = 0.0, my = 0.0, mz = 0.0;
    if (iout == 0) {
        model_.field(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), mx, my, mz);
        bx = static_cast<float>(static_cast<double>(bx) + mx);
        by = static_cast<float>(static_cast<double>(by) + my);
        bz = static_cast<float>(static_cast<double>(bz) + mz);
        return;
    }
    const dim_grid_rec& g = *grid_;
    if (!(x >= g.x1 && x <= g.x2 && y >= g.y1 && y <= g.y2 && z >= g.z1 && z <= g.z2)) return;
    if (!(x * x + y * y + z * z < inner_radius_ * inner_radius_)) return;
    model_.field(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), mx, my, mz);
    bx = static_cast<float>(mx);
    by = static_cast<float>(my);
    bz = static_cast<float>(mz);
    iout = 0;
}

}  // namespace norvane

namespace norvane {

void source_field(const field_source& source, float x, float y, float z, float& bx, float& by, float& bz,
                  std::int32_t& iout) {
    source.give_model_b(x, y, z, bx, by, bz, iout);
}

field_tracer::field_tracer(const field_source& source) noexcept
    : field_tracer(source.interpolated(), source.rint(), source.interpolation()) {
    if (source.splits()) source_ = &source;
}

}  // namespace norvane
