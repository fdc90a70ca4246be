// norvane-trace: field lines from one or more grid files, for the user's own seeds, in the run's
// text format, as CSV tables or as VTK PolyData, with the topology and footpoints of every line.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "engine_threads.h"
#include "field_grid.h"
#include "grid_dataset.h"
#include "grid_netcdf.h"
#include "internal_options.h"
#include "netcdf_isolated.h"
#include "internal_setup.h"
#include "stored_split.h"
#include "grid_load_text.h"
#include "line_sweep.h"
#include "invariants_cli.h"
#include "maps_cli.h"
#include "number_option.h"
#include "output_extension.h"
#include "option_checks.h"
#include "series_report.h"
#include "run_conventions.h"
#include "runtime.h"
#include "temporary_output.h"
#include "line_output.h"
#include "seeds.h"

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

namespace {

using namespace norvane;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

const char description[] =
    "norvane-trace: traces magnetic field lines through gridded field files with the integrator,\n"
    "interpolation and arithmetic of norvane, from the run's seeds or from seeds of your own, and\n"
    "writes one output per grid: the field-line text of norvane, CSV tables, or VTK PolyData.\n";

const char footer[] =
    "\nSEEDS\n"
    "  By default the run's 2190 seeds (radii 2 to 20, azimuths 0 to 360 by 5 degrees, heights\n"
    "  -0.5, 0, 0.5). --seeds reads x, y, z per line (Earth radii, the grid's axes); --seeds-latlon\n"
    "  reads latitude, longitude (degrees) and radius (Earth radii). Values are separated by commas\n"
    "  or blanks; a header line, blank lines and lines starting with # are allowed.\n"
    "\nOUTPUT\n"
    "  text  the field-line file of norvane: per line a count record (i6), then per point\n"
    "        x, y, z (3F10.4) and bx, by, bz (3F10.1). With the run's seeds and the defaults the\n"
    "        file is byte for byte the one norvane writes for the same grid.\n"
    "  csv   PATH holds one row per point: line,point,x,y,z,bx,by,bz; PATH with .lines.csv in\n"
    "        place of .csv one row per seed: line, seed, points, type, point-limit flags, the\n"
    "        footpoints (empty where a line has none), reason_along, reason_against. A seed not\n"
    "        traced has a row with an empty line number, 0 points and type not_traced.\n"
    "  vtk   VTK XML PolyData (.vtp): one polyline per seed (empty for a seed not traced), the\n"
    "        field B and has_field as point data; seed, seed_point, type (0 closed, 1 open_north,\n"
    "        2 open_south, 3 detached, 4 unknown, 5 not_traced), limit_along, limit_against, the\n"
    "        footpoints, reason_along and reason_against (the codes below) as cell data.\n"
    "  netcdf netCDF-4, CF trajectories: x, y, z, bx, by, bz, has_field per point (dimension obs),\n"
    "        rowSize, seed, type, limits and footpoints per line (dimension trajectory); the grid's\n"
    "        instant, frame, name, interpolation and internal model as attributes (also in .vtp).\n"
    "  Without --format the format follows the extension of -o: .csv csv, .nc netcdf, .vtp or .pvd\n"
    "  vtk, any other text; a --format that the extension contradicts is refused (exit status 1).\n"
    "  -o names the output of a single grid (or a directory to put it in); with several grids it\n"
    "  is a directory, created if missing, and each output is named after its grid (grid.dat\n"
    "  gives grid.txt, grid.csv or grid.vtp). Without -o the outputs go to the current\n"
    "  directory. Every file is written under a temporary name and put in place when complete.\n"
    "\nGRIDS\n"
    "  The run's text grid files or netCDF grids (told by their content): coordinates x, y, z\n"
    "  (any spacing), field variables bx, by, bz (--field-names), a series along time traced as\n"
    "  one grid per time (outputs NAME_t0000...), its time coordinate in CF units (any of days,\n"
    "  hours, minutes, seconds since any instant; standard or proleptic_gregorian calendar) giving\n"
    "  each grid's instant. --grid-time (alias --epochs) gives each grid its instant, else the\n"
    "  file's own, else --epoch; with several vtk outputs a .pvd collection gives their times\n"
    "  (-o NAME.pvd: that collection, the .vtp files beside it).\n"
    "\nWHY A HALF ENDED, TOPOLOGY AND FOOTPOINTS\n"
    "  Each half ends for one reason (VTK code): reached_r0 (0) it came down inside the inner\n"
    "  sphere; left_grid (1) it needed the field on or beyond a face of the grid's box; no_field\n"
    "  (2) inside the box where the grid has no data; point_limit (3) --max-points; field_null\n"
    "  (4) a field without direction; not_traced (5) its sense was not asked for (--direction).\n"
    "  The type follows from the two reasons: closed, both reached r0; open_north / open_south,\n"
    "  one reached r0 and the other left the grid, north or south of the magnetic equator (the\n"
    "  grid's z = 0 without --frame); detached, both left the grid; unknown, anything else. A seed\n"
    "  inside r0 or where the grid gives no field is not traced (type not_traced, its reason:\n"
    "  reached_r0, left_grid, no_field or field_null); the text format has no record for it.\n"
    "  The footpoint of a half that reached r0 is where it crosses the sphere r0 (--r0, or\n"
    "  --footpoint-altitude: r0 = 1 + KM / 6371.2), found on the integrator's own step: the\n"
    "  Runge-Kutta-Merson step from the last point outside r0 whose end lies on the sphere.\n"
    "  Latitude and longitude in the grid's axes; with --frame also geomagnetic latitude,\n"
    "  magnetic local time and geographic latitude and longitude at --epoch.\n"
    "\nINTERNAL FIELD\n"
    "  --internal dipole|igrf takes the Earth's internal field in closed form and interpolates only\n"
    "  the rest. --grid-holds total (the grid holds the whole field: the model is subtracted at the\n"
    "  nodes once and added back at each point) or external (the grid holds the field of external\n"
    "  sources: the model is added). The dipole: --dipole-b0 NT (equatorial field at 1 Earth\n"
    "  radius, positive for the Earth's) and --dipole-tilt DEG (northern axis turned from +z towards\n"
    "  +x), in the grid's own axes; --dipole-b0 fit fits it to the nodes between 2 and 5 Earth radii\n"
    "  and prints it; without either, the dipole of --epoch in --frame (B0 from IGRF). igrf: the\n"
    "  IGRF-14 expansion of --epoch (1900 to 2030) in --frame. Below the nearest node with data\n"
    "  (plus a cell diagonal) the field is the model alone, so lines reach r0 through a region\n"
    "  without data. Written fields are the total field. A tilt more than half a degree from the\n"
    "  grid name's dta or the epoch's dipole is a warning. Default: none, the run's field.\n"
    "  --inner-rest potential extends the rest under the data as a potential field (uniform,\n"
    "  linear and quadratic terms, no sources inside) fitted on a shell of the innermost nodes\n"
    "  with data, instead of dropping it.\n"
    "\nEXIT STATUS\n"
    "  0 every grid traced; 1 several grids and some failed (the others were traced); 2 a bad\n"
    "  option or seeds file, or the single grid failed. A grid that ends early or has an\n"
    "  unreadable record fails unless --allow-partial is given. Every option value is checked\n"
    "  before any work. Interrupted (Ctrl-C), it lists on standard error the outputs written and\n"
    "  those not written (an existing file of these is left as it was), then ends by the signal.\n"
    "\nEXAMPLES\n"
    "  norvane-trace grid_B/grid_Bxyz_160160160_p00_AKp.dat -o FL.txt\n"
    "  norvane-trace --format vtk --interpolation trilinear --seeds my_seeds.csv g1.dat g2.dat g3.dat -o out/\n"
    "  norvane-trace --format csv --frame gsm --epoch 2005-03-05T20:36:00 grid.dat -o lines.csv\n"
    "  norvane-trace --format csv --footpoint-altitude 110 --interpolation trilinear grid.dat -o lines.csv\n"
    "  norvane-trace --interpolation trilinear --internal dipole --dipole-b0 30000 grid.dat -o FL.txt\n";


enum class trace_direction { both, along, against };

// The words of the options that name one of a few values, and the values they stand for.
const std::vector<std::pair<std::string, trace_direction>> direction_choices = {
    {"both", trace_direction::both}, {"along", trace_direction::along}, {"against", trace_direction::against}};
const std::vector<std::pair<std::string, field_interpolation>> interpolation_choices = {
    {"tent", field_interpolation::tent}, {"trilinear", field_interpolation::trilinear}};
const std::vector<std::pair<std::string, output_format>> format_choices = {{"text", output_format::text},
                                                                           {"csv", output_format::csv},
                                                                           {"vtk", output_format::vtk},
                                                                           {"netcdf", output_format::netcdf}};

template <class T>
std::string choice_name(const std::vector<std::pair<std::string, T>>& choices, T value) {
    for (const auto& [name, v] : choices) {
        if (v == value) return name;
    }
    return "";
}

struct options {
    std::vector<std::string> grids;
    std::string output;
    std::string seeds_xyz, seeds_latlon;
    float r0 = 1.0f, rint = 1.0f;
    double footpoint_altitude = 0.0;  // km; r0 = 1 + km / 6371.2 where given
    std::int32_t max_points = 999;
    trace_direction direction = trace_direction::both;
    int threads = 0;
    field_interpolation interpolation = field_interpolation::tent;
    output_format format = output_format::text;
    std::string frame, epoch;
    bool epoch_given = false;
    std::vector<std::string> epochs;  // --grid-time (alias --epochs)
    std::string field_names;
    bool format_given = false;
    bool quiet = false, allow_partial = false, low_memory = false;
    internal_request internal;  // --internal and its options (frame and epoch filled after parsing)
    bool strict = false;
};

const char* extension_of(output_format f) {
    switch (f) {
        case output_format::text: return ".txt";
        case output_format::csv: return ".csv";
        case output_format::vtk: return ".vtp";
        case output_format::netcdf: return ".nc";
    }
    return ".txt";
}

// Counts and progress of the grid being traced.
struct grid_run {
    std::array<std::int64_t, 6> by_type{};  // by line_type
    std::array<std::int64_t, 6> by_end{};   // halves by half_end
    std::int64_t lines = 0, points = 0, at_limit = 0;
    clock_type::time_point start, last_shown;
    bool progress = false;
};

void show_progress(grid_run& run, const std::string& name, std::size_t done, std::size_t total, bool final) {
    const auto now = clock_type::now();
    if (!final && now - run.last_shown < std::chrono::milliseconds(200)) return;
    run.last_shown = now;
    const double t = std::chrono::duration<double>(now - run.start).count();
    const double rate = t > 0.0 ? static_cast<double>(run.lines) / t : 0.0;
    const double left = done > 0 ? t * static_cast<double>(total - done) / static_cast<double>(done) : 0.0;
    std::fprintf(stderr, "\r\033[K%s: %zu/%zu seeds, %.0f lines/s, %.0f s left", name.c_str(), done, total, rate, left);
    if (final) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

// Loads a grid; a refusal of the reader (its stop text alone, "nbvec only 4 or 7") is reported
// with the grid's path.
field_grid load_named_grid(const std::string& grid_path, float rint, const grid_load_options& options,
                           grid_load_report& report, grid_attributes& attributes, const netcdf_grid_names& names,
                           std::int32_t index) {
    std::optional<rt::stop_info> refused;
    {
        rt::deferred_stops named_below;
        try {
            dataset_options d;
            d.rint = rint;
            d.load = options;
            d.names = names;
            grid_dataset opened = open_grid_dataset(grid_path, d, index);
            report = opened.report;
            attributes = std::move(opened.attributes);
            return std::move(opened.grid);
        } catch (const rt::stopped& s) {
            refused = s.info;
        }
    }
    if (refused->is_runtime_error) rt::replay_stop(*refused);  // its message names the file already
    rt::runtime_error("grid file " + grid_path + ": " + refused->text);
}

// One grid to trace: a file, and the grid in it (a netCDF file may hold a series along time).
struct grid_entry {
    std::string path;
    std::int32_t index = 0;
    std::string epoch;  // from --grid-time, else empty
};

// Traces one grid into `out_path`; returns the instant the grid was traced for (empty if none).
// Errors end through the stop layer (an rt::stopped here).
std::string trace_grid(const grid_entry& entry, const std::string& out_path, const options& o,
                       std::span<const seed_point> seeds, const sweep_settings& settings, output_format format,
                       const footpoint_frame& given_frame, const netcdf_grid_names& names,
                       const std::function<void()>& on_written = {}) {
    const std::string& grid_path = entry.path;
    grid_load_report report;
    grid_attributes attributes;
    field_grid grid = load_named_grid(grid_path, o.rint, grid_load_options{false, o.allow_partial}, report,
                                            attributes, names, entry.index);
    // The grid's instant: --grid-time, else the file's own, else --epoch. It drives the frame and the
    // internal model.
    std::string when = !entry.epoch.empty() ? entry.epoch : !attributes.instant.empty() ? attributes.instant : o.epoch;
    const geo_frame f = geo_frame_of(!o.frame.empty() ? o.frame : attributes.frame);
    internal_request internal = o.internal;
    footpoint_frame frame = given_frame;
    if (f != geo_frame::none) {
        instant t;
        if (!when.empty()) {
            if (const std::string m = check_epoch(when, t); !m.empty()) rt::runtime_error("grid " + grid_path + ": instant " + m.substr(8));
        }
        frame = footpoint_frame::of_library(f, t);
        internal.frame = f;
        internal.epoch = t;
    }
    // A grid that holds its external part (norvane-convert --grid-holds external) is traced with the
    // model it was split from unless the command names a model of its own, never as the total.
    if (const std::string problem = apply_stored_split(attributes, internal); !problem.empty()) {
        rt::runtime_error("grid " + grid_path + " " + problem);
    }
    if (report.end != grid_load_end::complete && !o.allow_partial) {
        rt::runtime_error(partial_load_text(grid_path, report) + " (--allow-partial traces on the nodes read)");
    }

    output_options oo;
    oo.format = format;
    oo.frame_columns = frame.geophysical;
    oo.metadata = {{"instant", when},
                   {"frame", !o.frame.empty() ? o.frame : attributes.frame},
                   {"grid_name", !attributes.grid_name.empty() ? attributes.grid_name : fs::path(grid_path).filename().string()},
                   {"interpolation", choice_name(interpolation_choices, o.interpolation)},
                   {"internal_model", internal.internal != "none" ? internal.internal : attributes.internal_model}};
    if (format != output_format::vtk && format != output_format::netcdf) oo.metadata.clear();
    const auto out = open_line_output(out_path, oo);
    std::vector<line_info> infos(seeds.size());

    const std::string name = fs::path(grid_path).filename().string();
    // The internal field model, where one is asked for: the field source the sweep follows, and the
    // geomagnetic axis of the footpoints (MLAT, MLT, north or south) becomes the model's dipole axis.
    std::optional<field_source> source;
    footpoint_frame line_frame = frame;
    if (internal.internal != "none") {
        std::vector<std::string> notes, warnings;
        const internal_choice c = make_internal_model(internal, grid.store(), name, notes, warnings);
        for (const std::string& w : warnings) std::fprintf(stderr, "norvane-trace: warning: %s\n", w.c_str());
        for (const std::string& n : notes) {
            if (!o.quiet) std::printf("%s: %s\n", grid_path.c_str(), n.c_str());
        }
        // The source takes the grid over and subtracts the model in place: no second copy of the nodes.
        const float rint = grid.rint();
        source.emplace(std::move(grid).take_store(), rint, settings.interpolation, c.model, c.holds, c.inner);
        if (c.inner == inner_rest::potential && !source->inner_fit().done) {
            std::fprintf(stderr, "norvane-trace: warning: --inner-rest potential: fewer than 15 nodes to fit in %s\n",
                         grid_path.c_str());
        } else if (!o.quiet && c.inner == inner_rest::potential) {
            std::printf("%s: %s\n", grid_path.c_str(), describe_inner_fit(*source).c_str());
        }
        line_frame = frame.with_axis(c.model.dipole_axis());
    }

    const field_source grid_alone(grid.store(), grid.rint(), settings.interpolation);  // the field without a model
    grid_run run;
    run.start = run.last_shown = clock_type::now();
    run.progress = !o.quiet && ::isatty(STDERR_FILENO) != 0;
    auto finish = [&](seed_line& line) {
        line_info& info = infos[static_cast<std::size_t>(line.index)];
        info = classify_line(line, settings.r0, line_frame);
        info.equator = find_equator_crossing(line, source ? *source : grid_alone);
        out->format(line, info);
    };
    auto emit = [&](seed_line& line) {
        // Every seed: a line, or a seed not traced (no record in the text format).
        const line_info& info = infos[static_cast<std::size_t>(line.index)];
        out->emit(line, info);
        ++run.by_type[static_cast<std::size_t>(info.type)];
        ++run.by_end[static_cast<std::size_t>(info.end_along)];
        ++run.by_end[static_cast<std::size_t>(info.end_against)];
        if (line.lt > 0) {
            ++run.lines;
            run.points += line.lt;
            if (info.limit_along || info.limit_against) ++run.at_limit;
        }
        if (run.progress) show_progress(run, name, static_cast<std::size_t>(line.index) + 1, seeds.size(), false);
    };
    if (source) {
        sweep_lines(*source, seeds, settings, finish, emit);
    } else {
        sweep_lines(grid.store(), grid.rint(), seeds, settings, finish, emit);
    }
    {
        const series_report::hold together;  // the output in place and the report saying so, at once
        out->close();
        if (on_written) on_written();
    }
    if (run.progress) show_progress(run, name, seeds.size(), seeds.size(), true);
    if (run.lines > 0 && run.by_end[static_cast<std::size_t>(half_end::reached_r0)] == 0) {
        std::fprintf(stderr,
                     "norvane-trace: warning: %s: no line reached the inner sphere r0 (no footpoint): the grid likely "
                     "has no data near the Earth; --internal dipole (or igrf) gives the field there\n",
                     grid_path.c_str());
    }
    if (!o.quiet) {
        const double t = std::chrono::duration<double>(clock_type::now() - run.start).count();
        std::string files;
        for (const std::string& p : out->paths()) files += (files.empty() ? "" : ", ") + p;
        auto n = [](std::int64_t v) { return static_cast<long long>(v); };
        const auto& e = run.by_end;
        std::printf("%s: %lld lines (%lld closed, %lld open_north, %lld open_south, %lld detached, %lld unknown; %lld "
                    "at the point limit), %lld seeds not traced; halves: %lld reached_r0, %lld left_grid, %lld no_field, "
                    "%lld point_limit, %lld field_null, %lld not_traced; %lld points, %.2f s -> %s\n",
                    grid_path.c_str(), n(run.lines), n(run.by_type[0]), n(run.by_type[1]), n(run.by_type[2]),
                    n(run.by_type[3]), n(run.by_type[4]), n(run.at_limit), n(run.by_type[5]), n(e[0]), n(e[1]),
                    n(e[2]), n(e[3]), n(e[4]), n(e[5]), n(run.points), t, files.c_str());
        std::fflush(stdout);
    }
    return when;
}

// The ParaView collection of a series of .vtp files: one DataSet per output with its time, in
// seconds since 1970-01-01 UT where every output has an instant, else its number in the series.
void write_pvd(const std::string& path, const std::vector<std::string>& outputs, const std::vector<std::string>& instants) {
    std::vector<double> times;
    for (const std::string& t : instants) {
        double s = 0.0;
        if (!instant_seconds(t, s)) break;
        times.push_back(s);
    }
    const bool timed = times.size() == outputs.size();
    std::string xml = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\" byte_order=\"LittleEndian\">\n";
    xml += timed ? "  <!-- timestep: seconds since 1970-01-01T00:00:00 UT -->\n" : "  <!-- timestep: number in the series -->\n";
    xml += "  <Collection>\n";
    const fs::path dir = fs::path(path).parent_path();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        char t[64];
        std::snprintf(t, sizeof t, "%.17g", timed ? times[i] : static_cast<double>(i));
        xml += "    <DataSet timestep=\"" + std::string(t) + "\" part=\"0\" file=\"" +
               fs::path(outputs[i]).lexically_relative(dir.empty() ? fs::path(".") : dir).string() + "\"";
        if (i < instants.size() && !instants[i].empty()) xml += " name=\"" + instants[i] + "\"";
        xml += "/>\n";
    }
    xml += "  </Collection>\n</VTKFile>\n";
    rt::temporary_output out(path);  // unique to this process: two runs never share it
    std::FILE* f = std::fopen(out.temp().c_str(), "wb");
    bool good = f != nullptr && std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    int err = good ? 0 : errno;
    if (f != nullptr && std::fclose(f) != 0 && err == 0) err = errno;
    if (!good || err != 0) {
        rt::runtime_error("cannot write the collection file \"" + path + "\": " + std::strerror(err != 0 ? err : EIO));
    }
    out.put_in_place();
}


[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "norvane-trace: %s\nRun norvane-trace --help for the options and examples.\n", what.c_str());
    std::exit(rt::exit_runtime);
}

