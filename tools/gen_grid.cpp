// gen_grid: writes a grid file of an analytic field model (Earth dipole, dipole plus a uniform
// field, tilted dipole, or a sum of a tilted dipole, a uniform field, a ring current and a tail
// current sheet) for tests, benchmarks and demonstrations.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <cmath>
#include <vector>

#include "grid_gen.h"
#include "grid_netcdf.h"
#include "runtime.h"

namespace {

// Turns command-line options into one grid file, or with --print-name into just its name. main
// reads the options from left to right into a grid_gen_options and a few local flags, and settles
// the combinations that span several options only after the last one. It then fixes the output
// path and takes one of two routes: write_grid_file for text, or a field_grid handed to
// write_netcdf_grids for netCDF. The axes of a stretched grid are built here by stretched_axis,
// and its nodes are filled in main. Bad input and failed writes leave through fail.
const char usage_text[] =
    "usage: gen_grid [options]\n"
    "Writes a grid file (header nx ny nz nbvec, then one record per node, i slowest, k fastest).\n"
    "\n"
    "  --n N                nodes along every axis (default 160)\n"
    "  --nx N, --ny N, --nz N\n"
    "                       nodes along one axis\n"
    "  --nbvec 4|7          reals per node record (default 4)\n"
    "  --model M            dipole (default), uniform (dipole plus --field), tilted (dipole\n"
    "                       turned by --tilt); or a sum of parts, e.g. dipole,uniform,ring,tail:\n"
    "                       dipole (turned by --tilt, --dipole-b0), uniform (--field), ring\n"
    "                       (--ring), tail (--tail); or realistic: all four, --tilt 20 and\n"
    "                       --field 0,0,-5 unless given\n"
    "  --field BX,BY,BZ     uniform field added to the dipole, nT (sets --model uniform)\n"
    "  --tilt DEG           dipole axis turned from +z towards +x, degrees (sets --model tilted)\n"
    "  --dipole-b0 NT       parts: dipole field on the equator at 1 Earth radius (30000)\n"
    "  --ring NT[,A]        parts: ring current's field at the centre along the dipole's\n"
    "                       northern axis, and its scale in Earth radii (-25,7)\n"
    "  --tail NT[,D]        parts: tail sheet's lobe field and half-thickness, Earth radii (20,1)\n"
    "  --hole-radius R      no data (count 0, field 0) closer than R Earth radii to the origin\n"
    "  --hole-fraction F    fraction of the other nodes without data, drawn per node\n"
    "  --seed S             seed of that draw (default 1)\n"
    "  --count C            count written for a node with data (default 1)\n"
    "  --truncate N         write only the first N node records\n"
    "  --partial            after --truncate, also the first two values of the next record\n"
    "  --bad-record N       make node record N (from 1) unreadable\n"
    "  --bad-kind K         letters (default: letters as the third value) or real-count (count\n"
    "                       written as a real)\n"
    "  --axes A             even (default: the text grid's cube -20..20) or stretched: a\n"
    "                       rectilinear grid, x from -100 to 30, y and z from -40 to 40 Earth\n"
    "                       radii, cells of 0.1 within 2 Earth radii of 0 growing by --growth a\n"
    "                       cell up to 4 (written as netCDF; --n etc. not used)\n"
    "  --growth G           growth of the stretched cells from one to the next (default 1.08)\n"
    "  --format F           text (default) or netcdf; a name ending in .nc gives netcdf\n"
    "  -o, --output PATH    file to write (default: the standard name in --dir)\n"
    "  --dir DIR            directory of the default name (default: .); created if missing\n"
    "  --print-name         print the default file name and write nothing\n"
    "  --force              replace a file of the default name (without it, an existing one is kept\n"
    "                       and the run refused)\n"
    "  --help               this text\n"
    "\n"
    "Default name: grid_Bxyz_<nx><ny><nz>_<p|m><tilt>_AKp.dat, e.g. grid_Bxyz_160160160_p00_AKp.dat;\n"
    "a sum of parts adds them and the hole radius: grid_Bxyz_080080080_p20_AKp_dipole-uniform-ring-tail_h3.dat.\n"
    "Dipole: moment along -z, 30000 nT northward on the equator at 1 Earth radius.\n"
    "Ring current: B_rho = 1.5 C a^3 rho z / D^2.5, B_z = C a^3 (z^2 + a^2 - rho^2/2) / D^2.5,\n"
    "D = rho^2 + z^2 + a^2, about the dipole axis. Tail sheet: Bx = B_T f(x) g(z), Bz = -B_T f'(x) G(z),\n"
    "f a step from 0 (day side) to 1 (x < -8), g ~ tanh(z/d) in the lobes |z| < 10, G its integral.\n";

// Ends the process with status 2 after one line on stderr. Callers rely on it not returning:
// value() reads the next argument straight after its check, and number hands back its result with
// no further test. std::exit does not unwind main, so destructors of its locals do not run.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gen_grid: %s\n", what.c_str());
    std::exit(2);
}

