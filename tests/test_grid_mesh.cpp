// Grids with a mesh (spherical and curvilinear): a linear field reproduced on each, the field
// continuous across the poles and the longitude wrap, lines straight through both, a curvilinear
// copy of a rectilinear grid, the internal-field split on a mesh, where the field ends, and the
// refusal of unusable axes.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <netcdf.h>

#include "field_grid.h"
#include "field_source.h"
#include "field_tracer.h"
#include "grid_netcdf.h"
#include "internal_field.h"
#include "read_3d_grid.h"
#include "test_support.h"

using namespace norvane;

namespace {

constexpr double pi = std::numbers::pi;

// A field linear in x, y, z (nT): B = b + A r.
void linear_field(double x, double y, double z, double& bx, double& by, double& bz) {
    bx = 3.0 + 2.0 * x - 1.5 * y + 0.5 * z;
    by = -7.0 + 0.25 * x + 1.0 * y - 2.0 * z;
    bz = 11.0 - 0.75 * x + 0.5 * y + 1.25 * z;
}

struct sphere_axes {
    std::vector<double> r, theta, phi;
};

// r stretched from 2 to about 12, colatitudes uneven and short of the poles, longitudes from 0.
sphere_axes axes(std::int32_t nr = 14, std::int32_t nt = 17, std::int32_t np = 24) {
    sphere_axes a;
    double v = 2.0, w = 0.3;
    for (std::int32_t i = 0; i < nr; ++i) a.r.push_back(v), v += w, w *= 1.12;
    for (std::int32_t j = 0; j < nt; ++j) {
        const double u = (static_cast<double>(j) + 0.5) / static_cast<double>(nt);
        a.theta.push_back(pi * (u + 0.03 * std::sin(2.0 * pi * u)));
    }
    for (std::int32_t k = 0; k < np; ++k) a.phi.push_back(2.0 * pi * static_cast<double>(k) / static_cast<double>(np));
    return a;
}

// A spherical grid of f (Cartesian components) or of its spherical components.
template <class F>
field_grid spherical_of(const sphere_axes& a, F f, spherical_components comp) {
    std::vector<float> b1, b2, b3;
    for (double r : a.r) {
        for (double t : a.theta) {
            for (double p : a.phi) {
                const double x = r * std::sin(t) * std::cos(p), y = r * std::sin(t) * std::sin(p), z = r * std::cos(t);
                double bx, by, bz;
                f(x, y, z, bx, by, bz);
                if (comp == spherical_components::spherical) {
                    const double br = bx * std::sin(t) * std::cos(p) + by * std::sin(t) * std::sin(p) + bz * std::cos(t);
                    const double bt = bx * std::cos(t) * std::cos(p) + by * std::cos(t) * std::sin(p) - bz * std::sin(t);
                    const double bp = -bx * std::sin(p) + by * std::cos(p);
                    bx = br, by = bt, bz = bp;
                }
                b1.push_back(static_cast<float>(bx)), b2.push_back(static_cast<float>(by)), b3.push_back(static_cast<float>(bz));
            }
        }
    }
    return field_grid::from_spherical(a.r, a.theta, a.phi, b1, b2, b3, {}, comp);
}

// A warped mesh: a box of nodes pushed about by a smooth displacement, with f's values at them.
template <class F>
field_grid warped_of(std::int32_t n, F f, double amplitude) {
    std::vector<float> x, y, z, bx, by, bz;
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            for (std::int32_t k = 0; k < n; ++k) {
                const double u = -6.0 + 12.0 * i / (n - 1), v = -6.0 + 12.0 * j / (n - 1), w = -6.0 + 12.0 * k / (n - 1);
                const double px = u + amplitude * std::sin(0.5 * v) * std::cos(0.3 * w);
                const double py = v + amplitude * std::sin(0.4 * w + 0.2 * u);
                const double pz = w + amplitude * std::cos(0.35 * u) * std::sin(0.25 * v);
                x.push_back(static_cast<float>(px)), y.push_back(static_cast<float>(py)), z.push_back(static_cast<float>(pz));
                double b[3];
                f(static_cast<double>(x.back()), static_cast<double>(y.back()), static_cast<double>(z.back()), b[0], b[1], b[2]);
                bx.push_back(static_cast<float>(b[0])), by.push_back(static_cast<float>(b[1])), bz.push_back(static_cast<float>(b[2]));
            }
        }
    }
    return field_grid::from_curvilinear(n, n, n, x, y, z, bx, by, bz);
}

