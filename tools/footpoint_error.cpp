// footpoint_error: the accuracy benchmark. Footpoints of norvane-trace on gen_grid's grids of
// analytic fields against the same fields integrated tightly (reference_trace), per model, grid
// size and method (interpolation, internal field); prints a markdown table.
//
// Usage: footpoint_error [options]   (footpoint_error --help)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grid_gen.h"
#include "grid_gen_mesh.h"
#include "reference_trace.h"

// Turns each model into dipole axes, a list of seeds and one reference line per seed, then for
// each grid size writes a grid file, runs the tracer as a child process for each method and scores
// its lines table against the reference. A seed's index in the seeds vector joins the two sides:
// it is the row order of the seeds file and the key looked up in the table read back. Bad options
// and unreadable tables raise bench_error, which unwinds to main, while a failing tracer run only
// marks its cell, so the remaining combinations still run. Table text goes to standard output,
// progress and errors to standard error.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace norvane;

constexpr double deg_per_rad = 180.0 / std::numbers::pi;
constexpr double rad_per_deg = std::numbers::pi / 180.0;

const char usage_text[] =
    "usage: footpoint_error [options]\n"
    "Traces seeds with norvane-trace on grids of analytic fields written by gen_grid's generator and\n"
    "compares the footpoints with the field integrated tightly in double; prints a markdown table.\n"
    "\n"
    "  --sizes N,...        nodes per axis of the grids (default 40,80; 160 takes a few minutes)\n"
    "  --models M,...       dipole (untilted), tilted (20 degrees), tilted-h3, realistic,\n"
    "                       realistic-h3 (default: all). Grids without data inside 1 Earth radius,\n"
    "                       -h3 inside 3. realistic: tilted dipole 30000 nT, uniform -5 nT along z,\n"
    "                       ring current -25 nT at the centre, tail sheet of 20 nT lobes\n"
    "  --methods M,...      tent, trilinear, tent+dipole, trilinear+dipole (default: these four),\n"
    "                       tent+dipole+potential, trilinear+dipole+potential. +dipole runs\n"
    "                       --internal dipole --grid-holds total with the model's dipole;\n"
    "                       +potential adds --inner-rest potential\n"
    "  --dipole given|fit   the dipole of +dipole: the model's b0 and tilt, or fitted (given)\n"
    "  --mlt N              seeds at N magnetic local times, 0 to 24 h (default 24)\n"
    "  --shells L,...       dipole L of the seeds (default 3,5,8,12,16)\n"
    "  --seed-mlat DEG      magnetic latitude of the seeds on their dipole line (default 15)\n"
    "  --r0 R               the sphere where lines end, Earth radii, for both (default 1)\n"
    "  --geometry G         cube (default: the even cube -20 to 20 of N nodes an axis) or\n"
    "                       spherical (N radii geometric from 0.9 of the hole to 20 Earth radii,\n"
    "                       N colatitudes, 2N longitudes; written as netCDF), or warped (the same\n"
    "                       nodes as a curvilinear grid, radii scaled by 1 + 0.1 f sin(2 theta) cos(phi),\n"
    "                       f = min(1, r - r_in), a row of nodes on each pole), or blocks (the cube\n"
    "                       -20 to 20 as an octree of blocks of 8^3 cells, cells of 40/N Earth radii\n"
    "                       within 3 block edges of the Earth, doubling outwards to 2.5 at most)\n"
    "  --max-points N       norvane-trace --max-points (default 20000)\n"
    "  --threads N          norvane-trace --threads (default 1)\n"
    "  --trace PATH         norvane-trace (default: next to this program)\n"
    "  --work DIR           grids and outputs go there and are kept (default: a temporary folder,\n"
    "                       removed at the end)\n"
    "  --summary            one row per model and grid, a column per method: the latitude error\n"
    "                       only, with the topology agreement where it is not 100 %\n"
    "  --help               this text\n"
    "\n"
    "Latitude: magnetic latitude of the footpoint in the model's dipole axes; MLT from the same\n"
    "axes with +x as the sun direction. Errors over the ends that reach the sphere r0 in the\n"
    "reference and in norvane-trace; 'ends missing' counts reference ends on the sphere that\n"
    "norvane-trace does not reach. Topology: the share of seeds whose line type agrees.\n";