// An option that takes one of the words of `choices` into `target` as the value it stands for
// (CLI11's CheckedTransformer). A word not among them is refused with the list of the words.
template <class T>
CLI::Option* add_choice(CLI::App& app, const std::string& name, T& target,
                        const std::vector<std::pair<std::string, T>>& choices, const std::string& help) {
    std::vector<std::string> words;
    for (const auto& choice : choices) words.push_back(choice.first);
    return app.add_option(name, target, help)
        ->transform(CLI::CheckedTransformer(choices).description(""))
        ->transform(CLI::IsMember(words))  // runs first: its refusal names the words
        ->type_name("TEXT")
        ->default_str(choice_name(choices, target));
}

// The options of the command line into `o`. `option_problem` receives the first refusal of a
// number option (its one-line message).
void add_options(CLI::App& app, options& o, std::string& option_problem) {
    auto number = [&option_problem](const char* option, number_range range) {
        return number_option(option, range, option_problem);
    };
    app.add_option("GRID", o.grids, "Grid files; each gives one output")->required()->type_name("FILE");
    app.add_option("-o,--output", o.output, "Output file for one grid, or directory for several")->type_name("PATH");
    auto* seeds_opt = app.add_option("--seeds", o.seeds_xyz, "Seeds file: x, y, z per line (grid axes, Earth radii)")->type_name("FILE");
    app.add_option("--seeds-latlon", o.seeds_latlon, "Seeds file: latitude, longitude (degrees), radius (Earth radii)")
        ->type_name("FILE")
        ->excludes(seeds_opt);
    auto* r0_opt = app.add_option("--r0", o.r0, "Radius of the inner sphere where lines end, Earth radii")
                       ->capture_default_str()
                       ->transform(number("--r0", {0.0, 1000.0, true, false, "Earth radii"}));
    app.add_option("--footpoint-altitude", o.footpoint_altitude,
                   "Altitude of the inner sphere in km instead of --r0: r0 = 1 + KM / 6371.2")
        ->type_name("KM")
        ->transform(number("--footpoint-altitude", {0.0, 100000.0, false, false, "km"}))
        ->excludes(r0_opt);
    app.add_option("--rint", o.rint, "Interpolation radius of the tent interpolation, Earth radii")
        ->capture_default_str()
        ->transform(number("--rint", {0.0, 1000.0, true, false, "Earth radii"}));
    app.add_option("--max-points", o.max_points, "Points per half-line at most")
        ->capture_default_str()
        ->transform(number("--max-points", {1.0, 100000000.0, false, true, ""}));
    add_choice(app, "--direction", o.direction, direction_choices, "Halves traced: both, along or against the field");
    app.add_option("--threads", o.threads, "Worker threads (default: all cores)")->type_name("N")->transform(number("--threads", {1.0, 1024.0, false, true, ""}));
    add_choice(app, "--interpolation", o.interpolation, interpolation_choices,
               "tent (the run's weighted mean) or trilinear (the eight surrounding nodes)");
    add_choice(app, "--format", o.format, format_choices,
               "Output format: text, csv, vtk or netcdf (default: by the extension of -o, .csv, .nc, .vtp or .pvd; "
               "else text)");
    app.add_option("--grid-time,--epochs", o.epochs,
                   "Instants of the grids, UT, YYYY-MM-DDTHH:MM:SS, one a grid in their order, comma-separated or "
                   "repeated (default: the grids' own, else --epoch)")
        ->type_name("T,...")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->delimiter(',');
    app.add_option("--field-names", o.field_names, "Names of the field variables of netCDF grids (default bx,by,bz)")
        ->type_name("BX,BY,BZ");
    auto* frame_opt = app.add_option("--frame", o.frame,
                                     "The grid's frame (gei, geo, mag, sm, gsm, gse, gseq): adds geomagnetic and "
                                     "geographic footpoint coordinates")
                         ->type_name("F");
    app.add_option("--epoch", o.epoch, "Instant of the grid, UT, YYYY-MM-DDTHH:MM:SS or YYYY-MM-DD, a trailing Z allowed, years 1901 to "
                   "2099 (default 2005-03-05T20:36:00)")
        ->type_name("T")
        ->needs(frame_opt);
    add_internal_options(app, o.internal, "Internal field in closed form: none, dipole or igrf (see INTERNAL FIELD)",
                         option_problem);
    app.add_flag("-q,--quiet", o.quiet, "No progress line and no summary");
    app.add_flag("--low-memory", o.low_memory,
                 "Trace one seed at a time per thread, without the copy of the node values (16 bytes a node) that "
                 "the faster batched field evaluation keeps; the same lines");
    app.add_flag("--strict", o.strict,
                 "Refuse seeds from which no line can be traced (not finite, or outside the grid cube) instead "
                 "of reporting them");
    app.add_flag("--allow-partial", o.allow_partial,
                 "Trace a grid that ends early or has an unreadable record on the nodes read (with a warning)");
}

