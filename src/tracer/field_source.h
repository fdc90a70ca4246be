// The field a tracer follows: a grid, its interpolation and, optionally, an internal model taken in
// closed form with the grid holding only the rest. One const evaluation that the tracer, the sweep
// and the batched tracer share. Without a model it is the grid's interpolation itself, to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "field_batch.h"
#include "field_tracer.h"
#include "internal_field.h"
#include "read_3d_grid.h"

namespace norvane {

// What the grid's node values hold when an internal model is in use.
enum class grid_holds {
    total,    // the whole field: the model is subtracted at the nodes once, and added back at each point
    external  // the field of external sources only: the model is added at each point
};

// What the rest (the grid's field less the model) is below the data.
enum class inner_rest {
    none,      // nothing: where the interpolation has no field there, the model alone
    potential  // a potential field fitted to the rest at the innermost nodes with data (see below)
};

// The rest extended under the data as a potential field (no sources inside the sphere of the
// innermost data): B = grad Phi with Phi a harmonic polynomial of degree 1 to 3 (the uniform, linear
// and quadratic fields that are curl- and divergence-free: 15 terms), fitted by least squares to the
// rest at the nodes with data between rmin and rmin + shell, rmin the distance of the nearest
// node with data. The nodes without data closer than rmin take its values (and count as data).
struct inner_rest_fit {
    bool done = false;
    float rmin = 0.0f, shell = 0.0f;  // Earth radii
    std::int64_t fitted = 0;          // nodes the fit used
    std::int64_t filled = 0;          // nodes without data given the fitted field
    double rms = 0.0;                 // root mean square of the fit's misfit at the fitted nodes, nT
};

class field_source {
public:
    // The grid alone (no model): the field of `interpolation` on `grid` with radius `rint`. `grid`
    // must outlive the source and stay unchanged.
    field_source(const dim_grid_rec& grid, float rint, field_interpolation interpolation = field_interpolation::tent);

    // The grid and an internal model (kind none gives the source above). With grid_holds::total the
    // source keeps a copy of the node values with the model subtracted at every node with data
    // (float(double(node) - model)), nodes without data untouched (12 bytes a node plus the counts).
    // Where the interpolated rest has no field but the point lies inside the grid's box and below the
    // inner boundary of the data (inner_radius()), the field is the model alone.
    field_source(const dim_grid_rec& grid, float rint, field_interpolation interpolation, const internal_model& model,
                 grid_holds holds, inner_rest inner = inner_rest::none);

    // The same on a grid record the source takes over: the model is subtracted in place, so that the
    // source needs no copy of the node values (the memory of the grid alone), and grid() and
    // interpolated() are then the one record, holding the rest (extents, axes and counts as given).
    // The lines are those of the source above on the same record, to the bit.
    field_source(dim_grid_rec&& grid, float rint, field_interpolation interpolation, const internal_model& model,
                 grid_holds holds, inner_rest inner = inner_rest::none);

    field_source(field_source&&) noexcept = default;
    field_source& operator=(field_source&&) noexcept = default;

    // The field at a point: iout = 0 with the field, 1 where there is none (as give_model_b's;
    // the components then are those the interpolation left, or untouched).
    void give_model_b(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
        interpolate(x, y, z, bx, by, bz, iout);
        if (splits()) complete(x, y, z, bx, by, bz, iout);
    }

    // The field of the interpolation alone, on the grid the source interpolates (interpolated()).
    void interpolate(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const {
        if (interpolation_ == field_interpolation::tent) {
            norvane::give_model_b(*interpolated_, rint_, x, y, z, bx, by, bz, iout);
        } else {
            give_model_b_trilinear(*interpolated_, x, y, z, bx, by, bz, iout);
        }
    }

    // Turns the interpolated rest at a point into the field: model + rest where the rest has a
    // field; the model alone inside the box below inner_radius() where it has none (iout becomes 0).
    // Only for a source that splits.
    void complete(float x, float y, float z, float& bx, float& by, float& bz, std::int32_t& iout) const;
    // The same for n points, after a batched interpolation of them.
    void complete(std::size_t n, const float* x, const float* y, const float* z, float* bx, float* by, float* bz,
                  std::int32_t* iout) const {
        for (std::size_t p = 0; p < n; ++p) complete(x[p], y[p], z[p], bx[p], by[p], bz[p], iout[p]);
    }

    // Whether an internal model is in use.
    bool splits() const { return model_.which() != internal_model::kind::none; }
    const internal_model& model() const { return model_; }
    grid_holds holds() const { return holds_; }
    // The grid as given, and the grid the source interpolates (its residual copy for total).
    const dim_grid_rec& grid() const { return *grid_; }
    const dim_grid_rec& interpolated() const { return *interpolated_; }
    // The batched evaluation's copy of the residual's node values, made by the first sweep that
    // needs it and kept for the next; null where the source interpolates the grid as given (the
    // grid's value keeps that copy: field_grid::batch_cache).
    const field_batch_cache* batch_cache() const { return residual_ ? batch_.get() : nullptr; }
    float rint() const { return rint_; }
    field_interpolation interpolation() const { return interpolation_; }
    // The smallest distance from the centre of a node with data plus one cell diagonal: below it a
    // point without interpolated field takes the model alone (Earth radii; 0 without a model).
    float inner_radius() const { return inner_radius_; }
    // What the potential extension of the rest did (done false without it, or with fewer than 15
    // nodes in the shell).
    const inner_rest_fit& inner_fit() const { return fit_; }

    // The dipole of the model in use, for geomagnetic coordinates: the unit northern axis in the
    // grid's axes and the equatorial field at 1 Earth radius (nT). Without a model: +z and 0.
    const std::array<double, 3>& dipole_axis() const { return model_.dipole_axis(); }
    double dipole_b0() const { return model_.dipole_b0(); }

private:
    // The model taken off `grid` into residual_ (made here unless the source owns the record, then in
    // place), the inner radius, and the potential extension.
    void split(const dim_grid_rec& grid, grid_holds holds, inner_rest inner);

    const dim_grid_rec* grid_;
    const dim_grid_rec* interpolated_;
    std::unique_ptr<dim_grid_rec> residual_;
    std::unique_ptr<field_batch_cache> batch_ = std::make_unique<field_batch_cache>();
    float rint_;
    field_interpolation interpolation_;
    internal_model model_;
    grid_holds holds_ = grid_holds::total;
    float inner_radius_ = 0.0f;
    inner_rest_fit fit_;
};

}  // namespace norvane