// What ends the benchmark: main prints it, removes its temporary folder and exits with 2.
struct bench_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The noreturn mark lets make_model end in a call to this without a return value. Throwing,
// instead of exiting here, leaves main in charge of removing the temporary folder.
[[noreturn]] void fail(const std::string& what) { throw bench_error(what); }

// The fields of a comma-separated text, empty ones included ("a,,b," gives four).
std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t c = s.find(',');
        // Without a comma c is npos, and substr(0, npos) takes the whole rest, so the last field
        // is stored before the loop ends. An empty text therefore gives one empty field, not an
        // empty vector.
        out.emplace_back(s.substr(0, c));
        if (c == std::string_view::npos) break;
        s.remove_prefix(c + 1);
    }
    return out;
}

// Parses independently of the locale and accepts the text only if the number uses all of it:
// "40x", " 40" and "" all fail. opt is used only to name the source in the message.
double to_number(std::string_view opt, const std::string& text) {
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) fail("bad value for " + std::string(opt) + ": " + text);
    return v;
}

// One benchmark case: the field of the grid and of the reference.
struct bench_model {
    std::string name;
    grid_gen_options field;  // model and hole of the grid
};

// The settings build up from name to name, each returning as soon as its own are complete, so the
// order of the tests matters: "dipole" returns before the tilt is set, and the realistic models
// inherit the 20 degrees.
bench_model make_model(const std::string& name) {
    bench_model m;
    m.name = name;
    grid_gen_options& o = m.field;
    o.model = grid_model::composite;
    o.parts = part_dipole;
    o.hole_radius_re = 1.0;
    if (name == "dipole") return m;
    o.tilt_deg = 20.0;
    if (name == "tilted") return m;
    if (name == "tilted-h3") {
        o.hole_radius_re = 3.0;
        return m;
    }
    // This replaces the dipole-only mask instead of adding to it, so part_dipole has to be
    // repeated here.
    o.parts = part_dipole | part_uniform | part_ring | part_tail;
    o.uniform_nT[2] = -5.0;
    if (name == "realistic") return m;
    if (name == "realistic-h3") {
        o.hole_radius_re = 3.0;
        return m;
    }
    fail("unknown model " + name + " (dipole, tilted, tilted-h3, realistic, realistic-h3)");
}

// The dipole's axes: e_z the northern axis, e_x towards the sun (+x) across it, e_y completing.
struct dipole_axes {
    double ex[3], ey[3], ez[3];
    // Takes the part of +x perpendicular to ez, normalises it to get ex, and completes a
    // right-handed set with ey = ez x ex. ez must be a unit vector that is not parallel to +x,
    // otherwise nothing is left to normalise.
    explicit dipole_axes(const grid_gen_options& o) {
        grid_dipole_axis(o, ez);
        // The dot product of the unit x vector with ez is just the first component of ez; the loop
        // subtracts that much of ez from x.
        const double d = ez[0];
        double n = 0;
        for (int i = 0; i < 3; ++i) {
            ex[i] = (i == 0 ? 1.0 : 0.0) - d * ez[i];
            n += ex[i] * ex[i];
        }
        for (double& v : ex) v /= std::sqrt(n);
        ey[0] = ez[1] * ex[2] - ez[2] * ex[1];
        ey[1] = ez[2] * ex[0] - ez[0] * ex[2];
        ey[2] = ez[0] * ex[1] - ez[1] * ex[0];
    }
    // Magnetic latitude (degrees) and local time (hours, 0 to 24) of the direction of p.
    void mlat_mlt(const double p[3], double& mlat, double& mlt) const {
        const double x = p[0] * ex[0] + p[1] * ex[1] + p[2] * ex[2];
        const double y = p[0] * ey[0] + p[1] * ey[1] + p[2] * ey[2];
        const double z = p[0] * ez[0] + p[1] * ez[1] + p[2] * ez[2];
        // Only ratios of the components enter, so the length of p cancels: a reference end on the
        // sphere and a unit vector built from latitude and longitude can be compared directly.
        mlat = std::atan2(z, std::hypot(x, y)) * deg_per_rad;
        // Noon lies along ex and 15 degrees make an hour. A point on +ey has an angle of 90
        // degrees, hence 12 + 6 = 18 h. An angle of exactly 180 degrees gives 24 h, which the next
        // line folds to 0.
        mlt = 12.0 + std::atan2(y, x) * deg_per_rad / 15.0;
        if (mlt >= 24.0) mlt -= 24.0;
    }
};

