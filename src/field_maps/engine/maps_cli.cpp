// norvane-trace ocb and norvane-trace footprints: the map commands.
#include "maps_cli.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "field_grid.h"
#include "field_maps.h"
#include "internal_setup.h"
#include "maps_engine.h"
#include "number_option.h"
#include "option_checks.h"
#include "ruzadedu.h"
#include "runtime.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

// Ends the process through std::exit, so nothing is thrown and the catch blocks of the run
// functions don't see it. Callers rely on it not returning: the code after a failed check uses the
// checked value without testing it again.
[[noreturn]] void usage_error(const std::string& command, const std::string& what) {
    std::fprintf(stderr, "norvane-trace %s: %s\nRun norvane-trace %s --help for the options and examples.\n",
                 command.c_str(), what.c_str(), command.c_str());
    std::exit(rt::exit_runtime);
}

// Writes `text` to `path` under a temporary name, then renames it: the file is complete or absent.
void write_file(const std::string& path, const std::string& text) {
    // The process id keeps two runs that write the same path from sharing a temporary file. The
    // temporary lies in the target's own directory, so the rename stays within one file system.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) rt::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
    // The outcome is kept instead of acted on at once, because the file must be closed either way.
    // Buffered bytes may reach the disk only in fclose, so a full disk can show up there after a
    // complete fwrite; both results must be good before the rename.
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        rt::runtime_error("cannot write " + path + ": " + std::strerror(ok ? errno : err));
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        // The reason is saved first, since the remove that follows may overwrite errno.
        const int e = errno;
        std::remove(tmp.c_str());
        rt::runtime_error("cannot put " + path + " in place: " + std::strerror(e));
    }
}

// Formats one CSV cell. A NaN or an infinity becomes an empty string, so an absent value leaves
// its cell empty while the commas added by the caller keep the columns aligned.
std::string number(double v, const char* fmt = "%.6f") {
    if (!std::isfinite(v)) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Reads X,Y,Z into v. On failure v is left untouched, because the values go to locals first and
// are copied only after every check has passed.
bool parse_vector(const std::string& text, double v[3]) {
    double a = 0, b = 0, c = 0;
    char tail = 0;
    // The extra %c catches trailing text: "1,0,0" converts 3 items and passes, "1,0,0x" converts 4
    // and "1,0" only 2, and both are refused. A trailing blank also counts as a fourth item.
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf%c", &a, &b, &c, &tail) != 3) return false;
    // The scan accepts "nan" and "inf" as numbers, so they are refused here.
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return false;
    v[0] = a, v[1] = b, v[2] = c;
    return true;
}

// The sibling of a CSV path: "x.csv" gives "x.<what>.csv".
std::string sibling(const std::string& path, const std::string& what) {
    // The suffix is replaced only when something stands before it, and the match is
    // case-sensitive: "ocb.csv" with "flux" gives "ocb.flux.csv", while "out.txt" gives
    // "out.txt.flux.csv".
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0) return path.substr(0, path.size() - 4) + "." + what + ".csv";
    return path + "." + what + ".csv";
}

// The options both commands share, in the form the parser fills them. They aren't ready for use
// straight after parsing: finish_engine_options must first settle r0 and check the internal-field
// request, and settings_of then turns them into sweep settings.
struct engine_options {
    float r0 = 1.0f, rint = 1.0f;
    std::int32_t max_points = 999;
    // 0 stands for "not given"; the option itself accepts 1 to 1024, so a user can't enter it.
    int threads = 0;
    // Trilinear by default: the tent's footpoints miss the region without data around the Earth
    // by degrees, which leaves no map to speak of.
    std::string interpolation = "trilinear";
    bool low_memory = false;
    internal_request internal;          // --internal and its options (frame and epoch set after parsing)
    // Optional, so that an altitude of 0 km, which is a valid request for r0 = 1, differs from no
    // altitude at all.
    std::optional<double> altitude_km;  // --footpoint-altitude: r0 = 1 + km / 6371.2
};