// A stretched axis from lo to hi (lo < 0 < hi): nodes at 0 and outward in both senses, cells of
// 0.1 out to 2 Earth radii, then each `growth` times the one before up to 4; the last one or two
// cells of each side share what is left to the bound (none wider than 4).
std::vector<float> stretched_axis(double lo, double hi, double growth) {
    // Works on the distance from 0, so one routine serves both senses; the caller negates the
    // results for the lower side. The returned distances rise strictly, leave out 0 and end
    // exactly on the bound.
    auto side = [growth](double bound) {
        std::vector<double> out;
        double s = 0.0, h = 0.1;
        const double end = std::fabs(bound);
        // The small tolerances here and in the next test absorb rounding: twenty steps of 0.1 need
        // not add up to exactly 2.0, and a sum just short of it would otherwise give one more cell
        // of 0.1.
        while (s < end - 1e-9) {
            // h grows before it is used, so the first cell beyond 2 is already larger: 0.108 with
            // a growth of 1.08.
            if (s >= 2.0 - 1e-9) h = std::min(h * growth, 4.0);
            const double rest = end - s;
            // The last cells: the rest whole where it fits one cell, else halved where it fits two.
            const double next = rest <= h ? end : rest < 2.0 * h ? s + 0.5 * rest : s + h;
            // With h at 4, a rest of 3 becomes one cell. A rest of 6 is below 8, so it is halved:
            // a cell of 3 now, and in the next pass the remaining 3 fits within h and ends on the
            // bound. Halving avoids a thin sliver such as 4 followed by 2.
            out.push_back(next);
            s = next;
        }
        return out;
    };
    std::vector<float> axis;
    const std::vector<double> neg = side(lo), pos = side(hi);
    // The negative side is walked backwards so that the axis ascends: distances 0.1, 0.2 become
    // -0.2, -0.1, then the single 0, then the positive side.
    for (auto it = neg.rbegin(); it != neg.rend(); ++it) axis.push_back(static_cast<float>(-*it));
    axis.push_back(0.0f);
    for (double v : pos) axis.push_back(static_cast<float>(v));
    return axis;
}

template <class T>
T number(std::string_view opt, const char* text) {
    T v{};
    const char* e = text + std::strlen(text);
    const auto res = std::from_chars(text, e, v);
    // The whole text must be used up: "160x" stops at the x and is refused, as are an empty text,
    // a leading blank or plus sign, and a value outside T, such as 3000000000 for a 32-bit count.
    // For an unsigned T a minus sign is refused too.
    if (res.ec != std::errc() || res.ptr != e) fail("bad value for " + std::string(opt) + ": " + text);
    return v;
}

