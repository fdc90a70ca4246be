// norvane-trace invariants: for each point of a file and each equatorial pitch angle asked for, the
// line through the point (its length, flux-tube volume and least field strength), the mirror field,
// the mirror points, the second invariant I, McIlwain's Lm and Roederer's L*, in a CSV or netCDF table.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "field_grid.h"
#include "field_source.h"
#include "internal_options.h"
#include "internal_setup.h"
#include "invariants.h"
#include "invariants_cli.h"
#include "map_tables.h"
#include "number_option.h"
#include "option_checks.h"
#include "runtime.h"
#include "seeds.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

const std::string command = "invariants";

[[noreturn]] void invariants_usage(const std::string& what) {
    std::fprintf(stderr, "norvane-trace %s: %s\nRun norvane-trace %s --help for the options and examples.\n",
                 command.c_str(), what.c_str(), command.c_str());
    std::exit(rt::exit_runtime);
}

// What one particle gives: the line through its point and its invariants.
struct particle {
    std::size_t point = 0;
    double pitch = 0.0;
    double length = 0.0, volume = 0.0;
    std::array<double, 3> eq{};  // where |B| is least
    invariants v;
};

}  // namespace

int run_invariants(int argc, char** argv) {
    CLI::App app{"norvane-trace invariants: for each point and equatorial pitch angle, the field line through the "
                 "point (length, flux-tube volume, least field strength), the mirror field Bm = Beq / sin^2(pitch), "
                 "the mirror points, the second invariant I, McIlwain's Lm (Hilton's relation) and Roederer's L* "
                 "(the flux through the drift shell of (I, Bm), found in --sectors magnetic local times). Lines are "
                 "traced in double precision (Dormand-Prince 5(4), --step-tolerance a step) in the field of the grid "
                 "and its interpolation, with --internal dipole the dipole in closed form and the grid for the rest.",
                 "norvane-trace invariants"};
    app.footer(
        "\nOUTPUT\n"
        "  CSV (default; PATH invariants.csv) or netCDF (--format netcdf, or PATH ending .nc), one row per point\n"
        "  and pitch angle: point,x,y,z,pitch_deg,closed,length_re,volume_re_per_nT,b_eq_nT,eq_x,eq_y,eq_z,bm_nT,\n"
        "  i_re,lm,lstar,flux_nT_re2,mirror1_x,mirror1_y,mirror1_z,mirror2_x,mirror2_y,mirror2_z,flags.\n"
        "  volume_re_per_nT is the integral of ds/B between the footpoints (closed lines only; multiply by\n"
        "  6371.2 km / 1 nT for km/nT). flags: 1 the line is not closed, 2 the drift shell reaches lines that\n"
        "  are not closed, 4 no line of some sector carries (I, Bm) (the shell splits or ends), 8 Bm is not\n"
        "  reached on both sides (the loss cone); lm and lstar are empty (NaN) where not computed.\n"
        "\nDIPOLE\n"
        "  Lm and L* use the model's dipole with --internal dipole, else a dipole fitted to the grid's nodes\n"
        "  between 2 and 5 Earth radii (its B0 and axis printed).\n"
        "\nEXAMPLE\n"
        "  norvane-trace invariants grid.dat --points points.csv --pitch-angle 30,60,90 -o inv.csv\n"
        "  norvane-trace invariants --internal dipole --dipole-b0 30000 grid.nc --points eq.csv --no-lstar -o ftv.csv\n");
    app.get_formatter()->column_width(30);
    std::string grid_path, points_path, output = "invariants.csv", format, interpolation = "trilinear";
    std::vector<double> pitches{90.0};
    float rint = 1.0f;
    double r0 = 1.0, step_tolerance = 1e-10;
    std::optional<double> altitude_km;
    int sectors = 24, threads = 0;
    bool no_lstar = false, quiet = false;
    internal_request internal;
    std::string problem;
    app.add_option("GRID", grid_path, "Grid file (text or netCDF)")->required()->type_name("FILE");
    app.add_option("--points", points_path, "Points x, y, z (Earth radii, the grid's axes), one a line")
        ->required()
        ->type_name("FILE");
    std::string pitch_text;
    app.add_option("--pitch-angle", pitch_text, "Equatorial pitch angles, degrees, above 0 to 90 (default 90)")
        ->type_name("DEG,...");
    app.add_option("-o,--output", output, "Table (CSV or netCDF)")->capture_default_str()->type_name("PATH");
    app.add_option("--format", format, "csv or netcdf (default: netcdf for an output ending .nc, else csv)")
        ->check(CLI::IsMember({"csv", "netcdf"}));
    app.add_option("--interpolation", interpolation, "trilinear or tent")
        ->capture_default_str()
        ->check(CLI::IsMember({"tent", "trilinear"}));
    app.add_option("--rint", rint, "Interpolation radius of the tent, Earth radii")
        ->capture_default_str()
        ->transform(number_option("--rint", {0.0, 1000.0, true, false, "Earth radii"}, problem));
    app.add_option("--r0", r0, "Inner sphere: lines end there; the footprints of the shell lie on it")
        ->capture_default_str()
        ->transform(number_option("--r0", {0.0, 1000.0, true, false, "Earth radii"}, problem));
    app.add_option("--footpoint-altitude", altitude_km, "The inner sphere at an altitude, km (r0 = 1 + KM / 6371.2)")
        ->type_name("KM")
        ->transform(number_option("--footpoint-altitude", {0.0, 100000.0, false, false, "km"}, problem));
    app.add_option("--sectors", sectors, "Magnetic local times of the drift shell")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    app.add_option("--step-tolerance", step_tolerance, "Error allowed per step of the tight trace, Earth radii")
        ->capture_default_str()
        ->check(CLI::Range(1e-14, 1e-3));
    app.add_flag("--no-lstar", no_lstar, "Lines, mirror points, I and Lm only (no drift shell)");
    app.add_option("--threads", threads, "Worker threads (default: all cores)")
        ->type_name("N")
        ->transform(number_option("--threads", {1.0, 1024.0, false, true, ""}, problem));
    add_internal_options(app, internal, "Internal field in closed form: none or dipole", problem);
    app.add_flag("-q,--quiet", quiet, "No summary");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& ex) {
        return app.exit(ex);
    } catch (const CLI::ParseError& ex) {
        invariants_usage(problem.empty() ? ex.what() : problem);
    }
    if (!pitch_text.empty()) {
        pitches.clear();
        std::stringstream list(pitch_text);
        for (std::string item; std::getline(list, item, ',');) {
            double a = 0.0;
            const std::string bad = check_number("--pitch-angle", item, {0.0, 90.0, true, false, "degrees"}, a);
            if (!bad.empty()) invariants_usage(bad);
            pitches.push_back(a);
        }
    }
    if (altitude_km) r0 = 1.0 + *altitude_km / 6371.2;
    if (internal.internal == "igrf") invariants_usage("--internal igrf: not available here (the grid's frame is needed)");
    if (const std::string bad = check_internal_request(internal); !bad.empty()) invariants_usage(bad);
    if (format.empty()) format = fs::path(output).extension() == ".nc" ? "netcdf" : "csv";
    if (fs::exists(output) && fs::exists(grid_path) && fs::equivalent(output, grid_path)) {
        invariants_usage("-o " + output + ": would replace the grid");
    }
    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        const std::vector<seed_point> points = read_seed_file(points_path, seed_file_kind::xyz);
        const field_grid grid = field_grid::load(grid_path, rint);
        const field_interpolation mode =
            interpolation == "tent" ? field_interpolation::tent : field_interpolation::trilinear;
        std::optional<field_source> source;
        std::array<double, 3> axis{0.0, 0.0, 1.0};
        double b0 = 0.0;
        if (internal.internal == "dipole") {
            std::vector<std::string> notes, warnings;
            const internal_choice c =
                make_internal_model(internal, grid.store(), fs::path(grid_path).filename().string(), notes, warnings);
            for (const std::string& w : warnings) std::fprintf(stderr, "norvane-trace: warning: %s\n", w.c_str());
            for (const std::string& n : notes) {
                if (!quiet) std::printf("%s: %s\n", grid_path.c_str(), n.c_str());
            }
            source.emplace(grid.store(), grid.rint(), mode, c.model, c.holds, c.inner);
            axis = source->dipole_axis();
            b0 = source->dipole_b0();
        } else {
            source.emplace(grid.store(), grid.rint(), mode);
            const dipole_fit fit = fit_dipole(grid.store());
            if (!fit.ok) rt::runtime_error("grid " + grid_path + ": no dipole can be fitted between 2 and 5 Earth radii");
            axis = fit.axis;
            b0 = fit.b0;
            if (!quiet) {
                std::printf("%s: dipole fitted for Lm and L*: B0 %.6g nT, axis %.6f,%.6f,%.6f (%lld nodes)\n",
                            grid_path.c_str(), b0, axis[0], axis[1], axis[2], static_cast<long long>(fit.nodes));
            }
        }
        const field_at field = field_of(*source);
        drift_shell_settings st;
        st.sectors = sectors;
        st.trace.r0 = r0;
        st.trace.tolerance = step_tolerance;

        std::vector<particle> rows;
        for (std::size_t p = 0; p < points.size(); ++p) {
            for (const double a : pitches) {
                particle q;
                q.point = p;
                q.pitch = a;
                rows.push_back(q);
            }
        }
        auto work = [&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k < r.end(); ++k) {
                    particle& q = rows[k];
                    const seed_point& s = points[q.point];
                    const double x[3] = {s.x, s.y, s.z};
                    const tight_line line = trace_tight_line(field, x, st.trace);
                    q.length = line.length;
                    q.volume = line.closed() ? line.volume : std::nan("");
                    q.eq = line.p_min;
                    q.v = compute_invariants(field, x, q.pitch, axis, b0, st, !no_lstar);
                }
            });
        };
        if (threads > 0) {
            tbb::task_arena arena(threads);
            arena.execute(work);
        } else {
            work();
        }

        using kind = table_column::kind;
        map_table t{"particle", {}};
        t.add("point", kind::integer, "", "point of the points file, from 0");
        for (const char* c : {"x", "y", "z"}) t.add(c, kind::real, "earth_radii", std::string("point ") + c, "%.7g");
        t.add("pitch_deg", kind::real, "degrees", "equatorial pitch angle", "%.6g");
        t.add("closed", kind::integer, "", "1: the line through the point reaches r0 at both ends");
        t.add("length_re", kind::real, "earth_radii", "arc length of the line between its ends", "%.9g");
        t.add("volume_re_per_nT", kind::real, "earth_radii nT-1", "flux-tube volume, integral of ds/B", "%.9g");
        t.add("b_eq_nT", kind::real, "nT", "least field strength along the line", "%.9g");
        for (const char* c : {"eq_x", "eq_y", "eq_z"}) t.add(c, kind::real, "earth_radii", "where |B| is least", "%.7g");
        t.add("bm_nT", kind::real, "nT", "mirror field", "%.9g");
        t.add("i_re", kind::real, "earth_radii", "second invariant, integral of sqrt(1 - B/Bm) ds", "%.9g");
        t.add("lm", kind::real, "", "McIlwain's L (Hilton's relation)", "%.9g");
        t.add("lstar", kind::real, "", "Roederer's L*", "%.9g");
        t.add("flux_nT_re2", kind::real, "nT earth_radii2", "magnetic flux through the drift shell", "%.9g");
        for (const char* c : {"mirror1_x", "mirror1_y", "mirror1_z", "mirror2_x", "mirror2_y", "mirror2_z"}) {
            t.add(c, kind::real, "earth_radii", "mirror point (1: the end of the line against B)", "%.7g");
        }
        t.add("flags", kind::integer, "", "1 line not closed, 2 shell open, 4 shell not found, 8 mirror not found");
        const double nan = std::nan("");
        std::size_t done = 0;
        for (const particle& q : rows) {
            const seed_point& s = points[q.point];
            const invariants& v = q.v;
            const bool closed = !(v.flags & line_not_closed);
            const bool mirrored = closed && v.mirror.found;
            const bool shell = mirrored && !no_lstar && std::isfinite(v.lstar);
            std::vector<double> values = {static_cast<double>(q.point), s.x, s.y, s.z, q.pitch, closed ? 1.0 : 0.0,
                                          q.length, q.volume, closed ? v.b_eq : nan};
            for (const double c : q.eq) values.push_back(closed ? c : nan);
            values.insert(values.end(), {closed ? v.bm : nan, mirrored ? v.i : nan, mirrored ? v.lm : nan,
                                         shell ? v.lstar : nan, shell ? v.flux : nan});
            for (const auto& m : {v.mirror.first, v.mirror.last}) {
                for (int c = 0; c < 3; ++c) values.push_back(mirrored ? m[static_cast<std::size_t>(c)] : nan);
            }
            values.push_back(static_cast<double>(v.flags));
            for (std::size_t c = 0; c < values.size(); ++c) t.columns[c].values.push_back(values[c]);
            if (shell) ++done;
        }
        if (format == "netcdf") {
            write_netcdf_tables(output, {&t}, "norvane invariants",
                                {{"source", "norvane-trace invariants"},
                                 {"grid", fs::path(grid_path).filename().string()},
                                 {"interpolation", interpolation},
                                 {"internal_model", internal.internal},
                                 {"dipole_b0_nT", std::to_string(b0)},
                                 {"r0_earth_radii", std::to_string(r0)},
                                 {"sectors", std::to_string(sectors)}});
        } else {
            write_text_file(output, csv_text(t));
        }
        if (!quiet) {
            std::printf("%s: %zu particles, L* found for %zu\n", grid_path.c_str(), rows.size(), done);
        }
    } catch (const rt::stopped& ex) {
        return ex.info.status;
    }
    return rt::exit_normal;
}

}  // namespace norvane
