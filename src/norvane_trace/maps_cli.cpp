// norvane-trace ocb and norvane-trace footprints: the map commands.
#include "maps_cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_outputs.h"
#include "field_grid.h"
#include "grid_dataset.h"
#include "field_maps.h"
#include "internal_options.h"
#include "internal_setup.h"
#include "map_tables.h"
#include "maps_engine.h"
#include "orbit_netcdf.h"
#include "number_option.h"
#include "output_extension.h"
#include "option_checks.h"
#include "runtime.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

// Runs two map commands, one for the open-closed boundary and one for the footprints of an orbit.
// Each parses its options into engine_options, resolves grid files into dataset steps with their
// instants, checks outputs against inputs, and only then installs the throwing stop handler and
// starts tracing. For tracing, a step is opened as a traced_field, whose field source is handed to
// the engine, and the results fill column tables. These are written as CSV or netCDF once all
// grids are done. Options must be finished after the frame and epoch are set, since the internal
// model is checked against both.
static_assert(first_orbit_year == first_epoch_year && last_orbit_year == last_epoch_year,
              "the maps' instants take the years --epoch takes");

// Never returns, so callers write a bare if with no else or return after it. It leaves through
// std::exit and so does not rely on the stop handler; the refusals made before tracing can use it
// at once.
[[noreturn]] void usage_error(const std::string& command, const std::string& what) {
    std::fprintf(stderr, "norvane-trace %s: %s\nRun norvane-trace %s --help for the options and examples.\n",
                 command.c_str(), what.c_str(), command.c_str());
    std::exit(rt::exit_runtime);
}

// Writes v only after all three numbers have passed, so a refused text leaves the caller's
// defaults in place.
bool parse_vector(const std::string& text, double v[3]) {
    double a = 0, b = 0, c = 0;
    char tail = 0;
    // The extra %c catches anything after the third number: "0,0,1" converts three items and
    // passes, while "0,0,1x" or "0,0,1,5" converts four and is refused. Blanks before a number are
    // skipped by %lf, so "0, 0, 1" passes too, but a trailing blank counts as a fourth item.
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf%c", &a, &b, &c, &tail) != 3) return false;
    // scanf reads "nan" and "inf" as numbers, so they need this separate refusal.
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return false;
    v[0] = a, v[1] = b, v[2] = c;
    return true;
}

// The warning of a map in which no line reached the inner sphere (an open flux of 0 Wb that
// means nothing).
const std::string no_footpoint_hint =
    "no line traced reached the inner sphere r0, so there is no footpoint and no open flux to speak of: the grid "
    "likely has no data near the Earth; --internal dipole (or igrf) gives the field there";

// The sibling of a CSV path: "x.csv" gives "x.<what>.csv".
std::string sibling(const std::string& path, const std::string& what) {
    // The length must exceed four, so a path that is just ".csv" is not cut to an empty stem. A
    // path with another ending keeps it: "ocb.csv" with "flux" gives "ocb.flux.csv", but "ocb.txt"
    // gives "ocb.txt.flux.csv".
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0) return path.substr(0, path.size() - 4) + "." + what + ".csv";
    return path + "." + what + ".csv";
}

// Parses the command line: nullopt to go on, else the exit status (help); a refused option is a
// usage error (status 2) with the option checks' message where one was made.
std::optional<int> parse_command(CLI::App& app, int argc, char** argv, const std::string& cmd,
                                 const std::string& option_problem) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& ex) {
        // CallForHelp derives from ParseError, so it has to be caught first; otherwise a request
        // for help would end as a usage error. The app's exit prints the help text and gives the
        // status to return.
        return app.exit(ex);
    } catch (const CLI::ParseError& ex) {
        // The number checks leave their message in option_problem, which the caller passes by
        // reference and which is therefore filled during the parse above. It is preferred to the
        // library's own wording when it is not empty.
        usage_error(cmd, option_problem.empty() ? ex.what() : option_problem);
    }
    return std::nullopt;
}

// --axis and --sun: the texts given (empty: the defaults +z and +x) as vectors.
void parse_axis_sun(const std::string& cmd, const std::string& axis_text, const std::string& sun_text, double axis[3],
                    double sun[3]) {
    // The defaults are set first because parse_vector leaves its target alone when it fails or is
    // not called.
    axis[0] = axis[1] = 0, axis[2] = 1;
    sun[0] = 1, sun[1] = sun[2] = 0;
    if (!axis_text.empty() && !parse_vector(axis_text, axis)) usage_error(cmd, "--axis: \"" + axis_text + "\" is not X,Y,Z");
    if (!sun_text.empty() && !parse_vector(sun_text, sun)) usage_error(cmd, "--sun: \"" + sun_text + "\" is not X,Y,Z");
    // The frame they make, before any grid is read.
    std::optional<rt::stop_info> refused;
    {
        // Limited to this block so that it has ended before usage_error runs. Within it, a refusal
        // by the frame's constructor arrives as an exception instead of ending the program, which
        // lets the message name the options at fault.
        rt::deferred_stops checked_here;
        try {
            // Built only for its checks and dropped at once; the commands construct their own
            // frame later from the same vectors.
            const magnetic_frame frame(axis, sun);
        } catch (const rt::stopped& ex) {
            refused = ex.info;
        }
    }
    if (refused) {
        // Quotes only the options the user gave, with a comma when there are two. For example,
        // both given reads --axis "0,0,1", --sun "0,0,1" followed by the reason, while a lone
        // --sun appears without a leading comma.
        const std::string given = (axis_text.empty() ? "" : "--axis \"" + axis_text + "\"") +
                                  (sun_text.empty() ? "" : std::string(axis_text.empty() ? "" : ", ") + "--sun \"" + sun_text + "\"");
        usage_error(cmd, given + ": " + refused->text);
    }
}

// The outputs of a map command against its inputs (the check every command makes): a usage error
// when one would replace an input or another output.
void check_map_outputs(const std::string& cmd, const std::vector<std::string>& files, const std::vector<std::string>& inputs) {
    // Needs at least one output, as front() is taken without a test; both commands pass their main
    // output first. Each path is added as an output of its own, so that the sibling tables are
    // compared with the inputs and with each other as well.
    command_files f;
    f.inputs = inputs;
    f.add_output({files.front()}, "norvane-trace " + cmd);
    for (std::size_t i = 1; i < files.size(); ++i) f.add_output({files[i]}, "norvane-trace " + cmd);
    if (const std::string m = check_command_files(f); !m.empty()) usage_error(cmd, m);
}