// The values split at commas, empty ones included.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        parts.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return parts;
}

// What every grid is traced with, from the options once they are checked.
struct trace_setup {
    footpoint_frame frame;            // the footpoints' frame of --frame and --epoch
    netcdf_grid_names names;          // --field-names
    std::vector<std::string> epochs;  // --epochs, one a grid
    std::vector<seed_point> own_seeds;
    std::span<const seed_point> seeds;  // own_seeds, or the run's seeds
    sweep_settings settings;
};

// Parses the command line into `o`. Returns the exit status when the program ends here (help,
// version); a bad option ends it with a usage error.
std::optional<int> parse_command_line(int argc, char** argv, options& o) {
    CLI::App app{description, "norvane-trace"};
    app.footer(footer);
    app.get_formatter()->column_width(34);
    app.set_version_flag("--version", std::string("norvane-trace ") + NORVANE_VERSION);
    // The option values are checked by option_checks: the first refusal's message, one line.
    std::string option_problem;
    add_options(app, o, option_problem);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        usage_error(option_problem.empty() ? e.what() : option_problem);
    }
    if (app.count("--footpoint-altitude") > 0) o.r0 = static_cast<float>(1.0 + o.footpoint_altitude / 6371.2);
    o.epoch_given = app.count("--epoch") > 0;
    o.format_given = app.count("--format") > 0;
    return std::nullopt;
}