// The options the maps share with norvane-trace, checked as its are (number_option); a refused value's
// message goes to `problem`.
void add_engine_options(CLI::App& app, engine_options& e, std::string& problem) {
    // The parser keeps references to the fields of `e`, and the checks report through `problem`,
    // so both must outlive app.parse. capture_default_str reads the field at this point: a default
    // changed later would not show in the help.
    app.add_option("--r0", e.r0, "Radius of the inner sphere, Earth radii")
        ->capture_default_str()
        ->transform(number_option("--r0", {0.0, 1000.0, true, false, "Earth radii"}, problem));
    app.add_option("--rint", e.rint, "Interpolation radius of the tent interpolation, Earth radii")
        ->capture_default_str()
        ->transform(number_option("--rint", {0.0, 1000.0, true, false, "Earth radii"}, problem));
    app.add_option("--max-points", e.max_points, "Points per half-line at most")
        ->capture_default_str()
        ->transform(number_option("--max-points", {1.0, 100000000.0, false, true, ""}, problem));
    // No default is captured here, because the help would then show 0, a value the option refuses.
    app.add_option("--threads", e.threads, "Worker threads (default: all cores)")
        ->type_name("N")
        ->transform(number_option("--threads", {1.0, 1024.0, false, true, ""}, problem));
    // The set is closed on purpose: settings_of tests for "trilinear" alone and takes every other
    // text as the tent, so a new name added here needs a case there too.
    app.add_option("--interpolation", e.interpolation, "trilinear or tent (the run's weighted mean)")
        ->capture_default_str()
        ->check(CLI::IsMember({"tent", "trilinear"}));
    app.add_flag("--low-memory", e.low_memory, "Trace one seed at a time per thread (the same lines)");
    app.add_option("--footpoint-altitude", e.altitude_km, "Footpoints at this altitude, km (r0 = 1 + KM / 6371.2)")
        ->type_name("KM")
        ->transform(number_option("--footpoint-altitude", {0.0, 100000.0, false, false, "km"}, problem));
    app.add_option("--internal", e.internal.internal, "Internal field in closed form: none, dipole or igrf")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "dipole", "igrf"}));
    app.add_option("--grid-holds", e.internal.grid_holds, "With --internal: the grid holds the total or the external field")
        ->capture_default_str()
        ->check(CLI::IsMember({"total", "external"}));
    app.add_option("--inner-rest", e.internal.inner_rest,
                   "With --internal: the rest below the data, none (the model alone there) or potential (fitted)")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "potential"}));
    // The two dipole options carry no check of their own at this point; the whole request goes
    // through check_internal_request once parsing is over.
    app.add_option("--dipole-b0", e.internal.dipole_b0,
                   "The dipole's equatorial field at 1 Earth radius, nT, or fit (least squares on the nodes)")
        ->type_name("NT|fit");
    app.add_option("--dipole-tilt", e.internal.dipole_tilt, "The dipole's northern axis from +z towards +x, degrees")
        ->type_name("DEG");
}

// The checks of the internal-field options once the frame and epoch are known; r0 from the altitude.
void finish_engine_options(const std::string& cmd, engine_options& e);

// A grid and the field the maps trace through: the grid alone, or the internal model in closed form
// with the grid for the rest (the notes and warnings of the model printed as norvane-trace does).
struct traced_field {
    // Declared before the source, which is built from this grid's store: members are destroyed in
    // reverse order, so the source goes first.
    field_grid grid;
    // Empty until open_field has loaded the grid, since the source can only be built from a loaded
    // one. It must be filled before it is dereferenced.
    std::optional<field_source> source;
    // True when an internal model is in use; run_ocb then takes the magnetic axis from the source.
    bool model = false;
};
void open_field(traced_field& f, const std::string& path, const engine_options& e, const sweep_settings& ss, bool quiet);