// The end of a command that failed: the status, without the exit handlers of the libraries. The
// HDF5 library keeps a file it could not close on a full disk and crashes on it in its exit handler
// (SIGSEGV in place of the status); the outputs are abandoned by then and nothing else is pending.
[[noreturn]] int end_after_error(int status) {
    // std::_Exit does not flush stdio, so the summaries and messages still in the buffers would be
    // lost without this.
    std::fflush(nullptr);
    std::_Exit(status);
}

// Standard output checked at the end of a command: a summary that could not be written is an error.
int finish_stdout(const std::string& cmd) {
    // Both tests are needed. The flush reports a failure of the data still buffered, while ferror
    // remembers a failure of an earlier write whose buffer has since been emptied.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // An earlier failure may have left errno at zero by now, in which case the message falls
        // back on EIO rather than reporting success.
        std::fprintf(stderr, "norvane-trace %s: cannot write standard output: %s\n", cmd.c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        return rt::exit_runtime;
    }
    return rt::exit_normal;
}

// The grids of the GRID arguments: one a text grid or netCDF file, one a time of a netCDF series.
std::vector<dataset_step> steps_of(const std::vector<std::string>& files, const netcdf_grid_names& names) {
    // The order is that of the command line, and within a series that of its list. An index into
    // this vector is the grid number used everywhere else, also for the instants of grid_times_of,
    // so the order must not change afterwards.
    std::vector<dataset_step> steps;
    for (const std::string& f : files) {
        for (dataset_step& s : list_grid_dataset(f, names)) steps.push_back(std::move(s));
    }
    return steps;
}

// A grid's name in the tables: its file's, with the grid's place in a series ("run.nc[3]").
std::string step_name(const dataset_step& s) {
    // Only the file's own name is kept, without its directories. The bracketed index is added only
    // where the file holds more than one grid, so a single-grid file keeps its plain name.
    std::string name = fs::path(s.path).filename().string();
    if (s.count > 1) name += "[" + std::to_string(s.index) + "]";
    return name;
}

// --grid-time: one instant per grid (checked as --epoch is), in seconds; none or one for a single
// grid. Without it, the grids' own instants where every grid has one.
std::vector<double> grid_times_of(const std::string& cmd, const std::vector<std::string>& given,
                                  const std::vector<dataset_step>& steps, bool required) {
    const std::size_t grids = steps.size();
    // Instants given on the command line replace those of the files entirely; the two are not
    // mixed.
    std::vector<std::string> texts = given;
    if (texts.empty()) {
        for (const dataset_step& s : steps) {
            if (!s.instant.empty()) texts.push_back(s.instant);
        }
        // All or nothing: if two of three grids carry an instant, the two are dropped, because a
        // shorter list could no longer be matched to the grids by position.
        if (texts.size() != grids) texts.clear();
    }
    std::vector<double> times;
    for (const std::string& s : texts) {
        // The check also fills t, which is then turned into seconds. Instants taken from the files
        // go through the same check as those typed by the user.
        orbit_time t;
        if (const std::string bad = check_orbit_time(s, t); !bad.empty()) usage_error(cmd, "--grid-time \"" + s + "\": " + bad);
        times.push_back(seconds_of(t));
    }
    // Several grids may go without instants only where the caller does not require them. Two grids
    // with one instant are refused in both commands; two with none are refused for footprints and
    // accepted for ocb.
    if (grids > 1 && (required || !times.empty()) && times.size() != grids) {
        usage_error(cmd, std::to_string(grids) + " grids need as many --grid-time, not " + std::to_string(times.size()));
    }
    if (grids == 1 && times.size() > 1) usage_error(cmd, "one grid takes at most one --grid-time");
    return times;
}

// --format: csv, netcdf, or by the output's extension.
void add_format_option(CLI::App& app, std::string& format) {
    // The variable starts empty, and an empty format means that the output's extension decides
    // later, in table_format_of. The membership check applies to a value the user types, not to
    // that empty start.
    app.add_option("--format", format, "Output format: csv or netcdf (default: netcdf for an output ending .nc, else csv)")
        ->check(CLI::IsMember({"csv", "netcdf"}));
}

// --grid-time: an instant per grid, repeated or comma-separated; each takes one value, so that
// the grid files after it stay grid files.
void add_grid_time_option(CLI::App& app, std::vector<std::string>& texts) {
    app.add_option("--grid-time", texts,
                   "Instant of each grid, in their order (UT; repeated or comma-separated; default: the grids' own)")
        ->type_name("T")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->delimiter(',');
}

// The option values as bound to the parser, which holds references to the fields, so the object
// must stay in place until parsing ends. Three fields are settled only afterwards: names by
// field_names_of, r0 by finish_engine_options, and the frame and epoch inside internal by each
// command.
struct engine_options {
    float r0 = 1.0f, rint = 1.0f;
    std::int32_t max_points = 999;
    // Zero stands for the option not given; the range of --threads starts at 1.
    int threads = 0;
    // Trilinear by default: the tent's footpoints miss the region without data around the Earth
    // by degrees, which leaves no map to speak of.
    std::string interpolation = "trilinear";
    bool low_memory = false;
    internal_request internal;          // --internal and its options (frame and epoch set after parsing)
    // Optional, so that an altitude of 0 km, which is allowed and gives r0 = 1, differs from no
    // altitude at all.
    std::optional<double> altitude_km;  // --footpoint-altitude: r0 = 1 + km / 6371.2
    std::string field_names;            // --field-names BX,BY,BZ of netCDF grids
    netcdf_grid_names names;            // from it, once checked
};

