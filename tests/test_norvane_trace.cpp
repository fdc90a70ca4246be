// norvane-trace: its text output against norvane's file, CSV and VTK against the text, the
// trilinear interpolation, topology and footpoints on dipole grids, seed files, bad input and a
// time series of grids.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "field_grid.h"
#include "grid_gen.h"
#include "line_sweep.h"
#include "norvane_run.h"
#include "runtime.h"
#include "test_support.h"
#include "field_line_text.h"
#include "line_output.h"
#include "seeds.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;

const std::string trace_program = std::string(NORVANE_BINARY_DIR) + "/norvane-trace";
const std::string run_program = std::string(NORVANE_BINARY_DIR) + "/norvane";

fs::path scratch_dir() {
    static const fs::path dir = test_support::scratch_dir("norvane_trace_");
    return dir;
}

using test_support::program_result;
using test_support::read_file;
using test_support::run_in;
using test_support::write_file;

// A grid file of gen_grid's models in the scratch directory, written once per name.
fs::path grid_file(const grid_gen_options& opt, const std::string& name) {
    const fs::path p = scratch_dir() / name;
    if (!fs::exists(p)) {
        const std::string problem = write_grid_file(opt, p.string());
        EXPECT_EQ(problem, "") << p;
    }
    return p;
}

// The 24-node dipole with a southward field and holes (the run's kind of grid, small).
grid_gen_options storm_options(std::int32_t n = 24) {
    grid_gen_options opt;
    opt.nx = opt.ny = opt.nz = n;
    opt.model = grid_model::dipole_uniform;
    opt.uniform_nT[2] = -20.0;
    opt.hole_radius_re = 1.5;
    opt.hole_fraction = 0.02;
    return opt;
}

// The joined lines of the run's field-line text: per line, its point records.
std::vector<std::vector<std::string>> text_lines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string rec;
    while (std::getline(in, rec)) {
        const int n = std::stoi(rec);
        std::vector<std::string> pts;
        for (int i = 0; i < n && std::getline(in, rec); ++i) pts.push_back(rec);
        lines.push_back(std::move(pts));
    }
    return lines;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------------------------

// The text output on the run's seeds is norvane's field-line file, byte for byte, with and without
// the batched field evaluation; CSV holds the same lines, points and field values (its shortest
// floats print as the text's records), and its lines table one row per line.
TEST(TraceOutput, TextIsTheRunsFileAndCsvHoldsTheSameLines) {
    const grid_gen_options opt = storm_options();
    const std::string name = default_grid_file_name(opt);
    grid_file(opt, name);
    const fs::path dir = scratch_dir();
    fs::create_directories(dir / "Field_Lines");
    ASSERT_EQ(run_in(dir, "echo " + name + " | '" + run_program + "'").status, 0);
    const std::string run_file = read_file(dir / "Field_Lines" / ("FL_BXY" + name.substr(9)));
    ASSERT_FALSE(run_file.empty());

    const program_result t = run_in(dir, "'" + trace_program + "' -q " + name + " -o out.txt");
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(read_file(dir / "out.txt") == run_file) << "text output differs from norvane's file";
    const program_result low = run_in(dir, "'" + trace_program + "' -q --low-memory " + name + " -o low.txt");
    ASSERT_EQ(low.status, 0) << low.err;
    EXPECT_TRUE(read_file(dir / "low.txt") == run_file) << "--low-memory output differs from norvane's file";

    // CSV against text on a few hundred seeds (every line of the sweep would only be slower).
    std::string seeds = "x,y,z\n";
    for (std::size_t i = 0; i < run_seeds().size(); i += 7) {
        const seed_point& p = run_seeds()[i];
        seeds += std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z) + "\n";
    }
    write_file(dir / "csv_seeds.csv", seeds);
    ASSERT_EQ(run_in(dir, "'" + trace_program + "' -q --seeds csv_seeds.csv " + name + " -o sub.txt").status, 0);
    ASSERT_EQ(run_in(dir, "'" + trace_program + "' -q --seeds csv_seeds.csv --format csv " + name + " -o out.csv").status, 0);
    const auto lines = text_lines(read_file(dir / "sub.txt"));
    ASSERT_GT(lines.size(), 250u);
    std::istringstream csv(read_file(dir / "out.csv"));
    std::string row;
    std::getline(csv, row);
    EXPECT_EQ(row, "line,point,x,y,z,bx,by,bz");
    std::size_t rows = 0;
    while (std::getline(csv, row)) {
        const auto f = split(row, ',');
        ASSERT_EQ(f.size(), 8u) << row;
        const auto l = static_cast<std::size_t>(std::stol(f[0]));
        const auto p = static_cast<std::size_t>(std::stol(f[1]));
        ASSERT_LT(l, lines.size()) << row;
        ASSERT_LT(p, lines[l].size()) << row;
        float v[6];
        for (int i = 0; i < 6; ++i) v[i] = std::strtof(f[static_cast<std::size_t>(i) + 2].c_str(), nullptr);
        rt::line_buffer rec;
        put_point_record(rec, v[0], v[1], v[2], v[3], v[4], v[5]);
        ASSERT_EQ(std::string(rec.view()), lines[l][p]) << "line " << l << " point " << p;
        ++rows;
    }
    std::size_t points = 0;
    for (const auto& l : lines) points += l.size();
    EXPECT_EQ(rows, points);

    // The lines table: one row per line, its number of points, a type and why each half ended;
    // a row without a line number for a seed not traced (those where the grid gives no field).
    std::istringstream table(read_file(dir / "out.lines.csv"));
    std::getline(table, row);
    EXPECT_EQ(row, "line,seed,points,type,limit_along,limit_against,foot_along_lat,foot_along_lon,foot_against_lat,"
                   "foot_against_lon,reason_along,reason_against,eq_x,eq_y,eq_z,eq_b,eq_r");
    std::size_t n = 0, not_traced = 0;
    const std::set<std::string> types = {"closed", "open_north", "open_south", "detached", "unknown"};
    const std::set<std::string> reasons = {"reached_r0", "left_grid", "no_field", "point_limit", "field_null"};
    while (std::getline(table, row)) {
        const auto f = split(row, ',');
        ASSERT_EQ(f.size(), 17u) << row;
        if (f[3] == "not_traced") {
            EXPECT_EQ(f[0] + "," + f[2] + "," + f[10] + "," + f[11], ",0,left_grid,left_grid") << row;
            EXPECT_EQ(f[12] + f[13] + f[14] + f[15] + f[16], "") << row;  // no equatorial crossing
            ++not_traced;
            continue;
        }
        EXPECT_EQ(std::stoul(f[0]), n);
        EXPECT_EQ(std::stoul(f[2]), lines[n].size());
        EXPECT_TRUE(types.count(f[3]) == 1) << row;
        EXPECT_TRUE(reasons.count(f[10]) == 1 && reasons.count(f[11]) == 1) << row;
        // The equatorial crossing: a strength, eq_r its distance (both printed from floats:
        // relative 1e-6 covers the rounding of the four values).
        const double ex = std::stod(f[12]), ey = std::stod(f[13]), ez = std::stod(f[14]);
        EXPECT_GE(std::stod(f[15]), 0.0) << row;  // 0 where the line passes a null
        EXPECT_NEAR(std::stod(f[16]), std::sqrt(ex * ex + ey * ey + ez * ez), 1e-6 * std::stod(f[16])) << row;
        ++n;
    }
    EXPECT_EQ(n, lines.size());
    EXPECT_EQ(n + not_traced, (run_seeds().size() + 6) / 7);  // a row for every seed
}