void dipole(double x, double y, double z, double& bx, double& by, double& bz) {
    const double r2 = x * x + y * y + z * z, r5 = r2 * r2 * std::sqrt(r2), b0 = -30000.0;
    bx = b0 * (-3.0 * z * x) / r5;
    by = b0 * (-3.0 * z * y) / r5;
    bz = b0 * (r2 - 3.0 * z * z) / r5;
}

// The largest error of the grid's field against f at the points, relative to |f|; every point
// must have a field.
template <class F>
double worst_relative(const field_grid& g, F f, const std::vector<std::array<double, 3>>& points) {
    double worst = 0.0;
    for (const auto& p : points) {
        float bx = 0, by = 0, bz = 0;
        std::int32_t iout = 1;
        g.give_model_b(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), bx, by, bz, iout);
        EXPECT_EQ(iout, 0) << p[0] << " " << p[1] << " " << p[2];
        double e[3];
        f(static_cast<double>(static_cast<float>(p[0])), static_cast<double>(static_cast<float>(p[1])),
          static_cast<double>(static_cast<float>(p[2])), e[0], e[1], e[2]);
        const double d = std::hypot(static_cast<double>(bx) - e[0], static_cast<double>(by) - e[1], static_cast<double>(bz) - e[2]), m = std::hypot(e[0], e[1], e[2]);
        worst = std::max(worst, d / m);
    }
    return worst;
}

// Points in the shell 2.1..10.2 Re (the mesh's nodes reach 10.4), a third of them within 5 degrees
// of a pole and a third within 5 degrees of the wrap at 0 (none near a pole with caps false).
std::vector<std::array<double, 3>> shell_points(int n, bool caps = true) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::array<double, 3>> p;
    for (int s = 0; s < n; ++s) {
        const double r = 2.1 + 8.1 * u(rng);
        double t = caps ? std::acos(1.0 - 2.0 * u(rng)) : 0.5 + (pi - 1.0) * u(rng), f = 2.0 * pi * u(rng);
        if (caps && s % 3 == 1) t = (s % 2 ? 0.0 : pi - 0.087) + 0.087 * u(rng);
        if (s % 3 == 2) f = -0.087 + 0.174 * u(rng);
        p.push_back({r * std::sin(t) * std::cos(f), r * std::sin(t) * std::sin(f), r * std::cos(t)});
    }
    return p;
}

}  // namespace

// A field linear in x, y, z comes out exactly (to the rounding of float values and of the
// inversion, 1e-6 of the field) anywhere in the mesh: the stencil's weights are those of the
// trilinear map of each cell, which such a field follows, in the polar wedges and across the wrap
// as elsewhere.
TEST(GridMesh, LinearFieldExactOnEveryMesh) {
    const sphere_axes a = axes();
    const auto points = shell_points(600);
    EXPECT_LT(worst_relative(spherical_of(a, linear_field, spherical_components::cartesian), linear_field, points), 1e-6);
    EXPECT_LT(worst_relative(spherical_of(a, linear_field, spherical_components::spherical), linear_field, points), 1e-6);

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-4.5, 4.5);
    std::vector<std::array<double, 3>> inner;
    for (int s = 0; s < 600; ++s) inner.push_back({u(rng), u(rng), u(rng)});
    EXPECT_LT(worst_relative(warped_of(13, linear_field, 0.6), linear_field, inner), 1e-6);
}