// The checks of the options that need more than their own value, the seeds read and surveyed,
// and the sweep's settings. A refusal ends the program with a usage error (exit 2), a seeds file
// that cannot be used with its message.
trace_setup set_up(options& o) {
    trace_setup t;
    if (!o.frame.empty()) {
        const geo_frame f = geo_frame_of(o.frame);
        if (f == geo_frame::none) usage_error("--frame: unknown frame \"" + o.frame + "\" (gei, geo, mag, sm, gsm, gse, gseq)");
        instant when;
        if (o.epoch_given) {
            if (const std::string m = check_epoch(o.epoch, when); !m.empty()) usage_error(m);
        }
        t.frame = footpoint_frame::of_library(f, when);
        o.internal.frame = f;
        o.internal.epoch = when;
    }
    if (const std::string bad = check_internal_request(o.internal); !bad.empty()) usage_error(bad);
    if (!o.field_names.empty()) {
        const std::vector<std::string> f = split_commas(o.field_names);
        if (f.size() != 3) usage_error("--field-names: three names BX,BY,BZ, not \"" + o.field_names + "\"");
        t.names.bx = f[0], t.names.by = f[1], t.names.bz = f[2];
    }
    t.epochs = o.epochs;
    for (const std::string& e : t.epochs) {
        instant when;
        if (const std::string m = check_epoch(e, when); !m.empty()) usage_error("--grid-time " + m.substr(8));  // m: --epoch "...": why
    }
    // The format: --format, else the output's extension; the two must agree.
    std::error_code ec;
    if (!o.output.empty() && !fs::is_directory(o.output, ec)) {
        const std::string given = o.format_given ? choice_name(format_choices, o.format) : std::string();
        if (const std::string m = format_conflict(o.output, given); !m.empty()) {
            std::fprintf(stderr, "norvane-trace: %s\n", m.c_str());
            std::exit(rt::exit_refusal);
        }
        if (!o.format_given) {
            for (const auto& [name, f] : format_choices) {
                if (name == format_of_extension(o.output)) o.format = f;
            }
        }
    }

    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        if (!o.seeds_xyz.empty()) t.own_seeds = read_seed_file(o.seeds_xyz, seed_file_kind::xyz);
        if (!o.seeds_latlon.empty()) t.own_seeds = read_seed_file(o.seeds_latlon, seed_file_kind::latlon);
    } catch (const rt::stopped&) {
        std::fputs("Run norvane-trace --help for the seeds file's form.\n", stderr);
        std::exit(rt::exit_runtime);
    }
    t.seeds = t.own_seeds.empty() ? run_seeds() : std::span<const seed_point>(t.own_seeds);
    // Seeds are judged against the grids' own extent: the box around them all.
    std::optional<std::array<float, 6>> box;
    for (const std::string& g : o.grids) {
        try {
            const rt::deferred_stops silent;
            const std::array<float, 6> e = dataset_extent(g, t.names);
            if (!box) box = e;
            for (std::size_t a = 0; a < 3; ++a) {
                (*box)[2 * a] = std::min((*box)[2 * a], e[2 * a]);
                (*box)[2 * a + 1] = std::max((*box)[2 * a + 1], e[2 * a + 1]);
            }
        } catch (const rt::stopped&) {
            // the error shows again when the grid is loaded
        }
    }
    if (const seed_survey survey = box ? survey_seeds(t.seeds, *box) : survey_seeds(t.seeds, -20.0f, 20.0f);
        survey.untraceable() > 0) {
        const std::string what = describe_survey(survey, t.seeds.size(), t.seeds);
        if (o.strict) usage_error("--strict: " + what);
        std::fprintf(stderr, "norvane-trace: warning: %s\n", what.c_str());
    }
    if (const std::string m = check_max_points_memory(o.max_points, o.threads > 0 ? o.threads : thread_count(),
                                                      available_memory_bytes());
        !m.empty()) {
        usage_error(m);
    }

    t.settings.r0 = o.r0;
    t.settings.max_points = o.max_points;
    t.settings.against = o.direction != trace_direction::along;
    t.settings.along = o.direction != trace_direction::against;
    t.settings.threads = o.threads;
    t.settings.batch = !o.low_memory;
    t.settings.interpolation = o.interpolation;
    t.settings.crossings = true;
    return t;
}

