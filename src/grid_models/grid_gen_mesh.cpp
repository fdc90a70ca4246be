// Spherical, warped and block-adaptive grids of the generator's models.
#include "grid_gen_mesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "grid_netcdf.h"
#include "runtime.h"

namespace norvane {

// Samples the model field at the nodes of three kinds of mesh (spherical shells, a warped sphere,
// an octree of blocks) and hands positions, components and per-node counts to field_grid. Each
// make function builds a grid in memory, and its write counterpart passes it as a callable to
// write_grid, which saves it and turns a runtime stop into returned text. The node arrays are
// parallel, so their order must match the order of the axes or blocks given to field_grid. Nodes
// inside the hole are never evaluated: they keep a zero field and a count of 0.
field_grid make_spherical_grid(const grid_gen_options& opt, const spherical_grid_spec& spec) {
    const double pi = std::numbers::pi;
    std::vector<double> r, theta, phi;
    for (std::int32_t i = 0; i < spec.nr; ++i) {
        // The exponent runs from 0 to 1, so nr must be at least 2. With radii 1 to 30 and nr = 64,
        // each shell is 30^(1/63), about 1.055, times the one before.
        r.push_back(spec.r_in * std::pow(spec.r_out / spec.r_in, static_cast<double>(i) / static_cast<double>(spec.nr - 1)));
    }
    // The half-band offset keeps nodes off the poles: with ntheta = 64 the first lies at 1.40625
    // degrees.
    for (std::int32_t j = 0; j < spec.ntheta; ++j) theta.push_back(pi * (static_cast<double>(j) + 0.5) / static_cast<double>(spec.ntheta));
    // Stops one step short of 2 pi, so the periodic grid holds no meridian twice; with nphi = 128
    // the last is at 357.1875 degrees.
    for (std::int32_t k = 0; k < spec.nphi; ++k) phi.push_back(2.0 * pi * static_cast<double>(k) / static_cast<double>(spec.nphi));
    const std::size_t n = r.size() * theta.size() * phi.size();
    std::vector<float> bx, by, bz;
    std::vector<std::int32_t> count;
    bx.reserve(n), by.reserve(n), bz.reserve(n), count.reserve(n);
    for (double ri : r) {
        for (double t : theta) {
            for (double p : phi) {
                const double x = ri * std::sin(t) * std::cos(p), y = ri * std::sin(t) * std::sin(p), z = ri * std::cos(t);
                double b[3] = {0.0, 0.0, 0.0};
                const bool hole = x * x + y * y + z * z < opt.hole_radius_re * opt.hole_radius_re;
                if (!hole) grid_model_field(opt, x, y, z, b);
                bx.push_back(static_cast<float>(b[0])), by.push_back(static_cast<float>(b[1])), bz.push_back(static_cast<float>(b[2]));
                // The count tells a hole node from one where the model field happens to be zero.
                count.push_back(hole ? 0 : opt.data_count);
            }
        }
    }
    return field_grid::from_spherical(r, theta, phi, bx, by, bz, count, spherical_components::cartesian, true);
}

namespace {

// Writes the grid `make` builds; the text of a stop, or empty.
template <class Make>
std::string write_grid(const std::string& path, Make&& make) {
    // Without the throwing handler a stop would not arrive as the exception caught below.
    rt::stop_handler previous = rt::set_stop_handler(rt::throwing_stop_handler);
    std::string err;
    try {
        const field_grid g = make();
        write_netcdf_grids(path, {&g.store()}, {grid_attributes{}});
    } catch (const rt::stopped& s) {
        err = s.info.text;
    }
    // Reached after success and after a stop alike, so the caller's handler is back in both cases.
    rt::set_stop_handler(previous);
    return err;
}

}  // namespace

std::string write_spherical_grid_file(const grid_gen_options& opt, const spherical_grid_spec& spec,
                                      const std::string& path) {
    // The grid is built inside the callable, so a stop while building is reported like one while
    // writing.
    return write_grid(path, [&] { return make_spherical_grid(opt, spec); });
}

field_grid make_warped_grid(const grid_gen_options& opt, const spherical_grid_spec& spec, double warp) {
    const double pi = std::numbers::pi;
    // Two rows more than the spherical grid has, one for each pole.
    const std::int32_t nj = spec.ntheta + 2, nk = spec.nphi;
    std::vector<float> x, y, z, bx, by, bz;
    std::vector<std::int32_t> count;
    for (std::int32_t i = 0; i < spec.nr; ++i) {
        const double r = spec.r_in * std::pow(spec.r_out / spec.r_in, static_cast<double>(i) / static_cast<double>(spec.nr - 1));
        for (std::int32_t j = 0; j < nj; ++j) {
            // Rows 0 and nj - 1 on the poles, the others at the centres of ntheta equal bands.
            const double t = j == 0 ? 0.0 : j == nj - 1 ? pi : pi * (static_cast<double>(j - 1) + 0.5) / static_cast<double>(spec.ntheta);
            for (std::int32_t k = 0; k < nk; ++k) {
                const double p = 2.0 * pi * static_cast<double>(k) / static_cast<double>(nk);
                // With r_in = 1, fade is 0 at r = 1, 0.5 at r = 1.5 and 1 from r = 2 outwards.
                const double fade = std::min(1.0, r - spec.r_in);  // a sphere inside, warped from 1 Re out
                // sin(2t) vanishes at the poles, up to rounding, so a pole row keeps one radius
                // for all longitudes. With warp 0.2, r = 10 and full fade, 45 degrees colatitude
                // gives 12 at longitude 0 and 8 at 180.
                const double rw = r * (1.0 + warp * fade * std::sin(2.0 * t) * std::cos(p));
                const double px = rw * std::sin(t) * std::cos(p), py = rw * std::sin(t) * std::sin(p), pz = rw * std::cos(t);
                x.push_back(static_cast<float>(px)), y.push_back(static_cast<float>(py)), z.push_back(static_cast<float>(pz));
                double b[3] = {0.0, 0.0, 0.0};
                // The field where the node is, as float: the nodes of a pole row coincide.
                const double qx = static_cast<double>(x.back()), qy = static_cast<double>(y.back()), qz = static_cast<double>(z.back());
                const bool hole = qx * qx + qy * qy + qz * qz < opt.hole_radius_re * opt.hole_radius_re;
                if (!hole) grid_model_field(opt, qx, qy, qz, b);
                bx.push_back(static_cast<float>(b[0])), by.push_back(static_cast<float>(b[1])), bz.push_back(static_cast<float>(b[2]));
                count.push_back(hole ? 0 : opt.data_count);
            }
        }
    }
    return field_grid::from_curvilinear(spec.nr, nj, nk, x, y, z, bx, by, bz, count, true);
}

std::string write_warped_grid_file(const grid_gen_options& opt, const spherical_grid_spec& spec, double warp,
                                   const std::string& path) {
    return write_grid(path, [&] { return make_warped_grid(opt, spec, warp); });
}

namespace {

// Appends the leaves of the octree below the block at lo with edge `edge`.
void split_blocks(const block_grid_spec& spec, const double lo[3], double edge, std::vector<double>& boxes) {
    const double h = edge / static_cast<double>(spec.cells);
    double d2 = 0.0;  // squared distance from the origin to the block
    for (int a = 0; a < 3; ++a) {
        // Gives 0 on an axis where the block spans 0, so a block containing or touching the origin
        // has d2 = 0.
        const double c = std::clamp(0.0, lo[a], lo[a] + edge);  // the block's nearest point to 0
        d2 += c * c;
    }
    // The factor 1.000001 stops rounding from splitting a block already at a limit. With the
    // default spec, cells at the origin go 5, 2.5, 1.25, 0.625, 0.3125, 0.15625, 0.078125, ending
    // at the first width not above finest.
    const bool split = h > spec.finest * 1.000001 && (h > spec.coarsest * 1.000001 || d2 < spec.reach * edge * spec.reach * edge);
    if (!split) {
        boxes.insert(boxes.end(), {lo[0], lo[0] + edge, lo[1], lo[1] + edge, lo[2], lo[2] + edge});
        return;
    }
    for (int c = 0; c < 8; ++c) {
        // Bit 2 of c picks the upper half in x, bit 1 in y and bit 0 in z: c = 5 is upper x, lower
        // y, upper z.
        const double sub[3] = {lo[0] + ((c >> 2) & 1) * edge / 2, lo[1] + ((c >> 1) & 1) * edge / 2, lo[2] + (c & 1) * edge / 2};
        split_blocks(spec, sub, edge / 2, boxes);
    }
}

}  // namespace

field_grid make_block_grid(const grid_gen_options& opt, const block_grid_spec& spec) {
    std::vector<double> boxes;
    const double root[3] = {-spec.half, -spec.half, -spec.half};
    split_blocks(spec, root, 2.0 * spec.half, boxes);
    // Serves to find the node positions; the grid returned is built from the same boxes and cell
    // counts, which keeps index p meaning the same node in both.
    const auto mesh = block_mesh::make(spec.cells, spec.cells, spec.cells, boxes);
    const std::size_t n = mesh->node_count();
    std::vector<float> bx(n), by(n), bz(n);
    std::vector<std::int32_t> count(n);
    for (std::size_t p = 0; p < n; ++p) {
        double x, y, z, b[3] = {0.0, 0.0, 0.0};
        mesh->node_position(p, x, y, z);
        const bool hole = x * x + y * y + z * z < opt.hole_radius_re * opt.hole_radius_re;
        if (!hole) grid_model_field(opt, x, y, z, b);
        bx[p] = static_cast<float>(b[0]), by[p] = static_cast<float>(b[1]), bz[p] = static_cast<float>(b[2]);
        count[p] = hole ? 0 : opt.data_count;
    }
    return field_grid::from_blocks(spec.cells, spec.cells, spec.cells, boxes, bx, by, bz, count);
}

std::string write_block_grid_file(const grid_gen_options& opt, const block_grid_spec& spec, const std::string& path) {
    return write_grid(path, [&] { return make_block_grid(opt, spec); });
}

}  // namespace norvane