// Continuity: along short paths across the north pole, the south pole and the longitude wrap, the
// dipole's interpolated field changes by steps no larger than the field's own change over them
// (a jump at a face would show as one step far above the others).
TEST(GridMesh, SphericalFieldContinuousAcrossPolesAndWrap) {
    const field_grid g = spherical_of(axes(), dipole, spherical_components::spherical);
    const std::array<std::array<double, 6>, 3> paths = {{
        {-0.4, 0.13, 5.0, 0.4, -0.11, 5.0},   // across the north pole
        {-0.3, -0.2, -4.0, 0.35, 0.25, -4.0},  // across the south pole
        {4.0, -0.5, 1.0, 4.0, 0.5, 1.0},       // across longitude 0
    }};
    for (const auto& path : paths) {
        float largest = 0.0f, total = 0.0f, previous[3] = {0, 0, 0};
        const int n = 4000;
        for (int s = 0; s <= n; ++s) {
            const double t = static_cast<double>(s) / n;
            float b[3];
            std::int32_t iout = 1;
            g.give_model_b(static_cast<float>(path[0] + t * (path[3] - path[0])), static_cast<float>(path[1] + t * (path[4] - path[1])),
                           static_cast<float>(path[2] + t * (path[5] - path[2])), b[0], b[1], b[2], iout);
            ASSERT_EQ(iout, 0);
            if (s > 0) {
                const float d = std::hypot(b[0] - previous[0], b[1] - previous[1], b[2] - previous[2]);
                largest = std::max(largest, d);
                total += d;
            }
            for (int c = 0; c < 3; ++c) previous[c] = b[c];
        }
        // The field changes smoothly along the path, by about the same amount each step (up to the
        // changes of gradient between cells); a jump at a face would be a step many times the mean.
        EXPECT_LT(largest, 3.0f * total / static_cast<float>(n)) << path[0] << " " << path[2];
    }
}

// A uniform field: lines straight through the polar wedges and across the wrap, on the mesh as the
// integrator's own steps leave them (the field is exact to 1e-6; 1e-5 Re allows the rounding of
// the float steps).
TEST(GridMesh, StraightLinesThroughPoleAndWrap) {
    struct line_case {
        const char* what;
        std::array<double, 3> b;
        std::array<float, 3> seed;
    };
    const line_case cases[] = {
        {"over the north pole", {1.0, 0.0, 0.0}, {-5.0f, 0.05f, 6.0f}},
        {"under the south pole", {0.0, 1.0, 0.0}, {0.02f, -5.0f, -7.0f}},
        {"across longitude 0", {0.0, 1.0, 0.0}, {6.0f, -4.0f, 0.3f}},
    };
    for (const auto& c : cases) {
        auto uniform = [&c](double, double, double, double& bx, double& by, double& bz) { bx = c.b[0], by = c.b[1], bz = c.b[2]; };
        const field_grid g = spherical_of(axes(), uniform, spherical_components::spherical);
        field_tracer t(g.store(), g.rint(), field_interpolation::trilinear);
        t.ds3 = 0.1f;
        std::vector<std::array<float, 3>> pts;
        const std::int32_t n = t.trace(c.seed[0], c.seed[1], c.seed[2], -1.0f, 1.0f, 5000, [&](std::int32_t, float x, float y, float z) {
            pts.push_back({x, y, z});
        });
        ASSERT_GT(n, 5) << c.what;  // steps grow to the largest in a uniform field
        EXPECT_EQ(t.last_end(), half_end::left_grid) << c.what;
        float across = 0.0f;
        for (const auto& p : pts) {
            for (int d = 0; d < 3; ++d) {
                if (c.b[static_cast<std::size_t>(d)] == 0.0) across = std::max(across, std::fabs(p[d] - c.seed[d]));
            }
        }
        EXPECT_LT(across, 1e-5f) << c.what;
        // The line went through the region named: past the axis or the wrap.
        const auto& last = pts.back();
        EXPECT_GT(c.b[0] != 0.0 ? last[0] : last[1], 3.0f) << c.what;
    }
}