// p is the start point in the grid's axes, in Earth radii. l and mlt take no part in the tracing;
// they label the worst footpoint in the table.
struct seed {
    double p[3];
    double l, mlt;
};

// Shells form the outer loop and local times the inner one, and the resulting index identifies the
// seed from here on. With 24 local times, the seed of the third shell at 6 h has index 2 * 24 + 6
// = 54.
std::vector<seed> make_seeds(const dipole_axes& ax, int nmlt, const std::vector<double>& shells, double mlat_deg) {
    std::vector<seed> out;
    const double lat = mlat_deg * rad_per_deg;
    for (double l : shells) {
        for (int k = 0; k < nmlt; ++k) {
            // Evenly spaced from 0 h and stopping short of 24 h, which would repeat the first
            // seed.
            const double mlt = 24.0 * k / nmlt;
            // The inverse of the local time formula in mlat_mlt: 18 h gives 90 degrees, the
            // direction of ey.
            const double phi = (mlt - 12.0) * 15.0 * rad_per_deg;
            // A dipole line crosses the equator at l and lies at l cos^2(lat) elsewhere; for l = 5
            // at 15 degrees this is 5 * 0.933 = 4.67 Earth radii.
            const double r = l * std::cos(lat) * std::cos(lat);  // on the dipole line of shell l
            const double xs = r * std::cos(lat) * std::cos(phi), ys = r * std::cos(lat) * std::sin(phi),
                         zs = r * std::sin(lat);
            seed s{};
            // xs, ys and zs are components along the dipole axes; summing the scaled axis vectors
            // turns them into grid coordinates, which both tracers use.
            for (int i = 0; i < 3; ++i) s.p[i] = xs * ax.ex[i] + ys * ax.ey[i] + zs * ax.ez[i];
            s.l = l;
            s.mlt = mlt;
            out.push_back(s);
        }
    }
    return out;
}

// A line as both tracers give it: its type and its two footpoints (if on the sphere).
struct line_result {
    // The value compare sees for a seed that has no row in the table. reference_line does not
    // produce it, so such a seed counts as a disagreement.
    std::string type = "missing";
    bool foot[2] = {false, false};  // along, against
    // Read only where foot is set. The lengths differ by source: reference_line stores the end
    // point itself, read_lines_csv a unit vector.
    double p[2][3] = {};
};

// An open line is named after the hemisphere of its single foot, by the sign of the grid's z and
// not of the dipole's axis; z = 0 counts as north. compare matches these strings exactly with the
// type column of the tracer's table, so the spelling must stay the same on both sides.
std::string type_of(bool in_along, bool in_against, double z_along, double z_against) {
    if (in_along && in_against) return "closed";
    if (in_along || in_against) return (in_along ? z_along : z_against) >= 0.0 ? "open_north" : "open_south";
    return "detached";
}

line_result reference_line(const grid_gen_options& o, const seed& s, double r0) {
    // The field is evaluated from the same options the grid is written from, so the differences
    // measured come from the grid and the tracer, not from another model. o is captured by
    // reference, which is enough because field does not outlive this call.
    const reference_field field = [&o](const double p[3], double b[3]) { grid_model_field(o, p[0], p[1], p[2], b); };
    reference_settings rs;
    rs.r0 = r0;
    line_result out;
    // Both halves start at the same seed; the sign selects along or against the field and fixes
    // the index order 0 along, 1 against used in foot, p and worst_end.
    const reference_half along = trace_reference(field, s.p, 1.0, rs);
    const reference_half against = trace_reference(field, s.p, -1.0, rs);
    const reference_half* halves[2] = {&along, &against};
    for (int h = 0; h < 2; ++h) {
        out.foot[h] = halves[h]->end == reference_end::inner_sphere;
        std::copy(halves[h]->p, halves[h]->p + 3, out.p[h]);
    }
    out.type = type_of(out.foot[0], out.foot[1], along.p[2], against.p[2]);
    // This overrides the type even if the other half reached the sphere. The foot flags stay as
    // they are, so that half still counts in the latitude and local time errors.
    if (along.end == reference_end::length_limit || against.end == reference_end::length_limit) out.type = "limit";
    return out;
}

