// Rectilinear grids: the axis lookup, the tent and trilinear interpolation on uneven axes, where
// the field exists, the sweep's choice of kernel, and the refusal of unusable axes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "field_grid.h"
#include "field_source.h"
#include "internal_field.h"
#include "line_sweep.h"
#include "read_3d_grid.h"
#include "test_support.h"

using namespace norvane;

namespace {

// An axis from lo with cells growing by `ratio` from `first` wide: the stretched axes of model grids.
std::vector<float> stretched(float lo, float first, float ratio, std::int32_t n) {
    std::vector<float> p(static_cast<std::size_t>(n));
    double v = static_cast<double>(lo), w = static_cast<double>(first);
    for (auto& c : p) {
        c = static_cast<float>(v);
        v += w;
        w *= static_cast<double>(ratio);
    }
    return p;
}

struct built {
    std::vector<float> px, py, pz, vx, vy, vz, v0;
    std::vector<std::int32_t> nval;
    field_grid grid;
};

// A grid on the axes with values f(x, y, z) and count 0 where hole(i, j, k).
template <class F, class Hole>
built make(std::vector<float> px, std::vector<float> py, std::vector<float> pz, F f, Hole hole, float rint = 1.0f) {
    built b;
    b.px = std::move(px), b.py = std::move(py), b.pz = std::move(pz);
    for (std::size_t i = 0; i < b.px.size(); ++i) {
        for (std::size_t j = 0; j < b.py.size(); ++j) {
            for (std::size_t k = 0; k < b.pz.size(); ++k) {
                float x, y, z;
                f(b.px[i], b.py[j], b.pz[k], x, y, z);
                b.vx.push_back(x), b.vy.push_back(y), b.vz.push_back(z), b.v0.push_back(0.0f);
                b.nval.push_back(hole(i, j, k) ? 0 : 1);
            }
        }
    }
    b.grid = field_grid::from_axes(b.px, b.py, b.pz, b.vx, b.vy, b.vz, b.v0, b.nval, rint);
    return b;
}

// The tent by its definition: every node of the grid visited, in node order, those within r along
// all three axes and with data added.
void tent_reference(const built& b, float r, float x, float y, float z, float& vx, float& vy, float& vz,
                    std::int32_t& iout) {
    float s[6] = {0, 0, 0, 0, 0, 0};
    std::size_t p = 0;
    for (float nx : b.px) {
        for (float ny : b.py) {
            for (float nz : b.pz) {
                const float dx = std::fabs(nx - x), dy = std::fabs(ny - y), dz = std::fabs(nz - z);
                if (dx <= r && dy <= r && dz <= r && b.nval[p] != 0) {
                    const float wx = std::max(1.0f - dx / r, 0.0f), wy = std::max(1.0f - dy / r, 0.0f),
                                wz = std::max(1.0f - dz / r, 0.0f);
                    s[0] += wx * b.vx[p], s[1] += wy * b.vy[p], s[2] += wz * b.vz[p];
                    s[3] += wx, s[4] += wy, s[5] += wz;
                }
                ++p;
            }
        }
    }
    vx = s[3] > 0.0f ? s[0] / s[3] : 0.0f;
    vy = s[4] > 0.0f ? s[1] / s[4] : 0.0f;
    vz = s[5] > 0.0f ? s[2] / s[5] : 0.0f;
    iout = (s[3] > 0.0f && s[4] > 0.0f && s[5] > 0.0f) ? 0 : 1;
}

}  // namespace