// A curvilinear grid whose nodes are those of a rectilinear grid gives the rectilinear grid's
// trilinear field (1e-6 of the field: the local coordinates come from Newton's method in double,
// the rectilinear ones from the axis fraction) and the same lines to 1e-5 Re over a few hundred
// steps.
TEST(GridMesh, CurvilinearCopyOfRectilinearGrid) {
    std::vector<float> px, py, pz;
    for (float v = -8.0f; v <= 8.0f; v += 0.5f + 0.02f * v * v) px.push_back(v);
    for (int j = 0; j < 21; ++j) py.push_back(-7.0f + 0.7f * static_cast<float>(j));
    for (int k = 0; k < 19; ++k) pz.push_back(-6.0f + static_cast<float>(k) * (0.5f + 0.02f * static_cast<float>(k)));
    std::vector<float> x, y, z, bx, by, bz, v0;
    std::vector<std::int32_t> nval;
    for (float a : px) {
        for (float b : py) {
            for (float c : pz) {
                x.push_back(a), y.push_back(b), z.push_back(c);
                double d[3];
                dipole(static_cast<double>(a) + 0.3, static_cast<double>(b), static_cast<double>(c) + 12.0, d[0], d[1], d[2]);
                bx.push_back(static_cast<float>(d[0])), by.push_back(static_cast<float>(d[1])), bz.push_back(static_cast<float>(d[2]));
                v0.push_back(0.0f), nval.push_back(1);
            }
        }
    }
    const field_grid rect = field_grid::from_axes(px, py, pz, bx, by, bz, v0, nval);
    const field_grid curv = field_grid::from_curvilinear(static_cast<std::int32_t>(px.size()), static_cast<std::int32_t>(py.size()),
                                                         static_cast<std::int32_t>(pz.size()), x, y, z, bx, by, bz);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-5.9f, 5.9f);
    for (int s = 0; s < 500; ++s) {
        const float q[3] = {u(rng), u(rng), u(rng)};
        float a[3], b[3];
        std::int32_t ia = 1, ib = 1;
        give_model_b_trilinear(rect.store(), q[0], q[1], q[2], a[0], a[1], a[2], ia);
        curv.give_model_b(q[0], q[1], q[2], b[0], b[1], b[2], ib);
        ASSERT_EQ(ia, 0);
        ASSERT_EQ(ib, 0);
        EXPECT_LT(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), 1e-6f * std::hypot(a[0], a[1], a[2]));
    }
    field_tracer tr(rect.store(), 1.0f, field_interpolation::trilinear), tc(curv.store(), 1.0f, field_interpolation::trilinear);
    std::vector<std::array<float, 3>> lr, lc;
    tr.ds3 = tc.ds3 = 0.1f;
    tr.trace(1.0f, 0.5f, 0.2f, 1.0f, 1.0f, 2000, [&](std::int32_t, float x1, float y1, float z1) { lr.push_back({x1, y1, z1}); });
    tc.trace(1.0f, 0.5f, 0.2f, 1.0f, 1.0f, 2000, [&](std::int32_t, float x1, float y1, float z1) { lc.push_back({x1, y1, z1}); });
    ASSERT_EQ(lr.size(), lc.size());
    ASSERT_GT(lr.size(), 20u);
    for (std::size_t p = 0; p < lr.size(); ++p) {
        EXPECT_LT(std::hypot(lr[p][0] - lc[p][0], lr[p][1] - lc[p][1], lr[p][2] - lc[p][2]), 1e-5f) << p;
    }
    EXPECT_EQ(tr.last_end(), tc.last_end());
}

// The internal-field split on a mesh: a spherical grid of the dipole less the same dipole leaves no
// rest, so the source's field is the model's at any point (to float rounding); below the first
// shell the model alone. This needs the nodes' positions from the mesh, not from its axes. (Within
// the polar wedges the pole nodes hold the mean of their ring, not the dipole at the axis: the rest
// is not 0 there, so the points keep clear of the poles.)
TEST(GridMesh, InternalFieldSplitUsesMeshPositions) {
    const field_grid g = spherical_of(axes(), dipole, spherical_components::spherical);
    const internal_model model = internal_model::dipole(-30000.0, {0.0, 0.0, 1.0});
    const field_source source(g.store(), g.rint(), field_interpolation::trilinear, model, grid_holds::total);
    for (const auto& p : shell_points(200, false)) {
        float b[3];
        std::int32_t iout = 1;
        source.give_model_b(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), b[0], b[1], b[2], iout);
        ASSERT_EQ(iout, 0);
        double e[3];
        dipole(static_cast<double>(static_cast<float>(p[0])), static_cast<double>(static_cast<float>(p[1])),
               static_cast<double>(static_cast<float>(p[2])), e[0], e[1], e[2]);
        EXPECT_LT(std::hypot(static_cast<double>(b[0]) - e[0], static_cast<double>(b[1]) - e[1], static_cast<double>(b[2]) - e[2]),
                  1e-5 * std::hypot(e[0], e[1], e[2]));
    }
    float b[3];
    std::int32_t iout = 1;
    source.give_model_b(0.5f, 0.5f, 1.0f, b[0], b[1], b[2], iout);
    EXPECT_EQ(iout, 0);
}

