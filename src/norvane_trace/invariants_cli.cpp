// norvane-trace invariants: for each point of a file and each equatorial pitch angle asked for, the
// line through the point (its length, flux-tube volume and least field strength), the mirror field,
// the mirror points, the second invariant I, McIlwain's Lm and Roederer's L*, in a CSV or netCDF table.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "carried_values.h"
#include "field_grid.h"
#include "geodetic.h"
#include "topology.h"
#include "option_checks.h"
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

// Ends the process, so callers need no return after it. run_invariants calls it only for faulty
// arguments, before the stop handler is set; failures of the work itself come back as a status
// instead.
[[noreturn]] void invariants_usage(const std::string& what) {
    std::fprintf(stderr, "norvane-trace %s: %s\nRun norvane-trace %s --help for the options and examples.\n",
                 command.c_str(), what.c_str(), command.c_str());
    std::exit(rt::exit_runtime);
}

// GEO of a position in the grid's axes, and back (the frame's rotation, rows the GEO axes).
std::array<double, 3> geo_of_grid(const footpoint_frame& f, const std::array<double, 3>& p) {
    std::array<double, 3> g{};
    // Each GEO component is the dot product of one row of to_geo with p. Only the direction
    // changes, so a position in Earth radii stays in Earth radii.
    for (std::size_t i = 0; i < 3; ++i) g[i] = f.to_geo[i][0] * p[0] + f.to_geo[i][1] * p[1] + f.to_geo[i][2] * p[2];
    return g;
}
// The inverse of geo_of_grid. The inverse of a rotation is its transpose, so the sums run down the
// columns of to_geo; this holds only while the matrix is orthonormal.
std::array<double, 3> grid_of_geo(const footpoint_frame& f, const std::array<double, 3>& g) {
    std::array<double, 3> p{};
    for (std::size_t j = 0; j < 3; ++j) p[j] = f.to_geo[0][j] * g[0] + f.to_geo[1][j] * g[1] + f.to_geo[2][j] * g[2];
    return p;
}

// The SM axes of a frame in the grid's axes: x towards the sun across the dipole axis, z the axis.
void sm_axes(const footpoint_frame& f, double x[3], double y[3], double z[3]) {
    const auto& m = f.axis;
    // The axis is brought to unit length here, so callers may give it at any length but zero.
    const double n = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (int i = 0; i < 3; ++i) z[i] = m[static_cast<std::size_t>(i)] / n;
    // s is the part of the sun's direction along the axis, and taking it away leaves x across the
    // axis. With z = (0, 0, 1) and the sun at (0.8, 0, 0.6), s is 0.6 and x is (0.8, 0, 0), then
    // (1, 0, 0) once scaled. The sun must not lie along the axis, or x has no length to divide by.
    const double s = z[0] * f.sun[0] + z[1] * f.sun[1] + z[2] * f.sun[2];
    for (int i = 0; i < 3; ++i) x[i] = f.sun[static_cast<std::size_t>(i)] - s * z[i];
    const double xn = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int i = 0; i < 3; ++i) x[i] /= xn;
    // y is z cross x, which completes a right-handed set and points to dusk (18 hours). Both
    // factors are unit vectors at right angles, so y needs no scaling.
    y[0] = z[1] * x[2] - z[2] * x[1];
    y[1] = z[2] * x[0] - z[0] * x[2];
    y[2] = z[0] * x[1] - z[1] * x[0];
}

// The point of magnetic latitude mlat (degrees) and local time mlt (hours) at radius r.
std::array<double, 3> point_of_magnetic(const footpoint_frame& f, double mlat, double mlt, double r) {
    double x[3], y[3], z[3];
    sm_axes(f, x, y, z);
    // Noon lies towards +x and an hour is 15 degrees: MLT 18 gives phi = 90 degrees and, at
    // latitude 0, the point r * y; MLT 0 gives -180 degrees, the midnight side. An mlt outside 0
    // to 24 just goes round the circle.
    const double lat = mlat * M_PI / 180.0, phi = (mlt - 12.0) * 15.0 * M_PI / 180.0;
    std::array<double, 3> p{};
    for (std::size_t i = 0; i < 3; ++i) {
        p[i] = r * (std::cos(lat) * (std::cos(phi) * x[i] + std::sin(phi) * y[i]) + std::sin(lat) * z[i]);
    }
    return p;
}