// Reads "A,B,..." into up to `count` values; at least `least` are required.
int number_list(std::string_view opt, const char* text, double* out, int least, int count) {
    std::string s = text;
    // Commas become blanks because strtod skips leading blanks, so each call can start where the
    // one before stopped.
    for (char& c : s) c = c == ',' ? ' ' : c;
    char* p = s.data();
    int n = 0;
    while (n < count) {
        char* e = nullptr;
        const double v = std::strtod(p, &e);
        // No progress means no number could be read at p; whether that is the end of the text or
        // an error is decided after the loop.
        if (e == p) break;
        out[n++] = v;
        p = e;
    }
    while (*p == ' ') ++p;
    // Anything left over is an error, including a surplus value: with count 2, "1,2,3" stops at
    // the 3. Slots of out beyond the n values read keep what the caller put there, which is how
    // defaults survive.
    if (n < least || *p != '\0') fail("bad value for " + std::string(opt) + ": " + text);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    norvane::grid_gen_options opt;
    std::string output, dir = ".";
    bool print_name = false;
    bool force = false;
    bool stretched = false, netcdf = false;
    double growth = 1.08;
    bool parts_model = false, realistic = false, tilt_given = false, field_given = false;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        // Takes the argument after the current option and moves a past it, so the loop does not
        // see it as an option. Call it exactly once per option that has a value; the argument is
        // taken as it is, even if it begins with dashes.
        auto value = [&]() -> const char* {
            if (a + 1 >= argc) fail("missing value after " + std::string(arg));
            return argv[++a];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--n") {
            // Later options win: "--n 80 --nx 160" gives 160 by 80 by 80, while the reverse order
            // gives 80 on all three axes.
            opt.nx = opt.ny = opt.nz = number<std::int32_t>(arg, value());
        } else if (arg == "--nx") {
            opt.nx = number<std::int32_t>(arg, value());
        } else if (arg == "--ny") {
            opt.ny = number<std::int32_t>(arg, value());
        } else if (arg == "--nz") {
            opt.nz = number<std::int32_t>(arg, value());
        } else if (arg == "--nbvec") {
            opt.nbvec = number<std::int32_t>(arg, value());
            if (opt.nbvec != 4 && opt.nbvec != 7) fail("--nbvec must be 4 or 7");
        } else if (arg == "--model") {
            const std::string_view m = value();
            // Cleared first so that a later --model replaces an earlier one completely; a plain
            // model after "realistic" must not be turned into a composite after the loop.
            parts_model = realistic = false;
            if (m == "dipole") {
                opt.model = norvane::grid_model::dipole;
            } else if (m == "uniform") {
                opt.model = norvane::grid_model::dipole_uniform;
            } else if (m == "tilted") {
                opt.model = norvane::grid_model::tilted_dipole;
            } else if (m == "realistic") {
                parts_model = realistic = true;
                opt.parts = norvane::part_dipole | norvane::part_uniform | norvane::part_ring | norvane::part_tail;
            } else if (norvane::parse_grid_parts(m, opt.parts)) {
                parts_model = true;
            } else {
                fail("unknown model: " + std::string(m) +
                     " (dipole, uniform, tilted, realistic, or parts dipole,uniform,ring,tail)");
            }
        } else if (arg == "--field") {
            std::string s = value();
            for (char& c : s) c = c == ',' ? ' ' : c;
            char* p = s.data();
            for (double& b : opt.uniform_nT) {
                char* e = nullptr;
                b = std::strtod(p, &e);
                if (e == p) fail("--field takes BX,BY,BZ in nT");
                p = e;
            }
            // Among plain models the last of --model, --field and --tilt decides. With a model
            // made of parts this assignment has no lasting effect, because the model is set again
            // after the loop.
            opt.model = norvane::grid_model::dipole_uniform;
            field_given = true;
        } else if (arg == "--tilt") {
            opt.tilt_deg = number<double>(arg, value());
            opt.model = norvane::grid_model::tilted_dipole;
            tilt_given = true;
        } else if (arg == "--dipole-b0") {
            opt.dipole_b0_nT = number<double>(arg, value());
        } else if (arg == "--ring") {
            // Preloaded with the current settings, so "--ring -30" changes the field and keeps the
            // scale. The test below is written as a negation so that a NaN is refused as well.
            double v[2] = {opt.ring.center_nT, opt.ring.scale_re};
            number_list(arg, value(), v, 1, 2);
            if (!(v[1] > 0.0)) fail("--ring: the scale must be positive");
            opt.ring.center_nT = v[0];
            opt.ring.scale_re = v[1];
        } else if (arg == "--tail") {
            double v[2] = {opt.tail.lobe_nT, opt.tail.half_thickness_re};
            number_list(arg, value(), v, 1, 2);
            if (!(v[1] > 0.0)) fail("--tail: the half-thickness must be positive");
            opt.tail.lobe_nT = v[0];
            opt.tail.half_thickness_re = v[1];
        } else if (arg == "--hole-radius") {
            opt.hole_radius_re = number<double>(arg, value());
        } else if (arg == "--hole-fraction") {
            opt.hole_fraction = number<double>(arg, value());
        } else if (arg == "--seed") {
            opt.seed = number<std::uint64_t>(arg, value());
        } else if (arg == "--count") {
            opt.data_count = number<std::int32_t>(arg, value());
        } else if (arg == "--truncate") {
            opt.truncate_after = number<std::int64_t>(arg, value());
        } else if (arg == "--partial") {
            opt.truncate_partial = true;
        } else if (arg == "--bad-record") {
            opt.bad_record = number<std::int64_t>(arg, value());
        } else if (arg == "--bad-kind") {
            const std::string_view k = value();
            if (k == "letters") {
                opt.bad_kind = norvane::grid_bad_kind::letters;
            } else if (k == "real-count") {
                opt.bad_kind = norvane::grid_bad_kind::real_count;
            } else {
                fail("unknown bad record kind: " + std::string(k));
            }
        } else if (arg == "--axes") {
            const std::string_view a = value();
            if (a != "even" && a != "stretched") fail("--axes takes even or stretched");
            stretched = a == "stretched";
        } else if (arg == "--growth") {
            growth = number<double>(arg, value());
            // A growth below 1 could keep stretched_axis from ever reaching its bound: with 0.5
            // all cells beyond 2 add up to no more than 0.1. The negated form also refuses NaN.
            if (!(growth >= 1.0 && growth <= 2.0)) fail("--growth must be between 1 and 2");
        } else if (arg == "--format") {
            const std::string_view f = value();
            if (f != "text" && f != "netcdf") fail("--format takes text or netcdf");
            netcdf = f == "netcdf";
        } else if (arg == "-o" || arg == "--output") {
            output = value();
        } else if (arg == "--dir") {
            dir = value();
        } else if (arg == "--print-name") {
            print_name = true;
        } else if (arg == "--force") {
            force = true;
        } else {
            fail("unknown option " + std::string(arg) + " (see --help)");
        }
    }
    if (opt.nx < 1 || opt.ny < 1 || opt.nz < 1) fail("nodes per axis must be at least 1");
    if (parts_model) {
        // --tilt and --field apply to the parts instead of choosing a model of their own.
        opt.model = norvane::grid_model::composite;
        // The defaults of "realistic" are filled in only here, once all options are known, so
        // --tilt and --field count whether they stand before or after --model.
        if (realistic && !tilt_given) opt.tilt_deg = 20.0;
        if (realistic && !field_given) {
            opt.uniform_nT[0] = opt.uniform_nT[1] = 0.0;
            opt.uniform_nT[2] = -5.0;
        }
    }
    // The ending of the name outweighs --format text, and stretched axes force netCDF whatever the
    // name is. Both must be settled before the default name gets its extension.
    if (output.size() > 3 && output.compare(output.size() - 3, 3, ".nc") == 0) netcdf = true;
    if (stretched) netcdf = true;
    std::vector<float> ax, ay, az;
    if (stretched) {
        ax = stretched_axis(-100.0, 30.0, growth);
        ay = stretched_axis(-40.0, 40.0, growth);
        az = ay;
        // The counts come from the axes and replace any given by --n and its kin; they must be set
        // before the default name is built, since it contains them.
        opt.nx = static_cast<std::int32_t>(ax.size());
        opt.ny = static_cast<std::int32_t>(ay.size());
        opt.nz = static_cast<std::int32_t>(az.size());
    }
    std::string name = norvane::default_grid_file_name(opt);
    if (netcdf) name = std::filesystem::path(name).replace_extension(".nc").string();
    // Returns before the folder is created or an existing file is looked for, so this leaves the
    // disk untouched. The name is printed without --dir.
    if (print_name) {
        std::printf("%s\n", name.c_str());
        return 0;
    }
    if (output.empty()) {
        output = dir + "/" + name;
        // The default name holds the node counts, the tilt and the model's parts, not every option
        // (a uniform field's components, a hole's radius): a grid of other options may have it already.
        std::error_code exists;
        // The error_code overload does not throw; if the check itself fails it yields false and
        // the run goes on. A path given with -o is not checked here.
        if (!force && std::filesystem::exists(output, exists)) {
            fail(output + " exists (the default name does not tell every option apart): name the file with -o, "
                 "or give --force to replace it");
        }
    }
    // The folder of the file is created if it does not exist yet.
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    std::error_code ec;
    // A bare file name has an empty parent path, for which there is nothing to create. A folder
    // that already exists is not an error.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) fail("cannot create the folder " + folder.string() + ": " + ec.message());
    if (netcdf) {
        // Must come before the grid calls: a stop raised in them then arrives as rt::stopped and
        // ends in fail with its text. The text route needs no such handler, as it reports by a
        // returned string.
        rt::set_stop_handler(rt::throwing_stop_handler);
        try {
            norvane::grid_attributes at;
            at.grid_name = std::filesystem::path(output).filename().string();
            at.internal_model = "dipole";
            char dipole[96];
            std::snprintf(dipole, sizeof dipole, "moment along -z, 30000 nT at 1 Earth radius, tilt %g degrees", opt.tilt_deg);
            at.dipole = dipole;
            if (!stretched) {
                const norvane::field_grid g = norvane::make_grid(opt);
                norvane::write_netcdf_grids(output, {&g.store()}, {at});
            } else {
                // The model at every node; no data within --hole-radius.
                const std::size_t n = ax.size() * ay.size() * az.size();
                std::vector<float> vx(n), vy(n), vz(n), v0(n, 0.0f);
                std::vector<std::int32_t> count(n);
                // p runs through the nodes with z fastest and x slowest, and all the value arrays
                // share this index. Changing the loop order would attach values to the wrong
                // nodes.
                std::size_t p = 0;
                for (float x : ax) {
                    for (float y : ay) {
                        for (float z : az) {
                            // The field is evaluated at the float coordinate stored in the axis,
                            // widened to double, so position and value in the file agree.
                            const double dx = static_cast<double>(x), dy = static_cast<double>(y), dz = static_cast<double>(z);
                            const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                            double b[3] = {0, 0, 0};
                            // The origin is always a node of stretched axes, and a dipole's field
                            // has no finite value there, so it counts as a hole even with a radius
                            // of 0. The radius is exclusive: with 3, a node at exactly 3 keeps its
                            // data.
                            const bool hole = r < opt.hole_radius_re || r == 0.0;
                            if (!hole) norvane::grid_model_field(opt, dx, dy, dz, b);
                            vx[p] = static_cast<float>(b[0]), vy[p] = static_cast<float>(b[1]), vz[p] = static_cast<float>(b[2]);
                            // A count of 0 marks a node without data; its field stays at the zeros
                            // b started with.
                            count[p] = hole ? 0 : opt.data_count;
                            ++p;
                        }
                    }
                }
                const norvane::field_grid g = norvane::field_grid::from_axes(ax, ay, az, vx, vy, vz, v0, count);
                norvane::write_netcdf_grids(output, {&g.store()}, {at});
            }
        } catch (const rt::stopped& e) {
            fail(e.info.text);
        }
        std::printf("%s\n", output.c_str());
        return 0;
    }
    // An empty string means success; otherwise it holds the message to show.
    const std::string err = norvane::write_grid_file(opt, output);
    if (!err.empty()) fail(err);
    std::printf("%s\n", output.c_str());
    return 0;
}
