// Accuracy and time of what is computed from a field line, against closed forms: the flux-tube
// volume and length of dipole lines, mirror points and the second invariant I, McIlwain's L by
// Hilton's relation, L* of the dipole plus a uniform southward field (analytic, and on an 80-node
// grid with the dipole split off, both interpolations), the equatorial crossing's |B| in the grid's
// field with the dipole split off; and the time of one particle's L* (24 sectors) on an 80-node
// realistic grid (dipole tilted 20 degrees, ring current, tail, southward field). Each benchmark's
// counters are the relative errors (mean and max over its cases); its time is one case.
//
// Usage: bench_invariants [benchmark options]
//   e.g. build/bench/bench_invariants --benchmark_min_time=0.01
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "equator_crossing.h"
#include "field_source.h"
#include "grid_gen.h"
#include "dipole_line.h"
#include "invariants.h"
#include "line_sweep.h"

namespace {

using namespace norvane;
using namespace norvane::dipole_line;

constexpr double rad = M_PI / 180.0;


// Mean and max of relative errors, as counters.
struct errors {
    double sum = 0.0, max = 0.0;
    int n = 0;
    void add(double value, double exact) {
        const double e = std::fabs(value - exact) / std::fabs(exact);
        sum += e;
        max = std::max(max, e);
        ++n;
    }
    void report(benchmark::State& state, const char* name) const {
        state.counters[std::string(name) + "_mean"] = n > 0 ? sum / n : 0.0;
        state.counters[std::string(name) + "_max"] = max;
    }
};

const double shells[] = {2.0, 3.0, 4.0, 5.0, 6.6, 8.0, 10.0};
const double pitches[] = {15.0, 30.0, 45.0, 60.0, 75.0, 89.0};

void BM_flux_tube_volume_dipole(benchmark::State& state) {
    const field_at f = dipole_uniform_field(0.0);
    errors volume, length;
    for (auto _ : state) {
        volume = length = errors{};
        for (const double L : shells) {
            const double seed[3] = {L, 0.0, 0.0};
            const tight_line line = trace_tight_line(f, seed, line_trace_settings{});
            const double xf = std::sqrt(1.0 - 1.0 / L);
            volume.add(line.volume, 2.0 * dipole_volume(L, xf));
            length.add(line.length, 2.0 * dipole_arc(L, xf));
        }
    }
    volume.report(state, "volume");
    length.report(state, "length");
}
BENCHMARK(BM_flux_tube_volume_dipole)->Unit(benchmark::kMillisecond);

void BM_second_invariant_dipole(benchmark::State& state) {
    const field_at f = dipole_uniform_field(0.0);
    errors i_err, mirror_r, lm;
    for (auto _ : state) {
        i_err = mirror_r = lm = errors{};
        for (const double L : shells) {
            const double seed[3] = {L, 0.0, 0.0};
            const tight_line line = trace_tight_line(f, seed, line_trace_settings{});
            for (const double pitch : pitches) {
                const double sa = std::sin(pitch * rad), bm = b0_nT / (L * L * L) / (sa * sa);
                const double xm = dipole_mirror_x(L, bm);
                if (L * (1.0 - xm * xm) < 1.0) continue;  // loss cone
                const mirror_result m = mirror_points(line, bm, f);
                if (!m.found) continue;
                if (pitch < 89.0) i_err.add(m.i, dipole_i(L, bm));
                mirror_r.add(std::sqrt(m.first[0] * m.first[0] + m.first[1] * m.first[1] + m.first[2] * m.first[2]),
                             L * (1.0 - xm * xm));
                lm.add(mcilwain_l(m.i, bm, b0_nT), L);
            }
        }
    }
    i_err.report(state, "I");
    mirror_r.report(state, "mirror_r");
    lm.report(state, "Lm");
}
BENCHMARK(BM_second_invariant_dipole)->Unit(benchmark::kMillisecond);

// L* of the dipole plus 20 nT southward: 1 / (1 / r_e + Bs r_e^2 / (2 b0)).
void lstar_cases(benchmark::State& state, const field_at& f, int sectors) {
    drift_shell_settings st;
    st.sectors = sectors;
    errors lstar;
    for (auto _ : state) {
        lstar = errors{};
        for (const double re : {3.0, 5.0, 7.0}) {
            for (const double pitch : {30.0, 90.0}) {
                const double point[3] = {re, 0.0, 0.0};
                const invariants v = compute_invariants(f, point, pitch, {0.0, 0.0, 1.0}, b0_nT, st);
                lstar.add(v.lstar, 1.0 / (1.0 / re + 20.0 * re * re / (2.0 * b0_nT)));
            }
        }
    }
    lstar.report(state, "lstar");
}

void BM_lstar_dipole_uniform_analytic(benchmark::State& state) {
    lstar_cases(state, dipole_uniform_field(20.0), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_lstar_dipole_uniform_analytic)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond);

const field_grid& grid_of(bool realistic) {
    static const field_grid uniform = [] {
        grid_gen_options o;
        o.nx = o.ny = o.nz = 80;
        o.model = grid_model::dipole_uniform;
        o.uniform_nT[2] = -20.0;
        o.hole_radius_re = 1.5;
        return make_grid(o);
    }();
    static const field_grid real = [] {
        grid_gen_options o;
        o.nx = o.ny = o.nz = 80;
        o.model = grid_model::composite;
        o.parts = part_dipole | part_uniform | part_ring | part_tail;
        o.tilt_deg = 20.0;
        o.uniform_nT[2] = -5.0;
        o.hole_radius_re = 1.5;
        return make_grid(o);
    }();
    return realistic ? real : uniform;
}

// range(0): 0 tent, 1 trilinear.
void BM_lstar_dipole_uniform_grid80(benchmark::State& state) {
    const field_grid& g = grid_of(false);
    const auto mode = state.range(0) == 0 ? field_interpolation::tent : field_interpolation::trilinear;
    const field_source source(g.store(), g.rint(), mode, internal_model::tilted_dipole(b0_nT, 0.0), grid_holds::total);
    lstar_cases(state, field_of(source), 6);
}
BENCHMARK(BM_lstar_dipole_uniform_grid80)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One particle's L* on the realistic grid (trilinear, the tilted dipole split off, 24 sectors).
void BM_lstar_realistic_grid80_one_particle(benchmark::State& state) {
    const field_grid& g = grid_of(true);
    const field_source source(g.store(), g.rint(), field_interpolation::trilinear,
                              internal_model::tilted_dipole(b0_nT, 20.0), grid_holds::total);
    const field_at f = field_of(source);
    drift_shell_settings st;
    const double t = 20.0 * rad;
    int found = 0, n = 0;
    double pitch = 20.0;
    for (auto _ : state) {
        const double r = 4.0 + (n % 5);
        const double point[3] = {r * std::cos(t), 0.0, -r * std::sin(t)};  // on the dipole's equator, noon
        const invariants v = compute_invariants(f, point, pitch, source.dipole_axis(), b0_nT, st);
        found += std::isfinite(v.lstar) ? 1 : 0;
        ++n;
        pitch = pitch >= 80.0 ? 20.0 : pitch + 15.0;
    }
    state.counters["found_fraction"] = n > 0 ? static_cast<double>(found) / n : 0.0;
}
BENCHMARK(BM_lstar_realistic_grid80_one_particle)->Unit(benchmark::kMillisecond);

// The equatorial crossing's |B| against b0 / L^3, the dipole split off the 80-node grid.
void BM_equator_crossing_grid80(benchmark::State& state) {
    grid_gen_options o;
    o.nx = o.ny = o.nz = 80;
    o.model = grid_model::dipole;
    o.hole_radius_re = 1.5;
    static const field_grid g = make_grid(o);
    const auto mode = state.range(0) == 0 ? field_interpolation::tent : field_interpolation::trilinear;
    const field_source source(g.store(), g.rint(), mode, internal_model::tilted_dipole(b0_nT, 0.0), grid_holds::total);
    std::vector<seed_point> seeds;
    std::vector<double> ls;
    for (const double L : shells) {
        for (int k = 0; k < 12; ++k) {
            const double lat = (k % 3 - 1) * 15.0 * rad, lon = k * 30.0 * rad, r = L * std::cos(lat) * std::cos(lat);
            seeds.push_back({static_cast<float>(r * std::cos(lat) * std::cos(lon)),
                             static_cast<float>(r * std::cos(lat) * std::sin(lon)), static_cast<float>(r * std::sin(lat))});
            ls.push_back(L);
        }
    }
    errors eq_b;
    sweep_settings s;
    s.interpolation = mode;
    s.threads = 1;
    for (auto _ : state) {
        eq_b = errors{};
        std::vector<double> b(seeds.size(), 0.0);
        sweep_lines(source, seeds, s, [&](seed_line& line) {
            b[static_cast<std::size_t>(line.index)] = find_equator_crossing(line, source).b;
        }, [](seed_line&) {});
        for (std::size_t i = 0; i < seeds.size(); ++i) eq_b.add(b[i], b0_nT / (ls[i] * ls[i] * ls[i]));
    }
    eq_b.report(state, "eq_b");
}
BENCHMARK(BM_equator_crossing_grid80)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