// Must run after parsing and after the frame and epoch have been stored in e.internal, because the
// check sees the request as a whole. Both commands call it before settings_of, which copies r0.
void finish_engine_options(const std::string& cmd, engine_options& e) {
    // The altitude wins over --r0 when both are given. For example, 100 km gives 1 + 100 / 6371.2,
    // about 1.0157 Earth radii.
    if (e.altitude_km) e.r0 = static_cast<float>(1.0 + *e.altitude_km / 6371.2);
    if (const std::string bad = check_internal_request(e.internal); !bad.empty()) usage_error(cmd, bad);
}

// Translates the parsed options into the engine's settings. It copies r0, so an altitude not yet
// applied by finish_engine_options would be lost.
sweep_settings settings_of(const engine_options& e) {
    sweep_settings s;
    s.r0 = e.r0;
    s.max_points = e.max_points;
    s.threads = e.threads;
    // The flag is inverted: --low-memory turns batches off.
    s.batch = !e.low_memory;
    s.interpolation = e.interpolation == "trilinear" ? field_interpolation::trilinear : field_interpolation::tent;
    // Each line must depend on its own seed alone, so that its class or footprints don't change
    // with the seeds traced beside it. The engine callbacks set this again for themselves.
    s.chain = false;
    s.crossings = true;
    return s;
}

// Loads a grid and insists on a complete one. A file that ends early is reported with the number
// of node records read and goes no further, since a map traced through a partly filled grid would
// look like a real result.
field_grid load_grid(const std::string& path, float rint) {
    grid_load_report report;
    field_grid grid = field_grid::load(path, rint, grid_load_options{false, false}, &report);
    if (report.end != grid_load_end::complete) {
        rt::runtime_error("grid file " + path + ": incomplete (" + std::to_string(report.ntot) + " of " +
                          std::to_string(report.nnodes) + " node records read)");
    }
    return grid;
}

// Fills `f` in place instead of returning it, so the source is built from the grid where it will
// stay. The grid is loaded first, then the model is chosen from its nodes, then the source joins
// the two. Warnings go to stderr even with `quiet`; notes go to stdout and are dropped by it.
void open_field(traced_field& f, const std::string& path, const engine_options& e, const sweep_settings& ss, bool quiet) {
    f.grid = load_grid(path, e.rint);
    f.model = e.internal.internal != "none";
    if (!f.model) {
        // Without a model the source is the grid alone, and the notes, the warnings and the inner
        // fit don't apply.
        f.source.emplace(f.grid.store(), f.grid.rint(), ss.interpolation);
        return;
    }
    std::vector<std::string> notes, warnings;
    // The model may depend on the grid itself, for instance when the dipole's strength is fitted
    // to the nodes, so it is made anew for each grid opened.
    const internal_choice c =
        make_internal_model(e.internal, f.grid.store(), fs::path(path).filename().string(), notes, warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "norvane-trace: warning: %s\n", w.c_str());
    for (const std::string& n : notes) {
        if (!quiet) std::printf("%s: %s\n", path.c_str(), n.c_str());
    }
    f.source.emplace(f.grid.store(), f.grid.rint(), ss.interpolation, c.model, c.holds, c.inner);
    // The fit is attempted while the source is built, so its outcome can be asked only now. Too
    // few nodes is a warning and not an error: the trace goes on, and the description of the fit
    // is printed only when there is one.
    if (c.inner == inner_rest::potential && !f.source->inner_fit().done) {
        std::fprintf(stderr, "norvane-trace: warning: --inner-rest potential: fewer than 15 nodes to fit in %s\n",
                     path.c_str());
    } else if (!quiet && c.inner == inner_rest::potential) {
        std::printf("%s: %s\n", path.c_str(), describe_inner_fit(*f.source).c_str());
    }
}

// Drops the fraction of the second. Rounding down keeps the field in range: 59.9 gives 59, where
// rounding to nearest would give 60.
instant instant_of(const orbit_time& t) {
    return instant{t.year, t.month, t.day, t.hour, t.minute, static_cast<std::int32_t>(std::floor(t.second))};
}

// Sets the epoch that the library's frame conversions work with. It is state shared by the whole
// process, so a later call replaces the instant for every conversion that follows.
void set_epoch(const orbit_time& t) {
    ruzadedu::cp_time_param(t.year, t.month, t.day, t.hour, t.minute, static_cast<std::int32_t>(std::floor(t.second)));
}

}  // namespace

