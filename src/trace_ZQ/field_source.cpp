// The field source: the residual copy of the grid, the inner boundary of its data, and the field
// as the model plus the interpolated rest.
#include "field_source.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "runtime.h"

namespace norvane {

// Keeps pointers to the caller's grid, not a copy, so the grid must outlive the source. Until a
// residual record is built, interpolation runs on that same grid.
field_source::field_source(const dim_grid_rec& grid, float rint, field_interpolation interpolation)
    : grid_(&grid), interpolated_(&grid), rint_(rint), interpolation_(interpolation) {}

// Prepares the split field: where the grid holds the total, the model is subtracted at each node
// with data, and in either case the nodes are scanned for the inner radius that complete() uses.
field_source::field_source(const dim_grid_rec& grid, float rint, field_interpolation interpolation,
                           const internal_model& model, grid_holds holds)
    : field_source(grid, rint, interpolation) {
    model_ = model;
    holds_ = holds;
    // A source that does not split needs neither the residual nor the inner radius and stays a
    // plain view of the grid.
    if (!splits()) return;
    // Widened before multiplying: 2000 x 2000 x 1000 nodes is 4e9, past the 2147483647 an int32
    // product can hold.
    const std::size_t nodes =
        static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.ny) * static_cast<std::size_t>(grid.nz);
    double rmin2 = HUGE_VAL;
    try {
        if (holds == grid_holds::total) {
            // The residual record: the header, the axes and counts copied, the values less the model.
            auto r = std::make_unique<dim_grid_rec>();
            r->x1 = grid.x1, r->x2 = grid.x2, r->y1 = grid.y1, r->y2 = grid.y2, r->z1 = grid.z1, r->z2 = grid.z2;
            r->dx = grid.dx, r->dy = grid.dy, r->dz = grid.dz;
            r->nx = grid.nx, r->ny = grid.ny, r->nz = grid.nz, r->nbvec = grid.nbvec;
            r->grid_vx = std::make_unique_for_overwrite<float[]>(nodes);
            r->grid_vy = std::make_unique_for_overwrite<float[]>(nodes);
            r->grid_vz = std::make_unique_for_overwrite<float[]>(nodes);
            r->nval = std::make_unique_for_overwrite<std::int32_t[]>(nodes);
            r->gri_px = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.nx));
            r->gri_py = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.ny));
            r->gri_pz = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.nz));
            std::copy_n(grid.gri_px.get(), grid.nx, r->gri_px.get());
            std::copy_n(grid.gri_py.get(), grid.ny, r->gri_py.get());
            std::copy_n(grid.gri_pz.get(), grid.nz, r->gri_pz.get());
            std::copy_n(grid.nval.get(), nodes, r->nval.get());
            // The values are copied first because the loop below skips nodes without data, whose
            // entries would otherwise stay uninitialized.
            std::copy_n(grid.grid_vx.get(), nodes, r->grid_vx.get());
            std::copy_n(grid.grid_vy.get(), nodes, r->grid_vy.get());
            std::copy_n(grid.grid_vz.get(), nodes, r->grid_vz.get());
            // Handed over only once every allocation and copy has succeeded; residual_ owns the
            // record and interpolated_ merely points to it.
            residual_ = std::move(r);
            interpolated_ = residual_.get();
        }
    } catch (const std::bad_alloc&) {
        rt::runtime_error("cannot allocate memory for the grid less the internal field (16 bytes a node)");
    }
    // Null when the grid does not hold the total; the loop then only measures the nearest node
    // with data.
    dim_grid_rec* r = residual_.get();
    for (std::int32_t i = 1; i <= grid.nx; ++i) {
        const double x = grid.gri_px[i - 1];
        for (std::int32_t j = 1; j <= grid.ny; ++j) {
            const double y = grid.gri_py[j - 1];
            for (std::int32_t k = 1; k <= grid.nz; ++k) {
                const std::size_t p = grid.node(i, j, k);
                if (grid.nval[p] == 0) continue;
                const double z = grid.gri_pz[k - 1];
                // Taken before the null check, since the radius is needed with or without a
                // residual.
                rmin2 = std::min(rmin2, x * x + y * y + z * z);
                if (r == nullptr) continue;
                double mx = 0.0, my = 0.0, mz = 0.0;
                model_.field(x, y, z, mx, my, mz);
                // Subtracted in double and rounded once to float; complete() adds the model back
                // the same way.
                r->grid_vx[p] = static_cast<float>(static_cast<double>(grid.grid_vx[p]) - mx);
                r->grid_vy[p] = static_cast<float>(static_cast<double>(grid.grid_vy[p]) - my);
                r->grid_vz[p] = static_cast<float>(static_cast<double>(grid.grid_vz[p]) - mz);
            }
        }
    }
    // Below the data: the nearest node with data plus a cell diagonal (every point closer than that
    // to the centre lies under the data, whichever cell holds it). A grid without data: the whole box.
    const double dx = grid.dx, dy = grid.dy, dz = grid.dz;
    // With a spacing of 0.5 on each axis the diagonal is about 0.866, so a nearest data node at
    // radius 3 gives an inner radius of about 3.866.
    const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    inner_radius_ = std::isfinite(rmin2) ? static_cast<float>(std::sqrt(rmin2) + diagonal) : HUGE_VALF;
}

// Turns the interpolated rest into the full field. On entry iout tells whether the interpolation
// found a value: if so the model is added to it, if not the model alone may stand in below the
// data.
void field_source::complete(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
    double mx = 0.0, my = 0.0, mz = 0.0;
    if (iout == 0) {
        model_.field(x, y, z, mx, my, mz);
        bx = static_cast<float>(static_cast<double>(bx) + mx);
        by = static_cast<float>(static_cast<double>(by) + my);
        bz = static_cast<float>(static_cast<double>(bz) + mz);
        return;
    }
    const dim_grid_rec& g = *grid_;
    // Outside the box iout and the components stay as they came. The negated form also turns away
    // a NaN coordinate, which fails every comparison.
    if (!(x >= g.x1 && x <= g.x2 && y >= g.y1 && y <= g.y2 && z >= g.z1 && z <= g.z2)) return;
    // An infinite inner radius, from a grid without data, lets every finite point of the box
    // through.
    if (!(x * x + y * y + z * z < inner_radius_ * inner_radius_)) return;
    model_.field(x, y, z, mx, my, mz);
    bx = static_cast<float>(mx);
    by = static_cast<float>(my);
    bz = static_cast<float>(mz);
    // The point now counts as having a field, so a trace goes on through it.
    iout = 0;
}

}  // namespace norvane

namespace norvane {

void source_field(const field_source& source, float x, float y, float z, float& bx, float& by, float& bz,
                  std::int32_t& iout) {
    source.give_model_b(x, y, z, bx, by, bz, iout);
}

// Traces on the source's interpolated grid and keeps a pointer to the source only where the model
// must be added; the source must then outlive the tracer.
field_tracer::field_tracer(const field_source& source) noexcept
    : field_tracer(source.interpolated(), source.rint(), source.interpolation()) {
    if (source.splits()) source_ = &source;
}

}  // namespace norvane