// Seeds not traced (inside r0, outside the grid) leave no record in the text format: the file is
// byte for byte that of the other seeds alone; the CSV lines table
// has a row for each of them.
TEST(TraceOutput, SeedsNotTracedLeaveNoRecordInTheText) {
    grid_gen_options opt = storm_options();
    opt.hole_radius_re = 0.0;  // a field inside r0 too
    opt.hole_fraction = 0.0;
    const std::string name = "inner_data.dat";
    grid_file(opt, name);
    const fs::path dir = scratch_dir();
    write_file(dir / "mixed.csv", "4,0,0\n0.25,0,0.5\n-6,2,0.5\n30,0,0\n0,0,-0.75\n10,3,1\n");
    write_file(dir / "traced.csv", "4,0,0\n-6,2,0.5\n10,3,1\n");
    for (const char* seeds : {"mixed", "traced"}) {
        const std::string cmd = "'" + trace_program + "' -q --seeds " + seeds + ".csv " + name + " -o " + seeds;
        ASSERT_EQ(run_in(dir, cmd + ".txt").status, 0);
        ASSERT_EQ(run_in(dir, "'" + trace_program + "' -q --format csv --seeds " + seeds + ".csv " + name + " -o " +
                                  seeds + ".csv.out")
                      .status,
                  0);
    }
    EXPECT_FALSE(read_file(dir / "traced.txt").empty());
    EXPECT_TRUE(read_file(dir / "mixed.txt") == read_file(dir / "traced.txt"));
    const std::string table = read_file(dir / "mixed.csv.out.lines.csv");
    EXPECT_NE(table.find("\n,1,0,not_traced,0,0,,,,,reached_r0,reached_r0,,,,,\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n,3,0,not_traced,0,0,,,,,left_grid,left_grid,,,,,\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n,4,0,not_traced,0,0,,,,,reached_r0,reached_r0,,,,,\n"), std::string::npos) << table;
}

// A time series: three grids give three outputs named after them in the output directory, each
// the one a single-grid call writes.
TEST(TraceOutput, TimeSeriesOfThreeGrids) {
    const fs::path dir = scratch_dir() / "series";
    fs::create_directories(dir);
    std::string names;
    for (int t = 0; t < 3; ++t) {
        grid_gen_options opt = storm_options(16);
        opt.uniform_nT[2] = -10.0 * (t + 1);
        const std::string name = "t" + std::to_string(t) + ".dat";
        fs::copy_file(grid_file(opt, "series_" + name), dir / name, fs::copy_options::overwrite_existing);
        names += " " + name;
    }
    const program_result r = run_in(dir, "'" + trace_program + "' -q" + names + " -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int t = 0; t < 3; ++t) {
        const std::string name = "t" + std::to_string(t);
        ASSERT_EQ(run_in(dir, "'" + trace_program + "' -q " + name + ".dat -o single.txt").status, 0);
        EXPECT_TRUE(fs::exists(dir / "out" / (name + ".txt"))) << name;
        EXPECT_TRUE(read_file(dir / "out" / (name + ".txt")) == read_file(dir / "single.txt")) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Trilinear interpolation
// ---------------------------------------------------------------------------------------------

// A grid of n nodes per axis holding a linear field, with the nodes where `hole` holds without data.
template <class Hole>
field_grid linear_grid(std::int32_t n, Hole hole) {
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> vx(count), vy(count), vz(count), v0(count);
    std::vector<std::int32_t> nval(count);
    const double d = 40.0 / n;
    std::size_t p = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = 1; j <= n; ++j) {
            for (std::int32_t k = 1; k <= n; ++k, ++p) {
                const double x = -20.0 + (i - 0.5) * d, y = -20.0 + (j - 0.5) * d, z = -20.0 + (k - 0.5) * d;
                if (hole(i, j, k)) continue;
                vx[p] = static_cast<float>(3.0 + 2.0 * x - 1.0 * y + 0.5 * z);
                vy[p] = static_cast<float>(-1.0 + 0.25 * x + 4.0 * y);
                vz[p] = static_cast<float>(7.0 - 3.0 * z + 1.5 * x);
                nval[p] = 1;
            }
        }
    }
    return field_grid::from_arrays(n, n, n, vx, vy, vz, v0, nval);
}

