// gen_grid: writes a grid file of an analytic field model (Earth dipole, dipole plus a uniform
// field, tilted dipole) for tests, benchmarks and demonstrations.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "grid_gen.h"

namespace {

const char usage_text[] =
    "usage: gen_grid [options]\n"
    "Writes a grid file (header nx ny nz nbvec, then one record per node, i slowest, k fastest).\n"
    "\n"
    "  --n N                nodes along every axis (default 160)\n"
    "  --nx N, --ny N, --nz N\n"
    "                       nodes along one axis\n"
    "  --nbvec 4|7          reals per node record (default 4)\n"
    "  --model M            dipole (default), uniform (dipole plus --field), tilted (dipole\n"
    "                       turned by --tilt)\n"
    "  --field BX,BY,BZ     uniform field added to the dipole, nT (sets --model uniform)\n"
    "  --tilt DEG           dipole axis turned from +z towards +x, degrees (sets --model tilted)\n"
    "  --hole-radius R      no data (count 0, field 0) closer than R Earth radii to the origin\n"
    "  --hole-fraction F    fraction of the other nodes without data, drawn per node\n"
    "  --seed S             seed of that draw (default 1)\n"
    "  --count C            count written for a node with data (default 1)\n"
    "  --truncate N         write only the first N node records\n"
    "  --partial            after --truncate, also the first two values of the next record\n"
    "  --bad-record N       make node record N (from 1) unreadable\n"
    "  --bad-kind K         letters (default: letters as the third value) or real-count (count\n"
    "                       written as a real)\n"
    "  -o, --output PATH    file to write (default: the standard name in --dir)\n"
    "  --dir DIR            directory of the default name (default: .); created if missing\n"
    "  --print-name         print the default file name and write nothing\n"
    "  --help               this text\n"
    "\n"
    "Default name: grid_Bxyz_<nx><ny><nz>_<p|m><tilt>_AKp.dat, e.g. grid_Bxyz_160160160_p00_AKp.dat.\n"
    "Dipole: moment along -z, 30000 nT northward on the equator at 1 Earth radius.\n";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gen_grid: %s\n", what.c_str());
    std::exit(2);
}

template <class T>
T number(std::string_view opt, const char* text) {
    T v{};
    const char* e = text + std::strlen(text);
    const auto res = std::from_chars(text, e, v);
    if (res.ec != std::errc() || res.ptr != e) fail("bad value for " + std::string(opt) + ": " + text);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    norvane::grid_gen_options opt;
    std::string output, dir = ".";
    bool print_name = false;
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        auto value = [&]() -> const char* {
            if (a + 1 >= argc) fail("missing value after " + std::string(arg));
            return argv[++a];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--n") {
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
            if (m == "dipole") {
                opt.model = norvane::grid_model::dipole;
            } else if (m == "uniform") {
                opt.model = norvane::grid_model::dipole_uniform;
            } else if (m == "tilted") {
                opt.model = norvane::grid_model::tilted_dipole;
            } else {
                fail("unknown model: " + std::string(m));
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
            opt.model = norvane::grid_model::dipole_uniform;
        } else if (arg == "--tilt") {
            opt.tilt_deg = number<double>(arg, value());
            opt.model = norvane::grid_model::tilted_dipole;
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
        } else if (arg == "-o" || arg == "--output") {
            output = value();
        } else if (arg == "--dir") {
            dir = value();
        } else if (arg == "--print-name") {
            print_name = true;
        } else {
            fail("unknown option " + std::string(arg) + " (see --help)");
        }
    }
    if (opt.nx < 1 || opt.ny < 1 || opt.nz < 1) fail("nodes per axis must be at least 1");
    if (print_name) {
        std::printf("%s\n", norvane::default_grid_file_name(opt).c_str());
        return 0;
    }
    if (output.empty()) output = dir + "/" + norvane::default_grid_file_name(opt);
    // The folder of the file is created if it does not exist yet.
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) fail("cannot create the folder " + folder.string() + ": " + ec.message());
    const std::string err = norvane::write_grid_file(opt, output);
    if (!err.empty()) fail(err);
    std::printf("%s\n", output.c_str());
    return 0;
}