// Runs in three stages: parse and check the options, settle the magnetic axis and the sun's
// direction, then map the grids one after another. Wrong usage ends the process through
// usage_error; a stop during the work comes back as the return value.
int run_ocb(int argc, char** argv) {
    const std::string cmd = "ocb";
    CLI::App app{"norvane-trace ocb: the open-closed boundary on the inner sphere, in every magnetic local time "
                 "sector and both hemispheres, by bisection on lines traced from seeds just above the sphere; the "
                 "open flux and the polar-cap area of each hemisphere.",
                 "norvane-trace ocb"};
    app.footer(
        "\nOUTPUT\n"
        "  PATH (default ocb.csv) one row per grid, sector, hemisphere and change of class along the meridian:\n"
        "  grid,sector,mlt,hemisphere,mlat,equatorward,poleward (classes closed, open, other; mlat negative in\n"
        "  the south). PATH with .flux.csv in place of .csv: one row per grid and hemisphere: grid,hemisphere,\n"
        "  open_flux_Wb (integral of the radial field over the open region, signed), polar_cap_km2,\n"
        "  boundaries, probes.\n"
        "\nFRAME\n"
        "  --axis and --sun give the dipole's northern axis and the sun's direction in the grid's axes\n"
        "  (default +z and +x); --frame F --epoch T take them from the library's dipole and sun instead.\n"
        "  With --internal the axis is the model's dipole (unless --axis is given).\n"
        "\nINTERNAL FIELD\n"
        "  --internal dipole|igrf traces through the internal field in closed form plus the grid's rest,\n"
        "  as norvane-trace does (--grid-holds, --inner-rest, --dipole-b0, --dipole-tilt; the epoch's\n"
        "  models need --frame). Footpoints are found on the integrator's step at --r0, or at\n"
        "  --footpoint-altitude KM; the open flux integrates the total field (model and rest).\n"
        "\nEXAMPLE\n"
        "  norvane-trace ocb --sectors 24 grid.dat -o ocb.csv\n"
        "  norvane-trace ocb --internal dipole --dipole-b0 30000 grid.dat -o ocb.csv\n");
    app.get_formatter()->column_width(30);
    std::vector<std::string> grids;
    std::string output = "ocb.csv", axis_text, sun_text, frame_name, epoch_text;
    engine_options e;
    boundary_settings bs;
    bool quiet = false;
    app.add_option("GRID", grids, "Grid files")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "Boundary table (CSV)")->capture_default_str()->type_name("PATH");
    // Filled by the number checks when they refuse a value. It is declared before the options that
    // refer to it and read only when parsing fails.
    std::string option_problem;
    add_engine_options(app, e, option_problem);
    app.add_option("--sectors", bs.sectors, "MLT sectors")->capture_default_str()->check(CLI::Range(1, 100000));
    app.add_option("--tolerance", bs.tolerance_deg, "Bisection tolerance, degrees")->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--lat-min", bs.lat_min_deg, "Lowest magnetic latitude scanned, degrees")->capture_default_str()->check(CLI::Range(0.0, 89.0));
    app.add_option("--lat-step", bs.lat_step_deg, "Step of the coarse scan, degrees")->capture_default_str()->check(CLI::Range(0.001, 45.0));
    auto* axis_opt = app.add_option("--axis", axis_text, "Northern dipole axis X,Y,Z in grid axes")->type_name("X,Y,Z");
    auto* sun_opt = app.add_option("--sun", sun_text, "Direction of the sun X,Y,Z in grid axes")->type_name("X,Y,Z");
    // Excluding --axis and --sun means the frame branch below can overwrite both vectors without
    // losing anything the user gave.
    auto* frame_opt = app.add_option("--frame", frame_name, "The grid's frame (gei, geo, mag, sm, gsm, gse, gseq)")
                          ->type_name("F")
                          ->excludes(axis_opt)
                          ->excludes(sun_opt);
    app.add_option("--epoch", epoch_text, "Instant of --frame, UT (default 2005-03-05T20:36:00)")->type_name("T")->needs(frame_opt);
    app.add_flag("-q,--quiet", quiet, "No summary");
    // The help request is caught first because CLI11 derives it from ParseError; with the order
    // reversed, --help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& ex) {
        return app.exit(ex);
    } catch (const CLI::ParseError& ex) {
        // The message of the number check is preferred when there is one, since it names the
        // option and its range; otherwise the parser's own text is used.
        usage_error(cmd, option_problem.empty() ? ex.what() : option_problem);
    }
    // The defaults hold when neither the vectors nor a frame are given, and parse_vector leaves
    // them alone on failure.
    double axis[3] = {0, 0, 1}, sun[3] = {1, 0, 0};
    if (!axis_text.empty() && !parse_vector(axis_text, axis)) usage_error(cmd, "--axis: \"" + axis_text + "\" is not X,Y,Z");
    if (!sun_text.empty() && !parse_vector(sun_text, sun)) usage_error(cmd, "--sun: \"" + sun_text + "\" is not X,Y,Z");
    if (!frame_name.empty()) {
        space_frame f;
        if (!space_frame_of(frame_name, f)) usage_error(cmd, "--frame: unknown frame \"" + frame_name + "\"");
        // The instant used when --frame comes without --epoch, the same as the help names.
        orbit_time t{2005, 3, 5, 20, 36, 0};
        if (!epoch_text.empty()) {
            instant i;
            if (const std::string m = check_epoch(epoch_text, i); !m.empty()) usage_error(cmd, m);
            t = orbit_time{i.year, i.month, i.day, i.hour, i.minute, static_cast<double>(i.second)};
        }
        // Must precede the two conversions: convert_frame takes no instant, so it works with the
        // epoch set here.
        set_epoch(t);
        const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
        // The dipole's northern axis is +z of MAG and the sun's direction is +x of GSE; each unit
        // vector is carried into the grid's frame, which gives the two directions the magnetic
        // frame needs.
        convert_frame(space_frame::mag, f, z, axis);
        convert_frame(space_frame::gse, f, x, sun);
        // The model gets the same frame and epoch as the axis and the sun, so all three describe
        // one instant. This has to be in place before finish_engine_options checks the request.
        e.internal.frame = geo_frame_of(frame_name);
        e.internal.epoch = instant_of(t);
    }
    finish_engine_options(cmd, e);
    // Taken from the rounded float and not from the option's text, so the seeds and the tracer's
    // inner sphere use exactly the same radius.
    bs.r0 = static_cast<double>(e.r0);
    // From here on a stop is thrown as rt::stopped, so the open grid and the tables are released
    // on the way out and the status is returned. The try block must therefore enclose all the
    // work.
    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        // Both tables are gathered in memory and written after the last grid. A grid that fails
        // leaves no partial table behind, and earlier output files stay as they were.
        std::string table = "grid,sector,mlt,hemisphere,mlat,equatorward,poleward\n";
        std::string flux = "grid,hemisphere,open_flux_Wb,polar_cap_km2,boundaries,probes\n";
        for (const std::string& path : grids) {
            const sweep_settings ss = settings_of(e);
            traced_field field;
            open_field(field, path, e, ss, quiet);
            // MLAT and MLT about the internal model's dipole where one is in use (unless --axis).
            const bool model_axis = field.model && axis_text.empty();
            const magnetic_frame frame(model_axis ? field.source->dipole_axis().data() : axis, sun);
            // The classifier and the field probe are built on the same source, so the boundary and
            // the flux integrated inside it belong to one field. Both are used while `field` is
            // alive, within this pass of the loop.
            const boundary_map map =
                open_closed_boundary(engine_classifier(*field.source, ss), engine_field(*field.source), frame, bs);
            const std::string name = fs::path(path).filename().string();
            for (const boundary_crossing& c : map.crossings) {
                table += name + "," + std::to_string(c.sector) + "," + number(c.mlt_h, "%.4f") + "," +
                         (c.hemisphere > 0 ? "north" : "south") + "," + number(c.mlat_deg, "%.4f") + "," +
                         std::string(line_class_name(c.equatorward)) + "," + std::string(line_class_name(c.poleward)) + "\n";
            }
            // Each grid gives two rows, north and then south, even without a boundary. The probe
            // count is that of the whole map and is repeated on both rows, so it must not be
            // summed over the hemispheres.
            for (const hemisphere_summary* h : {&map.north, &map.south}) {
                flux += name + "," + (h->hemisphere > 0 ? "north" : "south") + "," + number(h->open_flux_wb, "%.6e") + "," +
                        number(h->polar_cap_km2, "%.1f") + "," + std::to_string(h->boundaries) + "," +
                        std::to_string(map.probes) + "\n";
            }
            if (!quiet) {
                std::printf("%s: %zu boundaries, open flux north %.4e Wb, south %.4e Wb, polar caps %.4e and %.4e km^2, "
                            "%lld probes in %lld rounds\n",
                            path.c_str(), map.crossings.size(), map.north.open_flux_wb, map.south.open_flux_wb,
                            map.north.polar_cap_km2, map.south.polar_cap_km2, static_cast<long long>(map.probes),
                            static_cast<long long>(map.rounds));
                // Flushed after each grid so that progress shows at once when stdout is a pipe or
                // a file.
                std::fflush(stdout);
            }
        }
        // The boundary table is put in place first. If the flux table then can't be written, the
        // new boundary table remains and the command returns the error's status.
        write_file(output, table);
        write_file(sibling(output, "flux"), flux);
    } catch (const rt::stopped& ex) {
        return ex.info.status;
    }
    return rt::exit_normal;
}