TEST(Trilinear, ReproducesALinearFieldInsideTheData) {
    const field_grid g = linear_grid(16, [](int, int, int) { return false; });
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-18.75f, 18.75f);  // between the outer node planes
    for (int s = 0; s < 2000; ++s) {
        const float x = u(rng), y = u(rng), z = u(rng);
        float bx = 0, by = 0, bz = 0;
        std::int32_t iout = -1;
        give_model_b_trilinear(g.store(), x, y, z, bx, by, bz, iout);
        ASSERT_EQ(iout, 0);
        const auto X = static_cast<double>(x), Y = static_cast<double>(y), Z = static_cast<double>(z);
        const double ex = 3.0 + 2.0 * X - 1.0 * Y + 0.5 * Z, ey = -1.0 + 0.25 * X + 4.0 * Y, ez = 7.0 - 3.0 * Z + 1.5 * X;
        ASSERT_NEAR(bx, ex, 1e-4 * (1.0 + std::fabs(ex))) << x << " " << y << " " << z;
        ASSERT_NEAR(by, ey, 1e-4 * (1.0 + std::fabs(ey)));
        ASSERT_NEAR(bz, ez, 1e-4 * (1.0 + std::fabs(ez)));
    }
    // At a node: the node's value exactly.
    float bx = 0, by = 0, bz = 0;
    std::int32_t iout = -1;
    give_model_b_trilinear(g.store(), 1.25f, -3.75f, 6.25f, bx, by, bz, iout);
    EXPECT_EQ(bx, static_cast<float>(3.0 + 2.5 + 3.75 + 3.125));
}

TEST(Trilinear, FacesHolesAndOutside) {
    // The node at (i, j, k) = (8, 8, 8) (centre -1.25, -1.25, -1.25) has no data.
    const field_grid g = linear_grid(16, [](int i, int j, int k) { return i == 8 && j == 8 && k == 8; });
    struct probe {
        const char* what;
        float x, y, z;
        int iout;
        double bx;  // expected bx when iout = 0
    };
    // Between the outer node plane (18.75) and the face (20) the field is the plane's.
    const double plane = 3.0 + 2.0 * 18.75 - 1.0 * 0.0 + 0.5 * 0.0;
    const probe cases[] = {
        {"half a cell beyond the last node plane", 19.5f, 0.0f, 0.0f, 0, plane},
        {"on the face", 20.0f, 0.0f, 0.0f, 0, plane},
        {"just outside the cube", 20.01f, 0.0f, 0.0f, 1, 0.0},
        {"NaN", std::nanf(""), 0.0f, 0.0f, 1, 0.0},
        {"on the node without data", -1.25f, -1.25f, -1.25f, 1, 0.0},
    };
    for (const probe& c : cases) {
        float bx = 0, by = 0, bz = 0;
        std::int32_t iout = -1;
        give_model_b_trilinear(g.store(), c.x, c.y, c.z, bx, by, bz, iout);
        EXPECT_EQ(iout, c.iout) << c.what;
        if (c.iout == 0) {
            EXPECT_NEAR(bx, c.bx, 1e-4) << c.what;
        }
    }
    // Half way between the empty node and its neighbour in x: the mean of the seven nodes with
    // data, weighted by their trilinear weights (here only the neighbour and the plane's other
    // nodes: the point lies on the y and z node planes, so only (9, 8, 8) has weight).
    float bx = 0, by = 0, bz = 0;
    std::int32_t iout = -1;
    give_model_b_trilinear(g.store(), -0.625f, -1.25f, -1.25f, bx, by, bz, iout);
    EXPECT_EQ(iout, 0);
    EXPECT_NEAR(bx, 3.0 + 2.0 * 1.25 + 1.25 - 0.625, 1e-4);  // the value at (1.25, -1.25, -1.25)
}

// ---------------------------------------------------------------------------------------------
// Topology and footpoints
// ---------------------------------------------------------------------------------------------

field_grid model_grid(const grid_gen_options& opt) { return norvane::make_grid(opt); }

std::vector<line_info> classify_all(const field_grid& g, const std::vector<seed_point>& seeds, field_interpolation interp) {
    sweep_settings s;
    s.interpolation = interp;
    s.max_points = 5000;
    std::vector<line_info> infos(seeds.size());
    sweep_lines(g.store(), g.rint(), seeds, s, {}, [&](seed_line& line) {
        infos[static_cast<std::size_t>(line.index)] = classify_line(line, s.r0, s.max_points);
    });
    return infos;
}

// On a 160-node dipole grid (no data inside the Earth) every equatorial line from L = 3 to 8 is
// closed, with footpoints at +-acos(sqrt(1/L)) within the interpolation's error (see the README's
// table: at most 1 degree for trilinear, 4.5 for the tent, which smooths the field near the Earth
// and, averaging each component along its own axis, also turns the lines in longitude).
TEST(Topology, DipoleLinesAreClosedWithTheirFootpoints) {
    grid_gen_options opt;
    opt.nx = opt.ny = opt.nz = 160;
    opt.hole_radius_re = 1.0;
    const field_grid g = model_grid(opt);
    std::vector<seed_point> seeds;
    const double shells[] = {3, 4, 5, 6, 8};
    for (double l : shells) seeds.push_back(seed_from_latlon(0.0, 30.0, l));
    for (auto [interp, tol] : {std::pair{field_interpolation::trilinear, 1.2}, std::pair{field_interpolation::tent, 5.0}}) {
        const auto infos = classify_all(g, seeds, interp);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const double expect = std::acos(std::sqrt(1.0 / shells[i])) * 180.0 / M_PI;
            ASSERT_EQ(infos[i].type, line_type::closed) << "L " << shells[i];
            // Field northward at the equator: along the field the line goes north.
            EXPECT_NEAR(infos[i].along.lat, expect, tol) << "L " << shells[i];
            EXPECT_NEAR(infos[i].against.lat, -expect, tol) << "L " << shells[i];
            if (interp == field_interpolation::trilinear) {  // a drift of up to 2 degrees along the path
                EXPECT_NEAR(infos[i].along.lon, 30.0, 2.5) << "L " << shells[i];
                EXPECT_NEAR(infos[i].against.lon, 30.0, 2.5) << "L " << shells[i];
            }
            const footpoint& f = infos[i].along;
            EXPECT_NEAR(std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z), 1.0, 1e-5);
            EXPECT_FALSE(infos[i].limit_along || infos[i].limit_against);
        }
    }
}