TEST(RectilinearAxis, LookupFindsTheCellOfEveryCoordinate) {
    // Axes: strongly stretched, one with a cell far below the mean (the table is capped there), and
    // two nodes only.
    std::vector<float> tiny = {-5.0f, -4.999f, 0.0f, 1.0f, 200.0f};
    const std::vector<std::vector<float>> axes = {stretched(-100.0f, 0.1f, 1.08f, 80), tiny, {0.0f, 1.0f}};
    std::mt19937 rng(5);
    for (const auto& p : axes) {
        dim_grid_rec g;
        g.nx = g.ny = g.nz = static_cast<std::int32_t>(p.size());
        set_rectilinear_axes(g, p.data(), p.data(), p.data());
        std::vector<float> probes(p.begin(), p.end());
        for (float v : p) probes.push_back(std::nextafter(v, INFINITY)), probes.push_back(std::nextafter(v, -INFINITY));
        std::uniform_real_distribution<float> u(p.front(), p.back());
        for (int t = 0; t < 2000; ++t) probes.push_back(u(rng));
        for (float v : probes) {
            if (v < p.front() || v > p.back()) continue;
            const auto want = static_cast<std::int32_t>(std::upper_bound(p.begin(), p.end(), v) - p.begin()) - 1;
            ASSERT_EQ(g.look_x.cell(p.data(), g.nx, v), want) << v;
        }
    }
}

TEST(RectilinearTent, EqualsTheNodeByNodeDefinitionOnUnevenAxes) {
    // Cells of 0.1 to about 2 Earth radii, holes in the data; rint 1 spans from 1 to 21 nodes an axis.
    auto field = [](float x, float y, float z, float& a, float& b, float& c) {
        a = 3.0f * x - y, b = x * z + 2.0f, c = std::sin(x) + z;
    };
    auto hole = [](std::size_t i, std::size_t j, std::size_t k) { return (i * 7 + j * 3 + k) % 11 == 0; };
    const built b = make(stretched(-30.0f, 0.1f, 1.1f, 40), stretched(-8.0f, 0.3f, 1.05f, 30),
                         {-3.0f, -1.5f, -0.2f, 0.0f, 0.1f, 0.7f, 2.5f, 6.0f}, field, hole);
    std::mt19937 rng(11);
    std::vector<std::array<float, 3>> points;
    std::uniform_real_distribution<float> ux(b.px.front(), b.px.back()), uy(b.py.front(), b.py.back()),
        uz(b.pz.front(), b.pz.back());
    for (int t = 0; t < 3000; ++t) points.push_back({ux(rng), uy(rng), uz(rng)});
    // On node planes and on the first and last planes (the field's bounds, included).
    for (std::size_t i = 0; i < b.px.size(); i += 3) points.push_back({b.px[i], b.py[i % b.py.size()], b.pz[i % 8]});
    points.push_back({b.px.front(), b.py.front(), b.pz.front()});
    points.push_back({b.px.back(), b.py.back(), b.pz.back()});
    for (const auto& q : points) {
        float v[3] = {-7, -7, -7}, w[3] = {-7, -7, -7};
        std::int32_t iv = -1, iw = -1;
        b.grid.give_model_b(q[0], q[1], q[2], v[0], v[1], v[2], iv);
        tent_reference(b, 1.0f, q[0], q[1], q[2], w[0], w[1], w[2], iw);
        ASSERT_EQ(iv, iw) << q[0] << " " << q[1] << " " << q[2];
        for (int c = 0; c < 3; ++c) ASSERT_EQ(std::bit_cast<std::uint32_t>(v[c]), std::bit_cast<std::uint32_t>(w[c]));
    }
}