// The grids to trace: each file, and each grid of a netCDF series file, with its instant of
// --grid-time. `in_series` tells which come from a series (their outputs are numbered).
std::vector<grid_entry> list_grids(const options& o, const trace_setup& t, std::vector<bool>& in_series) {
    std::vector<grid_entry> entries;
    for (const std::string& g : o.grids) {
        std::int32_t count = 1;
        try {
            const rt::deferred_stops silent;
            count = static_cast<std::int32_t>(list_grid_dataset(g, t.names).size());
        } catch (const rt::stopped&) {
            count = 1;  // the error shows again when the grid is loaded
        }
        for (std::int32_t i = 0; i < count; ++i) {
            entries.push_back({g, i, ""});
            in_series.push_back(count > 1);
        }
    }
    if (!t.epochs.empty()) {
        if (t.epochs.size() != entries.size()) {
            usage_error("--grid-time: " + std::to_string(t.epochs.size()) + " instants for " + std::to_string(entries.size()) + " grids");
        }
        for (std::size_t i = 0; i < entries.size(); ++i) entries[i].epoch = t.epochs[i];
    }
    return entries;
}

// Where the outputs go: one path a grid, and the directory that holds them (the series' .pvd).
struct output_plan {
    std::vector<std::string> paths;
    fs::path dir = ".";
    std::string collection;  // -o ending .pvd: the collection's path (the .vtp files beside it)
};