// Dipole plus a uniform southward field of 20 nT: the null ring lies on the equator at
// (30000/20)^(1/3) = 11.4 Earth radii. Equatorial lines inside it close, those beyond it leave
// the grid at both ends; lines from the polar caps (L far beyond the ring) are open, and those
// from low latitudes close.
TEST(Topology, SouthwardFieldOpensThePolarCaps) {
    grid_gen_options opt = storm_options(40);
    opt.hole_fraction = 0.0;
    opt.hole_radius_re = 1.0;
    const field_grid g = model_grid(opt);
    struct seed_case {
        double lat, lon, r;
        line_type type;
    };
    const seed_case cases[] = {
        {0, 45, 5, line_type::closed},        {0, 200, 8, line_type::closed},
        {0, 45, 16, line_type::detached},     {0, 200, 18, line_type::detached},
        {80, 0, 1.5, line_type::open_north},  {-80, 90, 1.5, line_type::open_south},
        {45, 180, 1.5, line_type::closed},    {-45, 270, 1.5, line_type::closed},
    };
    std::vector<seed_point> seeds;
    for (const seed_case& c : cases) seeds.push_back(seed_from_latlon(c.lat, c.lon, c.r));
    for (field_interpolation interp : {field_interpolation::tent, field_interpolation::trilinear}) {
        const auto infos = classify_all(g, seeds, interp);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            EXPECT_EQ(line_type_name(infos[i].type), line_type_name(cases[i].type))
                << "lat " << cases[i].lat << " r " << cases[i].r << (interp == field_interpolation::tent ? " tent" : " trilinear");
        }
    }
}

// The point limit is reported per half; a line of the run's limit keeps it.
TEST(Topology, PointLimitAndDirection) {
    grid_gen_options opt = storm_options(24);
    const field_grid g = model_grid(opt);
    const std::vector<seed_point> seeds = {seed_from_latlon(0.0, 0.0, 6.0)};
    sweep_settings s;
    s.max_points = 5;
    s.against = false;  // along the field only
    line_info info;
    std::int32_t against_n = -1, lt = -1;
    sweep_lines(g.store(), g.rint(), seeds, s, {}, [&](seed_line& line) {
        info = classify_line(line, s.r0, s.max_points);
        against_n = line.against.n;
        lt = line.lt;
    });
    EXPECT_EQ(against_n, 0);
    EXPECT_EQ(lt, 5);
    EXPECT_TRUE(info.limit_along);
    EXPECT_FALSE(info.limit_against);
    EXPECT_EQ(info.end_along, half_end::point_limit);
    EXPECT_EQ(info.end_against, half_end::not_traced);
    EXPECT_EQ(info.type, line_type::unknown);  // a line cut short is not known to be detached
}

// Footpoints in the grid's frame carried to the magnetic and geographic frames: in SM the
// geomagnetic latitude is the latitude and the local time follows the longitude; in GEO the
// geographic coordinates are the grid's.
TEST(Topology, FrameCoordinatesOfFootpoints) {
    set_frame_epoch(instant{});
    const seed_point p = seed_from_latlon(62.0, -45.0, 1.0);
    footpoint f;
    f.present = true;
    f.x = p.x, f.y = p.y, f.z = p.z;
    footpoint sm = f;
    add_frame_coordinates(sm, geo_frame::sm);
    EXPECT_NEAR(sm.mlat, 62.0, 1e-3);
    EXPECT_NEAR(sm.mlt, 12.0 - 3.0, 1e-3);
    footpoint geo = f;
    add_frame_coordinates(geo, geo_frame::geo);
    EXPECT_NEAR(geo.glat, 62.0, 1e-3);
    EXPECT_NEAR(geo.glon, -45.0, 1e-3);
    EXPECT_FALSE(std::isnan(geo.mlat));
    footpoint none;
    add_frame_coordinates(none, geo_frame::gsm);
    EXPECT_TRUE(std::isnan(none.mlat));
    instant t;
    EXPECT_TRUE(parse_instant("2010-12-31T23:59:59", t));
    EXPECT_EQ(t.second, 59);
    EXPECT_TRUE(parse_instant("2012-02-29 06:30", t));
    EXPECT_EQ(t.minute, 30);
    for (const char* bad : {"2011-02-29T00:00:00", "2010-13-01T00:00:00", "2010-01-01", "2010-01-01T24:00:00", "x"}) {
        EXPECT_FALSE(parse_instant(bad, t)) << bad;
    }
}