// The inverse of point_of_magnetic for the direction alone; the radius is dropped. p must not be
// the origin, since it is divided by its length.
void magnetic_of_point(const footpoint_frame& f, const std::array<double, 3>& p, double& mlat, double& mlt) {
    double x[3], y[3], z[3];
    sm_axes(f, x, y, z);
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double u[3] = {p[0] / r, p[1] / r, p[2] / r};
    // For a point on the axis rounding can lift the dot product just above 1, where asin gives
    // NaN; the clamp keeps it at 90 degrees.
    mlat = std::asin(std::clamp(u[0] * z[0] + u[1] * z[1] + u[2] * z[2], -1.0, 1.0)) * 180.0 / M_PI;
    // atan2 gives -180 to 180 degrees, so the hours run from 0 to 24: -90 degrees is 6 and +90 is
    // 18. An angle of +180 degrees gives 24, which is folded to 0 so that midnight has one value.
    mlt = 12.0 + std::atan2(u[0] * y[0] + u[1] * y[1] + u[2] * y[2], u[0] * x[0] + u[1] * x[1] + u[2] * x[2]) * 12.0 / M_PI;
    if (mlt >= 24.0) mlt -= 24.0;
}

// The points file in double (a geodetic latitude keeps its digits): three numbers a line, commas
// and/or blanks; blank lines and '#' comments skipped; the first other line may be a header. The
// file's layout is checked first by the seed reader (its messages name the file and line).
std::vector<std::array<double, 3>> read_points(const std::string& path) {
    (void)read_seed_file(path, seed_file_kind::xyz);
    // The file is read a second time here; what the seed reader returned is dropped and only its
    // check counts. The check has to come first, because the loop below stores a later line
    // without testing that three numbers were found.
    std::ifstream in(path);
    std::vector<std::array<double, 3>> out;
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        // With a byte order mark left in place the first number could not be read, and a first
        // line of data would be taken for a header and lost.
        if (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        for (char& c : line) {
            // The carriage return of a CR LF file becomes a blank too, so that an empty line in
            // such a file still counts as blank.
            if (c == ',' || c == '\t' || c == '\r') c = ' ';
        }
        const auto b = line.find_first_not_of(' ');
        // Lines skipped here leave `first` set, so a header may also stand below opening comments
        // and blank lines.
        if (b == std::string::npos || line[b] == '#') continue;
        std::istringstream fields(line);
        std::array<double, 3> p{};
        const bool ok = static_cast<bool>(fields >> p[0] >> p[1] >> p[2]);
        // A first line "x,y,z" yields no numbers and is dropped, while "1,2,3" is already the
        // first point. Fields after the third are not looked at.
        if (!ok && first) {
            first = false;
            continue;  // the header
        }
        first = false;
        out.push_back(p);
    }
    return out;
}

// What one particle gives: the line through its point and its invariants.
struct particle {
    // An index into the points of the run, not a copy: with several pitch angles, several rows
    // share one point. It and the pitch are set before the parallel loop, and the workers fill in
    // the rest.
    std::size_t point = 0;
    double pitch = 0.0;
    double length = 0.0, volume = 0.0;
    std::array<double, 3> eq{};  // where |B| is least
    std::array<std::array<double, 3>, 2> ends{};  // the line's first and last points
    // Stays false for a line without points and for an end that did not reach the surface; the
    // foot columns of that end are then NaN.
    bool end_on_surface[2] = {false, false};
    // Two numbers a variable, in the order of the --values list. The table's column pairs are
    // added in that same order, and nothing else ties the two together.
    std::vector<double> carried;  // per carried variable: its value where |B| is least, its integral
    invariants v;
};

}  // namespace