// The options the maps share with norvane-trace, checked as its are (number_option); a refused value's
// message goes to `problem`.
void add_engine_options(CLI::App& app, engine_options& e, std::string& problem) {
    // The checks keep a reference to problem and write to it during the parse, so the caller's
    // string must outlive app.parse. The same string goes to parse_command, which prints it.
    app.add_option("--r0", e.r0, "Radius of the inner sphere, Earth radii")
        ->capture_default_str()
        ->transform(number_option("--r0", {0.0, 1000.0, true, false, "Earth radii"}, problem));
    app.add_option("--rint", e.rint, "Interpolation radius of the tent interpolation, Earth radii")
        ->capture_default_str()
        ->transform(number_option("--rint", {0.0, 1000.0, true, false, "Earth radii"}, problem));
    app.add_option("--max-points", e.max_points, "Points per half-line at most")
        ->capture_default_str()
        ->transform(number_option("--max-points", {1.0, 100000000.0, false, true, ""}, problem));
    app.add_option("--threads", e.threads, "Worker threads (default: all cores)")
        ->type_name("N")
        ->transform(number_option("--threads", {1.0, 1024.0, false, true, ""}, problem));
    app.add_option("--interpolation", e.interpolation, "trilinear or tent (the run's weighted mean)")
        ->capture_default_str()
        ->check(CLI::IsMember({"tent", "trilinear"}));
    app.add_flag("--low-memory", e.low_memory, "Trace one seed at a time per thread (the same lines)");
    app.add_option("--footpoint-altitude", e.altitude_km, "Footpoints at this altitude, km (r0 = 1 + KM / 6371.2)")
        ->type_name("KM")
        ->transform(number_option("--footpoint-altitude", {0.0, 100000.0, false, false, "km"}, problem));
    add_internal_options(app, e.internal, "Internal field in closed form: none, dipole or igrf", problem);
    app.add_option("--field-names", e.field_names, "Names of the field variables of netCDF grids (default bx,by,bz)")
        ->type_name("BX,BY,BZ");
}

// The checks of the internal-field options once the frame and epoch are known; r0 from the altitude.
void finish_engine_options(const std::string& cmd, engine_options& e);

// A grid and the field the maps trace through: the grid alone, or the internal model in closed form
// with the grid for the rest (the notes and warnings of the model printed as norvane-trace does).
struct traced_field {
    // The source is built from this grid's store, so the grid is declared first: members are
    // destroyed in reverse order, and the source goes before the grid it was made from.
    field_grid grid;
    // Empty until open_field has loaded the grid, since the source cannot be constructed before
    // its store exists. Callers dereference it only after open_field.
    std::optional<field_source> source;
    // True when an internal model is in use. The boundary command reads it to decide whose dipole
    // axis measures the magnetic latitude.
    bool model = false;
};
void open_field(traced_field& f, const dataset_step& step, const engine_options& e, const sweep_settings& ss, bool quiet);

// --field-names into the netCDF names, checked: three names.
netcdf_grid_names field_names_of(const std::string& cmd, const engine_options& e) {
    // With no --field-names, the default names of netcdf_grid_names are returned unchanged. This
    // has to run before steps_of, which needs the names to list the grids of a netCDF file.
    netcdf_grid_names names;
    if (!e.field_names.empty()) {
        // Starts with one empty name, so back() is valid from the first character on. Each comma
        // opens a new name: "bx,by,bz" gives three, "bx,by," gives three with an empty last one,
        // and "bx,by" gives two; the test below refuses the latter two.
        std::vector<std::string> f{""};
        for (char c : e.field_names) {
            if (c == ',') f.emplace_back();
            else f.back().push_back(c);
        }
        if (f.size() != 3 || f[0].empty() || f[1].empty() || f[2].empty()) {
            usage_error(cmd, "--field-names: three names BX,BY,BZ, not \"" + e.field_names + "\"");
        }
        names.bx = f[0], names.by = f[1], names.bz = f[2];
    }
    return names;
}

void finish_engine_options(const std::string& cmd, engine_options& e) {
    // An altitude overrides --r0 when both are given. For example, 100 km gives 1 + 100 / 6371.2,
    // about 1.0157 Earth radii. Anything that copies r0, such as the boundary settings, must do so
    // after this.
    if (e.altitude_km) e.r0 = static_cast<float>(1.0 + *e.altitude_km / 6371.2);
    // The request is judged with its frame and epoch, so the commands store those in e.internal
    // before calling this.
    if (const std::string bad = check_internal_request(e.internal); !bad.empty()) usage_error(cmd, bad);
}

// Translates the options into the engine's settings. The epoch and the internal model are not
// among them; they enter through open_field, so the settings are the same for each grid of a run.
sweep_settings settings_of(const engine_options& e) {
    sweep_settings s;
    s.r0 = e.r0;
    s.max_points = e.max_points;
    s.threads = e.threads;
    // The flag is inverted: low memory means no batch, hence one seed at a time per thread.
    s.batch = !e.low_memory;
    // The parser admits only "trilinear" and "tent", so whatever is not the first is the second. A
    // third kind would need a case here as well as in the option's list.
    s.interpolation = e.interpolation == "trilinear" ? field_interpolation::trilinear : field_interpolation::tent;
    s.chain = false;
    s.crossings = true;
    return s;
}

// The grid of a step, as norvane-trace opens it (text or netCDF, a series' step); complete or refused.
field_grid load_grid(const dataset_step& step, float rint, const netcdf_grid_names& names) {
    dataset_options options;
    options.rint = rint;
    options.names = names;
    grid_dataset d = open_grid_dataset(step.path, options, step.index);
    // A grid cut short is refused instead of traced with part of its nodes. The message gives both
    // counts, so that a file still being written or copied can be recognised.
    if (d.report.end != grid_load_end::complete) {
        rt::runtime_error("grid file " + step.path + ": incomplete (" + std::to_string(d.report.ntot) + " of " +
                          std::to_string(d.report.nnodes) + " node records read)");
    }
    // The move is spelled out because a member of a local object is not moved by a plain return;
    // without it the whole grid would be copied.
    return std::move(d.grid);
}