// The footpoint frame made once through the library gives the coordinates the library's
// transformations give at the instant, in every frame a grid may have (to 2e-3 degrees and 2e-4
// hours: the library's single precision, about 1e-5 radians, against the frame's double); and a
// frame about another axis moves MLAT and MLT with it but not GEO.
TEST(Topology, FootpointFrameAgreesWithTheLibrary) {
    const instant t{2010, 7, 14, 3, 12, 0};
    for (geo_frame g : {geo_frame::gei, geo_frame::geo, geo_frame::mag, geo_frame::sm, geo_frame::gsm,
                        geo_frame::gse, geo_frame::gseq}) {
        const footpoint_frame frame = footpoint_frame::of_library(g, t);
        ASSERT_TRUE(frame.geophysical);
        for (auto [lat, lon] : {std::pair{62.0, -45.0}, std::pair{-71.0, 120.0}, std::pair{10.0, 179.0}}) {
            const seed_point p = seed_from_latlon(lat, lon, 1.02);
            footpoint mine;
            mine.present = true;
            mine.x = p.x, mine.y = p.y, mine.z = p.z;
            footpoint lib = mine;
            add_frame_coordinates(mine, frame);
            set_frame_epoch(t);
            add_frame_coordinates(lib, g);
            const std::string what = "frame " + std::to_string(static_cast<int>(g)) + " lat " + std::to_string(lat);
            EXPECT_NEAR(mine.mlat, lib.mlat, 2e-3) << what;
            EXPECT_NEAR(std::remainder(mine.mlt - lib.mlt, 24.0f), 0.0, 2e-4) << what;
            EXPECT_NEAR(mine.glat, lib.glat, 2e-3) << what;
            EXPECT_NEAR(std::remainder(mine.glon - lib.glon, 360.0f), 0.0, 2e-3) << what;
        }
    }
    // In SM about the grid's own z: MLAT is the latitude, MLT the longitude's hour; the sun stays.
    const footpoint_frame sm = footpoint_frame::of_library(geo_frame::sm, t);
    footpoint f;
    f.present = true;
    const seed_point p = seed_from_latlon(50.0, 30.0, 1.0);
    f.x = p.x, f.y = p.y, f.z = p.z;
    footpoint a = f, b = f;
    add_frame_coordinates(a, sm);
    EXPECT_NEAR(a.mlat, 50.0, 1e-3);
    EXPECT_NEAR(a.mlt, 14.0, 1e-4);
    const footpoint_frame tilted = sm.with_axis({5.0 * std::sin(0.2), 0.0, 5.0 * std::cos(0.2)});
    add_frame_coordinates(b, tilted);
    EXPECT_GT(std::fabs(b.mlat - a.mlat), 1.0f);
    EXPECT_EQ(b.glat, a.glat);
    EXPECT_EQ(b.glon, a.glon);
    footpoint none = f;
    add_frame_coordinates(none, footpoint_frame{});
    EXPECT_TRUE(std::isnan(none.mlat) && std::isnan(none.glat));
}

// ---------------------------------------------------------------------------------------------
// Why each half ended, and the line types derived from it
// ---------------------------------------------------------------------------------------------

// A grid of n nodes per axis over [lo, hi] whose node (x, y, z) holds field(x, y, z, b) and has data
// where that returns true.
template <class Field>
field_grid function_grid(std::int32_t n, Field field, float lo = -20.0f, float hi = 20.0f) {
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> vx(count), vy(count), vz(count), v0(count);
    std::vector<std::int32_t> nval(count);
    const double o = static_cast<double>(lo), d = (static_cast<double>(hi) - o) / n;
    std::size_t p = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            for (std::int32_t k = 0; k < n; ++k, ++p) {
                double b[3] = {0, 0, 0};
                const bool data = field(o + (i + 0.5) * d, o + (j + 0.5) * d, o + (k + 0.5) * d, b);
                vx[p] = static_cast<float>(b[0]);
                vy[p] = static_cast<float>(b[1]);
                vz[p] = static_cast<float>(b[2]);
                nval[p] = data ? 1 : 0;
            }
        }
    }
    return field_grid::from_arrays(n, n, n, vx, vy, vz, v0, nval, 1.0f, lo, hi);
}

// The line of one seed through a sweep, classified in the grid's axes.
struct one_line {
    line_info info;
    std::int32_t lt = -1;
};
one_line trace_one(const field_grid& g, seed_point seed, const sweep_settings& s,
                   const footpoint_frame& frame = footpoint_frame{}) {
    one_line out;
    const std::vector<seed_point> seeds = {seed};
    sweep_lines(g.store(), g.rint(), seeds, s, {}, [&](seed_line& line) {
        out.info = classify_line(line, s.r0, frame);
        out.lt = line.lt;
    });
    return out;
}