// Where there is no field: inside the innermost shell, beyond the outermost, a NaN; a line that
// leaves the mesh ends as having left the grid.
TEST(GridMesh, NoFieldOutsideTheMesh) {
    const field_grid g = spherical_of(axes(), linear_field, spherical_components::cartesian);
    const float outside[][3] = {{0.5f, 0.2f, 0.1f}, {30.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.9f}, {NAN, 3.0f, 0.0f}};
    for (const auto& q : outside) {
        float b[3] = {-1.0f, -1.0f, -1.0f};
        std::int32_t iout = 0;
        g.give_model_b(q[0], q[1], q[2], b[0], b[1], b[2], iout);
        EXPECT_EQ(iout, 1) << q[0] << " " << q[1] << " " << q[2];
        EXPECT_EQ(b[0], -1.0f);
    }
}

// Unusable axes and arrays are run-time errors that say which axis or array and why.
TEST(GridMesh, RefusesUnusableAxes) {
    const sphere_axes a = axes(3, 3, 4);
    const std::vector<float> v(36, 1.0f);
    struct bad_case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    const std::vector<double> past_pole = {0.5, 1.0, 3.5}, full_turn = {0.0, 2.0, 4.0, 2.0 * pi}, falling = {3.0, 2.0, 4.0};
    const bad_case cases[] = {
        {"colatitude past the pole", [&] { field_grid::from_spherical(a.r, past_pole, a.phi, v, v, v); }, "axis theta: coordinate 2"},
        {"longitudes of a full turn", [&] { field_grid::from_spherical(a.r, a.theta, full_turn, v, v, v); }, "a full turn or more"},
        {"radii not increasing", [&] { field_grid::from_spherical(falling, a.theta, a.phi, v, v, v); }, "not strictly increasing"},
        {"values of the wrong length", [&] { field_grid::from_spherical(a.r, a.theta, a.phi, v, v, std::vector<float>(35)); },
         "array b3 has 35 elements"},
        {"curvilinear of one node along j", [&] { field_grid::from_curvilinear(3, 1, 3, v, v, v, v, v, v); }, "sizes 3 1 3"},
    };
    for (const auto& c : cases) {
        const auto r = test_support::run_to_stop(c.call);
        ASSERT_TRUE(r.stopped) << c.what;
        EXPECT_TRUE(r.info.is_runtime_error) << c.what;
        EXPECT_NE(r.info.text.find(c.text), std::string::npos) << c.what << ": " << r.info.text;
    }
}