// Runs a program; its standard output and error go to `log`. Returns the exit status (-1 if it
// could not run or ended by a signal).
int run_program(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until posix_spawn
    // returns. The cast is needed only because its argument array holds non-const pointers.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The order matters: standard output is first opened on the log, then standard error is made a
    // copy of it. The other way round, errors would still go to the benchmark's own standard
    // output.
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawn returns its error number directly and does not search PATH, so argv[0] has to be
    // a usable path.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Gives an empty string if the file cannot be opened or is empty. run uses it to show the start of
// a failed run's log in the table.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The lines table of a CSV output (PATH.lines.csv), by seed; columns found by their names.
std::map<long, line_result> read_lines_csv(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = split(line);
    // Looking columns up by name keeps the reader independent of their order and of extra columns;
    // a name that is absent ends the benchmark.
    auto column = [&](std::string_view name) {
        const auto it = std::find(head.begin(), head.end(), name);
        if (it == head.end()) fail(path + ": no column " + std::string(name));
        return static_cast<std::size_t>(it - head.begin());
    };
    const std::size_t c_seed = column("seed"), c_type = column("type");
    const std::size_t c_lat[2] = {column("foot_along_lat"), column("foot_against_lat")};
    const std::size_t c_lon[2] = {column("foot_along_lon"), column("foot_against_lon")};
    std::map<long, line_result> out;
    // Starts at 1 for the header, so the number in an error message is the line number in the
    // file.
    long row = 1;
    while (std::getline(in, line)) {
        ++row;
        const std::vector<std::string> v = split(line);
        // split keeps empty fields, so a row that ends in empty values still has its full count.
        // The check makes every column index found above valid for this row.
        if (v.size() < head.size()) fail(path + ": line " + std::to_string(row) + " has too few values");
        line_result r;
        r.type = v[c_type];
        for (int h = 0; h < 2; ++h) {
            // An empty latitude is how the table marks an end without a footpoint; foot stays
            // false and the longitude is not read.
            if (v[c_lat[h]].empty()) continue;
            const double lat = to_number("latitude", v[c_lat[h]]) * rad_per_deg;
            const double lon = to_number("longitude", v[c_lon[h]]) * rad_per_deg;
            r.foot[h] = true;
            // Becomes a unit vector in grid coordinates, so that mlat_mlt can express it in the
            // dipole's axes just like the reference ends.
            r.p[h][0] = std::cos(lat) * std::cos(lon);
            r.p[h][1] = std::cos(lat) * std::sin(lon);
            r.p[h][2] = std::sin(lat);
        }
        // A later row with the same seed number replaces the earlier one.
        out[std::lround(to_number("seed", v[c_seed]))] = r;
    }
    return out;
}

struct method {
    std::string name;
    std::string interpolation;
    // Set for names with a "+" part; run then adds the tracer's internal dipole options. potential
    // is set only together with this.
    bool split = false;
    bool potential = false;  // +potential: the rest extended under the data (--inner-rest potential)
};

struct scores {
    double lat_sum = 0, lat_max = 0, mlt_sum = 0, mlt_max = 0;
    // feet counts ends on the sphere on both sides and is the divisor of the means; feet + missing
    // is the number of reference ends on the sphere. agree is out of lines, which counts seeds,
    // not ends.
    long feet = 0, missing = 0, agree = 0, lines = 0;
    long worst_seed = -1;  // the seed of the largest latitude error
    int worst_end = 0;     // its end: 0 along, 1 against
};

// The index in ref is the seed number looked up in got. Topology is judged per seed, the errors
// per end and only where the reference end lies on the sphere.
scores compare(const dipole_axes& ax, const std::vector<line_result>& ref, const std::map<long, line_result>& got) {
    scores s;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        ++s.lines;
        const auto it = got.find(static_cast<long>(i));
        // Stands in for an absent row: its type matches nothing and it has no feet, so the
        // reference's ends on the sphere go to missing.
        const line_result none;
        const line_result& g = it == got.end() ? none : it->second;
        if (g.type == ref[i].type) ++s.agree;
        for (int h = 0; h < 2; ++h) {
            // An end that only the tracer brings to the sphere adds no error and is not counted
            // here; it can show only in the line type.
            if (!ref[i].foot[h]) continue;
            if (!g.foot[h]) {
                ++s.missing;
                continue;
            }
            double lat_r, mlt_r, lat_g, mlt_g;
            ax.mlat_mlt(ref[i].p[h], lat_r, mlt_r);
            ax.mlat_mlt(g.p[h], lat_g, mlt_g);
            const double dlat = std::fabs(lat_g - lat_r);
            double dmlt = std::fabs(mlt_g - mlt_r);
            // Local time is circular: 23.9 h against 0.1 h differs by 23.8, which becomes 0.2 h.
            if (dmlt > 12.0) dmlt = 24.0 - dmlt;
            s.lat_sum += dlat;
            // The test on worst_seed lets the first footpoint register even if its error is
            // exactly 0, so a worst seed exists whenever feet is not 0.
            if (dlat > s.lat_max || s.worst_seed < 0) {
                s.lat_max = dlat;
                s.worst_seed = static_cast<long>(i);
                s.worst_end = h;
            }
            s.mlt_sum += dmlt;
            s.mlt_max = std::max(s.mlt_max, dmlt);
            ++s.feet;
        }
    }
    return s;
}