// Works in stages: options, checks that need no file, points and grid, the dipole, the points in
// grid axes, the rows in parallel, the table. The dipole must be settled before the points are
// turned, because magnetic points are placed about its axis, and the rows must all exist before
// the workers take references to them.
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
        "  i_re,lm,lstar,flux_nT_re2,mirror1_x,mirror1_y,mirror1_z,mirror2_x,mirror2_y,mirror2_z, then for\n"
        "  each end of the line on the surface (1: the end against B) foot1_lat,foot1_lon,foot1_mlat,foot1_mlt\n"
        "  (geodetic WGS84 latitude and longitude with --frame, else the grid's), foot2_..., with --values\n"
        "  NAME_eq,NAME_integral for each variable carried, and flags.\n"
        "  volume_re_per_nT is the integral of ds/B between the footpoints (closed lines only; multiply by\n"
        "  6371.2 km / 1 nT for km/nT). flags: 1 the line is not closed, 2 the drift shell reaches lines that\n"
        "  are not closed, 4 no line of some sector carries (I, Bm) (the shell splits or ends), 8 Bm is not\n"
        "  reached on both sides (the loss cone); lm and lstar are empty (NaN) where not computed.\n"
        "\nDIPOLE\n"
        "  Lm and L* use the model's dipole with --internal dipole, else a dipole fitted to the grid's nodes\n"
        "  between 2 and 5 Earth radii (its B0 and axis printed).\n"
        "\nSURFACE AND POINTS\n"
        "  --surface wgs84 ends the lines at --footpoint-altitude KM (default 0) above the WGS84 ellipsoid\n"
        "  (needs --frame: the grid's axes turned to GEO at --epoch); the drift shell of L* ends on the sphere\n"
        "  r0. --points-kind geodetic reads latitude, longitude (degrees) and height (km above WGS84, with\n"
        "  --frame); magnetic reads MLAT (degrees), MLT (hours) and altitude (km above the sphere of 6371.2\n"
        "  km) about the dipole in use (--frame's sun, else +x): seeds in the ionosphere, traced outward, their\n"
        "  equatorial crossing and conjugate footpoint in the table.\n"
        "\nEXAMPLE\n"
        "  norvane-trace invariants grid.dat --points points.csv --pitch-angle 30,60,90 -o inv.csv\n"
        "  norvane-trace invariants --internal dipole --dipole-b0 30000 grid.nc --points eq.csv --no-lstar -o ftv.csv\n");
    app.get_formatter()->column_width(30);
    std::string grid_path, points_path, output = "invariants.csv", format, interpolation = "trilinear";
    // At 90 degrees sin^2 is 1, so Bm equals Beq and the particle stays where the field is least.
    // A --pitch-angle list replaces this default and does not add to it.
    std::vector<double> pitches{90.0};
    float rint = 1.0f;
    double r0 = 1.0, step_tolerance = 1e-10;
    // Optional, so that an altitude of 0 that was given (r0 = 1) differs from none given (r0 as
    // --r0 sets it).
    std::optional<double> altitude_km;
    int sectors = 24, threads = 0;
    bool no_lstar = false, quiet = false;
    internal_request internal;
    // The number options write their message here while the command line is parsed, so it is
    // declared before them and read only after the parse has failed.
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
    // These shared options accept igrf as a name; this command turns it down after the parse.
    add_internal_options(app, internal, "Internal field in closed form: none or dipole", problem);
    std::string frame_name, epoch_text, surface = "sphere", points_kind = "xyz", values_text;
    app.add_option("--values", values_text,
                   "Grid variables carried along the lines (v0; div, dsc, abj of 7-value grids): each one's value "
                   "where |B| is least and its integral along the line")
        ->type_name("NAME,...");
    auto* frame_opt = app.add_option("--frame", frame_name, "The grid's frame (gei, geo, mag, sm, gsm, gse, gseq)")
                          ->type_name("F");
    app.add_option("--epoch", epoch_text, "Instant of --frame, UT (default 2005-03-05T20:36:00)")->type_name("T")->needs(frame_opt);
    app.add_option("--surface", surface, "Where lines end: sphere (r0) or wgs84 (--footpoint-altitude above the ellipsoid)")
        ->capture_default_str()
        ->check(CLI::IsMember({"sphere", "wgs84"}));
    app.add_option("--points-kind", points_kind,
                   "xyz (Earth radii, grid axes), geodetic (latitude, longitude deg, height km above WGS84) or "
                   "magnetic (MLAT deg, MLT h, altitude km)")
        ->capture_default_str()
        ->check(CLI::IsMember({"xyz", "geodetic", "magnetic"}));
    app.add_flag("-q,--quiet", quiet, "No summary");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& ex) {
        return app.exit(ex);
    } catch (const CLI::ParseError& ex) {
        // The message of a refused number, where there is one, is preferred to the parser's own
        // text.
        invariants_usage(problem.empty() ? ex.what() : problem);
    }
    if (!pitch_text.empty()) {
        pitches.clear();
        std::stringstream list(pitch_text);
        for (std::string item; std::getline(list, item, ',');) {
            double a = 0.0;
            // A pitch of 0 is refused, as Bm = Beq / sin^2(pitch) would divide by zero; 30 degrees
            // gives sin^2 = 0.25 and Bm = 4 Beq. The order of the list is kept and a repeated
            // angle gives repeated rows. An empty item, as in "30,,60", goes through the same
            // check.
            const std::string bad = check_number("--pitch-angle", item, {0.0, 90.0, true, false, "degrees"}, a);
            if (!bad.empty()) invariants_usage(bad);
            pitches.push_back(a);
        }
    }
    // On the sphere an altitude overrides --r0: 100 km gives r0 = 1.0157. With wgs84 r0 is left
    // alone, since the drift shell still ends on it, and the altitude goes into the surface
    // function further down.
    if (altitude_km && surface == "sphere") r0 = 1.0 + *altitude_km / 6371.2;
    footpoint_frame frame;
    if (!frame_name.empty()) {
        const geo_frame f = geo_frame_of(frame_name);
        if (f == geo_frame::none) invariants_usage("--frame: unknown frame \"" + frame_name + "\"");
        instant t;
        if (!epoch_text.empty()) {
            if (const std::string m = check_epoch(epoch_text, t); !m.empty()) invariants_usage(m);
        }
        // Without --epoch, `t` keeps its default instant. The same frame and instant are handed to
        // the internal model's request, so the model and the footpoints cannot be of different
        // epochs.
        frame = footpoint_frame::of_library(f, t);
        internal.frame = f;
        internal.epoch = t;
    }
    // Both work with heights above the ellipsoid, which need GEO positions, and only a frame links
    // the grid's axes to GEO. The test therefore follows the building of the frame.
    if ((surface == "wgs84" || points_kind == "geodetic") && !frame.geophysical) {
        invariants_usage("--surface wgs84 and --points-kind geodetic need the grid's --frame");
    }
    if (internal.internal == "igrf") invariants_usage("--internal igrf: not available here (the grid's frame is needed)");
    // Comes after the frame is known, because the request is judged by it: --internal dipole
    // without a B0 or a tilt passes with a frame and fails without one.
    if (const std::string bad = check_internal_request(internal); !bad.empty()) invariants_usage(bad);
    // A --format given wins over the ending. Otherwise only the exact ending ".nc" picks netCDF,
    // so "inv.NC" is written as CSV.
    if (format.empty()) format = fs::path(output).extension() == ".nc" ? "netcdf" : "csv";
    // equivalent compares the files and not the spelling of their paths, so a link to the grid is
    // caught too. It fails on files that do not exist, hence the two tests before it.
    if (fs::exists(output) && fs::exists(grid_path) && fs::equivalent(output, grid_path)) {
        invariants_usage("-o " + output + ": would replace the grid");
    }
    // From here on an rt::runtime_error arrives at the catch at the end as rt::stopped, and its
    // status becomes the result. It must be set before the first file is read.
    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        // Read before the grid, so a faulty points file ends the run before the grid is loaded.
        const std::vector<std::array<double, 3>> given = read_points(points_path);
        const field_grid grid = field_grid::load(grid_path, rint);
        const field_interpolation mode =
            interpolation == "tent" ? field_interpolation::tent : field_interpolation::trilinear;
        // Empty at first because the two branches build it from different arguments. Each branch
        // either fills it or stops the run, so it can be dereferenced after them.
        std::optional<field_source> source;
        std::array<double, 3> axis{0.0, 0.0, 1.0};
        double b0 = 0.0;
        if (internal.internal == "dipole") {
            std::vector<std::string> notes, warnings;
            // Only the file name is passed, without its directory: the dta is looked for at fixed
            // columns, which a longer path would shift.
            const internal_choice c =
                make_internal_model(internal, grid.store(), fs::path(grid_path).filename().string(), notes, warnings);
            // Warnings go to stderr even with --quiet; only the notes are held back by it.
            for (const std::string& w : warnings) std::fprintf(stderr, "norvane-trace: warning: %s\n", w.c_str());
            for (const std::string& n : notes) {
                if (!quiet) std::printf("%s: %s\n", grid_path.c_str(), n.c_str());
            }
            source.emplace(grid.store(), grid.rint(), mode, c.model, c.holds, c.inner);
            axis = source->dipole_axis();
            b0 = source->dipole_b0();
        } else {
            source.emplace(grid.store(), grid.rint(), mode);
            // Without an internal model the field comes from the grid alone, and this dipole does
            // not change the traced lines. It gives the axis and B0 for Lm and L*, so a failed fit
            // stops the run even with --no-lstar, which still computes Lm.
            const dipole_fit fit = fit_dipole(grid.store());
            if (!fit.ok) rt::runtime_error("grid " + grid_path + ": no dipole can be fitted between 2 and 5 Earth radii");
            axis = fit.axis;
            b0 = fit.b0;
            if (!quiet) {
                std::printf("%s: dipole fitted for Lm and L*: B0 %.6g nT, axis %.6f,%.6f,%.6f (%lld nodes)\n",
                            grid_path.c_str(), b0, axis[0], axis[1], axis[2], static_cast<long long>(fit.nodes));
            }
        }
        // The dipole chosen for the model replaces the axis that came with the frame, so that MLAT
        // and MLT are measured about the same axis that L* uses.
        if (frame.geophysical && internal.internal == "dipole") frame = frame.with_axis(axis);
        if (!frame.geophysical) frame.axis = axis;  // MLAT and MLT about the dipole in use, the sun at +x
        // The points in the grid's axes (double: a geodetic point keeps its precision).
        std::vector<std::array<double, 3>> points;
        for (const std::array<double, 3>& q : given) {
            if (points_kind == "xyz") {
                points.push_back(q);
            } else if (points_kind == "geodetic") {
                // Two steps: latitude, longitude and height to GEO, then GEO to the grid's axes
                // with the transposed rotation.
                points.push_back(grid_of_geo(frame, geo_of_geodetic({q[0], q[1], q[2]})));
            } else {
                // Here the height is above the sphere of 6371.2 km, not the ellipsoid: 400 km
                // gives a radius of 1.0628.
                points.push_back(point_of_magnetic(frame, q[0], q[1], 1.0 + q[2] / 6371.2));
            }
        }
        std::vector<carried_variable> carried;
        if (!values_text.empty()) {
            std::stringstream list(values_text);
            // One object for each name, made before the parallel loop and read by all workers. A
            // name given twice gives its pair of columns twice.
            for (std::string item; std::getline(list, item, ',');) carried.emplace_back(grid.store(), item);
        }
        const field_at field = field_of(*source);
        drift_shell_settings st;
        st.sectors = sectors;
        st.trace.r0 = r0;
        st.trace.tolerance = step_tolerance;
        if (surface == "wgs84") {
            const double h0 = altitude_km ? *altitude_km : 0.0;
            // The height above the chosen surface in Earth radii: zero on it, negative below. With
            // an altitude of 100 km, a point 50 km above the ellipsoid gives -50 km over the unit.
            // The frame and h0 are captured by value, so the function holds its own copies
            // wherever the settings are passed.
            st.trace.above = [frame, h0](const double p[3]) {
                return (geodetic_of_geo(geo_of_grid(frame, {p[0], p[1], p[2]})).h_km - h0) / earth_radius_unit_km;
            };
        }

        std::vector<particle> rows;
        // Points run outside and pitch angles inside, which fixes the order of the table: with 3
        // angles, row 4 is the second angle of point 1, counting both rows and points from 0.
        for (std::size_t p = 0; p < points.size(); ++p) {
            for (const double a : pitches) {
                particle q;
                q.point = p;
                q.pitch = a;
                rows.push_back(q);
            }
        }
        auto work = [&] {
            // A grain of 1 lets the ranges be split down to single rows, as the cost of a row
            // varies with its line and shell. Each index belongs to one task, which writes to its
            // own row only, so no lock is needed and the order of the rows does not depend on the
            // threads.
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k < r.end(); ++k) {
                    particle& q = rows[k];
                    const double* x = points[q.point].data();
                    const tight_line line = trace_tight_line(field, x, st.trace);
                    q.length = line.length;
                    // An open line has no flux tube between two footpoints, so a part of the
                    // integral is not passed off as a volume.
                    q.volume = line.closed() ? line.volume : std::nan("");
                    q.eq = line.p_min;
                    for (const carried_variable& c : carried) {
                        double at_eq = std::nan("");
                        // The test for an empty line comes first, so that the variable is not
                        // looked up at a least-field point that was never found. A lookup that
                        // fails also gives NaN.
                        if (!line.s.empty() && !c.at(line.p_min.data(), at_eq)) at_eq = std::nan("");
                        q.carried.push_back(at_eq);
                        q.carried.push_back(line.s.empty() ? std::nan("") : integral_along(line, c));
                    }
                    if (!line.s.empty()) {
                        // front and back may be taken only of a line with points. The first end
                        // goes to foot1 and the last to foot2.
                        q.ends[0] = {line.x.front(), line.y.front(), line.z.front()};
                        q.ends[1] = {line.x.back(), line.y.back(), line.z.back()};
                        q.end_on_surface[0] = line.end_first == tight_end::inner_sphere;
                        q.end_on_surface[1] = line.end_last == tight_end::inner_sphere;
                    }
                    q.v = compute_invariants(field, x, q.pitch, axis, b0, st, !no_lstar);
                }
            });
        };
        // An arena of N slots limits the loop to N threads; with 0 the work runs in TBB's default
        // arena.
        if (threads > 0) {
            tbb::task_arena arena(threads);
            arena.execute(work);
        } else {
            work();
        }

        using kind = table_column::kind;
        // Columns and values meet by position alone. A column added here needs its value pushed at
        // the same place in the row loop below.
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
        const std::string lat_kind = frame.geophysical ? "geodetic (WGS84) " : "the grid's ";
        for (const char* e : {"foot1", "foot2"}) {
            t.add(std::string(e) + "_lat", kind::real, "degrees_north", lat_kind + "latitude of the line's end on the surface", "%.9g");
            t.add(std::string(e) + "_lon", kind::real, "degrees_east", lat_kind + "longitude of the line's end on the surface", "%.9g");
            t.add(std::string(e) + "_mlat", kind::real, "degrees_north", "magnetic latitude of the end", "%.9g");
            t.add(std::string(e) + "_mlt", kind::real, "hours", "magnetic local time of the end", "%.9g");
        }
        // A pair for each variable, value first and integral second, as the workers stored them.
        for (const carried_variable& c : carried) {
            t.add(c.name() + "_eq", kind::real, "", c.name() + " where |B| is least", "%.9g");
            t.add(c.name() + "_integral", kind::real, "", "integral of " + c.name() + " ds along the line (Earth radii)", "%.9g");
        }
        t.add("flags", kind::integer, "", "1 line not closed, 2 shell open, 4 shell not found, 8 mirror not found");
        const double nan = std::nan("");
        std::size_t done = 0;
        for (const particle& q : rows) {
            const std::array<double, 3>& s = points[q.point];
            const invariants& v = q.v;
            // The three conditions are nested, and each opens more columns: closed gives the
            // equator and Bm, mirrored adds I, Lm and the mirror points, shell adds L* and the
            // flux. A closed line in the loss cone thus has a Bm but no Lm.
            const bool closed = !(v.flags & line_not_closed);
            const bool mirrored = closed && v.mirror.found;
            const bool shell = mirrored && !no_lstar && std::isfinite(v.lstar);
            // The length is written for open lines too, whereas the volume is already NaN for
            // them.
            std::vector<double> values = {static_cast<double>(q.point), s[0], s[1], s[2], q.pitch, closed ? 1.0 : 0.0,
                                          q.length, q.volume, closed ? v.b_eq : nan};
            for (const double c : q.eq) values.push_back(closed ? c : nan);
            values.insert(values.end(), {closed ? v.bm : nan, mirrored ? v.i : nan, mirrored ? v.lm : nan,
                                         shell ? v.lstar : nan, shell ? v.flux : nan});
            for (const auto& m : {v.mirror.first, v.mirror.last}) {
                for (int c = 0; c < 3; ++c) values.push_back(mirrored ? m[static_cast<std::size_t>(c)] : nan);
            }
            for (int e = 0; e < 2; ++e) {
                double lat = nan, lon = nan, mlat = nan, mlt = nan;
                if (q.end_on_surface[e]) {
                    const std::array<double, 3>& p = q.ends[static_cast<std::size_t>(e)];
                    if (frame.geophysical) {
                        const geodetic_point g = geodetic_of_geo(geo_of_grid(frame, p));
                        lat = g.lat_deg, lon = g.lon_deg;
                    } else {
                        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                        // Without a frame these are plain spherical angles in the grid's own axes:
                        // an end at (0, 1, 0) has latitude 0 and longitude 90.
                        lat = std::asin(p[2] / r) * 180.0 / M_PI, lon = std::atan2(p[1], p[0]) * 180.0 / M_PI;
                    }
                    // Done with or without a frame, because the frame's axis and sun have been
                    // settled for both cases by now.
                    magnetic_of_point(frame, p, mlat, mlt);
                }
                values.insert(values.end(), {lat, lon, mlat, mlt});
            }
            values.insert(values.end(), q.carried.begin(), q.carried.end());
            values.push_back(static_cast<double>(v.flags));
            // The row must be as long as the table is wide: 31 fixed values, two for each carried
            // variable, then the flags, so 34 with one variable. A longer row would index past the
            // columns.
            for (std::size_t c = 0; c < values.size(); ++c) t.columns[c].values.push_back(values[c]);
            // Counts rows, not points: a point with three pitch angles can add three to the
            // summary.
            if (shell) ++done;
        }
        if (format == "netcdf") {
            // Only the netCDF writer is handed the settings of the run. The B0 among them is the
            // one used for Lm and L*, also when it was fitted and internal_model says none.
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
            if (no_lstar) {
                std::printf("%s: %zu particles (no L*)\n", grid_path.c_str(), rows.size());
            } else {
                std::printf("%s: %zu particles, L* found for %zu\n", grid_path.c_str(), rows.size(), done);
            }
        }
    } catch (const rt::stopped& ex) {
        // The status carried by the stop becomes the command's own, and no summary is printed.
        return ex.info.status;
    }
    return rt::exit_normal;
}

}  // namespace norvane