// The netCDF forms: a spherical file with spherical components and angles in degrees, written by
// hand as another program would, gives the grid built in memory from the same numbers (1e-6 of the
// field: degrees turned into radians round differently from radians given); written by the
// project and read back, spherical and curvilinear grids give the same field to the bit; both are
// opened by content as the rectilinear files are.
TEST(GridMesh, NetcdfFilesReadAndWritten) {
    const auto dir = test_support::scratch_dir("grid_mesh");
    const sphere_axes a = axes(6, 9, 12);
    std::vector<float> br, bt, bp;
    for (double r : a.r) {
        for (double t : a.theta) {
            for (double p : a.phi) {
                double b[3];
                dipole(r * std::sin(t) * std::cos(p), r * std::sin(t) * std::sin(p), r * std::cos(t), b[0], b[1], b[2]);
                br.push_back(static_cast<float>(b[0] * std::sin(t) * std::cos(p) + b[1] * std::sin(t) * std::sin(p) + b[2] * std::cos(t)));
                bt.push_back(static_cast<float>(b[0] * std::cos(t) * std::cos(p) + b[1] * std::cos(t) * std::sin(p) - b[2] * std::sin(t)));
                bp.push_back(static_cast<float>(-b[0] * std::sin(p) + b[1] * std::cos(p)));
            }
        }
    }
    const auto by_hand = (dir / "spherical_by_hand.nc").string();
    {
        int nc = -1, d[3], v;
        ASSERT_EQ(nc_create(by_hand.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
        nc_put_att_text(nc, NC_GLOBAL, "geometry", 9, "spherical");
        nc_put_att_text(nc, NC_GLOBAL, "frame", 3, "GSM");
        const char* dn[3] = {"r", "theta", "phi"};
        const std::vector<double>* ax[3] = {&a.r, &a.theta, &a.phi};
        int av[3];
        for (int i = 0; i < 3; ++i) nc_def_dim(nc, dn[i], ax[i]->size(), &d[i]);
        for (int i = 0; i < 3; ++i) nc_def_var(nc, dn[i], NC_DOUBLE, 1, &d[i], &av[i]);
        const std::vector<float>* vals[3] = {&br, &bt, &bp};
        const char* vn[3] = {"br", "btheta", "bphi"};
        int vv[3];
        for (int i = 0; i < 3; ++i) nc_def_var(nc, vn[i], NC_FLOAT, 3, d, &vv[i]);
        ASSERT_EQ(nc_enddef(nc), NC_NOERR);
        nc_put_var_double(nc, av[0], a.r.data());
        for (int i = 1; i < 3; ++i) {
            std::vector<double> deg = *ax[i];
            for (double& x : deg) x *= 180.0 / pi;
            nc_put_var_double(nc, av[i], deg.data());
        }
        for (int i = 0; i < 3; ++i) nc_put_var_float(nc, vv[i], vals[i]->data());
        (void)v;
        ASSERT_EQ(nc_close(nc), NC_NOERR);
    }
    grid_attributes at;
    const field_grid read = load_grid_any(by_hand, 1.0f, grid_load_options{false, false}, nullptr, &at);
    EXPECT_EQ(at.frame, "GSM");
    ASSERT_TRUE(read.store().mesh);
    EXPECT_EQ(read.store().mesh->kind(), "spherical");
    const field_grid built = field_grid::from_spherical(a.r, a.theta, a.phi, br, bt, bp, {}, spherical_components::spherical);

    std::vector<float> x, y, z, bx, by, bz;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 6; ++k) {
                x.push_back(static_cast<float>(i) + 0.1f * static_cast<float>(j * k)), y.push_back(static_cast<float>(j) * 1.5f),
                    z.push_back(static_cast<float>(k) - 0.2f * static_cast<float>(i));
                bx.push_back(static_cast<float>(i * j)), by.push_back(static_cast<float>(k)), bz.push_back(1.0f);
            }
    const field_grid curv = field_grid::from_curvilinear(4, 5, 6, x, y, z, bx, by, bz, {}, false);
    const auto sph_out = (dir / "spherical_again.nc").string(), curv_out = (dir / "curvilinear.nc").string();
    write_netcdf_grids(sph_out, {&read.store()}, {at});
    write_netcdf_grids(curv_out, {&curv.store()}, {grid_attributes{}});
    const field_grid sph_back = load_grid_any(sph_out, 1.0f, grid_load_options{false, false});
    const field_grid curv_back = load_grid_any(curv_out, 1.0f, grid_load_options{false, false});
    EXPECT_EQ(netcdf_grid_count(sph_out), 1);
    const netcdf_grid_shape shape = read_netcdf_grid_shape(curv_out);
    EXPECT_EQ(shape.nx * 100 + shape.ny * 10 + shape.nz, 456);
    ASSERT_EQ(curv_back.store().mesh->kind(), "curvilinear");

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int inside = 0;
    for (int s = 0; s < 300; ++s) {
        const float q[3] = {3.0f * u(rng), 3.0f * u(rng), 3.0f * u(rng)};
        float b1[3], b2[3], b3[3];
        std::int32_t i1 = 1, i2 = 1, i3 = 1;
        read.give_model_b(q[0], q[1], q[2], b1[0], b1[1], b1[2], i1);
        built.give_model_b(q[0], q[1], q[2], b2[0], b2[1], b2[2], i2);
        sph_back.give_model_b(q[0], q[1], q[2], b3[0], b3[1], b3[2], i3);
        ASSERT_EQ(i1, i2);
        ASSERT_EQ(i1, i3);
        if (i1 != 0) continue;
        ++inside;
        EXPECT_LT(std::hypot(b1[0] - b2[0], b1[1] - b2[1], b1[2] - b2[2]), 1e-6f * std::hypot(b1[0], b1[1], b1[2]));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(std::bit_cast<std::uint32_t>(b1[c]), std::bit_cast<std::uint32_t>(b3[c]));
        const float p[3] = {1.5f + 1.4f * u(rng), 3.0f + 2.9f * u(rng), 2.5f + 2.4f * u(rng)};
        curv.give_model_b(p[0], p[1], p[2], b1[0], b1[1], b1[2], i1);
        curv_back.give_model_b(p[0], p[1], p[2], b3[0], b3[1], b3[2], i3);
        ASSERT_EQ(i1, i3);
        if (i1 == 0) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(std::bit_cast<std::uint32_t>(b1[c]), std::bit_cast<std::uint32_t>(b3[c]));
        }
    }
    EXPECT_GT(inside, 30);
}