std::string trace_program_default(const char* argv0) {
    std::error_code ec;
    // The link gives the real location of the running program even when it was started through
    // PATH; argv[0], resolved against the current folder, is only the fallback.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0);
    return (self.parent_path() / "norvane-trace").string();
}

// The benchmark; `temp_dir` names the temporary folder once made (for main to remove on an error).
int run(int argc, char** argv, std::string& temp_dir) {
    std::vector<std::string> sizes = {"40", "80"};
    std::vector<std::string> model_names = {"dipole", "tilted", "tilted-h3", "realistic", "realistic-h3"};
    std::vector<std::string> method_names = {"tent", "trilinear", "tent+dipole", "trilinear+dipole"};
    std::vector<double> shells = {3, 5, 8, 12, 16};
    std::string dipole_mode = "given", trace = trace_program_default(argv[0]), work;
    int nmlt = 24;
    double seed_mlat = 15.0;
    long max_points = 20000, threads = 1;
    bool summary_table = false;
    // Kept as typed next to the parsed r0: the tracer gets the text and the reference the number,
    // so both end lines on the same sphere.
    std::string r0_text = "1";
    double r0 = 1.0;
    std::string geometry = "cube";
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        // Advances a past the value, so the option loop does not read it as an option. The next
        // argument is taken whatever it looks like, even if it starts with dashes.
        auto value = [&]() -> std::string {
            if (a + 1 >= argc) fail("missing value after " + std::string(arg));
            return argv[++a];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--sizes") {
            sizes = split(value());
        } else if (arg == "--models") {
            model_names = split(value());
        } else if (arg == "--methods") {
            method_names = split(value());
        } else if (arg == "--dipole") {
            dipole_mode = value();
            if (dipole_mode != "given" && dipole_mode != "fit") fail("--dipole takes given or fit");
        } else if (arg == "--mlt") {
            nmlt = static_cast<int>(to_number(arg, value()));
        } else if (arg == "--shells") {
            // A given list replaces the default shells instead of extending them.
            shells.clear();
            for (const std::string& s : split(value())) shells.push_back(to_number(arg, s));
        } else if (arg == "--seed-mlat") {
            seed_mlat = to_number(arg, value());
        } else if (arg == "--max-points") {
            max_points = std::lround(to_number(arg, value()));
        } else if (arg == "--threads") {
            threads = std::lround(to_number(arg, value()));
        } else if (arg == "--trace") {
            trace = value();
        } else if (arg == "--work") {
            work = value();
        } else if (arg == "--r0") {
            r0_text = value();
            r0 = to_number(arg, r0_text);
            // Written as a negated range so that NaN, which from_chars can parse, is refused too:
            // each comparison with it is false.
            if (!(r0 > 0.0 && r0 < 3.0)) fail("--r0 must lie between 0 and 3 Earth radii");
        } else if (arg == "--geometry") {
            geometry = value();
            if (geometry != "cube" && geometry != "spherical" && geometry != "warped" && geometry != "blocks") {
                fail("--geometry takes cube, spherical, warped or blocks");
            }
        } else if (arg == "--summary") {
            summary_table = true;
        } else {
            fail("unknown option " + std::string(arg) + " (see --help)");
        }
    }
    if (nmlt < 1 || shells.empty()) fail("no seeds: --mlt and --shells need at least one value");
    std::vector<method> methods;
    for (const std::string& m : method_names) {
        const std::size_t plus = m.find('+');
        // Without a plus sign, substr takes the whole name. "tent+dipole+potential" gives the
        // interpolation "tent" and leaves "+dipole+potential" to be checked below.
        method me{m, m.substr(0, plus), plus != std::string::npos};
        const std::string split = me.split ? m.substr(plus) : "";
        me.potential = split == "+dipole+potential";
        if ((me.interpolation != "tent" && me.interpolation != "trilinear") ||
            (me.split && split != "+dipole" && !me.potential)) {
            fail("unknown method " + m + " (tent, trilinear, tent+dipole, trilinear+dipole, tent+dipole+potential, "
                 "trilinear+dipole+potential)");
        }
        methods.push_back(me);
    }
    std::vector<bench_model> models;
    // Models, sizes and the tracer's path are all checked before any folder is made or line
    // traced, so a mistyped name ends the run at once.
    for (const std::string& m : model_names) models.push_back(make_model(m));
    std::vector<int> nodes;
    for (const std::string& s : sizes) {
        const double n = to_number("--sizes", s);
        // The negated range also refuses NaN; a fraction passes and is cut off below, 40.5
        // becoming 40.
        if (!(n >= 2 && n <= 1000)) fail("--sizes: " + s + " nodes per axis is out of range (2 to 1000)");
        nodes.push_back(static_cast<int>(n));
    }
    if (::access(trace.c_str(), X_OK) != 0) fail("cannot run " + trace + " (give --trace PATH)");

    const bool keep = !work.empty();
    if (!keep) {
        std::string templ = (fs::temp_directory_path() / "footpoint_error.XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // writable buffer, and templ holds the real folder name afterwards.
        if (::mkdtemp(templ.data()) == nullptr) fail("cannot create a temporary folder");
        // Stored for main as soon as the folder exists, so that a later failure can remove it.
        // With --work it stays empty, and the user's folder is not deleted.
        work = temp_dir = templ;
    }
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) fail("cannot create " + work + ": " + ec.message());

    if (summary_table) {
        std::printf("| Model | Nodes |");
        for (const method& me : methods) {
            std::printf(" %s%s%s |", me.interpolation.c_str(), me.split ? ", `--internal dipole`" : "",
                        me.potential ? " `--inner-rest potential`" : "");
        }
        std::printf("\n|---|---|");
        for (std::size_t i = 0; i < methods.size(); ++i) std::printf("---|");
        std::printf("\n");
    } else {
        std::printf("| Model | Nodes | Method | Latitude error, mean / max (deg) | MLT error, mean / max (h) | "
                    "Topology agrees | Ends missing | Largest latitude error at |\n|---|---|---|---|---|---|---|---|\n");
    }
    std::fflush(stdout);
    int failures = 0;
    for (const bench_model& model : models) {
        const dipole_axes ax(model.field);
        const std::vector<seed> seeds = make_seeds(ax, nmlt, shells, seed_mlat);
        std::vector<line_result> ref;
        std::map<std::string, int> ref_types;
        for (const seed& s : seeds) {
            // The reference depends on the model, the seeds and r0, not on grid size or method, so
            // it is traced once here and reused for every cell of the model.
            ref.push_back(reference_line(model.field, s, r0));
            ++ref_types[ref.back().type];
        }
        std::string summary;
        for (const auto& [t, n] : ref_types) summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + t;
        std::fprintf(stderr, "%s: %zu seeds; reference lines %s\n", model.name.c_str(), seeds.size(), summary.c_str());
        const std::string seeds_path = work + "/seeds_" + model.name + ".csv";
        {
            std::FILE* f = std::fopen(seeds_path.c_str(), "w");
            if (f == nullptr) fail("cannot write " + seeds_path);
            std::fprintf(f, "x,y,z\n");
            // 17 significant digits reproduce a double exactly, so writing the seeds as text does
            // not shift them. The rows must keep the vector's order, since compare takes the index
            // as the seed number.
            for (const seed& s : seeds) std::fprintf(f, "%.17g,%.17g,%.17g\n", s.p[0], s.p[1], s.p[2]);
            std::fclose(f);
        }
        for (int n : nodes) {
            grid_gen_options g = model.field;
            g.nx = g.ny = g.nz = n;
            // True for warped and blocks as well: it means any geometry but the cube, and selects
            // the .nc file name and the longer label.
            const bool spherical = geometry != "cube";
            const std::string grid_path =
                work + "/" + (spherical ? geometry + "_" + model.name + "_" + std::to_string(n) + ".nc" : default_grid_file_name(g));
            spherical_grid_spec spec;
            spec.nr = spec.ntheta = n;
            spec.nphi = 2 * n;
            // With a hole of 3 Earth radii the shells start at 2.7, with a hole of 1 at 0.9.
            spec.r_in = 0.9 * std::max(1.0, g.hole_radius_re);  // the first shell without data, as the cube's hole
            spec.r_out = 20.0;
            block_grid_spec blocks;
            // The width of 40 Earth radii over n: 1 Earth radius for 40, 0.5 for 80.
            blocks.finest = 40.0 / static_cast<double>(n);
            // Each writer returns an empty string on success and a message otherwise.
            const std::string err = geometry == "blocks"      ? write_block_grid_file(g, blocks, grid_path)
                                    : geometry == "warped"    ? write_warped_grid_file(g, spec, 0.1, grid_path)
                                    : geometry == "spherical" ? write_spherical_grid_file(g, spec, grid_path)
                                                              : write_grid_file(g, grid_path);
            if (!err.empty()) fail(err);
            const std::string shown = spherical ? model.name + ", " + geometry : model.name;
            // Filled cell by cell in the order of the header's columns and printed only by
            // --summary, once all methods have run; the full table prints each method's row
            // straight away.
            std::string row = "| " + shown + " | " + (geometry == "blocks" ? "finest 40/" + std::to_string(n) : spherical ? std::to_string(n) + "x" + std::to_string(n) + "x" + std::to_string(2 * n) : std::to_string(n)) + " |";
            for (const method& me : methods) {
                const std::string out = work + "/" + model.name + "_" + std::to_string(n) + "_" + me.name + ".csv";
                const std::string log = out + ".log";
                std::vector<std::string> args = {trace, "--format", "csv", "--seeds", seeds_path, "--quiet",
                                                 "--threads", std::to_string(threads), "--max-points",
                                                 std::to_string(max_points), "--r0", r0_text,
                                                 "--interpolation", me.interpolation};
                if (me.split) {
                    args.insert(args.end(), {"--internal", "dipole", "--grid-holds", "total"});
                    if (me.potential) args.insert(args.end(), {"--inner-rest", "potential"});
                    if (dipole_mode == "fit") {
                        // Passes no tilt in this mode; the model's tilt goes to the tracer only
                        // with the given dipole.
                        args.insert(args.end(), {"--dipole-b0", "fit"});
                    } else {
                        char b0[32], tilt[32];
                        std::snprintf(b0, sizeof b0, "%.17g", g.dipole_b0_nT);
                        std::snprintf(tilt, sizeof tilt, "%.17g", g.tilt_deg);
                        args.insert(args.end(), {"--dipole-b0", b0, "--dipole-tilt", tilt});
                    }
                }
                args.insert(args.end(), {grid_path, "-o", out});
                const int status = run_program(args, log);
                if (status != 0) {
                    // Status 2 from a method with an internal dipole is shown as not available and
                    // leaves the benchmark's exit status alone; any other failure counts.
                    const bool unavailable = status == 2 && me.split;
                    if (!unavailable) ++failures;
                    char what[64];
                    std::snprintf(what, sizeof what, "failed: exit status %d", status);
                    const std::string text = unavailable ? "not available" : what;
                    if (summary_table) {
                        row += " " + text + " |";
                    } else {
                        std::printf("| %s | %d | %s | %s (%s) | | | | |\n", shown.c_str(), n, me.name.c_str(),
                                    text.c_str(), first_line(log).c_str());
                        std::fflush(stdout);
                    }
                    continue;
                }
                std::string lines_path = out;
                // out was built to end in ".csv", and those 4 characters are exchanged:
                // tilted_40_tent.csv becomes tilted_40_tent.lines.csv.
                lines_path.replace(lines_path.size() - 4, 4, ".lines.csv");
                const scores s = compare(ax, ref, read_lines_csv(lines_path));
                // lines is at least 1 here, because a run without seeds was refused when the
                // options were checked.
                const double agree = 100.0 * static_cast<double>(s.agree) / static_cast<double>(s.lines);
                const double nf = s.feet > 0 ? static_cast<double>(s.feet) : 1.0;
                if (summary_table) {
                    // Latitude only; the topology where it differs from the reference's.
                    // Four decimals in a cell below 1 degree, two above.
                    auto num = [&s](double v) {
                        char t[32];
                        if (s.lat_max < 1.0) {
                            std::snprintf(t, sizeof t, "%.4f", v);
                        } else {
                            std::snprintf(t, sizeof t, "%.2f", v);
                        }
                        return std::string(t);
                    };
                    std::string cell = "no line reaches r0";
                    if (s.feet > 0) {
                        cell = num(s.lat_sum / nf) + " / " + num(s.lat_max);
                        // Compares the counts, not the rounded percentage: 2999 of 3000 prints as
                        // 100.0 % but is still reported.
                        if (s.agree != s.lines) {
                            char t[48];
                            std::snprintf(t, sizeof t, " (topology %.1f %%)", agree);
                            cell += t;
                        }
                    }
                    row += " " + cell + " |";
                } else {
                    std::printf("| %s | %d | %s | ", shown.c_str(), n, me.name.c_str());
                    if (s.feet > 0) {
                        std::printf("%.4f / %.4f | %.4f / %.4f | ", s.lat_sum / nf, s.lat_max, s.mlt_sum / nf, s.mlt_max);
                    } else {
                        std::printf("no footpoint | no footpoint | ");
                    }
                    std::printf("%.1f %% | %ld of %ld |", agree, s.missing, s.missing + s.feet);
                    if (s.worst_seed >= 0) {
                        const seed& w = seeds[static_cast<std::size_t>(s.worst_seed)];
                        std::printf(" L %g, %g h, %s end |", w.l, w.mlt, s.worst_end == 0 ? "along" : "against");
                    } else {
                        std::printf(" |");
                    }
                    std::printf("\n");
                    std::fflush(stdout);
                }
                // Deleting after each run keeps the temporary folder small. A failed run skips
                // this through continue, and its files go with the whole folder at the end.
                if (!keep) {
                    fs::remove(out, ec);
                    fs::remove(lines_path, ec);
                    fs::remove(log, ec);
                }
            }
            // The grid is shared by all methods of this size, so it can go only after their loop.
            if (!keep) fs::remove(grid_path, ec);
            if (summary_table) {
                std::printf("%s\n", row.c_str());
                std::fflush(stdout);
            }
        }
    }
    if (!keep) fs::remove_all(work, ec);
    return failures == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string temp_dir;
    try {
        return run(argc, argv, temp_dir);
    } catch (const bench_error& e) {
        std::fprintf(stderr, "footpoint_error: %s\n", e.what());
        std::error_code ec;
        // Empty when --work was given or when the failure came before the folder was made; then
        // there is nothing to remove.
        if (!temp_dir.empty()) fs::remove_all(temp_dir, ec);
        return 2;
    }
}