// Loads the grid, then builds the source from it, with the internal model where one was asked for.
// Warnings go to standard error even when quiet, while notes go to standard output and are dropped
// when quiet.
void open_field(traced_field& f, const dataset_step& step, const engine_options& e, const sweep_settings& ss, bool quiet) {
    const std::string& path = step.path;
    // Must come before either emplace below, since both take the store and radius of the grid now
    // held in f.
    f.grid = load_grid(step, e.rint, e.names);
    f.model = e.internal.internal != "none";
    if (!f.model) {
        // Without a model the grid's field is traced as it stands, and none of the model's notes
        // or warnings apply.
        f.source.emplace(f.grid.store(), f.grid.rint(), ss.interpolation);
        return;
    }
    std::vector<std::string> notes, warnings;
    // Fills notes and warnings besides returning the choice. The grid's store is passed in too, so
    // the model can be settled only after the load.
    const internal_choice c =
        make_internal_model(e.internal, f.grid.store(), fs::path(path).filename().string(), notes, warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "norvane-trace: warning: %s\n", w.c_str());
    for (const std::string& n : notes) {
        if (!quiet) std::printf("%s: %s\n", path.c_str(), n.c_str());
    }
    f.source.emplace(f.grid.store(), f.grid.rint(), ss.interpolation, c.model, c.holds, c.inner);
    // The fit belongs to the source, so its outcome can be read only after the emplace above. A
    // fit that was not made is a warning and not an error: tracing goes on with the source as it
    // is.
    if (c.inner == inner_rest::potential && !f.source->inner_fit().done) {
        std::fprintf(stderr, "norvane-trace: warning: --inner-rest potential: fewer than 15 nodes to fit in %s\n",
                     path.c_str());
    } else if (!quiet && c.inner == inner_rest::potential) {
        std::printf("%s: %s\n", path.c_str(), describe_inner_fit(*f.source).c_str());
    }
}

}  // namespace

