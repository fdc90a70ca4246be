// Hostile and damaged inputs to the commands: outputs that would replace inputs or each other (a
// netCDF series among them), names from files' attributes, option values refused before a grid is
// read, a bisection that cannot end, orbit files with a byte order mark and times that round up,
// temporaries unique per call and removed when the process is ended by a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_outputs.h"
#include "field_maps.h"
#include "grid_gen.h"
#include "grid_netcdf.h"
#include "map_tables.h"
#include "netcdf_isolated.h"
#include "orbit_netcdf.h"
#include "read_3d_grid.h"
#include "temporary_output.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;
using test_support::program_result;
using test_support::read_file;
using test_support::run_in;
using test_support::write_file;

const std::string trace_program = std::string(NORVANE_BINARY_DIR) + "/norvane-trace";
const std::string convert_program = std::string(NORVANE_BINARY_DIR) + "/norvane-convert";

fs::path scratch_dir() {
    static const fs::path dir = test_support::scratch_dir("norvane_untrusted_");
    return dir;
}

// A 16-node dipole grid with a southward field, as a text file.
fs::path small_grid() {
    const fs::path p = scratch_dir() / "small16.dat";
    if (!fs::exists(p)) {
        grid_gen_options opt;
        opt.nx = opt.ny = opt.nz = 16;
        opt.model = grid_model::dipole_uniform;
        opt.uniform_nT[2] = -20.0;
        opt.hole_radius_re = 1.5;
        EXPECT_EQ(write_grid_file(opt, p.string()), "");
    }
    return p;
}

// The small grid as a netCDF file of `count` grids along time, with `grid_name` as its attribute.
void write_netcdf_copy(const fs::path& path, int count, const std::string& grid_name = "") {
    dim_grid_rec g;
    const grid_load_report r = load_grid_file(g, small_grid().string(), grid_load_options{false, false});
    ASSERT_EQ(r.end, grid_load_end::complete);
    alloc_grid1d(g);
    std::vector<const dim_grid_rec*> grids(static_cast<std::size_t>(count), &g);
    grid_attributes at;
    at.grid_name = grid_name;
    write_netcdf_grids(path.string(), grids, std::vector<grid_attributes>(static_cast<std::size_t>(count), at));
}

bool has_leftovers(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.find("partial") != std::string::npos || n.find(".part") != std::string::npos ||
            n.find(".tmp") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Outputs against inputs
// ---------------------------------------------------------------------------------------------

// Two copies of one netCDF series in two folders would write the same numbered outputs: refused
// by name (the check once indexed the grids by output and read past them).
TEST(CommandOutputs, ASeriesInTwoFoldersIsRefusedNotACrash) {
    const fs::path dir = scratch_dir() / "series_clash";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_netcdf_copy(dir / "a" / "day.nc", 3);
    fs::copy_file(dir / "a" / "day.nc", dir / "b" / "day.nc", fs::copy_options::overwrite_existing);
    write_file(dir / "one.csv", "5,0,0\n");
    const program_result r = run_in(dir, "'" + trace_program + "' -q --seeds one.csv a/day.nc b/day.nc -o out/");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the grids \"a/day.nc\" and \"b/day.nc\" would both write \"out/day_t0000.txt\""),
              std::string::npos) << r.err;
    // The same series once: three numbered outputs.
    const program_result one = run_in(dir, "'" + trace_program + "' -q --seeds one.csv a/day.nc -o one/");
    EXPECT_EQ(one.status, 0) << one.err;
    for (const char* n : {"day_t0000.txt", "day_t0001.txt", "day_t0002.txt"}) EXPECT_TRUE(fs::exists(dir / "one" / n)) << n;
}