// A curvilinear mesh that is a warped spherical shell, with a row of nodes on each pole (cells
// collapsing on the axis), periodic in k: every point of the shell is found (the walk from the
// cell index crosses the axis and goes round the hole, which a straight walk cannot) and a linear
// field comes out exactly (1e-6, as above).
TEST(GridMesh, WarpedShellWithPoleRowsFindsEveryPoint) {
    const std::int32_t nr = 16, nt = 18, np = 24, nj = nt + 2;
    std::vector<float> x, y, z, bx, by, bz;
    for (std::int32_t i = 0; i < nr; ++i) {
        const double r = 0.9 * std::pow(20.0 / 0.9, i / (nr - 1.0));
        for (std::int32_t j = 0; j < nj; ++j) {
            const double t = j == 0 ? 0.0 : j == nj - 1 ? pi : pi * (j - 0.5) / nt;
            for (std::int32_t k = 0; k < np; ++k) {
                const double p = 2.0 * pi * k / np;
                const double rw = r * (1.0 + 0.1 * std::min(1.0, r - 0.9) * std::sin(2.0 * t) * std::cos(p));
                x.push_back(static_cast<float>(rw * std::sin(t) * std::cos(p)));
                y.push_back(static_cast<float>(rw * std::sin(t) * std::sin(p)));
                z.push_back(static_cast<float>(rw * std::cos(t)));
                double b[3];
                linear_field(static_cast<double>(x.back()), static_cast<double>(y.back()), static_cast<double>(z.back()), b[0], b[1], b[2]);
                bx.push_back(static_cast<float>(b[0])), by.push_back(static_cast<float>(b[1])), bz.push_back(static_cast<float>(b[2]));
            }
        }
    }
    const field_grid g = field_grid::from_curvilinear(nr, nj, np, x, y, z, bx, by, bz, {}, true);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::array<double, 3>> points;
    for (int s = 0; s < 3000; ++s) {
        const double r = 1.0 + 15.0 * u(rng) * u(rng);
        double t = std::acos(1.0 - 2.0 * u(rng));
        if (s % 4 == 0) t = 0.1 * u(rng);  // near the north pole
        const double f = 2.0 * pi * u(rng);
        points.push_back({r * std::sin(t) * std::cos(f), r * std::sin(t) * std::sin(f), r * std::cos(t)});
    }
    EXPECT_LT(worst_relative(g, linear_field, points), 1e-6);
}
