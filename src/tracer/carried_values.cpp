// Values carried along a line: a scalar variable of a grid interpolated at points and integrated.
#include <algorithm>
#include <cmath>

#include "carried_values.h"
#include "runtime.h"

namespace norvane {

// Turns one scalar array of a grid into something that can be sampled and integrated by reusing
// the vector-field interpolator. The constructor packs the chosen array into the x component of a
// private grid record, at() runs the interpolator on that record and keeps only x, and
// integral_along calls at() at quadrature points of the line's curve. The name list here and the
// name chain in the constructor must agree, since the list also supplies the error text.
std::vector<std::string> carried_variable_names(const dim_grid_rec& grid) {
    std::vector<std::string> names;
    if (grid.grid_v0) names.emplace_back("v0");
    if (grid.gri_div) names.emplace_back("div");
    if (grid.gri_dsc) names.emplace_back("dsc");
    if (grid.gri_abj) names.emplace_back("abj");
    return names;
}

carried_variable::carried_variable(const dim_grid_rec& grid, const std::string& name) : name_(name) {
    // An unknown name and a known variable whose array this grid lacks both end as null, so one
    // check covers them.
    const float* values = name == "v0"    ? grid.grid_v0.get()
                          : name == "div" ? grid.gri_div.get()
                          : name == "dsc" ? grid.gri_dsc.get()
                          : name == "abj" ? grid.gri_abj.get()
                                          : nullptr;
    if (values == nullptr) {
        std::string have;
        for (const std::string& n : carried_variable_names(grid)) have += (have.empty() ? "" : ", ") + n;
        rt::runtime_error("grid variable \"" + name + "\": not in the grid (it holds " + (have.empty() ? "none" : have) + ")");
    }
    const std::size_t nodes =
        static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.ny) * static_cast<std::size_t>(grid.nz);
    auto r = std::make_unique<dim_grid_rec>();
    r->x1 = grid.x1, r->x2 = grid.x2, r->y1 = grid.y1, r->y2 = grid.y2, r->z1 = grid.z1, r->z2 = grid.z2;
    r->dx = grid.dx, r->dy = grid.dy, r->dz = grid.dz;
    r->nx = grid.nx, r->ny = grid.ny, r->nz = grid.nz, r->nbvec = grid.nbvec;
    // vx and nval may start uninitialised because every node is copied in below; vy and vz are
    // never filled, so they need the zeros.
    r->grid_vx = std::make_unique_for_overwrite<float[]>(nodes);
    r->grid_vy = std::make_unique<float[]>(nodes);
    r->grid_vz = std::make_unique<float[]>(nodes);
    r->nval = std::make_unique_for_overwrite<std::int32_t[]>(nodes);
    if (grid.rectilinear) {
        set_rectilinear_axes(*r, grid.gri_px.get(), grid.gri_py.get(), grid.gri_pz.get());
    } else {
        r->gri_px = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.nx));
        r->gri_py = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.ny));
        r->gri_pz = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(grid.nz));
        std::copy_n(grid.gri_px.get(), grid.nx, r->gri_px.get());
        std::copy_n(grid.gri_py.get(), grid.ny, r->gri_py.get());
        std::copy_n(grid.gri_pz.get(), grid.nz, r->gri_pz.get());
    }
    // The per-node nval goes along so that gaps in the data fall where they do in the source grid.
    std::copy_n(grid.nval.get(), nodes, r->nval.get());
    std::copy_n(values, nodes, r->grid_vx.get());
    rec_ = std::move(r);
}

bool carried_variable::at(const double p[3], double& value) const {
    // iout starts at 1, so only a call that sets it to 0 counts as a hit.
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    std::int32_t iout = 1;
    give_model_b_trilinear(*rec_, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), vx, vy,
                           vz, iout);
    if (iout != 0) return false;
    value = static_cast<double>(vx);
    return true;
}

double integral_along(const tight_line& line, const carried_variable& v) {
    const std::size_t n = line.s.size();
    if (n < 2) return std::nan("");
    // Gauss-Legendre with 3 nodes on [-1, 1].
    const double gx[3] = {-std::sqrt(0.6), 0.0, std::sqrt(0.6)}, gw[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    double sum = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double a = line.s[k], b = line.s[k + 1];
        // Repeated, decreasing or NaN positions add nothing; if every interval is skipped the
        // result is 0, not NaN.
        if (!(b > a)) continue;
        for (int q = 0; q < 3; ++q) {
            const double s = 0.5 * (a + b) + 0.5 * (b - a) * gx[q];
            const std::array<double, 3> p = line.point_at(s);
            double value = 0.0;
            // One node without data voids the whole integral, so a partial sum is never returned
            // as a total.
            if (!v.at(p.data(), value)) return std::nan("");
            sum += 0.5 * (b - a) * gw[q] * value;
        }
    }
    return sum;
}

}  // namespace norvane