// Every command refuses an output that is one of its inputs, or two outputs of one path, before
// any work: the inputs stay as they were and no output appears.
TEST(CommandOutputs, EveryCommandRefusesToReplaceItsInputs) {
    const fs::path dir = scratch_dir() / "replace";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::copy_file(small_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    fs::copy_file(small_grid(), dir / "a" / "g.dat", fs::copy_options::overwrite_existing);
    fs::copy_file(small_grid(), dir / "b" / "g.dat", fs::copy_options::overwrite_existing);
    write_netcdf_copy(dir / "g.nc", 1);
    write_file(dir / "orbit.csv", "2005-03-05T20:36:00,5,0,0\n");
    const std::string grid = read_file(dir / "g.dat"), nc = read_file(dir / "g.nc");
    struct refusal {
        std::string command;
        const char* message;
    };
    const refusal cases[] = {
        {"'" + convert_program + "' g.nc -o g.nc", "the output \"g.nc\" of g.nc would replace the input \"g.nc\""},
        {"'" + convert_program + "' g.nc -o ./g.nc --to netcdf", "would replace the input \"g.nc\""},
        {"'" + convert_program + "' a/g.dat b/g.dat -o out/", "the grids \"a/g.dat\" and \"b/g.dat\" would both write \"out/g.nc\""},
        {"'" + convert_program + "' g.dat g.nc --series -o g.nc", "would replace the input \"g.nc\""},
        {"'" + trace_program + "' ocb g.dat -o g.dat", "the output \"g.dat\" of norvane-trace ocb would replace the input"},
        {"'" + trace_program + "' footprints orbit.csv g.dat -o orbit.csv", "would replace the input \"orbit.csv\""},
        {"'" + trace_program + "' footprints orbit.csv g.dat -o g.dat --format csv", "would replace the input \"g.dat\""},
    };
    for (const refusal& c : cases) {
        const program_result r = run_in(dir, c.command);
        EXPECT_EQ(r.status, 2) << c.command << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << "\n" << r.err;
    }
    // A sibling table of ocb that is an input.
    fs::copy_file(small_grid(), dir / "t.seeds.csv", fs::copy_options::overwrite_existing);
    const program_result sib = run_in(dir, "'" + trace_program + "' ocb --seed-classes t.seeds.csv -o t.csv");
    EXPECT_EQ(sib.status, 2) << sib.err;
    EXPECT_NE(sib.err.find("would replace the input \"t.seeds.csv\""), std::string::npos) << sib.err;
    EXPECT_FALSE(fs::exists(dir / "t.csv"));
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(read_file(dir / "g.dat") == grid);
    EXPECT_TRUE(read_file(dir / "g.nc") == nc);
    EXPECT_EQ(read_file(dir / "orbit.csv"), "2005-03-05T20:36:00,5,0,0\n");
    EXPECT_FALSE(has_leftovers(dir));
}

// A grid_name attribute is data: the text output named after it stays inside -o whatever it says.
TEST(CommandOutputs, NamesFromAttributesNeverLeaveTheOutputFolder) {
    EXPECT_EQ(safe_base_name("grid_Bxyz_160160160_p00_AKp.dat"), "grid_Bxyz_160160160_p00_AKp.dat");
    EXPECT_EQ(safe_base_name("../x.txt"), "x.txt");
    EXPECT_EQ(safe_base_name("/etc/passwd"), "passwd");
    EXPECT_EQ(safe_base_name(".."), "");
    EXPECT_EQ(safe_base_name("a/.."), "");
    EXPECT_EQ(safe_base_name(".hidden"), "hidden");
    EXPECT_EQ(safe_base_name("a b\n\x01;$(x)"), "a_b_____x_");
    EXPECT_EQ(safe_base_name(""), "");

    const fs::path dir = scratch_dir() / "names";
    fs::create_directories(dir / "in");
    write_netcdf_copy(dir / "in" / "up.nc", 1, "../escaped.dat");
    write_netcdf_copy(dir / "in" / "abs.nc", 1, (dir / "absolute.dat").string());
    write_netcdf_copy(dir / "in" / "dots.nc", 1, "..");
    const program_result r = run_in(dir, "'" + convert_program + "' in/up.nc in/abs.nc in/dots.nc -o out/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "escaped.dat"));
    EXPECT_TRUE(fs::exists(dir / "out" / "absolute.dat"));
    EXPECT_TRUE(fs::exists(dir / "out" / "dots.dat"));  // nothing usable: the input's own name
    EXPECT_FALSE(fs::exists(dir / "escaped.dat"));
    EXPECT_FALSE(fs::exists(dir / "absolute.dat"));

    // Two grids whose attributes name the same file: the second is refused, the first kept.
    write_netcdf_copy(dir / "in" / "one.nc", 1, "same.dat");
    write_netcdf_copy(dir / "in" / "two.nc", 1, "same.dat");
    const program_result twice = run_in(dir, "'" + convert_program + "' in/one.nc in/two.nc -o twice/");
    EXPECT_EQ(twice.status, 1) << twice.err;
    EXPECT_NE(twice.err.find("would both write"), std::string::npos) << twice.err;
    EXPECT_TRUE(fs::exists(dir / "twice" / "same.dat"));
}

// ---------------------------------------------------------------------------------------------
// Option values
// ---------------------------------------------------------------------------------------------

// Refused before any grid is read (the grid named does not exist: its error would come first
// otherwise), with the option named in one short line.
TEST(CommandOptions, RefusedBeforeTheGridIsReadNamingTheOption) {
    const fs::path dir = scratch_dir() / "options";
    fs::create_directories(dir);
    struct refusal {
        std::string args;
        const char* message;
    };
    const std::string ocb = "'" + trace_program + "' ocb none.dat ";
    const refusal cases[] = {
        {ocb + "--tolerance 1e-300", "--tolerance \"1e-300\": out of range (accepted: at least 1e-05 and at most 90 degrees)"},
        {ocb + "--tolerance nan", "--tolerance \"nan\": not a finite number"},
        {ocb + "--tolerance inf", "--tolerance \"inf\": not a finite number"},
        {ocb + "--tolerance -1", "--tolerance \"-1\": out of range"},
        {ocb + "--sectors 1.5", "--sectors \"1.5\": not an integer"},
        {ocb + "--sectors 0", "--sectors \"0\": out of range"},
        {ocb + "--lat-min 90", "--lat-min \"90\": out of range"},
        {ocb + "--lat-step 1e39", "--lat-step \"1e39\": out of range"},
        {ocb + "--axis 0,0,0", "--axis \"0,0,0\": magnetic frame: the dipole axis has no direction"},
        {ocb + "--axis 0,0,1 --sun 0,0,2", "--sun \"0,0,2\": magnetic frame: the sun direction is along the dipole axis"},
        {"'" + trace_program + "' footprints orbit.csv none.dat --axis 0,0,nan", "--axis: \"0,0,nan\" is not X,Y,Z"},
        {"'" + convert_program + "' none.dat -o x.nc --epochs garbage", "--grid-time \"garbage\": not an epoch"},
        {"'" + convert_program + "' none.dat -o x.nc --frame xyz", "--frame: unknown frame \"xyz\""},
    };
    for (const refusal& c : cases) {
        const program_result r = run_in(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.find("none.dat"), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_LT(first.size(), 200u) << first;  // no 309-digit bound
    }
}

TEST(CommandOptions, ASummaryLostOnAFullStandardOutputIsAnError) {
    const fs::path dir = scratch_dir() / "full";
    fs::create_directories(dir);
    fs::copy_file(small_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    write_file(dir / "orbit.csv", "2005-03-05T20:36:00,5,0,0\n");
    for (const std::string args : {"ocb --sectors 2 g.dat -o b.csv", "footprints orbit.csv g.dat -o f.csv"}) {
        const program_result r = run_in(dir, "'" + trace_program + "' " + args, "/dev/full");
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_NE(r.err.find("cannot write standard output: No space left on device"), std::string::npos) << r.err;
    }
}

// ---------------------------------------------------------------------------------------------
// The bisection of the boundary, orbit files
// ---------------------------------------------------------------------------------------------

// A change of class at an irrational latitude: the finest tolerance ends (a bracket whose middle
// is one of its ends is not halved again), and a finer one is refused.
TEST(BoundaryBisection, TheFinestToleranceEndsAndAFinerOneIsRefused) {
    const double change = 60.0 + std::sqrt(2.0) / 10.0;  // degrees
    const batch_classifier classify = [&](std::span<const seed_point> seeds, std::span<line_class> out) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const double x = seeds[i].x, y = seeds[i].y, z = seeds[i].z;
            const double lat = std::asin(std::fabs(z) / std::sqrt(x * x + y * y + z * z)) * 180.0 / M_PI;
            out[i] = lat > change ? line_class::open : line_class::closed;
        }
    };
    boundary_settings s;
    s.sectors = 2;
    s.tolerance_deg = min_boundary_tolerance_deg;
    const boundary_map m = open_closed_boundary(classify, {}, magnetic_frame(), s);
    ASSERT_EQ(m.crossings.size(), 4u);
    // The seeds are floats: the change is found to their resolution (6.8e-6 degrees at 1 Earth
    // radius, a few of them through the frame's rotation), not to the tolerance's half.
    for (const boundary_crossing& c : m.crossings) EXPECT_NEAR(std::fabs(c.mlat_deg), change, 5e-5);
    EXPECT_LT(m.rounds, 40);
    for (const double t : {1e-300, 0.0, std::nan(""), HUGE_VAL}) {
        s.tolerance_deg = t;
        const test_support::stop_result r = test_support::run_to_stop([&] { open_closed_boundary(classify, {}, magnetic_frame(), s); });
        EXPECT_NE(r.info.text.find("tolerance"), std::string::npos) << t;
    }
}

TEST(OrbitFiles, AByteOrderMarkAndTimesThatRoundUpAMinute) {
    const fs::path dir = scratch_dir() / "orbit";
    fs::create_directories(dir);
    write_file(dir / "bom.csv", "\xEF\xBB\xBF" "2005-03-05T20:36:59.9996,5,0,0\n2005-03-05T20:40:00,6,0,0\n");
    write_file(dir / "bom_header.csv", "\xEF\xBB\xBFtime,x,y,z\n2005-03-05T20:36:00,5,0,0\n");
    EXPECT_EQ(read_orbit_file((dir / "bom.csv").string()).size(), 2u);
    EXPECT_EQ(read_orbit_file((dir / "bom_header.csv").string()).size(), 1u);
    struct rounding {
        orbit_time t;
        const char* text;
    };
    const rounding cases[] = {
        {{2005, 3, 5, 20, 36, 59.9996}, "2005-03-05T20:37:00"},
        {{2005, 3, 5, 20, 36, 59.9994}, "2005-03-05T20:36:59.999"},
        {{2005, 12, 31, 23, 59, 59.9999}, "2006-01-01T00:00:00"},
        {{2004, 2, 28, 23, 59, 59.9995}, "2004-02-29T00:00:00"},
        {{2005, 3, 5, 20, 36, 0.5}, "2005-03-05T20:36:00.500"},
    };
    for (const rounding& c : cases) EXPECT_EQ(format_orbit_time(c.t), c.text) << c.text;
}

// ---------------------------------------------------------------------------------------------
// Temporaries
// ---------------------------------------------------------------------------------------------

TEST(Temporaries, UniquePerCallAndRemovedUnlessPutInPlace) {
    const fs::path dir = scratch_dir() / "temps";
    fs::create_directories(dir);
    const std::string path = (dir / "x.pvd").string();
    {
        rt::temporary_output a(path), b(path);
        EXPECT_NE(a.temp(), b.temp());
        EXPECT_TRUE(fs::exists(a.temp()));
        EXPECT_EQ(fs::path(a.temp()).parent_path(), dir);
    }
    EXPECT_FALSE(has_leftovers(dir));
    // A set put in place together; a set one of whose texts cannot be written leaves the old files.
    write_file(dir / "t1.csv", "old 1\n");
    write_file(dir / "t2.csv", "old 2\n");
    write_text_files({(dir / "t1.csv").string(), (dir / "t2.csv").string()}, {"new 1\n", "new 2\n"});
    EXPECT_EQ(read_file(dir / "t1.csv"), "new 1\n");
    EXPECT_EQ(read_file(dir / "t2.csv"), "new 2\n");
    const test_support::stop_result r = test_support::run_to_stop([&] {
        write_text_files({(dir / "t1.csv").string(), (dir / "none" / "t2.csv").string()}, {"newer 1\n", "newer 2\n"});
    });
    EXPECT_NE(r.info.text.find("none/t2.csv"), std::string::npos) << r.info.text;
    EXPECT_EQ(read_file(dir / "t1.csv"), "new 1\n");
    EXPECT_FALSE(has_leftovers(dir));
}

// SIGTERM and SIGINT while a netCDF output is being made: no temporary is left behind.
TEST(Temporaries, RemovedWhenTheProcessIsEndedByASignal) {
    const fs::path dir = scratch_dir() / "signals";
    fs::create_directories(dir);
    fs::copy_file(small_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    std::string seeds;
    for (int i = 0; i < 200000; ++i) seeds += std::to_string(2 + i % 13) + "," + std::to_string((i % 7) - 3) + ",0.25\n";
    write_file(dir / "many.csv", seeds);
    for (const int sig : {SIGTERM, SIGINT}) {
        const fs::path out = dir / ("out" + std::to_string(sig));
        fs::create_directories(out);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(99);
            ::signal(sig, SIG_DFL);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            const std::string o = out.string() + "/lines.nc";
            ::execl(trace_program.c_str(), "norvane-trace", "-q", "--format", "netcdf", "--seeds", "many.csv",
                    "--max-points", "5000", "g.dat", "-o", o.c_str(), static_cast<char*>(nullptr));
            ::_exit(98);
        }
        // Wait for the temporary to exist, then end the process.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!has_leftovers(out) && std::chrono::steady_clock::now() < deadline) {
            int w = 0;
            ASSERT_EQ(::waitpid(pid, &w, WNOHANG), 0) << "norvane-trace ended before its temporary was made";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, sig);
        int w = 0;
        ASSERT_EQ(::waitpid(pid, &w, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == sig) << w;
        EXPECT_FALSE(has_leftovers(out)) << sig;
        EXPECT_FALSE(fs::exists(out / "lines.nc"));
    }
}

// ---------------------------------------------------------------------------------------------
// netCDF read in the helper process
// ---------------------------------------------------------------------------------------------

void expect_same_grid(const dim_grid_rec& a, const dim_grid_rec& b) {
    ASSERT_EQ(a.nx, b.nx);
    ASSERT_EQ(a.ny, b.ny);
    ASSERT_EQ(a.nz, b.nz);
    ASSERT_EQ(a.nbvec, b.nbvec);
    EXPECT_EQ(a.rectilinear, b.rectilinear);
    const std::size_t n = static_cast<std::size_t>(a.nx) * a.ny * a.nz;
    auto same = [](const void* p, const void* q, std::size_t bytes) { return std::memcmp(p, q, bytes) == 0; };
    EXPECT_TRUE(same(a.grid_vx.get(), b.grid_vx.get(), n * 4) && same(a.grid_vy.get(), b.grid_vy.get(), n * 4) &&
                same(a.grid_vz.get(), b.grid_vz.get(), n * 4) && same(a.grid_v0.get(), b.grid_v0.get(), n * 4) &&
                same(a.nval.get(), b.nval.get(), n * 4));
    EXPECT_TRUE(same(a.gri_px.get(), b.gri_px.get(), std::size_t(a.nx) * 4) &&
                same(a.gri_py.get(), b.gri_py.get(), std::size_t(a.ny) * 4) &&
                same(a.gri_pz.get(), b.gri_pz.get(), std::size_t(a.nz) * 4));
    const float ea[] = {a.x1, a.x2, a.y1, a.y2, a.z1, a.z2, a.dx, a.dy, a.dz};
    const float eb[] = {b.x1, b.x2, b.y1, b.y2, b.z1, b.z2, b.dx, b.dy, b.dz};
    EXPECT_TRUE(same(ea, eb, sizeof ea));
}

// The helper gives the grid, its report and attributes as the loader in this process does, to the
// bit: an even grid of a series (each of its times) and a rectilinear grid.
TEST(IsolatedRead, TheSameGridAsTheLoaderInThisProcess) {
    ASSERT_NE(netcdf_reader_path(), "") << "the helper program norvane-netcdf-reader is not built";
    const fs::path dir = scratch_dir() / "isolated";
    fs::create_directories(dir);
    write_netcdf_copy(dir / "series.nc", 2, "grid_Bxyz_016016016_p00_AKp.dat");
    dim_grid_rec r;
    r.nx = 5, r.ny = 4, r.nz = 3, r.nbvec = 7;
    const std::size_t n = 5 * 4 * 3;
    for (auto* a : {&r.grid_vx, &r.grid_vy, &r.grid_vz, &r.grid_v0, &r.gri_div, &r.gri_dsc, &r.gri_abj}) {
        *a = std::make_unique<float[]>(n);
        for (std::size_t p = 0; p < n; ++p) (*a)[p] = 0.1f * static_cast<float>(p) - 2.0f;
    }
    r.nval = std::make_unique<std::int32_t[]>(n);
    for (std::size_t p = 0; p < n; ++p) r.nval[p] = static_cast<std::int32_t>(p % 3);
    const float px[] = {-3.0f, -1.0f, 0.5f, 2.0f, 7.0f}, py[] = {-2.0f, 0.0f, 1.0f, 4.0f}, pz[] = {-1.0f, 0.25f, 3.0f};
    set_rectilinear_axes(r, px, py, pz);
    grid_attributes rect_at;
    rect_at.frame = "GSM", rect_at.instant = "2005-03-05T20:36:00", rect_at.grid_name = "r";
    write_netcdf_grids((dir / "rect.nc").string(), {&r}, {rect_at});

    for (const auto& [file, index] : {std::pair{"series.nc", 0}, std::pair{"series.nc", 1}, std::pair{"rect.nc", 0}}) {
        const std::string path = (dir / file).string();
        dim_grid_rec here, there;
        grid_attributes at_here, at_there;
        const grid_load_report rh = load_netcdf_grid(here, path, {}, index, &at_here);
        const grid_load_report rt_ = load_netcdf_grid_isolated(there, path, {}, index, &at_there);
        SCOPED_TRACE(std::string(file) + " " + std::to_string(index));
        expect_same_grid(here, there);
        EXPECT_EQ(rh.nnodes, rt_.nnodes);
        EXPECT_EQ(rh.nvt, rt_.nvt);
        EXPECT_EQ(rh.nonfinite_nodes, rt_.nonfinite_nodes);
        EXPECT_EQ(at_here.grid_name, at_there.grid_name);
        EXPECT_EQ(at_here.frame, at_there.frame);
        EXPECT_EQ(at_here.instant, at_there.instant);
    }
    EXPECT_EQ(netcdf_grid_count_isolated((dir / "series.nc").string()), 2);
}

// A netCDF-4 file on which the HDF5 library dies of SIGSEGV: read in the helper, it is a run-time
// error naming the file, and this process goes on; a refusal of the loader is the loader's own
// message. (Built with an address sanitizer, the helper's sanitizer catches the fault and ends it
// with a status of its own: the error then says so.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_helper = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized_helper = true;
#else
constexpr bool sanitized_helper = false;
#endif
#else
constexpr bool sanitized_helper = false;
#endif

TEST(IsolatedRead, AFileTheLibraryCrashesOnIsAnErrorNamingIt) {
    ASSERT_NE(netcdf_reader_path(), "");
    const std::string crashed = sanitized_helper ? "the reader ended with status" : "the netCDF library crashed on it (SIGSEGV)";
    // A netCDF-4 file with one bit flipped, on which the HDF5 library dies of SIGSEGV.
    const std::string crash = std::string(NORVANE_SOURCE_DIR) + "/fuzz/corpus/netcdf4_isolated/netcdf4_hdf5_segv_b.nc";
    for (int twice = 0; twice < 2; ++twice) {
        dim_grid_rec g;
        const test_support::stop_result r = test_support::run_to_stop([&] { load_netcdf_grid_isolated(g, crash); });
        ASSERT_TRUE(r.stopped);
        EXPECT_TRUE(r.info.is_runtime_error);
        EXPECT_NE(r.info.text.find("netCDF grid " + crash + ": " + crashed), std::string::npos)
            << r.info.text;
        const test_support::stop_result c = test_support::run_to_stop([&] { netcdf_grid_count_isolated(crash); });
        EXPECT_NE(c.info.text.find(crashed), std::string::npos) << c.info.text;
    }
    // The same file as a netCDF orbit: read in the helper too.
    const test_support::stop_result orbit = test_support::run_to_stop([&] { read_orbit_file(crash); });
    EXPECT_TRUE(orbit.stopped);
    EXPECT_NE(orbit.info.text.find(crash + ": "), std::string::npos) << orbit.info.text;
    // A classic file whose variable has type code 12 (on which the library divides by zero) never
    // reaches the library: its header walk refuses it, naming the file and the variable.
    const std::string type12 = std::string(NORVANE_SOURCE_DIR) + "/tests/fixtures/netcdf_type_code_12.nc";
    dim_grid_rec t12;
    const test_support::stop_result refused = test_support::run_to_stop([&] { load_netcdf_grid_isolated(t12, type12); });
    EXPECT_NE(refused.info.text.find("netCDF grid " + type12 + ": not a whole netCDF file: variable bx has type 12"),
              std::string::npos)
        << refused.info.text;
    const fs::path dir = scratch_dir() / "isolated_refusal";
    fs::create_directories(dir);
    write_netcdf_copy(dir / "g.nc", 1);
    netcdf_grid_names names;
    names.bx = "missing";
    dim_grid_rec a, b;
    const test_support::stop_result here = test_support::run_to_stop([&] { load_netcdf_grid(a, (dir / "g.nc").string(), names); });
    const test_support::stop_result there =
        test_support::run_to_stop([&] { load_netcdf_grid_isolated(b, (dir / "g.nc").string(), names); });
    EXPECT_EQ(here.info.text, there.info.text);
    EXPECT_EQ(here.info.status, there.info.status);

    // The programs: the same error, exit 2, nothing written.
    const program_result t = run_in(dir, "'" + trace_program + "' -q '" + crash + "' -o out.txt");
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_NE(t.err.find(crashed), std::string::npos) << t.err;
    const program_result c = run_in(dir, "'" + convert_program + "' '" + crash + "' -o out.dat");
    EXPECT_EQ(c.status, 2) << c.err;
    EXPECT_NE(c.err.find(crashed), std::string::npos) << c.err;
    EXPECT_FALSE(fs::exists(dir / "out.txt") || fs::exists(dir / "out.dat"));
}

}  // namespace