// The output of each grid: -o itself for a single grid, else the grid's name in the directory of
// -o (created for several grids) or the current one. No output may replace an input or another
// output (a usage error). Empty when the directory cannot be created (said on standard error).
std::optional<output_plan> resolve_outputs(const options& o, const std::vector<grid_entry>& entries,
                                           const std::vector<bool>& in_series) {
    output_plan plan;
    const bool several = entries.size() > 1;
    bool into_dir = several;
    if (fs::path(o.output).extension() == ".pvd") {
        // A collection: the .vtp files beside it, named after their grids.
        plan.collection = o.output;
        plan.dir = fs::path(o.output).parent_path();
        if (plan.dir.empty()) plan.dir = ".";
        std::error_code ec;
        fs::create_directories(plan.dir, ec);
        into_dir = true;
    } else if (!o.output.empty()) {
        std::error_code ec;
        if (several) {
            plan.dir = o.output;
            fs::create_directories(plan.dir, ec);
            if (ec || !fs::is_directory(plan.dir)) {
                std::fprintf(stderr, "Error: cannot create the output directory \"%s\": %s\n", o.output.c_str(),
                             ec ? ec.message().c_str() : "a file of that name exists");
                return std::nullopt;
            }
        } else if (fs::is_directory(o.output, ec)) {
            plan.dir = o.output;
            into_dir = true;
        }
    } else {
        into_dir = true;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!into_dir) {
            plan.paths.push_back(o.output);
            continue;
        }
        fs::path name = fs::path(entries[i].path).filename();
        if (in_series[i]) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "_t%04d", entries[i].index);
            name = name.stem().string() + suffix;
        }
        plan.paths.push_back((plan.dir / name.replace_extension(extension_of(o.format))).string());
    }

    std::vector<std::vector<std::string>> files;
    for (const std::string& out : plan.paths) {
        files.push_back({out});
        if (o.format == output_format::csv) files.back().push_back(companion_path(out));
    }
    // The source of each output is its grid entry's file (a series file gives several outputs).
    std::vector<std::string> sources;
    for (const grid_entry& e : entries) sources.push_back(e.path);
    std::vector<std::string> inputs = o.grids;
    for (const std::string* f : {&o.seeds_xyz, &o.seeds_latlon}) {
        if (!f->empty()) inputs.push_back(*f);
    }
    if (const std::string m = check_output_paths(files, sources, inputs); !m.empty()) usage_error(m);
    return plan;
}