TEST(RectilinearGrid, FieldExistsBetweenTheFirstAndLastPlanesOnly) {
    auto field = [](float, float, float, float& a, float& b, float& c) { a = 1, b = 2, c = 3; };
    const built b = make({-100.0f, -10.0f, 0.0f, 30.0f}, {-40.0f, 40.0f}, {-40.0f, 0.0f, 40.0f}, field,
                         [](std::size_t, std::size_t, std::size_t) { return false; }, 100.0f);
    struct probe {
        float x, y, z;
        bool inside;
    };
    const probe probes[] = {
        {-100.0f, 0.0f, 0.0f, true},
        {30.0f, 40.0f, -40.0f, true},
        {std::nextafter(-100.0f, -INFINITY), 0.0f, 0.0f, false},
        {std::nextafter(30.0f, INFINITY), 0.0f, 0.0f, false},
        {0.0f, 40.5f, 0.0f, false},
        {0.0f, 0.0f, -41.0f, false},
        {NAN, 0.0f, 0.0f, false},
    };
    for (const probe& p : probes) {
        for (int trilinear = 0; trilinear < 2; ++trilinear) {
            float v[3] = {-7, -7, -7};
            std::int32_t iout = -1;
            if (trilinear) {
                give_model_b_trilinear(b.grid.store(), p.x, p.y, p.z, v[0], v[1], v[2], iout);
            } else {
                b.grid.give_model_b(p.x, p.y, p.z, v[0], v[1], v[2], iout);
            }
            EXPECT_EQ(iout, p.inside ? 0 : 1) << p.x << " " << p.y << " " << p.z << " trilinear " << trilinear;
            // Outside, the outputs are not written.
            // Outside, the outputs are not written; inside, a uniform field comes back (up to the
            // rounding of a weighted mean of a few float terms).
            if (!p.inside) {
                EXPECT_EQ(v[0], -7.0f);
            } else {
                EXPECT_NEAR(v[2], 3.0f, 1e-5f);
            }
        }
    }
}

TEST(RectilinearTrilinear, ReproducesALinearFieldOnUnevenAxes) {
    // A field linear in x, y, z is reproduced by trilinear interpolation on any cell: the error is
    // the rounding of the node values to float and of the result (weights and sums in double), so a
    // few float units of the largest value involved (|f| <= about 400 here) bound it.
    auto field = [](float x, float y, float z, float& a, float& b, float& c) {
        a = 2.0f * x - 3.0f * y + 0.5f * z + 1.0f, b = -x + z, c = 4.0f * y + 7.0f;
    };
    const built b = make(stretched(-100.0f, 0.1f, 1.12f, 44), stretched(-40.0f, 0.5f, 1.3f, 12),
                         stretched(-2.0f, 4.0f, 0.8f, 9), field, [](std::size_t, std::size_t, std::size_t) { return false; });
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> ux(b.px.front(), b.px.back()), uy(b.py.front(), b.py.back()),
        uz(b.pz.front(), b.pz.back());
    for (int t = 0; t < 3000; ++t) {
        const float x = ux(rng), y = uy(rng), z = uz(rng);
        float v[3], w[3];
        std::int32_t iout = -1;
        give_model_b_trilinear(b.grid.store(), x, y, z, v[0], v[1], v[2], iout);
        ASSERT_EQ(iout, 0);
        field(x, y, z, w[0], w[1], w[2]);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(v[c], w[c], 4e-4f) << x << " " << y << " " << z;
    }
}

TEST(RectilinearGrid, RefusesUnusableAxes) {
    const std::vector<float> v(8, 1.0f), good = {0.0f, 1.0f};
    const std::vector<std::int32_t> c(8, 1);
    const std::vector<float> flat = {1.0f, 1.0f}, down = {1.0f, 0.0f}, nan = {0.0f, NAN}, one = {0.0f};
    struct bad {
        std::function<void()> call;
        const char* message_part;
    };
    const std::vector<bad> cases = {
        {[&] { field_grid::from_axes(flat, good, good, v, v, v, v, c); }, "axis x: coordinates are not strictly increasing"},
        {[&] { field_grid::from_axes(good, down, good, v, v, v, v, c); }, "axis y: coordinates are not strictly increasing"},
        {[&] { field_grid::from_axes(good, good, nan, v, v, v, v, c); }, "axis z: coordinate 1 is not finite"},
        {[&] { field_grid::from_axes(one, good, good, std::span(v).first(4), std::span(v).first(4),
                                     std::span(v).first(4), std::span(v).first(4), std::span(c).first(4)); },
         "axis x: 1 node(s)"},
        {[&] { field_grid::from_axes(good, good, good, std::span(v).first(7), v, v, v, c); }, "array vx has 7 elements"},
    };
    for (const bad& b : cases) {
        const test_support::stop_result r = test_support::run_to_stop(b.call);
        ASSERT_TRUE(r.stopped) << b.message_part;
        EXPECT_EQ(r.info.status, rt::exit_runtime);
        EXPECT_NE(r.info.text.find(b.message_part), std::string::npos) << r.info.text;
    }
}