// Options and grids are settled first, then each grid gets its own field, frame and boundary map,
// whose results are appended to two or three tables. The tables are written after the last grid,
// so a stop in the middle of a series leaves no table of the earlier grids.
int run_ocb(int argc, char** argv) {
    const std::string cmd = "ocb";
    CLI::App app{"norvane-trace ocb: the open-closed boundary on the inner sphere, in every magnetic local time "
                 "sector and both hemispheres, by bisection on lines traced from seeds just above the sphere; the "
                 "open flux and the polar-cap area of each hemisphere.",
                 "norvane-trace ocb"};
    app.footer(
        "\nOUTPUT\n"
        "  CSV (default; PATH ocb.csv): PATH one row per grid, sector, hemisphere and change of class along\n"
        "  the meridian: grid,sector,mlt,hemisphere,mlat,equatorward,poleward (classes closed, open, other;\n"
        "  mlat negative in the south). PATH with .flux.csv in place of .csv, the open flux against time, one\n"
        "  row per grid: grid,time (--grid-time, empty without),open_flux_north_Wb,open_flux_south_Wb (the\n"
        "  integral of the radial field over the open region, signed),polar_cap_north_km2,polar_cap_south_km2,\n"
        "  boundaries_north,boundaries_south,probes. With --seed-classes, PATH with .seeds.csv: the class of\n"
        "  every seed of the coarse scan: grid,sector,mlt,hemisphere,mlat,class.\n"
        "  netCDF (--format netcdf, or PATH ending .nc): the same tables in one file, as variables of the\n"
        "  dimensions crossing, grid and (with --seed-classes) seed; time in seconds since 1970-01-01.\n"
        "\nSERIES\n"
        "  Text or netCDF grid files as norvane-trace reads them; a series file gives one grid a time (named\n"
        "  FILE[0], FILE[1], ...; its instants are the grids' times unless --grid-time is given).\n"
        "  Several grids: the tables hold every grid's rows in the order given; --grid-time T per grid gives\n"
        "  the flux table's time (and, with --internal or --frame, the instant of the grid's model and\n"
        "  dipole).\n"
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
        "  norvane-trace ocb --internal dipole --dipole-b0 30000 grid.dat -o ocb.nc\n"
        "  norvane-trace ocb g00.dat g01.dat --grid-time 2005-03-05T00:00 --grid-time 2005-03-05T01:00 -o ocb.csv\n");
    app.get_formatter()->column_width(30);
    std::vector<std::string> grids, grid_time_texts;
    std::string output = "ocb.csv", axis_text, sun_text, frame_name, epoch_text, format;
    engine_options e;
    boundary_settings bs;
    bool quiet = false, seed_classes = false;
    app.add_option("GRID", grids, "Grid files")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "Boundary table (CSV or netCDF)")->capture_default_str()->type_name("PATH");
    add_format_option(app, format);
    app.add_flag("--seed-classes", seed_classes, "Also the class of every seed of the coarse scan");
    add_grid_time_option(app, grid_time_texts);
    std::string option_problem;
    add_engine_options(app, e, option_problem);
    app.add_option("--sectors", bs.sectors, "MLT sectors")
        ->capture_default_str()
        ->transform(number_option("--sectors", {1.0, 100000.0, false, true, ""}, option_problem));
    app.add_option("--tolerance", bs.tolerance_deg, "Bisection tolerance, degrees")
        ->capture_default_str()
        ->transform(number_option("--tolerance", {min_boundary_tolerance_deg, 90.0, false, false, "degrees"}, option_problem));
    app.add_option("--lat-min", bs.lat_min_deg, "Lowest magnetic latitude scanned, degrees")
        ->capture_default_str()
        ->transform(number_option("--lat-min", {0.0, 89.0, false, false, "degrees"}, option_problem));
    app.add_option("--lat-step", bs.lat_step_deg, "Step of the coarse scan, degrees")
        ->capture_default_str()
        ->transform(number_option("--lat-step", {0.001, 45.0, false, false, "degrees"}, option_problem));
    auto* axis_opt = app.add_option("--axis", axis_text, "Northern dipole axis X,Y,Z in grid axes")->type_name("X,Y,Z");
    auto* sun_opt = app.add_option("--sun", sun_text, "Direction of the sun X,Y,Z in grid axes")->type_name("X,Y,Z");
    // Both --axis and --sun are excluded here because the frame supplies the two directions
    // itself. Hence axis_text and sun_text are empty whenever frame_name is set.
    auto* frame_opt = app.add_option("--frame", frame_name, "The grid's frame (gei, geo, mag, sm, gsm, gse, gseq)")
                          ->type_name("F")
                          ->excludes(axis_opt)
                          ->excludes(sun_opt);
    app.add_option("--epoch", epoch_text, "Instant of --frame, UT (default 2005-03-05T20:36:00)")->type_name("T")->needs(frame_opt);
    app.add_flag("-q,--quiet", quiet, "No summary");
    // Holds a status only when help was asked for; a refused option has already left through
    // usage_error.
    if (const auto done = parse_command(app, argc, argv, cmd, option_problem)) return *done;
    double axis[3], sun[3];
    parse_axis_sun(cmd, axis_text, sun_text, axis, sun);
    e.names = field_names_of(cmd, e);
    const std::vector<dataset_step> steps = steps_of(grids, e.names);
    // Instants are optional here, as no grid has to be chosen by time. Without them the time
    // column holds NaN, and the models take the common epoch.
    const std::vector<double> grid_times = grid_times_of(cmd, grid_time_texts, steps, false);
    // Read only when --frame is given, in which case space_frame_of sets it; the starting value
    // has no effect otherwise.
    space_frame frame_of_grids = space_frame::gsm;
    orbit_time epoch{2005, 3, 5, 20, 36, 0};
    if (!frame_name.empty()) {
        if (!space_frame_of(frame_name, frame_of_grids)) usage_error(cmd, "--frame: unknown frame \"" + frame_name + "\"");
        if (!epoch_text.empty()) {
            instant i;
            if (const std::string m = check_epoch(epoch_text, i); !m.empty()) usage_error(cmd, m);
            epoch = orbit_time{i.year, i.month, i.day, i.hour, i.minute, static_cast<double>(i.second)};
        }
        // The internal model needs the frame and the instant together, so both are stored before
        // finish_engine_options checks the request.
        e.internal.frame = geo_frame_of(frame_name);
        e.internal.epoch = instant_of(epoch);
    }
    finish_engine_options(cmd, e);
    // Copied after the altitude has been applied, so that the boundary search places its seeds by
    // the same sphere as the tracing settings use.
    bs.r0 = static_cast<double>(e.r0);
    // A format that contradicts the output's extension ends with the refusal status, unlike the
    // usage errors around it.
    if (const std::string m = format_conflict(output, format); !m.empty()) {
        std::fprintf(stderr, "norvane-trace %s: %s\n", cmd.c_str(), m.c_str());
        std::exit(rt::exit_refusal);
    }
    const table_format out_format = table_format_of(output, format);
    // The order here is boundary table, flux, seeds, and the CSV texts at the end are listed in
    // the same order, since write_text_files receives the two lists side by side. With netCDF
    // there is a single file, so no siblings are added.
    std::vector<std::string> output_files{output};
    if (out_format == table_format::csv) {
        output_files.push_back(sibling(output, "flux"));
        if (seed_classes) output_files.push_back(sibling(output, "seeds"));
    }
    check_map_outputs(cmd, output_files, grids);
    // From here on a stop is thrown as rt::stopped and caught at the end of the command, where it
    // becomes the exit status. It is installed before the try block so that loading, tracing and
    // writing are all covered.
    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        using kind = table_column::kind;
        map_table table{"crossing", {}};
        // The tables share one netCDF file, where "grid" is already the flux table's dimension and
        // column. The repeated columns therefore get names of their own there, while the CSV
        // header keeps the short ones.
        table.add("grid", kind::text, "", "grid file of the change").netcdf_name = "crossing_grid";
        table.add("sector", kind::integer, "", "MLT sector, from 0");
        table.add("mlt", kind::real, "", "magnetic local time of the sector's centre, hours", "%.4f");
        table.add("hemisphere", kind::text, "", "north or south");
        table.add("mlat", kind::real, "degrees_north", "magnetic latitude of the change of class", "%.4f");
        table.add("equatorward", kind::text, "", "class of the lines on the equator's side: closed, open or other");
        table.add("poleward", kind::text, "", "class of the lines on the pole's side");
        map_table flux{"grid", {}};
        flux.add("grid", kind::text, "", "grid file");
        flux.add("time", kind::time, "", "instant of the grid (--grid-time)");
        flux.add("open_flux_north_Wb", kind::real, "Wb", "integral of the radial field over the northern open region", "%.6e");
        flux.add("open_flux_south_Wb", kind::real, "Wb", "integral of the radial field over the southern open region", "%.6e");
        flux.add("polar_cap_north_km2", kind::real, "km2", "area of the northern open region on the sphere r0", "%.1f");
        flux.add("polar_cap_south_km2", kind::real, "km2", "area of the southern open region on the sphere r0", "%.1f");
        flux.add("boundaries_north", kind::integer, "", "changes of class found in the north");
        flux.add("boundaries_south", kind::integer, "", "changes of class found in the south");
        flux.add("probes", kind::integer, "", "lines traced for the grid's map");
        map_table seeds{"seed", {}};
        seeds.add("grid", kind::text, "", "grid file of the seed").netcdf_name = "seed_grid";
        seeds.add("sector", kind::integer, "", "MLT sector, from 0").netcdf_name = "seed_sector";
        seeds.add("mlt", kind::real, "", "magnetic local time of the seed, hours", "%.4f").netcdf_name = "seed_mlt";
        seeds.add("hemisphere", kind::text, "", "north or south").netcdf_name = "seed_hemisphere";
        seeds.add("mlat", kind::real, "degrees_north", "magnetic latitude of the seed", "%.4f").netcdf_name = "seed_mlat";
        seeds.add("class", kind::text, "", "class of the seed's line: closed, open or other").netcdf_name = "seed_class";
        // The first five columns of the boundary and seed tables: grid, sector, MLT, hemisphere, MLAT.
        auto add_place = [](map_table& t, const std::string& name, int sector, double mlt, int hemisphere, double mlat) {
            // Filled by position, so the first five columns of both tables must be added in this
            // order. Text columns grow through texts and the others through values; a push into
            // the wrong one would leave the column short of a row.
            t.columns[0].texts.push_back(name);
            t.columns[1].values.push_back(sector);
            t.columns[2].values.push_back(mlt);
            t.columns[3].texts.emplace_back(hemisphere > 0 ? "north" : "south");
            t.columns[4].values.push_back(mlat);
        };
        for (std::size_t g = 0; g < steps.size(); ++g) {
            const std::string& path = steps[g].path;
            // A copy per grid, so that the instant set for one grid does not carry over to the
            // next one.
            engine_options eg = e;
            double grid_axis[3] = {axis[0], axis[1], axis[2]}, grid_sun[3] = {sun[0], sun[1], sun[2]};
            // The instants match the grids by position. A single grid without an instant, or a
            // series without any, keeps the epoch of the options.
            if (g < grid_times.size()) eg.internal.epoch = instant_of(time_of(grid_times[g]));
            if (!frame_name.empty()) {
                // The library's dipole and sun at the grid's instant (else --epoch).
                set_instant(g < grid_times.size() ? time_of(grid_times[g]) : epoch);
                const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
                // The dipole's northern axis is +z of MAG and the sun's direction is +x of GSE, so
                // turning these two unit vectors into the grid's frame gives the two directions
                // needed. Both conversions depend on the instant, which is why set_instant comes
                // first and is repeated for each grid.
                convert_frame(space_frame::mag, frame_of_grids, z, grid_axis);
                convert_frame(space_frame::gse, frame_of_grids, x, grid_sun);
            }
            const sweep_settings ss = settings_of(eg);
            traced_field field;
            open_field(field, steps[g], eg, ss, quiet);
            // MLAT and MLT about the internal model's dipole where one is in use (unless --axis).
            const bool model_axis = field.model && axis_text.empty();
            // An --axis given by the user comes first, then the model's dipole, then the axis of
            // --frame, then +z. The sun's direction is not taken from the model in any of these
            // cases.
            const magnetic_frame frame(model_axis ? field.source->dipole_axis().data() : grid_axis, grid_sun);
            const boundary_map map =
                open_closed_boundary(engine_classifier(*field.source, ss), engine_field(*field.source), frame, bs);
            const std::string name = step_name(steps[g]);
            // The warning appears only if every seed of the scan is of class other; one open or
            // closed line is enough to suppress it. The test for an empty scan is needed because
            // none_of is true for an empty range.
            if (!map.scan.empty() && std::none_of(map.scan.begin(), map.scan.end(),
                                                  [](const scan_seed& q) { return q.cls != line_class::other; })) {
                std::fprintf(stderr, "norvane-trace ocb: warning: %s: %s\n", name.c_str(), no_footpoint_hint.c_str());
            }
            for (const boundary_crossing& c : map.crossings) {
                add_place(table, name, c.sector, c.mlt_h, c.hemisphere, c.mlat_deg);
                // The first five columns were filled by add_place and the last two are filled by
                // name. Together they make one row, so each crossing must push to all seven.
                table["equatorward"].texts.emplace_back(line_class_name(c.equatorward));
                table["poleward"].texts.emplace_back(line_class_name(c.poleward));
            }
            // One row per grid, also when the grid has no crossing and adds nothing to the
            // boundary table.
            flux["grid"].texts.push_back(name);
            // NaN marks a grid without an instant; it keeps the column as long as the others,
            // which a skipped push would not.
            flux["time"].values.push_back(g < grid_times.size() ? grid_times[g] : std::nan(""));
            flux["open_flux_north_Wb"].values.push_back(map.north.open_flux_wb);
            flux["open_flux_south_Wb"].values.push_back(map.south.open_flux_wb);
            flux["polar_cap_north_km2"].values.push_back(map.north.polar_cap_km2);
            flux["polar_cap_south_km2"].values.push_back(map.south.polar_cap_km2);
            flux["boundaries_north"].values.push_back(static_cast<double>(map.north.boundaries));
            flux["boundaries_south"].values.push_back(static_cast<double>(map.south.boundaries));
            flux["probes"].values.push_back(static_cast<double>(map.probes));
            if (seed_classes) {
                for (const scan_seed& q : map.scan) {
                    add_place(seeds, name, q.sector, q.mlt_h, q.hemisphere, q.mlat_deg);
                    seeds["class"].texts.emplace_back(line_class_name(q.cls));
                }
            }
            if (!quiet) {
                std::printf("%s: %zu boundaries, open flux north %.4e Wb, south %.4e Wb, polar caps %.4e and %.4e km^2, "
                            "%lld probes in %lld rounds\n",
                            path.c_str(), map.crossings.size(), map.north.open_flux_wb, map.south.open_flux_wb,
                            map.north.polar_cap_km2, map.south.polar_cap_km2, static_cast<long long>(map.probes),
                            static_cast<long long>(map.rounds));
                // Shows each grid's line as soon as it is done, even when the output goes to a
                // pipe or a file, where stdio would otherwise hold it back.
                std::fflush(stdout);
            }
        }
        if (out_format == table_format::netcdf) {
            // Pointers to the local tables, which live until the end of the try block. The seed
            // table joins only when asked for, so otherwise the file has no seed dimension.
            std::vector<const map_table*> tables{&table, &flux};
            if (seed_classes) tables.push_back(&seeds);
            write_netcdf_tables(output, tables, "norvane open-closed boundary",
                                {{"source", "norvane-trace ocb"}, {"r0_earth_radii", std::to_string(bs.r0)}});
        } else {
            // The tables together: all in place, or none (an old table of the set stays as it was).
            std::vector<std::string> texts{csv_text(table), csv_text(flux)};
            if (seed_classes) texts.push_back(csv_text(seeds));
            write_text_files(output_files, texts);
        }
    } catch (const rt::stopped& ex) {
        // Ends without unwinding into the normal exit path; summaries of grids already finished
        // are flushed on the way.
        return end_after_error(ex.info.status);
    }
    return finish_stdout(cmd);
}