// Traces every grid into its output, one after the other (a failed grid does not stop the
// others), then the .pvd collection of a series of .vtp files. Returns the exit status.
int trace_all(const options& o, const trace_setup& t, const std::vector<grid_entry>& entries, const output_plan& plan) {
    const bool several = entries.size() > 1;
    // An interrupted run tells on standard error which outputs it wrote.
    series_report report(plan.paths);
    int failed = 0;
    std::vector<std::string> traced, instants;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        report.start(i);
        try {
            const std::string when = trace_grid(entries[i], plan.paths[i], o, t.seeds, t.settings, o.format, t.frame,
                                                t.names, [&] { report.written(i); });
            traced.push_back(plan.paths[i]);
            instants.push_back(when);
        } catch (const rt::stopped&) {
            ++failed;
            if (several) std::fprintf(stderr, "norvane-trace: %s failed; going on with the other grids\n", entries[i].path.c_str());
        }
    }
    // A series of .vtp files: the collection beside them, with their times.
    if (o.format == output_format::vtk && (several || !plan.collection.empty()) && !traced.empty()) {
        const fs::path& dir = plan.dir;
        try {
            write_pvd(!plan.collection.empty()
                          ? plan.collection
                          : (dir / (dir.filename().empty() || dir.filename() == "." ? fs::path("series") : dir.filename()))
                                .replace_extension(".pvd")
                                .string(),
                      traced, instants);
        } catch (const rt::stopped&) {
            ++failed;
        }
    }
    rt::flush_all();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "norvane-trace: cannot write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
        return rt::exit_runtime;
    }
    if (failed == 0) return rt::exit_normal;
    return several ? rt::exit_refusal : rt::exit_runtime;
}

}  // namespace

int main(int argc, char** argv) {
    // The map commands: norvane-trace ocb ..., norvane-trace footprints ...
    if (argc > 1 && std::string(argv[1]) == "ocb") return norvane::run_ocb(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "footprints") return norvane::run_footprints(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "invariants") return norvane::run_invariants(argc - 1, argv + 1);
    options o;
    if (const std::optional<int> status = parse_command_line(argc, argv, o)) return *status;
    const trace_setup setup = set_up(o);
    std::vector<bool> in_series;
    const std::vector<grid_entry> entries = list_grids(o, setup, in_series);
    const std::optional<output_plan> plan = resolve_outputs(o, entries, in_series);
    if (!plan) return rt::exit_runtime;
    return trace_all(o, setup, entries, *plan);
}