// Checks the options, reads the orbit, and hands orbit_footprints a callback that opens a grid and
// traces a batch of seeds in it. orbit_footprints works out the rows; this function supplies the
// tracing and writes the table.
int run_footprints(int argc, char** argv) {
    const std::string cmd = "footprints";
    CLI::App app{"norvane-trace footprints: the field line through every sample of a spacecraft's orbit, traced in "
                 "the grid nearest in time: its footprints north and south on the inner sphere (MLAT, MLT, "
                 "geographic latitude and longitude), its equatorial crossing (least field strength) and its type.",
                 "norvane-trace footprints"};
    app.footer(
        "\nORBIT\n"
        "  CSV: per line a time YYYY-MM-DDTHH:MM:SS[.fff] (UT) and x, y, z in Earth radii in --orbit-frame;\n"
        "  commas or blanks between values; a header line and lines starting with # allowed.\n"
        "\nGRIDS\n"
        "  One grid: every sample is traced in it. Several: --grid-time gives each grid's instant, in the\n"
        "  order of the grids, and each sample goes to the nearest.\n"
        "\nOUTPUT\n"
        "  One row per sample: time, x, y, z (orbit frame), grid, gx, gy, gz (grid frame), type, reasons,\n"
        "  north_* and south_* (x, y, z in the grid frame, mlat, mlt, glat, glon; empty where absent),\n"
        "  eq_x, eq_y, eq_z, eq_b_nT, eq_r. MLAT and MLT are those of the library's dipole at each sample\n"
        "  (MAG, SM); with --internal, of the model's dipole and the sun at the sample; about --axis and\n"
        "  --sun where given; glat, glon of GEO.\n"
        "\nINTERNAL FIELD\n"
        "  --internal dipole|igrf as for norvane-trace; the model of a grid is that of its --grid-time\n"
        "  (else --epoch) in --frame. Footpoints at --r0 or --footpoint-altitude KM, on the integrator's step.\n"
        "\nEXAMPLE\n"
        "  norvane-trace footprints orbit.csv --orbit-frame gse --frame gsm g00.dat g01.dat \\\n"
        "      --grid-time 2005-03-05T00:00:00 --grid-time 2005-03-05T01:00:00 -o footprints.csv\n");
    app.get_formatter()->column_width(30);
    std::string orbit_path, output = "footprints.csv", orbit_frame_name = "gse", grid_frame_name = "gsm";
    std::vector<std::string> grids, grid_time_texts;
    std::string axis_text, sun_text;
    engine_options e;
    bool quiet = false;
    app.add_option("ORBIT", orbit_path, "Orbit file (CSV)")->required()->type_name("FILE");
    app.add_option("GRID", grids, "Grid files")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "Footprints table (CSV)")->capture_default_str()->type_name("PATH");
    app.add_option("--orbit-frame", orbit_frame_name, "Frame of the orbit's positions")->capture_default_str();
    app.add_option("--frame", grid_frame_name, "Frame of the grids")->capture_default_str();
    app.add_option("--grid-time", grid_time_texts, "Instant of each grid, in their order (UT)")->type_name("T");
    std::string epoch_text;
    app.add_option("--epoch", epoch_text,
                   "Instant of the internal model of a grid without --grid-time, UT (default 2005-03-05T20:36:00)")
        ->type_name("T");
    auto* axis_opt = app.add_option("--axis", axis_text,
                                    "MLAT and MLT about this northern dipole axis (grid axes) instead of the "
                                    "library's dipole at each sample")
                         ->type_name("X,Y,Z");
    // The sun's direction only serves to build the magnetic frame around --axis, so it is refused
    // without one.
    app.add_option("--sun", sun_text, "With --axis: the sun's direction (grid axes; default +x)")->type_name("X,Y,Z")->needs(axis_opt);
    std::string option_problem;
    add_engine_options(app, e, option_problem);
    app.add_flag("-q,--quiet", quiet, "No summary");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& ex) {
        return app.exit(ex);
    } catch (const CLI::ParseError& ex) {
        usage_error(cmd, option_problem.empty() ? ex.what() : option_problem);
    }
    space_frame orbit_frame, grid_frame;
    if (!space_frame_of(orbit_frame_name, orbit_frame)) usage_error(cmd, "--orbit-frame: unknown frame \"" + orbit_frame_name + "\"");
    if (!space_frame_of(grid_frame_name, grid_frame)) usage_error(cmd, "--frame: unknown frame \"" + grid_frame_name + "\"");
    // Seconds of each grid's instant, in the order of the grids: the two lists are matched by
    // index.
    std::vector<double> grid_times;
    for (const std::string& s : grid_time_texts) {
        orbit_time t;
        if (!parse_orbit_time(s, t)) usage_error(cmd, "--grid-time: \"" + s + "\" is not an instant");
        grid_times.push_back(seconds_of(t));
    }
    // With several grids the time decides which one a sample goes to, so each needs its own. For
    // example, 3 grids with 2 times are refused. A single grid may do without, since there is
    // nothing to choose.
    if (grids.size() > 1 && grid_times.size() != grids.size()) {
        usage_error(cmd, std::to_string(grids.size()) + " grids need as many --grid-time, not " + std::to_string(grid_times.size()));
    }
    if (grids.size() == 1 && grid_times.size() > 1) usage_error(cmd, "one grid takes at most one --grid-time");
    e.internal.frame = geo_frame_of(grid_frame_name);
    // Without --epoch the request keeps the instant it was built with. This value is only the
    // fallback: the trace callback replaces it for a grid that has a --grid-time.
    if (!epoch_text.empty()) {
        if (const std::string m = check_epoch(epoch_text, e.internal.epoch); !m.empty()) usage_error(cmd, m);
    }
    finish_engine_options(cmd, e);
    double axis[3] = {0, 0, 1}, sun[3] = {1, 0, 0};
    if (!axis_text.empty() && !parse_vector(axis_text, axis)) usage_error(cmd, "--axis: \"" + axis_text + "\" is not X,Y,Z");
    if (!sun_text.empty() && !parse_vector(sun_text, sun)) usage_error(cmd, "--sun: \"" + sun_text + "\" is not X,Y,Z");
    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        const std::vector<orbit_sample> samples = read_orbit_csv(orbit_path);
        const sweep_settings ss = settings_of(e);
        // Traces one batch of seeds in grid `g` and writes the lines to `out`. The grid is loaded
        // here and released on return, so its memory is held only for its own batch; a further
        // call for the same grid would load it again.
        auto trace = [&](std::int32_t g, std::span<const seed_point> seeds, std::span<traced_line> out) {
            // A copy, so that one grid's epoch doesn't carry over into the next.
            engine_options eg = e;
            // False only for a single grid without --grid-time, which then keeps the epoch of
            // --epoch or the default; the counts were matched above.
            if (g < static_cast<std::int32_t>(grid_time_texts.size())) {
                orbit_time t;
                // The result needs no test, because the same text was already accepted when
                // grid_times was filled.
                parse_orbit_time(grid_time_texts[static_cast<std::size_t>(g)], t);
                eg.internal.epoch = instant_of(t);
            }
            traced_field field;
            open_field(field, grids[static_cast<std::size_t>(g)], eg, ss, quiet);
            engine_tracer(*field.source, ss)(seeds, out);
        };
        // Holds a value only with --axis. Otherwise a null pointer is passed, which leaves the
        // choice of the dipole to orbit_footprints. The optional lives in this block, so the
        // pointer stays valid through the call.
        std::optional<magnetic_frame> magnetic;
        if (!axis_text.empty()) magnetic.emplace(axis, sun);
        const auto rows = orbit_footprints(samples, orbit_frame, grid_frame, grid_times,
                                           static_cast<std::int32_t>(grids.size()), trace,
                                           magnetic ? &*magnetic : nullptr);
        // The names must match the cells appended below in number and order. A row has 29: time, 3
        // orbit coordinates, grid, 3 grid coordinates, type, reasons, 7 for each footprint and 5
        // for the equator.
        std::string text =
            "time,x,y,z,grid,gx,gy,gz,type,reasons,north_x,north_y,north_z,north_mlat,north_mlt,north_glat,north_glon,"
            "south_x,south_y,south_z,south_mlat,south_mlt,south_glat,south_glon,eq_x,eq_y,eq_z,eq_b_nT,eq_r\n";
        std::int64_t closed = 0;
        for (const footprint_row& r : rows) {
            text += format_orbit_time(r.sample.time);
            for (double v : r.sample.p) text += "," + number(v, "%.5f");
            // A negative index means the sample has no grid; its name cell stays empty instead of
            // indexing the list.
            text += "," + (r.grid >= 0 ? fs::path(grids[static_cast<std::size_t>(r.grid)]).filename().string() : std::string());
            for (double v : r.g) text += "," + number(v, "%.5f");
            text += "," + r.line.type + "," + r.line.reasons;
            // North comes before south, as in the header. Absent values reach number() as
            // non-finite ones and leave empty cells, so both footprints always take 7 cells.
            for (const footprint* f : {&r.north, &r.south}) {
                for (double v : {f->x, f->y, f->z}) text += "," + number(v, "%.5f");
                for (double v : {f->mlat, f->mlt, f->glat, f->glon}) text += "," + number(v, "%.4f");
            }
            const equator_crossing& q = r.line.equator;
            if (q.found) {
                for (double v : {q.x, q.y, q.z}) text += "," + number(v, "%.5f");
                text += "," + number(q.b, "%.3f") + "," + number(q.r, "%.5f");
            } else {
                // Five commas stand for the five empty equator cells, the same count as in the
                // branch above. Without them the rows would differ in length.
                text += ",,,,,";
            }
            text += "\n";
            if (r.line.type == "closed") ++closed;
        }
        write_file(output, text);
        if (!quiet) {
            std::printf("%s: %zu samples (%lld closed) over %zu grid(s) -> %s\n", orbit_path.c_str(), rows.size(),
                        static_cast<long long>(closed), grids.size(), output.c_str());
        }
    } catch (const rt::stopped& ex) {
        return ex.info.status;
    }
    return rt::exit_normal;
}

}  // namespace norvane
