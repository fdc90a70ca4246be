// Tests of the field-line run: name parsing and the field-line file's name, joining and writing
// lines, the file put in place only when complete, and whole runs of the norvane program on a
// small generated grid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "field_grid_support.h"
#include "test_support.h"

// The run's steps, called one by one.
#include "norvane_run.h"

// Allocation counter for the sweep's no-allocation check: counts the calls of the global operator
// new while `counting` is set.
namespace alloc_count {
bool counting = false;
long calls = 0;
}  // namespace alloc_count
void* operator new(std::size_t n) {
    if (alloc_count::counting) ++alloc_count::calls;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// The replacement pair is malloc/free on purpose; the compiler cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The Earth's dipole plus a uniform southward field of 20 nT, as the demo uses.
void dipole_and_southward_field(float x, float y, float z, float& vx, float& vy, float& vz) {
    double bx = 0, by = 0, bz = 0;
    field_grid_support::dipole_field(x, y, z, -30000.0, -20.0, bx, by, bz);
    vx = static_cast<float>(bx);
    vy = static_cast<float>(by);
    vz = static_cast<float>(bz);
}

namespace fs = std::filesystem;
using norvane::name_text;

std::string padded(std::string_view text) {
    std::string s(text.substr(0, norvane::name_length));
    s.resize(norvane::name_length, ' ');
    return s;
}
std::string as_string(const name_text& t) { return std::string(t.data(), t.size()); }

// A directory of its own for one test, removed at the end.
struct temp_dir {
    fs::path path;
    temp_dir() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = fs::path(testing::TempDir()) /
               ("norvane_run_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Grid name, labels and the field-line file's name
// ---------------------------------------------------------------------------------------------

struct name_case {
    const char* path;
    const char* name;  // without trailing blanks
    char bj, pm;
    std::int32_t idta;
    char ckp;
    float dta;
    const char* flfile;  // without trailing blanks
};

TEST(GridName, PathNameLabelsAndFieldLineFile) {
    const name_case cases[] = {
        {"grid_B/grid_Bxyz_160160160_p00_AKp.dat", "grid_Bxyz_160160160_p00_AKp.dat", 'B', 'p', 0, 'p', 0.0f,
         "Field_Lines/FL_BXY_160160160_p00_AKp.dat"},
        {"dir1/dir2/grid_Bxyz_080080080_m10_AK3.dat", "grid_Bxyz_080080080_m10_AK3.dat", 'B', 'm', 10, '3', -10.0f,
         "Field_Lines/FL_BXY_080080080_m10_AK3.dat"},
        {"grid_Bxyz_080080080_M05_AK3.dat", "grid_Bxyz_080080080_M05_AK3.dat", 'B', 'M', 5, '3', 5.0f,
         "Field_Lines/FL_BXY_080080080_M05_AK3.dat"},
        {"/abs/grid_Exyz_040040040_m 7_Kp2.dat", "grid_Exyz_040040040_m 7_Kp2.dat", 'E', 'm', 7, '2', -7.0f,
         "Field_Lines/FL_EXY_040040040_m 7_Kp2.dat"},
        {"grid_Exyz_040040040_m7 _Kp2.dat", "grid_Exyz_040040040_m7 _Kp2.dat", 'E', 'm', 7, '2', -7.0f,
         "Field_Lines/FL_EXY_040040040_m7 _Kp2.dat"},
        {"grid_Exyz_040040040_m-3_Kp2.dat", "grid_Exyz_040040040_m-3_Kp2.dat", 'E', 'm', -3, '2', 3.0f,
         "Field_Lines/FL_EXY_040040040_m-3_Kp2.dat"},
        {"grid_B/", "", ' ', ' ', 0, ' ', 0.0f, "Field_Lines/FL_ XY"},
        {"a//b///abc", "abc", ' ', ' ', 0, ' ', 0.0f, "Field_Lines/FL_ XY"},
        {"d/abcdeFghi", "abcdeFghi", 'F', ' ', 0, ' ', 0.0f, "Field_Lines/FL_FXY"},
        {"d/abcdeFghij", "abcdeFghij", 'F', ' ', 0, ' ', 0.0f, "Field_Lines/FL_FXYj"},
        {"abcdeF", "abcdeF", 'F', ' ', 0, ' ', 0.0f, "Field_Lines/FL_FXY"},
        {"grid_Bxyz_1_short", "grid_Bxyz_1_short", 'B', ' ', 0, ' ', 0.0f, "Field_Lines/FL_BXY_1_short"},
        {"", "", ' ', ' ', 0, ' ', 0.0f, "Field_Lines/FL_ XY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        norvane::run_names n;
        n.grid_name.fill('#');
        n.flfile.fill('#');
        rt::assign(n.grid_path, c.path);
        norvane::split_grid_name(n.grid_path, n.grid_name);
        EXPECT_EQ(as_string(n.grid_name), padded(c.name));
        n.bj = n.pm = n.ckp = '#';
        n.idta = -99;
        n.dta = -99.0f;
        norvane::read_name_labels(n.grid_name, n.bj, n.pm, n.idta, n.ckp, n.dta);
        EXPECT_EQ(n.bj, c.bj);
        EXPECT_EQ(n.pm, c.pm);
        EXPECT_EQ(n.idta, c.idta);
        EXPECT_EQ(n.ckp, c.ckp);
        EXPECT_EQ(n.dta, c.dta);
        norvane::make_flfile(n.grid_name, n.flfile);
        EXPECT_EQ(as_string(n.flfile), padded(c.flfile));
    }
}

TEST(GridName, LongNamesAreCutTo255) {
    // A 300-character path without a slash: the path and the name keep 255 characters, and the file
    // name (18 + 246 characters) is cut after 255.
    std::string path = "grid_Bxyz_160160160_p00_AKp";
    while (path.size() < 300) path += static_cast<char>('a' + path.size() % 26);
    norvane::run_names n;
    rt::assign(n.grid_path, path);
    norvane::split_grid_name(n.grid_path, n.grid_name);
    EXPECT_EQ(as_string(n.grid_name), path.substr(0, 255));
    norvane::make_flfile(n.grid_name, n.flfile);
    EXPECT_EQ(as_string(n.flfile), ("Field_Lines/FL_BXY" + path.substr(9, 246)).substr(0, 255));
}

TEST(GridName, I2Field) {
    struct i2_case {
        const char* field;
        bool ok;
        std::int32_t value;
    };
    const i2_case cases[] = {
        {"  ", true, 0},  {"00", true, 0},  {"07", true, 7},   {" 7", true, 7},   {"7 ", true, 7},
        {"-5", true, -5}, {"+5", true, 5},  {"- ", true, 0},   {"99", true, 99},  {" -", false, 0},
        {"5-", false, 0}, {"ab", false, 0}, {"1x", false, 0},  {"\t1", false, 0}, {"..", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::int32_t v = -77;
        EXPECT_EQ(norvane::read_i2(c.field, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : -77);
    }
}

TEST(GridName, NotAnIntegerEndsTheRun) {
    for (const char* name : {"grid_Bxyz_080080080_mAB_AK3.dat", "grid_Bxyz_080080080_p1x_AK3.dat",
                             "grid_Bxyz_080080080_p -_AK3.dat"}) {
        SCOPED_TRACE(name);
        name_text grid_name;
        rt::assign(grid_name, name);
        char bj = '#', pm = '#', ckp = '#';
        std::int32_t idta = -1;
        float dta = -1.0f;
        const auto res = test_support::run_to_stop(
            [&] { norvane::read_name_labels(grid_name, bj, pm, idta, ckp, dta); });
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_NE(res.err.find("\"" + std::string(name + 21, 2) + "\""), std::string::npos) << res.err;
        EXPECT_NE(res.err.find(name), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
    }
}

// ---------------------------------------------------------------------------------------------
// Joining the halves and writing a line
// ---------------------------------------------------------------------------------------------

TEST(FieldLineFile, JoinedHalves) {
    struct join_case {
        std::int32_t lm, lp;
        std::vector<float> expected_x;  // minus points are -1, -2, ..., plus points 1, 2, ...
    };
    const join_case cases[] = {
        {3, 4, {-3, -2, -1, 1, 2, 3, 4}},
        {1, 1, {-1, 1}},
        {0, 2, {1, 2}},
        {2, 0, {-2, -1}},
    };
    static norvane::line_store s;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lm << "," << c.lp);
        for (int i = 0; i < norvane::line_slots; ++i) {
            s.xxm[static_cast<std::size_t>(i)] = static_cast<float>(-(i + 1));
            s.xxp[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
            s.yym[static_cast<std::size_t>(i)] = s.zzm[static_cast<std::size_t>(i)] = -0.5f;
            s.yyp[static_cast<std::size_t>(i)] = s.zzp[static_cast<std::size_t>(i)] = 0.5f;
        }
        s.xxt.fill(999.0f);
        s.lm = c.lm;
        s.lp = c.lp;
        norvane::join_halves(s);
        ASSERT_EQ(s.lt, c.lm + c.lp);
        for (std::size_t i = 0; i < c.expected_x.size(); ++i) {
            EXPECT_EQ(s.xxt[i], c.expected_x[i]) << i;
            EXPECT_EQ(s.yyt[i], c.expected_x[i] < 0 ? -0.5f : 0.5f) << i;
        }
        EXPECT_EQ(s.xxt[c.expected_x.size()], 999.0f);
    }
}

TEST(FieldLineFile, RecordFormat) {
    // Uniform field (12.34, -0.04, 123456789) inside the cube: bx prints 12.3, by keeps its minus
    // sign at -0.0, bz is too wide for F10.1. Outside the cube the field is written as zeros.
    field_grid_support::set_grid(
        40,
        [](float, float, float, float& vx, float& vy, float& vz) {
            vx = 12.34f;
            vy = -0.04f;
            vz = 123456789.0f;
        },
        field_grid_support::everywhere);
    temp_dir dir;
    const fs::path file = dir.path / "lines.dat";
    ASSERT_EQ(rt::open_out(2, file.string()), 0);
    static norvane::line_store s;
    s.lt = 4;
    const float pts[4][3] = {
        {-0.00001f, 0.00001f, 5.0f}, {1234.5678f, -19.99996f, 0.0f}, {25.0f, 0.0f, 0.0f}, {-12345.6789f, 0.0f, -1.0f}};
    for (std::size_t i = 0; i < 4; ++i) {
        s.xxt[i] = pts[i][0];
        s.yyt[i] = pts[i][1];
        s.zzt[i] = pts[i][2];
    }
    norvane::write_line(s);
    s.lt = 2;  // the seed twice
    s.xxt[0] = s.xxt[1] = 2.5f;
    s.yyt[0] = s.yyt[1] = -1.25f;
    s.zzt[0] = s.zzt[1] = 0.5f;
    norvane::write_line(s);
    rt::close(2);
    EXPECT_EQ(read_file(file),
              "     4\n"
              "   -0.0000    0.0000    5.0000      12.3      -0.0**********\n"
              " 1234.5677  -20.0000    0.0000       0.0       0.0       0.0\n"  // 1234.5677490234375
              "   25.0000    0.0000    0.0000       0.0       0.0       0.0\n"
              "**********    0.0000   -1.0000       0.0       0.0       0.0\n"
              "     2\n"
              "    2.5000   -1.2500    0.5000      12.3      -0.0**********\n"
              "    2.5000   -1.2500    0.5000      12.3      -0.0**********\n");
}

// ---------------------------------------------------------------------------------------------
// The sweep
// ---------------------------------------------------------------------------------------------

struct seed_seen {
    float x, y, z;
    std::int32_t lm, lp;
};
std::vector<seed_seen> seen;
void record_seed(const norvane::line_store& s) {
    const std::size_t k = static_cast<std::size_t>(s.lm - 1);
    EXPECT_EQ(s.xxt[k], s.xxt[k + 1]);  // the seed twice
    EXPECT_EQ(s.lt, s.lm + s.lp);
    seen.push_back({s.xxt[k], s.yyt[k], s.zzt[k], s.lm, s.lp});
}

TEST(Sweep, SeedsOnA160NodeGrid) {
    // Uniform field everywhere on 160 nodes over -20..20. Of the 2190 seeds only those that come out
    // on the upper faces have no field: radius 20 at azimuth 0 and 360 (x = 20) and at 90 (sin gives
    // exactly 1 with pi = 3.14159, so y = 20); azimuth 180 gives x = -20 and 270 gives y = -20,
    // which pass the inside test.
    field_grid_support::set_grid(160, [](float, float, float, float& vx, float& vy, float& vz) { vx = 1; vy = 1; vz = 0.5f; },
                                 field_grid_support::everywhere);
    norvane::epoch1.ds3 = 0.0f;
    seen.clear();
    static norvane::line_store s;
    const std::int32_t n = norvane::sweep(s, record_seed, false);
    EXPECT_EQ(n, 2190 - 9);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(n));
    int at_20 = 0, at_minus_x_face = 0, at_minus_y_face = 0;
    for (const auto& sd : seen) {
        EXPECT_GE(sd.lm, 1);
        EXPECT_GE(sd.lp, 1);
        if (std::hypot(sd.x, sd.y) > 19.9f) ++at_20;
        if (sd.x == -20.0f) ++at_minus_x_face;
        if (sd.y == -20.0f) ++at_minus_y_face;
    }
    EXPECT_EQ(at_20, 73 * 3 - 9);
    EXPECT_EQ(at_minus_x_face, 3);
    EXPECT_EQ(at_minus_y_face, 3);
    // Azimuths 0 and 360 at radius 2: two seeds a rounding error apart, both traced. The sweep order
    // is radius, azimuth, height: the first three lines are azimuth 0, lines 217-219 azimuth 360.
    EXPECT_EQ(seen[0].x, 2.0f);
    EXPECT_EQ(seen[0].z, -0.5f);
    EXPECT_NEAR(seen[216].x, 2.0f, 1e-5);  // 2 cos(2 * 3.14159): a rounding error from 2
    EXPECT_NEAR(seen[216].y, 0.0f, 1e-4);
    EXPECT_NE(seen[216].y, 0.0f);
    EXPECT_EQ(seen[217].z, 0.0f);
    EXPECT_EQ(seen[218].z, 0.5f);

    // Every seed, in sweep order, bit for bit: a = (itet1 * 3.14159) / 180 in 32-bit with that value
    // of pi, x = rr cos a, y = rr sin a, z = iz * 0.5 (the seeds without field left out).
    std::size_t next = 0;
    for (int ir = 2; ir <= 20; ir += 2) {
        for (int itet1 = 0; itet1 <= 360; itet1 += 5) {
            for (int iz = -1; iz <= 1; ++iz) {
                const float a = (static_cast<float>(itet1) * 3.14159f) / 180.0f;
                const float x = static_cast<float>(ir) * std::cos(a), y = static_cast<float>(ir) * std::sin(a);
                const float z = static_cast<float>(iz) * 0.5f;
                float bx = 0.0f, by = 0.0f, bz = 0.0f;
                std::int32_t iout = 0;
                norvane::give_model_b(x, y, z, bx, by, bz, iout);
                if (iout == 1) continue;
                ASSERT_LT(next, seen.size());
                SCOPED_TRACE(testing::Message() << "rr=" << ir << " itet1=" << itet1 << " iz=" << iz);
                EXPECT_EQ(seen[next].x, x);
                EXPECT_EQ(seen[next].y, y);
                EXPECT_EQ(seen[next].z, z);
                ++next;
            }
        }
    }
    EXPECT_EQ(next, seen.size());
}

TEST(Sweep, NothingAllocatedWhileSweepingAndWriting) {
    field_grid_support::set_grid(
        40,
        dipole_and_southward_field,
        [](float x, float y, float z) { return x * x + y * y + z * z >= 2.25f; });
    temp_dir dir;
    ASSERT_EQ(rt::open_out(2, (dir.path / "lines.dat").string(), rt::out_mode::replace_when_closed), 0);
    static norvane::line_store s;
    std::int32_t n = 0;
    const std::string out = test_support::capture_stdout([&] {
        alloc_count::calls = 0;
        alloc_count::counting = true;
        n = norvane::sweep(s, norvane::write_line, true);
        alloc_count::counting = false;
    });
    rt::close(2);
    EXPECT_GT(n, 1000);
    EXPECT_EQ(alloc_count::calls, 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 730);
    // The counter itself sees an allocation.
    alloc_count::counting = true;
    std::string* probe = new std::string(100, 'x');
    alloc_count::counting = false;
    delete probe;
    EXPECT_GE(alloc_count::calls, 1);
}

TEST(Sweep, NoFieldAnywhereGivesNoLine) {
    field_grid_support::set_grid(40, [](float, float, float, float&, float&, float&) {},
                                 [](float, float, float) { return false; });
    seen.clear();
    static norvane::line_store s;
    EXPECT_EQ(norvane::sweep(s, record_seed, false), 0);
    EXPECT_TRUE(seen.empty());
}

// ---------------------------------------------------------------------------------------------
// The field-line file is put in place only when complete
// ---------------------------------------------------------------------------------------------

norvane::run_names names_for(const fs::path& flfile) {
    norvane::run_names n;
    rt::assign(n.flfile, flfile.string());
    return n;
}

TEST(FieldLineFile, PreviousFileSurvivesARunThatStops) {
    field_grid_support::set_grid(40, [](float, float, float, float& vx, float& vy, float& vz) { vx = 1; vy = 2; vz = 3; },
                                 field_grid_support::everywhere);
    temp_dir dir;
    const fs::path file = dir.path / "FL_old.dat";
    write_file(file, "old content\n");
    const norvane::run_names n = names_for(file);
    static norvane::line_store s;
    s.lt = 2;
    s.xxt[0] = s.xxt[1] = 3.0f;
    s.yyt[0] = s.yyt[1] = s.zzt[0] = s.zzt[1] = 0.0f;

    // Stopped by a run-time error after some lines were written: the old file is intact and no
    // temporary file is left.
    const auto res = test_support::run_to_stop([&] {
        norvane::open_field_line_file(n);
        norvane::write_line(s);
        rt::runtime_error("index out of bounds (simulated)");
    });
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(read_file(file), "old content\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);

    // A complete run replaces it.
    norvane::open_field_line_file(n);
    norvane::write_line(s);
    rt::close(2);
    EXPECT_EQ(read_file(file),
              "     2\n"
              "    3.0000    0.0000    0.0000       1.0       2.0       3.0\n"
              "    3.0000    0.0000    0.0000       1.0       2.0       3.0\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);

    // A complete run without any line leaves a file without any line.
    norvane::open_field_line_file(n);
    rt::close(2);
    EXPECT_EQ(read_file(file), "");
}

TEST(FieldLineFile, MissingDirectoryIsARunTimeErrorNamingThePath) {
    temp_dir dir;
    const fs::path file = dir.path / "Field_Lines" / "FL_BXY_x.dat";
    const auto res = test_support::run_to_stop([&] { norvane::open_field_line_file(names_for(file)); });
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(res.info.status, rt::exit_runtime);
    EXPECT_NE(res.err.find(file.string()), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("Field_Lines must exist"), std::string::npos) << res.err;
    EXPECT_FALSE(fs::exists(dir.path / "Field_Lines"));
}

// ---------------------------------------------------------------------------------------------
// Whole runs of the program
// ---------------------------------------------------------------------------------------------

struct run_result {
    int status = -1;
    std::string out, err;
};

// Runs the norvane program in `dir` with `input` on standard input. `streams` are the shell's
// redirections of standard output and error; `prefix` runs before the program in the same shell.
run_result run_norvane_in(const fs::path& dir, const std::string& input,
                          const std::string& streams = "> out.txt 2> err.txt", const std::string& prefix = "") {
    const fs::path exe = fs::path(NORVANE_BINARY_DIR) / "norvane";
    run_result r;
    if (!fs::exists(exe)) {
        ADD_FAILURE() << "the norvane program is not built: " << exe;
        return r;
    }
    write_file(dir / "input.txt", input);
    const std::string cmd =
        "cd '" + dir.string() + "' && " + prefix + " '" + exe.string() + "' < input.txt " + streams;
    const int w = std::system(cmd.c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = read_file(dir / "out.txt");
    r.err = read_file(dir / "err.txt");
    return r;
}

// A 40-node grid of a dipole plus a southward field of 20 nT, without data inside 1.5 Earth radii.
void write_demo_grid(const fs::path& path) {
    field_grid_support::write_grid_file(
        path.string(), 40,
        dipole_and_southward_field,
        [](float x, float y, float z) { return x * x + y * y + z * z >= 1.5f * 1.5f; });
}

constexpr char grid_file_name[] = "grid_Bxyz_040040040_m20_AKp.dat";
constexpr char fl_name[] = "Field_Lines/FL_BXY_040040040_m20_AKp.dat";

TEST(WholeRun, TranscriptAndFile) {
    temp_dir dir;
    fs::create_directories(dir.path / "grids");
    write_demo_grid(dir.path / "grids" / grid_file_name);
    fs::create_directories(dir.path / "Field_Lines");
    const std::string path = std::string("grids/") + grid_file_name;
    const run_result r = run_norvane_in(dir.path, path + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "STOP norvane : normal termination\n");

    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_GT(out.size(), 10u);
    EXPECT_EQ(out[0], " " + std::string(74, 'x'));
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(out[2], " grid 3D  name? ex: grid_B/grid_Bxyz_160160160_p00_AKp.dat");
    EXPECT_EQ(out[3], " " + padded(path));
    EXPECT_EQ(out[4], std::string(" grid_name= ") + grid_file_name);
    EXPECT_EQ(out[5], " " + std::string(66, '-'));
    EXPECT_EQ(out[6].rfind(std::string(" grid_name=  ") + grid_file_name + "   dta= -20", 0), 0u) << out[6];
    EXPECT_EQ(out[6].substr(out[6].size() - 6), " kp= p") << out[6];
    EXPECT_EQ(out[7], " " + std::string(66, '-'));

    // After the grid reader's lines: the sweep's header, 730 "RR=" lines in order, the summary.
    std::size_t i = 8;
    while (i < out.size() && out[i] != " compute field lines in XY plane") ++i;
    ASSERT_LT(i + 3, out.size());
    EXPECT_EQ(out[i + 1], " " + std::string(31, '-'));
    EXPECT_EQ(out[i + 2], std::string(" fill  ") + fl_name);
    EXPECT_EQ(out[i + 3], "");
    std::size_t rr_lines = 0;
    std::size_t k = i + 4;
    for (int ir = 2; ir <= 20; ir += 2) {
        for (int itet1 = 0; itet1 <= 360; itet1 += 5, ++k) {
            ASSERT_LT(k, out.size());
            EXPECT_EQ(out[k], " RR= " + std::to_string(ir) + ".0  itet1= " + std::to_string(itet1));
            if (out[k].rfind(" RR=", 0) == 0) ++rr_lines;
        }
    }
    EXPECT_EQ(rr_lines, 730u);
    ASSERT_EQ(k + 2, out.size());
    EXPECT_EQ(out[k], "");
    const std::string summary_head = std::string(" File   ") + fl_name + "  created, nb computed lines:  ";
    ASSERT_EQ(out[k + 1].rfind(summary_head, 0), 0u) << out[k + 1];
    const int nltot = std::stoi(out[k + 1].substr(summary_head.size()));
    EXPECT_GT(nltot, 1000);
    EXPECT_LE(nltot, 2190);

    // The file: count records, each followed by that many 60-character point records, the seed
    // twice in a row in every line; as many lines as the summary says.
    const std::vector<std::string> file = lines_of(read_file(dir.path / fl_name));
    int lines = 0;
    std::size_t p = 0;
    while (p < file.size()) {
        ASSERT_EQ(file[p].size(), 6u) << p;
        const int lt = std::stoi(file[p]);
        ASSERT_GE(lt, 2);
        ASSERT_LE(lt, 1998);
        ASSERT_LE(p + 1 + static_cast<std::size_t>(lt), file.size());
        bool seed_twice = false;
        for (std::size_t q = p + 1; q <= p + static_cast<std::size_t>(lt); ++q) {
            ASSERT_EQ(file[q].size(), 60u) << q;
            if (q > p + 1 && file[q] == file[q - 1]) seed_twice = true;
        }
        EXPECT_TRUE(seed_twice) << "line starting at record " << p;
        p += 1 + static_cast<std::size_t>(lt);
        ++lines;
    }
    EXPECT_EQ(lines, nltot);
    // Only the finished file is in Field_Lines.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "Field_Lines"), fs::directory_iterator{}), 1);
}

TEST(WholeRun, MissingFieldLinesDirectory) {
    // Noticed before the grid is loaded.
    temp_dir dir;
    write_demo_grid(dir.path / grid_file_name);
    const run_result r = run_norvane_in(dir.path, std::string(grid_file_name) + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(fl_name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Field_Lines must exist"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("grid_name="), std::string::npos);
    EXPECT_EQ(r.out.find("reading"), std::string::npos);  // the grid was not loaded
    EXPECT_FALSE(fs::exists(dir.path / "Field_Lines"));
}

constexpr char previous_output[] = "     2\nthe previous output\n";

// A run directory with the demo grid and a previous field-line file.
struct run_dir {
    temp_dir dir;
    fs::path fl = dir.path / fl_name;
    run_dir() {
        write_demo_grid(dir.path / grid_file_name);
        fs::create_directories(dir.path / "Field_Lines");
        write_file(fl, previous_output);
    }
    // The previous file is the only one in Field_Lines, as it was.
    void expect_previous_output_alone() const {
        EXPECT_EQ(read_file(fl), previous_output);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "Field_Lines"), fs::directory_iterator{}), 1);
    }
};

TEST(WholeRun, ProtectedPreviousOutputIsRefused) {
    run_dir d;
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(d.fl, read_only);
    const run_result r = run_norvane_in(d.dir.path, std::string(grid_file_name) + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(fl_name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("protected"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("reading"), std::string::npos);
    d.expect_previous_output_alone();
    EXPECT_EQ(fs::status(d.fl).permissions(), read_only);
}

TEST(WholeRun, FullOutputStopsAtTheFirstFailedWrite) {
    // A file size limit of 256 KiB (SIGXFSZ ignored: the write fails with EFBIG) against a file of
    // about 48 MiB: the run stops at the first flush of the output, long before the sweep ends.
    run_dir d;
    const run_result r = run_norvane_in(d.dir.path, std::string(grid_file_name) + "\n", "> out.txt 2> err.txt",
                                        "trap '' XFSZ; ulimit -f 512;");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(std::string("cannot write ") + fl_name), std::string::npos) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    const auto rr = std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind(" RR=", 0) == 0; });
    EXPECT_GT(rr, 0);
    EXPECT_LT(rr, 730 / 2);
    EXPECT_EQ(r.out.find("created"), std::string::npos);
    d.expect_previous_output_alone();
}

// The field-line file holds only count records (6 characters) each followed by that many point
// records (60 characters), and at least one line.
void expect_clean_field_line_file(const std::string& text) {
    const std::vector<std::string> file = lines_of(text);
    ASSERT_FALSE(file.empty());
    std::size_t p = 0;
    while (p < file.size()) {
        ASSERT_EQ(file[p].size(), 6u) << "record " << p + 1 << ": " << file[p];
        const std::size_t lt = static_cast<std::size_t>(std::stoi(file[p]));
        ASSERT_LE(p + 1 + lt, file.size());
        for (std::size_t q = p + 1; q <= p + lt; ++q) ASSERT_EQ(file[q].size(), 60u) << "record " << q + 1 << ": " << file[q];
        p += 1 + lt;
    }
    EXPECT_EQ(text.back(), '\n');
}

TEST(WholeRun, StandardOutputClosedOrOnAFullDevice) {
    // Started with standard output closed, the run writes a clean field-line file (no console line
    // in it); with standard output on a full device it stops with status 2 and puts nothing in place.
    run_dir d;
    const std::string input = std::string(grid_file_name) + "\n";
    run_result r = run_norvane_in(d.dir.path, input, ">&- 2> err.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "STOP norvane : normal termination\n");
    const std::string file = read_file(d.fl);
    EXPECT_EQ(file.find("RR="), std::string::npos);
    EXPECT_EQ(file.find("grid_name"), std::string::npos);
    expect_clean_field_line_file(file);
    write_file(d.fl, previous_output);

    r = run_norvane_in(d.dir.path, input, "> /dev/full 2> err.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("STOP"), std::string::npos) << r.err;
    d.expect_previous_output_alone();
}

// Starts the norvane program in `dir` with `input` on standard input and its outputs in out.txt and
// err.txt, the signals that end it at their default action; returns its process id.
pid_t start_norvane_in(const fs::path& dir, const std::string& input) {
    const fs::path exe = fs::path(NORVANE_BINARY_DIR) / "norvane";
    write_file(dir / "input.txt", input);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("input.txt", O_RDONLY);
        const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// True once the process has its output file open in `dir` and has written "RR=" lines.
bool sweeping(pid_t pid, const fs::path& dir) {
    if (read_file(dir / "out.txt").find(" RR=") == std::string::npos) return false;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().find("Field_Lines") != std::string::npos) return true;
    }
    return false;
}

TEST(WholeRun, KilledRunLeavesOnlyThePreviousOutput) {
    run_dir d;
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const pid_t pid = start_norvane_in(d.dir.path, std::string(grid_file_name) + "\n");
        ASSERT_GT(pid, 0);
        int wstatus = 0;
        bool ended = false;
        for (int k = 0; k < 60000 && !sweeping(pid, d.dir.path); ++k) {
            if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
                ended = true;
                break;
            }
            ::usleep(1000);
        }
        ASSERT_FALSE(ended) << "the run ended before it could be killed";
        ::kill(pid, sig);
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(wstatus));
        EXPECT_EQ(WTERMSIG(wstatus), sig);
        EXPECT_EQ(read_file(d.dir.path / "out.txt").find("created"), std::string::npos);
        d.expect_previous_output_alone();
    }
}

TEST(WholeRun, InputErrorsBeforeTheGridIsRead) {
    temp_dir dir;
    fs::create_directories(dir.path / "Field_Lines");
    // No input line at all.
    run_result r = run_norvane_in(dir.path, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("reading"), std::string::npos);
    // Letters in columns 22-23 of the name.
    r = run_norvane_in(dir.path, "grids/grid_Bxyz_040040040_mxx_AKp.dat\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("\"xx\""), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("reading"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path / "Field_Lines"));
}

}  // namespace