// Reads the orbit, lets orbit_footprints choose the grid or grids of each sample and trace them
// through a callback, then turns each row into one line of a single table. The table's columns
// depend on the time interpolation, and the code that adds them and the code that fills them must
// agree.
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
        "  netCDF (ORBIT ending .nc): variables time (CF units \"UNIT since YYYY-MM-DD HH:MM:SS[ZONE]\", UNIT\n"
        "  days, hours, minutes, seconds or their abbreviations; calendar standard or proleptic_gregorian)\n"
        "  and x, y, z (Earth radii) of one dimension.\n"
        "\nGRIDS\n"
        "  Text or netCDF grid files as norvane-trace reads them; a series file gives one grid a time (named\n"
        "  FILE[0], FILE[1], ...). One grid: every sample is traced in it. Several: --grid-time (else the\n"
        "  grids' own instants) gives each grid's instant, in the order of the grids, and each sample goes\n"
        "  to the nearest. --time-interpolation linear traces each\n"
        "  sample in the two grids around its time and weights their footprints by time (MLAT, latitude,\n"
        "  positions and the crossing linear; MLT the short way round 24 hours, longitude round 360\n"
        "  degrees); where the two lines' types differ, the nearer's type, reasons and the footprints only\n"
        "  it has are taken, and the row is marked. A sample outside the series, or on a grid's time, takes\n"
        "  one grid.\n"
        "\nOUTPUT\n"
        "  One row per sample: time, x, y, z (orbit frame), grid, gx, gy, gz (grid frame), type, reasons,\n"
        "  north_* and south_* (x, y, z in the grid frame, mlat, mlt, glat, glon; empty where absent),\n"
        "  eq_x, eq_y, eq_z, eq_b_nT, eq_r. MLAT and MLT are those of the library's dipole at each sample\n"
        "  (MAG, SM); with --internal, of the model's dipole and the sun at the sample; about --axis and\n"
        "  --sun where given; glat, glon of GEO. With --time-interpolation linear, four more columns:\n"
        "  grid_b (the later grid; grid is the earlier), weight_b (its weight), type_b (the farther line's\n"
        "  type) and types_differ (1 where the two types differ). netCDF (--format netcdf, or PATH ending\n"
        "  .nc): the same columns as variables of the dimension sample, time in seconds since 1970-01-01.\n"
        "\nINTERNAL FIELD\n"
        "  --internal dipole|igrf as for norvane-trace; the model of a grid is that of its --grid-time\n"
        "  (else --epoch) in --frame. Footpoints at --r0 or --footpoint-altitude KM, on the integrator's step.\n"
        "\nEXAMPLE\n"
        "  norvane-trace footprints orbit.csv --orbit-frame gse --frame gsm g00.dat g01.dat \\\n"
        "      --grid-time 2005-03-05T00:00:00 --grid-time 2005-03-05T01:00:00 -o footprints.csv\n"
        "  norvane-trace footprints orbit.csv g00.dat g01.dat --grid-time 2005-03-05T00:00 \\\n"
        "      --grid-time 2005-03-05T01:00 --time-interpolation linear -o footprints.nc\n");
    app.get_formatter()->column_width(30);
    std::string orbit_path, output = "footprints.csv", orbit_frame_name = "gse", grid_frame_name = "gsm";
    std::vector<std::string> grids, grid_time_texts;
    std::string axis_text, sun_text, format, interpolation_name = "nearest";
    engine_options e;
    bool quiet = false;
    app.add_option("ORBIT", orbit_path, "Orbit file (CSV, or netCDF ending .nc)")->required()->type_name("FILE");
    app.add_option("GRID", grids, "Grid files")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "Footprints table (CSV or netCDF)")->capture_default_str()->type_name("PATH");
    add_format_option(app, format);
    app.add_option("--time-interpolation", interpolation_name,
                   "nearest (the grid nearest in time) or linear (between the two grids around the sample)")
        ->capture_default_str()
        ->check(CLI::IsMember({"nearest", "linear"}));
    app.add_option("--orbit-frame", orbit_frame_name, "Frame of the orbit's positions")->capture_default_str();
    app.add_option("--frame", grid_frame_name, "Frame of the grids")->capture_default_str();
    add_grid_time_option(app, grid_time_texts);
    std::string epoch_text;
    app.add_option("--epoch", epoch_text,
                   "Instant of the internal model of a grid without --grid-time, UT (default 2005-03-05T20:36:00)")
        ->type_name("T");
    auto* axis_opt = app.add_option("--axis", axis_text,
                                    "MLAT and MLT about this northern dipole axis (grid axes) instead of the "
                                    "library's dipole at each sample")
                         ->type_name("X,Y,Z");
    // Tied to --axis because the vector is used only in the magnetic frame built from the two;
    // without an axis no such frame is made.
    app.add_option("--sun", sun_text, "With --axis: the sun's direction (grid axes; default +x)")->type_name("X,Y,Z")->needs(axis_opt);
    std::string option_problem;
    add_engine_options(app, e, option_problem);
    app.add_flag("-q,--quiet", quiet, "No summary");
    if (const auto done = parse_command(app, argc, argv, cmd, option_problem)) return *done;
    space_frame orbit_frame, grid_frame;
    if (!space_frame_of(orbit_frame_name, orbit_frame)) usage_error(cmd, "--orbit-frame: unknown frame \"" + orbit_frame_name + "\"");
    if (!space_frame_of(grid_frame_name, grid_frame)) usage_error(cmd, "--frame: unknown frame \"" + grid_frame_name + "\"");
    e.names = field_names_of(cmd, e);
    const std::vector<dataset_step> steps = steps_of(grids, e.names);
    // Instants are required for several grids, because a sample finds its grid by time. A single
    // grid may go without, and then the list is empty.
    const std::vector<double> grid_times = grid_times_of(cmd, grid_time_texts, steps, true);
    e.internal.frame = geo_frame_of(grid_frame_name);
    if (!epoch_text.empty()) {
        // Written straight into the request, whose own default stays when the option is absent. It
        // serves a grid without an instant; the trace callback replaces it for the others.
        if (const std::string m = check_epoch(epoch_text, e.internal.epoch); !m.empty()) usage_error(cmd, m);
    }
    finish_engine_options(cmd, e);
    double axis[3], sun[3];
    parse_axis_sun(cmd, axis_text, sun_text, axis, sun);
    if (const std::string m = format_conflict(output, format); !m.empty()) {
        std::fprintf(stderr, "norvane-trace %s: %s\n", cmd.c_str(), m.c_str());
        std::exit(rt::exit_refusal);
    }
    const table_format out_format = table_format_of(output, format);
    std::vector<std::string> inputs = grids;
    // The orbit counts as an input like the grids, so an output path that names the orbit file is
    // refused before anything is written.
    inputs.insert(inputs.begin(), orbit_path);
    check_map_outputs(cmd, {output}, inputs);
    const time_interpolation interpolation =
        interpolation_name == "linear" ? time_interpolation::linear : time_interpolation::nearest;
    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        const std::vector<orbit_sample> samples = read_orbit_file(orbit_path);
        const sweep_settings ss = settings_of(e);
        // Opens the grid anew on each call and releases it on return, so a call holds just the one
        // grid it traces. The index g is a position in steps, and the lines are written to the
        // caller's span.
        auto trace = [&](std::int32_t g, std::span<const seed_point> seeds, std::span<traced_line> out) {
            engine_options eg = e;
            // False only for a single grid without an instant, because several grids have been
            // required to bring one each. The epoch of --epoch, or the default, then stays.
            if (g < static_cast<std::int32_t>(grid_times.size())) {
                eg.internal.epoch = instant_of(time_of(grid_times[static_cast<std::size_t>(g)]));
            }
            traced_field field;
            open_field(field, steps[static_cast<std::size_t>(g)], eg, ss, quiet);
            engine_tracer(*field.source, ss)(seeds, out);
        };
        // Declared outside the call because orbit_footprints gets a pointer to it, or null when no
        // --axis was given.
        std::optional<magnetic_frame> magnetic;
        if (!axis_text.empty()) magnetic.emplace(axis, sun);
        const auto rows = orbit_footprints(samples, orbit_frame, grid_frame, grid_times,
                                           static_cast<std::int32_t>(steps.size()), trace,
                                           magnetic ? &*magnetic : nullptr, interpolation);
        using kind = table_column::kind;
        map_table t{"sample", {}};
        // The columns are filled by position below, so the order of these calls is a contract with
        // the row loop. Up to reasons there are 10, then 7 for each hemisphere, then 5 for the
        // crossing: 29 in all, or 33 with the linear ones.
        t.add("time", kind::time, "", "instant of the sample, UT");
        for (const char* c : {"x", "y", "z"}) t.add(c, kind::real, "R_E", std::string(c) + " of the sample, orbit frame", "%.5f");
        t.add("grid", kind::text, "", "grid file the sample was traced in (linear in time: the earlier)");
        // Skips the leading g, so that "gx" is described as x of the sample.
        for (const char* c : {"gx", "gy", "gz"}) t.add(c, kind::real, "R_E", std::string(c + 1) + " of the sample, grid frame", "%.5f");
        t.add("type", kind::text, "", "type of the sample's line (linear in time: the nearer line's)");
        t.add("reasons", kind::text, "", "why each half of the line ended");
        for (const char* h : {"north", "south"}) {
            const std::string p = std::string(h) + "_";
            for (const char* c : {"x", "y", "z"}) t.add(p + c, kind::real, "R_E", std::string(h) + " footprint, " + c + ", grid frame", "%.5f");
            t.add(p + "mlat", kind::real, "degrees_north", std::string(h) + " footprint, magnetic latitude", "%.4f");
            t.add(p + "mlt", kind::real, "", std::string(h) + " footprint, magnetic local time, hours", "%.4f");
            t.add(p + "glat", kind::real, "degrees_north", std::string(h) + " footprint, geographic latitude", "%.4f");
            t.add(p + "glon", kind::real, "degrees_east", std::string(h) + " footprint, geographic longitude", "%.4f");
        }
        // Skips the three characters "eq_", leaving the letter of the axis for the description.
        for (const char* c : {"eq_x", "eq_y", "eq_z"}) t.add(c, kind::real, "R_E", std::string("equatorial crossing (least field strength), ") + (c + 3), "%.5f");
        t.add("eq_b_nT", kind::real, "nT", "field strength at the equatorial crossing", "%.3f");
        t.add("eq_r", kind::real, "R_E", "distance of the equatorial crossing from the centre", "%.5f");
        const bool linear = interpolation == time_interpolation::linear;
        if (linear) {
            t.add("grid_b", kind::text, "", "the later grid of the two around the sample (empty: one grid)");
            t.add("weight_b", kind::real, "1", "weight of grid_b (the earlier grid's is 1 - weight_b)", "%.6f");
            t.add("type_b", kind::text, "", "type of the farther grid's line");
            t.add("types_differ", kind::integer, "", "1 where the two lines' types differ");
        }
        const double nan = std::nan("");
        // A negative index means no grid, as for a sample that has no second grid, and gives an
        // empty cell instead of indexing steps out of range.
        auto grid_name = [&](std::int32_t g) {
            return g >= 0 ? step_name(steps[static_cast<std::size_t>(g)]) : std::string();
        };
        std::int64_t closed = 0;
        for (const footprint_row& r : rows) {
            // The position restarts for each row, and both lambdas advance it by one. Every branch
            // must therefore put a value for each of its columns, even when there is none to
            // report, or the later values would land in the wrong columns.
            std::size_t k = 0;
            auto put = [&](double v) { t.columns[k++].values.push_back(v); };
            auto put_text = [&](std::string v) { t.columns[k++].texts.push_back(std::move(v)); };
            put(r.sample.t);
            for (double v : r.sample.p) put(v);
            put_text(grid_name(r.grid));
            for (double v : r.g) put(v);
            put_text(r.line.type);
            put_text(r.line.reasons);
            for (const footprint* f : {&r.north, &r.south}) {
                // The same seven values in the order in which the columns of a hemisphere were
                // added, north before south.
                for (double v : {f->x, f->y, f->z, f->mlat, f->mlt, f->glat, f->glon}) put(v);
            }
            const equator_crossing& q = r.line.equator;
            // A line without a crossing writes NaN to all five columns, so the fields of an
            // unfound crossing do not reach the table as if they were measured.
            for (double v : {q.x, q.y, q.z, q.b, q.r}) put(q.found ? v : nan);
            if (linear) {
                put_text(grid_name(r.grid_b));
                // NaN tells a sample traced in one grid from one whose second grid has a weight of
                // zero.
                put(r.grid_b >= 0 ? r.weight_b : nan);
                put_text(r.other_type);
                put(r.types_differ ? 1.0 : 0.0);
            }
            if (r.line.type == "closed") ++closed;
        }
        // Closed and half-open lines are the types taken to have a footpoint; one of them among
        // the rows suppresses the warning. An orbit without samples is left out, as none_of would
        // be true for it.
        if (!rows.empty() && std::none_of(rows.begin(), rows.end(), [](const footprint_row& r) {
                return r.line.type == "closed" || r.line.type == "open_north" || r.line.type == "open_south";
            })) {
            std::fprintf(stderr, "norvane-trace footprints: warning: %s\n", no_footpoint_hint.c_str());
        }
        if (out_format == table_format::netcdf) {
            write_netcdf_tables(output, {&t}, "norvane spacecraft footprints",
                                {{"source", "norvane-trace footprints"},
                                 {"orbit_frame", std::string(space_frame_name(orbit_frame))},
                                 {"grid_frame", std::string(space_frame_name(grid_frame))},
                                 {"time_interpolation", interpolation_name}});
        } else {
            write_text_file(output, csv_text(t));
        }
        // Comes after the table has been written, so the line naming the output does not appear
        // when the writing stopped.
        if (!quiet) {
            std::printf("%s: %zu samples (%lld closed) over %zu grid(s) -> %s\n", orbit_path.c_str(), rows.size(),
                        static_cast<long long>(closed), steps.size(), output.c_str());
        }
    } catch (const rt::stopped& ex) {
        return end_after_error(ex.info.status);
    }
    // The table is already in place here, so a failure to write the summary changes the exit
    // status but not the output file.
    return finish_stdout(cmd);
}

}  // namespace norvane