// Each way a half can end, and the type of line each pair of ends gives, on small grids made to
// show it: the dipole (lines close), a uniform field (lines cross the grid), the dipole with a
// southward field (polar lines open), a uniform field with a slab of nodes without data, and one
// whose nodes above z = 0 hold a zero field. Each case through the sweep's single-seed tracer and,
// for the tent, its batched one: the ends do not depend on the path.
TEST(LineEnds, EveryEndAndTheTypeItGives) {
    grid_gen_options dip;
    dip.nx = dip.ny = dip.nz = 40;
    dip.hole_radius_re = 1.0;
    grid_gen_options storm = storm_options(40);
    storm.hole_radius_re = 1.0;
    storm.hole_fraction = 0.0;
    const field_grid dipole = model_grid(dip), southward = model_grid(storm);
    // Cells of 5/3 Earth radii: the tent finds a node within its radius along every axis.
    const field_grid uniform = function_grid(24, [](double, double, double, double b[3]) { b[2] = -20.0; return true; });
    // bz = 1 everywhere; no data in the slab 5 < z < 10 (three node planes).
    const field_grid slab = function_grid(24, [](double, double, double z, double b[3]) {
        b[2] = 1.0;
        return z < 5.0 || z > 10.0;
    });
    // bz = 1 below z = 0, a zero field (with data) above.
    const field_grid null = function_grid(24, [](double, double, double z, double b[3]) {
        b[2] = z < 0.0 ? 1.0 : 0.0;
        return true;
    });
    using E = half_end;
    using T = line_type;
    struct end_case {
        const char* what;
        const field_grid* grid;
        seed_point seed;
        field_interpolation interp;
        std::int32_t max_points;
        bool trace_against, trace_along;
        E along, against;
        T type;
    };
    const auto tent = field_interpolation::tent, tri = field_interpolation::trilinear;
    const seed_point l5 = seed_from_latlon(0.0, 45.0, 5.0), high = seed_from_latlon(60.0, 45.0, 1.5);
    const end_case cases[] = {
        {"dipole line", &dipole, l5, tent, 999, true, true, E::reached_r0, E::reached_r0, T::closed},
        {"dipole line, trilinear", &dipole, l5, tri, 999, true, true, E::reached_r0, E::reached_r0, T::closed},
        {"along only", &dipole, l5, tent, 999, false, true, E::reached_r0, E::not_traced, T::unknown},
        {"against only", &dipole, l5, tent, 999, true, false, E::not_traced, E::reached_r0, T::unknown},
        {"point limit", &dipole, l5, tent, 5, true, true, E::point_limit, E::point_limit, T::unknown},
        {"point limit on one half", &dipole, high, tent, 60, true, true, E::reached_r0, E::point_limit, T::unknown},
        {"seed inside r0", &dipole, {0.5, 0, 0.5}, tent, 999, true, true, E::reached_r0, E::reached_r0, T::not_traced},
        {"seed outside the grid", &dipole, {25, 0, 0}, tent, 999, true, true, E::left_grid, E::left_grid, T::not_traced},
        {"seed outside, one sense", &uniform, {0, 0, 21}, tent, 999, true, false, E::not_traced, E::left_grid, T::not_traced},
        {"across the grid", &uniform, {5, 2, 0}, tent, 999, true, true, E::left_grid, E::left_grid, T::detached},
        {"across the grid, trilinear", &uniform, {5, 2, 0}, tri, 999, true, true, E::left_grid, E::left_grid, T::detached},
        {"polar cap, north", &southward, seed_from_latlon(80, 0, 1.5), tent, 5000, true, true, E::reached_r0, E::left_grid, T::open_north},
        {"polar cap, south", &southward, seed_from_latlon(-80, 90, 1.5), tri, 5000, true, true, E::left_grid, E::reached_r0, T::open_south},
        {"into a slab without data", &slab, {3, 0, 0}, tri, 999, true, true, E::no_field, E::left_grid, T::unknown},
        {"into a slab, tent", &slab, {3, 0, 0}, tent, 999, true, true, E::no_field, E::left_grid, T::unknown},
        {"seed in the slab", &slab, {3, 0, 7.5}, tri, 999, true, true, E::no_field, E::no_field, T::not_traced},
        {"into a zero field", &null, {3, 0, -5}, tri, 999, true, true, E::field_null, E::left_grid, T::unknown},
        {"seed in a zero field", &null, {3, 0, 5}, tri, 999, true, true, E::field_null, E::field_null, T::not_traced},
    };
    for (const end_case& c : cases) {
        for (bool batch : {false, true}) {
            if (batch && c.interp != tent) continue;
            sweep_settings s;
            s.interpolation = c.interp;
            s.max_points = c.max_points;
            s.against = c.trace_against;
            s.along = c.trace_along;
            s.batch = batch;
            s.crossings = true;
            const one_line l = trace_one(*c.grid, c.seed, s);
            const std::string what = std::string(c.what) + (batch ? " (batched)" : "");
            EXPECT_EQ(half_end_name(l.info.end_along), half_end_name(c.along)) << what;
            EXPECT_EQ(half_end_name(l.info.end_against), half_end_name(c.against)) << what;
            EXPECT_EQ(line_type_name(l.info.type), line_type_name(c.type)) << what;
            EXPECT_EQ(l.lt == 0, c.type == T::not_traced) << what;
            EXPECT_EQ(l.info.along.present, c.along == E::reached_r0 && l.lt > 0) << what;
            EXPECT_EQ(l.info.against.present, c.against == E::reached_r0 && l.lt > 0) << what;
            EXPECT_EQ(l.info.limit_along, c.along == E::point_limit) << what;
        }
    }
}

// Open lines are told north or south by the side of the magnetic equator where they reach the
// Earth: the grid's z without a frame, the frame's dipole axis with one.
TEST(LineEnds, OpenLinesByTheMagneticEquator) {
    grid_gen_options storm = storm_options(40);
    storm.hole_radius_re = 1.0;
    storm.hole_fraction = 0.0;
    const field_grid g = model_grid(storm);
    sweep_settings s;
    s.max_points = 5000;
    s.crossings = true;
    const seed_point north = seed_from_latlon(80, 0, 1.5);
    EXPECT_EQ(trace_one(g, north, s).info.type, line_type::open_north);
    // The same footpoint seen from a frame whose geomagnetic north is the grid's -z, and from one
    // whose axis lies 80 degrees from +z towards +x, beyond the footpoint's side of it.
    const footpoint_frame flipped = footpoint_frame{}.with_axis({0.0, 0.0, -2.0});
    EXPECT_EQ(trace_one(g, north, s, flipped).info.type, line_type::open_south);
    const double a = 80.0 * M_PI / 180.0;
    const one_line l = trace_one(g, north, s);
    const footpoint& f = l.info.along;
    ASSERT_TRUE(f.present);
    const footpoint_frame tilted = footpoint_frame{}.with_axis({std::sin(a), 0.0, std::cos(a)});
    const bool north_of_tilted = std::sin(a) * static_cast<double>(f.x) + std::cos(a) * static_cast<double>(f.z) >= 0.0;
    EXPECT_EQ(trace_one(g, north, s, tilted).info.type, north_of_tilted ? line_type::open_north : line_type::open_south);
}

