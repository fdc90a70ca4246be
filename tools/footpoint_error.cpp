// footpoint_error: footpoint latitude error of traced lines against the analytic dipole, for the
// tent and trilinear interpolations at several grid sizes (the table of the README).
// Usage: footpoint_error [N ...]   (default 40 80 160)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "field_grid.h"
#include "grid_gen.h"
#include "line_sweep.h"
#include "trace_lines.h"

namespace {

using namespace norvane;

// The dipole grid of gen_grid (no data inside 1 Earth radius) built in memory.
field_grid dipole_grid(std::int32_t n) {
    grid_gen_options opt;
    opt.nx = opt.ny = opt.nz = n;
    opt.hole_radius_re = 1.0;
    return norvane::make_grid(opt);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
    if (sizes.empty()) sizes = {40, 80, 160};
    // Seeds on the equator (x axis and three other azimuths) at L = 2 .. 10.
    const double shells[] = {2, 3, 4, 5, 6, 8, 10};
    const double azimuths[] = {10, 100, 190, 280};
    std::vector<seed_point> seeds;
    std::vector<double> ls;
    for (double l : shells) {
        for (double az : azimuths) {
            seeds.push_back(seed_from_latlon(0.0, az, l));
            ls.push_back(l);
        }
    }
    std::printf("%6s %-10s %12s %12s %12s\n", "nodes", "interp", "mean|dlat|", "max|dlat|", "max at L");
    for (int n : sizes) {
        const field_grid grid = dipole_grid(n);
        for (field_interpolation interp : {field_interpolation::tent, field_interpolation::trilinear}) {
            sweep_settings s;
            s.interpolation = interp;
            s.max_points = 20000;
            double sum = 0.0, worst = 0.0, worst_l = 0.0;
            int count = 0, missing = 0;
            sweep_lines(grid.store(), grid.rint(), seeds, s, {}, [&](seed_line& line) {
                const line_info info = classify_line(line, s.r0, s.max_points);
                const double l = ls[static_cast<std::size_t>(line.index)];
                const double expect = std::acos(std::sqrt(1.0 / l)) * 180.0 / M_PI;
                for (const footpoint* f : {&info.along, &info.against}) {
                    if (!f->present) {
                        ++missing;
                        continue;
                    }
                    const double err = std::fabs(std::fabs(static_cast<double>(f->lat)) - expect);
                    sum += err;
                    ++count;
                    if (err > worst) {
                        worst = err;
                        worst_l = l;
                    }
                }
            });
            std::printf("%6d %-10s %12.3f %12.3f %12.0f%s\n", n, interp == field_interpolation::tent ? "tent" : "trilinear",
                        count ? sum / count : 0.0, worst, worst_l, missing ? "  (some ends not at the Earth)" : "");
        }
    }
    return 0;
}