TEST(RectilinearGrid, SweepTracesOneSeedAtATimeWhateverTheBatchSetting) {
    // The batched kernel is for even grids: a sweep on a rectilinear grid with batch on gives the
    // lines of batch off.
    auto dip = [](float x, float y, float z, float& a, float& b, float& c) {
        const double dx = x, dy = y, dz = z;
        const double r2 = dx * dx + dy * dy + dz * dz + 1.0;
        const double r5 = r2 * r2 * std::sqrt(r2);
        a = static_cast<float>(-3.0e4 * 3.0 * dz * dx / r5);
        b = static_cast<float>(-3.0e4 * 3.0 * dz * dy / r5);
        c = static_cast<float>(-3.0e4 * (3.0 * dz * dz - r2) / r5);
    };
    const built b = make(stretched(-12.0f, 0.6f, 1.02f, 30), stretched(-12.0f, 0.6f, 1.02f, 30),
                         stretched(-12.0f, 0.6f, 1.02f, 30), dip, [](std::size_t, std::size_t, std::size_t) { return false; });
    const std::vector<seed_point> seeds = {{3.0f, 0.0f, 0.0f}, {0.0f, 4.0f, 0.5f}, {-5.0f, 1.0f, 0.0f}};
    std::vector<std::vector<float>> got[2];
    for (int batch = 0; batch < 2; ++batch) {
        sweep_settings s;
        s.batch = batch == 1;
        s.threads = 2;
        sweep_lines(b.grid.store(), b.grid.rint(), seeds, s, nullptr, [&](seed_line& l) {
            got[batch].push_back(std::vector<float>(l.xt.begin(), l.xt.begin() + l.lt));
        });
    }
    ASSERT_EQ(got[0].size(), seeds.size());
    EXPECT_EQ(got[0], got[1]);
    EXPECT_GT(got[0][0].size(), 10u);
}

TEST(RectilinearGrid, InternalModelSplitsTheFieldAsOnAnEvenGrid) {
    // A grid holding exactly a dipole, split with that dipole as the internal model: the rest is
    // the rounding of the node values (below 1e-3 nT against fields of 30 to 30000 nT here), so the
    // field at any point inside is the model's there, on stretched axes as on the cube.
    const internal_model model = internal_model::dipole(30000.0, {0.0, 0.0, 1.0});
    auto field = [&](float x, float y, float z, float& a, float& b, float& c) {
        double m[3];
        model.field(x, y, z, m[0], m[1], m[2]);
        a = static_cast<float>(m[0]), b = static_cast<float>(m[1]), c = static_cast<float>(m[2]);
    };
    const built b = make(stretched(-20.0f, 0.4f, 1.05f, 30), stretched(-9.0f, 0.5f, 1.1f, 16),
                         stretched(-7.0f, 0.5f, 1.1f, 14), field,
                         [](std::size_t, std::size_t, std::size_t) { return false; });
    for (const field_interpolation interpolation : {field_interpolation::tent, field_interpolation::trilinear}) {
        const field_source source(b.grid.store(), 1.0f, interpolation, model, grid_holds::total);
        for (const auto& q : {std::array<float, 3>{4.0f, 0.5f, 1.0f}, {-6.0f, -3.0f, 0.2f}, {3.0f, 2.0f, -2.5f}}) {
            float v[3];
            std::int32_t iout = -1;
            source.give_model_b(q[0], q[1], q[2], v[0], v[1], v[2], iout);
            ASSERT_EQ(iout, 0);
            double m[3];
            model.field(q[0], q[1], q[2], m[0], m[1], m[2]);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], m[c], 2e-3 + 1e-6 * std::fabs(m[c])) << q[0];
        }
    }
}