// The footpoint of a dipole line on the integrator's own step: the line of equatorial distance L
// meets the sphere r0 at latitude acos(sqrt(r0 / L)), at the Earth's surface and at altitudes given
// in km. The grid is a fine one (0.05 Earth radii a cell, data everywhere) read trilinearly, so that
// the interpolation moves the lines little; the crossing lies on the sphere to the float's
// precision.
TEST(LineEnds, DipoleFootpointsOnTheIntegratorsStep) {
    const field_grid g = function_grid(
        96,
        [](double x, double y, double z, double b[3]) {
            const double r2 = x * x + y * y + z * z, r5 = std::pow(r2, 2.5), m = 30000.0;
            b[0] = -3.0 * m * x * z / r5;
            b[1] = -3.0 * m * y * z / r5;
            b[2] = m * (r2 - 3.0 * z * z) / r5;
            return true;
        },
        -2.4f, 2.4f);
    for (double km : {0.0, 110.0, 800.0}) {
        sweep_settings s;
        s.interpolation = field_interpolation::trilinear;
        s.r0 = static_cast<float>(1.0 + km / 6371.2);
        s.crossings = true;
        for (double l : {1.6, 2.0, 2.3}) {
            for (double lon : {0.0, 130.0}) {
                const one_line line = trace_one(g, seed_from_latlon(0.0, lon, l), s);
                ASSERT_EQ(line.info.type, line_type::closed) << "L " << l << " km " << km;
                const double expect = std::acos(std::sqrt(static_cast<double>(s.r0) / l)) * 180.0 / M_PI;
                for (const footpoint* f : {&line.info.along, &line.info.against}) {
                    const double x = static_cast<double>(f->x), y = static_cast<double>(f->y), z = static_cast<double>(f->z);
                    const double r = std::sqrt(x * x + y * y + z * z);
                    EXPECT_NEAR(r, static_cast<double>(s.r0), 2.0 * static_cast<double>(FLT_EPSILON * s.r0)) << "L " << l << " km " << km;
                    // 0.02 degrees: the trilinear interpolant of this grid and the integrator's
                    // tolerance move the lines' footpoints by up to 0.014 degrees here; a point one
                    // step of the trace off the crossing (0.01 to 0.04 Earth radii near the sphere)
                    // lies 0.2 degrees or more away.
                    EXPECT_NEAR(std::fabs(static_cast<double>(f->lat)), expect, 0.02) << "L " << l << " km " << km;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Seed files
// ---------------------------------------------------------------------------------------------

TEST(SeedFile, HeaderCommentsAndBothForms) {
    const fs::path p = scratch_dir() / "seeds_ok.csv";
    write_file(p, "x,y,z\n# a comment\n\n1, 2, 3\n-4.5 0 1e-1\r\n");
    const auto s = read_seed_file(p.string(), seed_file_kind::xyz);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].x, -4.5f);
    EXPECT_EQ(s[1].z, 0.1f);
    write_file(p, "lat,lon,r\n90,0,2\n0,90,3\n");
    const auto l = read_seed_file(p.string(), seed_file_kind::latlon);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NEAR(l[0].z, 2.0f, 1e-6);
    EXPECT_NEAR(l[1].y, 3.0f, 1e-6);
    EXPECT_NEAR(l[1].x, 0.0f, 1e-6);
}

TEST(SeedFile, BadLinesNameFileLineAndContent) {
    struct bad_case {
        const char* text;
        seed_file_kind kind;
        const char* message;  // part of the diagnostic
    };
    const bad_case cases[] = {
        {"1,2,3\n4,5\n", seed_file_kind::xyz, "line 2: \"4,5\": expected three numbers x, y, z"},
        {"1,2,3\n4,5,6,7\n", seed_file_kind::xyz, "line 2: \"4,5,6,7\""},
        {"x,y,z\n1,2,abc\n", seed_file_kind::xyz, "line 2: \"1,2,abc\""},
        {"1,2,3\nx,y,z\n", seed_file_kind::xyz, "line 2: \"x,y,z\""},
        {"1,2,nan\n", seed_file_kind::xyz, "line 1: \"1,2,nan\": a value is not a finite number"},
        {"95,0,2\n", seed_file_kind::latlon, "line 1: \"95,0,2\": the latitude"},
        {"10,0,0\n", seed_file_kind::latlon, "the radius must be positive"},
        {"x,y,z\n", seed_file_kind::xyz, "holds no seed"},
    };
    const fs::path p = scratch_dir() / "seeds_bad.csv";
    for (const bad_case& c : cases) {
        write_file(p, c.text);
        const auto r = test_support::run_to_stop([&] { read_seed_file(p.string(), c.kind); });
        ASSERT_TRUE(r.stopped) << c.text;
        EXPECT_EQ(r.info.status, rt::exit_runtime) << c.text;
        EXPECT_NE(r.info.text.find(p.string()), std::string::npos) << r.info.text;
        EXPECT_NE(r.info.text.find(c.message), std::string::npos) << r.info.text;
    }
    const auto r = test_support::run_to_stop([&] { read_seed_file((scratch_dir() / "none.csv").string(), seed_file_kind::xyz); });
    EXPECT_NE(r.info.text.find("none.csv: cannot be opened"), std::string::npos) << r.info.text;
}

// ---------------------------------------------------------------------------------------------
// Bad input to the program
// ---------------------------------------------------------------------------------------------

// No temporary or partial file is left in a directory.
bool no_partial_files(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find("partial") != std::string::npos) return false;
    }
    return true;
}

TEST(TraceProgram, BadInputIsAnErrorNamingWhatWentWrong) {
    const fs::path dir = scratch_dir() / "bad";
    fs::create_directories(dir);
    grid_gen_options good = storm_options(16);
    fs::copy_file(grid_file(good, "small16.dat"), dir / "good.dat", fs::copy_options::overwrite_existing);
    grid_gen_options truncated = good;
    truncated.truncate_after = 1000;
    fs::copy_file(grid_file(truncated, "trunc16.dat"), dir / "short.dat", fs::copy_options::overwrite_existing);
    grid_gen_options bad_record = good;
    bad_record.bad_record = 77;
    fs::copy_file(grid_file(bad_record, "badrec16.dat"), dir / "badrec.dat", fs::copy_options::overwrite_existing);
    write_file(dir / "empty.dat", "");
    write_file(dir / "header.dat", "16 16 x 4\n");
    write_file(dir / "seeds.csv", "x,y,z\n5,0,0\n6,0,oops\n");
    write_file(dir / "seeds_ok.csv", "5,0,0\n");

    struct bad_case {
        const char* args;
        int status;
        std::vector<const char*> err;  // parts of standard error
    };
    const bad_case cases[] = {
        {"missing.dat -o o.txt", 2, {"missing.dat", "cannot be opened"}},
        {"empty.dat -o o.txt", 2, {"empty.dat", "empty"}},
        {"header.dat -o o.txt", 2, {"header.dat", "header"}},
        {"short.dat -o o.txt", 2, {"short.dat", "ended early: 1000 of 4096 node records read", "--allow-partial"}},
        {"badrec.dat -o o.txt", 2, {"badrec.dat", "node record 77 cannot be read", "76 of 4096"}},
        {"--frobnicate good.dat", 2, {"frobnicate", "--help"}},
        {"--format pdf good.dat", 2, {"pdf", "--help"}},
        {"--r0 -1 good.dat", 2, {"r0", "--help"}},
        {"--epoch 2005-03-05T20:36:00 good.dat", 2, {"--frame", "--help"}},
        {"--frame xyz good.dat", 2, {"unknown frame \"xyz\""}},
        {"--seeds seeds.csv good.dat -o o.txt", 2, {"seeds.csv, line 3: \"6,0,oops\"", "--help"}},
        {"--seeds seeds_ok.csv good.dat -o nodir/o.txt", 2, {"nodir/o.txt"}},
        {"--seeds seeds_ok.csv good.dat missing.dat short.dat -o several", 1, {"missing.dat", "short.dat", "going on"}},
    };
    for (const bad_case& c : cases) {
        const program_result r = run_in(dir, "'" + trace_program + "' -q " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        for (const char* part : c.err) EXPECT_NE(r.err.find(part), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "o.txt")) << c.args;
        EXPECT_TRUE(no_partial_files(dir)) << c.args;
    }
    // With several grids, the good one is written, the failed ones leave nothing.
    EXPECT_TRUE(fs::exists(dir / "several" / "good.txt"));
    EXPECT_FALSE(fs::exists(dir / "several" / "short.txt"));
    EXPECT_TRUE(no_partial_files(dir / "several"));

    // --allow-partial traces a short grid with the run's warning.
    const program_result r = run_in(dir, "'" + trace_program + "' -q --allow-partial --seeds seeds_ok.csv short.dat -o p.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: grid file short.dat ended early"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "p.txt"));

    // --help and --version.
    EXPECT_EQ(run_in(dir, "'" + trace_program + "' --help").status, 0);
    EXPECT_EQ(run_in(dir, "'" + trace_program + "' --version").status, 0);
}

// A line of more points than the writers format in the workers (emit writes such a line's records a
// block at a time): the text records are those of the run's formatting of the whole line, and the
// CSV rows read back to its points and field, numbered in order.
TEST(LongLines, AnOutsizedLineIsWrittenAsAWholeOne) {
    // B = 10 (-y, x, 0) on 40 nodes a side: every line circles the z axis and never ends.
    const std::int32_t n = 40;
    std::vector<float> vx, vy, vz, v0;
    std::vector<std::int32_t> nval;
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            for (std::int32_t k = 0; k < n; ++k) {
                const float x = -20.0f + (static_cast<float>(i) + 0.5f) * 40.0f / static_cast<float>(n);
                const float y = -20.0f + (static_cast<float>(j) + 0.5f) * 40.0f / static_cast<float>(n);
                vx.push_back(-10.0f * y), vy.push_back(10.0f * x), vz.push_back(0.0f), v0.push_back(0.0f);
                nval.push_back(1);
            }
        }
    }
    const field_grid g = field_grid::from_arrays(n, n, n, vx, vy, vz, v0, nval);
    sweep_settings s;
    s.max_points = 40000;  // 80,000 points: beyond the 65,536 formatted in the workers
    s.threads = 1;
    const std::vector<seed_point> seeds = {{5.0f, 0.0f, 0.0f}};
    for (const output_format format : {output_format::text, output_format::csv}) {
        output_options o;
        o.format = format;
        const fs::path path = scratch_dir() / (format == output_format::text ? "long.txt" : "long.csv");
        const auto out = open_line_output(path.string(), o);
        std::string whole;
        std::vector<float> values;
        std::int32_t lt = 0;
        sweep_lines(g, seeds, s, [&](seed_line& l) { out->format(l, line_info{}); },
                    [&](seed_line& l) {
                        out->emit(l, line_info{});
                        lt = l.lt;
                        format_field_line(l);
                        whole.assign(l.text.data(), l.text.size());
                        for (std::size_t i = 0; i < static_cast<std::size_t>(l.lt); ++i) {
                            values.insert(values.end(), {l.xt[i], l.yt[i], l.zt[i], l.bx[i], l.by[i], l.bz[i]});
                        }
                    });
        out->close();
        ASSERT_EQ(lt, 80000);
        if (format == output_format::text) {
            EXPECT_TRUE(read_file(path) == whole) << "the text records of the outsized line differ";
            continue;
        }
        std::istringstream rows(read_file(path));
        std::string row;
        std::getline(rows, row);
        std::int32_t k = 0;
        for (; std::getline(rows, row); ++k) {
            const std::string head = "0," + std::to_string(k) + ",";
            ASSERT_EQ(row.compare(0, head.size(), head), 0) << row;
            const char* p = row.c_str() + head.size();
            for (std::size_t c = 0; c < 6; ++c) {
                char* end = nullptr;
                const float v = std::strtof(p, &end);
                ASSERT_EQ(v, values[6 * static_cast<std::size_t>(k) + c]) << "row " << k << ": " << row;
                p = *end == ',' ? end + 1 : end;
            }
        }
        EXPECT_EQ(k, lt);
    }
}

}  // namespace
