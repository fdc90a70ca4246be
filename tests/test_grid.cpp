// Gridded field model: grid store and node axes, grid file reader, field interpolation, and the
// grid generator the other tests and benchmarks use.
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_threads.h"
#include "grid_gen.h"
#include "grid_reference.h"
#include "read_3d_grid.h"
#include "runtime.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using norvane::dim_grid;

// Comparing bit patterns instead of float values tells -0.0f from 0.0f, which == treats as equal,
// and lets a NaN match a NaN with the same pattern, which == never does. The exactness tests rely
// on both.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The tests that load or build a grid through read_3d_grid or build_grid work on the one global
// store, norvane::dim_grid, so the fixture empties it before and after each test. A test that
// loads more than once must also reset it between loads, because filling a store that already has
// its arrays stops the run, as StoreIsLoadedOnlyOnce shows.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // The name becomes one directory component. A '/' in it, such as gtest puts into the names
        // of parameterised tests, would otherwise split it into nested directories.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        // The process id and the test name together keep the directories apart when several test
        // processes run at once, so one process's TearDown does not delete files that another
        // still reads.
        dir_ = fs::path(::testing::TempDir()) / ("norvane_grid_" + std::to_string(::getpid()) + "_" + name);
        fs::create_directories(dir_);
        norvane::reset_grid_store_for_tests();
        // The interpolation radius is global too and would carry over from the test before. Tests
        // that call give_model_b set their own radius first.
        norvane::rweigh.rint = 0.0f;
    }
    void TearDown() override {
        // With an error_code argument remove_all reports a failure through ec instead of throwing,
        // so a leftover file does not turn a passed test into a failed one, and the store reset
        // below still runs.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        norvane::reset_grid_store_for_tests();
    }

    std::string path_of(const std::string& name) const { return (dir_ / name).string(); }

    // Binary mode writes the content byte for byte, so "\r\n", a missing last line end and
    // byte-order marks reach the reader as the test spelled them. An existing file of that name is
    // truncated, which lets loops reuse one name. The stream is closed by its destructor on
    // return, so the content is on file before a caller opens the path.
    std::string write_text(const std::string& name, const std::string& content) const {
        const std::string path = path_of(name);
        std::ofstream f(path, std::ios::binary);
        f << content;
        return path;
    }

    // An empty name selects the generator's default file name for these options. write_grid_file
    // reports success by an empty string; a failure is recorded with EXPECT, so the path is still
    // returned and the load that follows fails as well, with its own message.
    std::string write_generated(const norvane::grid_gen_options& opt, const std::string& name = "") const {
        const std::string path = path_of(name.empty() ? norvane::default_grid_file_name(opt) : name);
        const std::string err = norvane::write_grid_file(opt, path);
        EXPECT_EQ(err, "");
        return path;
    }

    // Loads a grid file with both outputs captured and stops turned into exceptions.
    static test_support::stop_result load(const std::string& path) {
        // The grid goes into the global store and stays there after the call, so callers check
        // dim_grid next to the returned console text, error text and stop information. The result
        // may be ignored when just the side effect is wanted.
        return test_support::run_to_stop([&] { norvane::read_3d_grid(1, path); });
    }

    fs::path dir_;
};

// ---------------------------------------------------------------------------------------------
// Grid store: node axes
// ---------------------------------------------------------------------------------------------

struct axis_case {
    // One node count used for the three axes alike, with the cell size d it must give over the
    // range -20 to 20, that is 40 / n: 160 nodes give 0.25.
    std::int32_t n;
    float d;
    std::vector<std::pair<std::int32_t, float>> planes;  // (index, coordinate)
};

// Node i sits in the middle of cell i, at -20 + (i - 0.5) * d. For n = 160, d is 0.25, so node 1
// lies at -20 + 0.125 = -19.875 and node 80 at -20 + 79.5 * 0.25 = -0.125. With an even count no
// node falls on 0; with n = 5 the third node does. These values have exact float forms, so the
// test can compare bits.
TEST_F(GridTest, NodeAxesAreCellCentres) {
    const axis_case cases[] = {
        {160, 0.25f, {{1, -19.875f}, {80, -0.125f}, {81, 0.125f}, {160, 19.875f}}},
        {1, 40.0f, {{1, 0.0f}}},
        {5, 8.0f, {{1, -16.0f}, {2, -8.0f}, {3, 0.0f}, {4, 8.0f}, {5, 16.0f}}},
    };
    for (const axis_case& c : cases) {
        SCOPED_TRACE(c.n);
        // alloc_grid1d refuses to create axis arrays that exist already, so each pass has to start
        // from an empty store. The limits and counts are set after the reset and before the
        // allocation, which derives the cell sizes and node positions from them.
        norvane::reset_grid_store_for_tests();
        dim_grid.x1 = dim_grid.y1 = dim_grid.z1 = -20.0f;
        dim_grid.x2 = dim_grid.y2 = dim_grid.z2 = 20.0f;
        dim_grid.nx = dim_grid.ny = dim_grid.nz = c.n;
        norvane::alloc_grid1d();
        EXPECT_EQ(bits(dim_grid.dx), bits(c.d));
        EXPECT_EQ(bits(dim_grid.dy), bits(c.d));
        EXPECT_EQ(bits(dim_grid.dz), bits(c.d));
        // Planes are numbered from 1, as in node(i, j, k), while the axis arrays start at 0, hence
        // i - 1.
        for (const auto& [i, v] : c.planes) {
            EXPECT_EQ(bits(dim_grid.gri_px[i - 1]), bits(v)) << "plane " << i;
            EXPECT_EQ(bits(dim_grid.gri_py[i - 1]), bits(v)) << "plane " << i;
            EXPECT_EQ(bits(dim_grid.gri_pz[i - 1]), bits(v)) << "plane " << i;
        }
    }
}

TEST_F(GridTest, AxesOfEachAxisFollowTheirOwnCount) {
    // A header without records is enough here: the load ends early with a warning but has set the
    // sizes and limits by then. Three different counts would expose an axis built from another
    // axis's count: 1 node gives cell 40 and node 0, 5 nodes give cell 8 and last node 16, 160
    // nodes give cell 0.25 and last node 19.875.
    const std::string path = write_text("g.dat", " 1 5 160 4\n");
    load(path);
    norvane::alloc_grid1d();
    EXPECT_EQ(dim_grid.gri_px[0], 0.0f);
    EXPECT_EQ(dim_grid.gri_py[4], 16.0f);
    EXPECT_EQ(dim_grid.gri_pz[159], 19.875f);
    EXPECT_EQ(dim_grid.dx, 40.0f);
    EXPECT_EQ(dim_grid.dy, 8.0f);
    EXPECT_EQ(dim_grid.dz, 0.25f);
}

// Creating an array that exists already is a runtime stop whose text names the array. The second
// alloc_grid1d call runs into gri_px, and the second load runs into nval, which the first load
// created although its file held no record.
TEST_F(GridTest, StoreIsLoadedOnlyOnce) {
    const std::string path = write_text("g.dat", " 2 2 2 4\n");
    load(path);
    norvane::alloc_grid1d();
    auto res = test_support::run_to_stop([] { norvane::alloc_grid1d(); });
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(res.info.status, rt::exit_runtime);
    EXPECT_NE(res.info.text.find("gri_px"), std::string::npos) << res.info.text;

    res = load(path);
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(res.info.status, rt::exit_runtime);
    EXPECT_NE(res.info.text.find("nval"), std::string::npos) << res.info.text;
}

// ---------------------------------------------------------------------------------------------
// Reader: console, layouts, free format
// ---------------------------------------------------------------------------------------------

TEST_F(GridTest, ConsoleOfASmallGrid) {
    // nvt in the closing line is the sum of the counts, negative ones included: 1 + 0 - 3 + 5 + 2
    // + 4 = 9. ntot is the number of records read, 6. With two x slabs the progress lines come at
    // 50 %, shown as 48, and at 100 %.
    const std::string path = write_text("grid_Bxyz_002001003_p00_AKp.dat",
                                        " 2 1 3 4\n"
                                        " 1.5 -2 3e2 0.25 1\n"
                                        " 0 0 0 0 0\n"
                                        " 4 5 6 7 -3\n"
                                        " 8 9 10 11 5\n"
                                        " 1 1 1 1 2\n"
                                        " 2 2 2 2 4\n");
    // Opening the channel beforehand checks that the reader copes with one that is in use. The
    // is_open check after the load then shows that the reader also leaves the channel closed.
    rt::open_in(1, path);  // the reader closes the channel first
    const auto res = load(path);
    ASSERT_FALSE(res.stopped) << res.err;
    const std::string expected = " --------------------------------\n"
                                 " reading " + path + "\n"
                                 " nx,ny,nz,nbvec= 2 1 3 4  ie ntot= 6\n"
                                 "\n"
                                 "reading...          6 points\n"
                                 "reading...   48 %\n"
                                 "reading...  100 %\n"
                                 "read !!!     100 %\n"
                                 "\n"
                                 " " + path + "  read, nvt,ntot= 9 6\n"
                                 " -----------------------------------------------------\n";
    EXPECT_EQ(res.out, expected);
    EXPECT_EQ(res.err, "");
    EXPECT_FALSE(rt::is_open(1));
    EXPECT_EQ(dim_grid.x1, -20.0f);
    EXPECT_EQ(dim_grid.z2, 20.0f);
    EXPECT_EQ(dim_grid.dx, 20.0f);
    EXPECT_EQ(dim_grid.dy, 40.0f);
    // 40 / 3 has no exact float form, so the bits match only if the cell size comes from the same
    // single-precision division. The x and y cells, 40 / 2 and 40 / 1, are exact.
    EXPECT_EQ(bits(dim_grid.dz), bits(40.0f / 3.0f));
    EXPECT_EQ(dim_grid.nbvec, 4);
    // Node (1,1,1) is the first record, (2,1,3) the last; k runs fastest.
    EXPECT_EQ(dim_grid.grid_vz[dim_grid.node(1, 1, 1)], 300.0f);
    // The three z nodes of (1, 1) come first, so node (1,1,3) holds the third record, 4 5 6 7 with
    // count -3, and node (2,1,1) holds the fourth, whose vx is 8.
    EXPECT_EQ(dim_grid.grid_v0[dim_grid.node(1, 1, 3)], 7.0f);
    EXPECT_EQ(dim_grid.nval[dim_grid.node(1, 1, 3)], -3);
    EXPECT_EQ(dim_grid.grid_vx[dim_grid.node(2, 1, 1)], 8.0f);
    EXPECT_EQ(dim_grid.nval[dim_grid.node(2, 1, 3)], 4);
    // In the four-value layout the columns for divergence, dsc and abj are not created, so code
    // that uses them has to test for null or for nbvec 7.
    EXPECT_EQ(dim_grid.gri_div, nullptr);
    EXPECT_EQ(dim_grid.gri_dsc, nullptr);
    EXPECT_EQ(dim_grid.gri_abj, nullptr);
}

struct progress_case {
    std::int32_t nx;
    // The expected percentages in print order. The lines show multiples of 4: with nx = 10, slab 3
    // stands at 30 % and prints 28, and with nx = 3, slab 1 stands at 33 % and prints 32.
    std::vector<int> percent;
};

// Pulls the percentages out of the captured console. A progress line is 17 characters long: 12 of
// "reading...  ", 3 for the number and 2 for " %". The line with the number of points starts the
// same way but fails the length test, and the closing "read !!!" line does not match the search
// text at all. stoi skips the blanks that pad the number.
std::vector<int> progress_of(const std::string& out) {
    std::vector<int> p;
    std::size_t pos = 0;
    while ((pos = out.find("reading...  ", pos)) != std::string::npos) {
        const std::size_t eol = out.find('\n', pos);
        const std::string line = out.substr(pos, eol - pos);
        if (line.size() == 17 && line.substr(15) == " %") p.push_back(std::stoi(line.substr(12, 3)));
        // Continuing from the line end lets the next search find a later line. If the last line
        // has no end, eol is npos, the next find returns npos as well and the loop finishes.
        pos = eol;
    }
    return p;
}

TEST_F(GridTest, ProgressLines) {
    // With 25 slabs or more one slab is at most 4 %, so every multiple of 4 from 4 to 100 is
    // reached and printed once. For nx = 160 a slab is 0.625 %, and the slabs that reach no new
    // multiple print nothing.
    std::vector<int> every4;
    for (int p = 4; p <= 100; p += 4) every4.push_back(p);
    const progress_case cases[] = {
        {10, {8, 20, 28, 40, 48, 60, 68, 80, 88, 100}},
        {25, every4},
        {50, every4},
        {160, every4},
        {1, {100}},
        {3, {32, 64, 100}},
    };
    for (const progress_case& c : cases) {
        SCOPED_TRACE(c.nx);
        norvane::reset_grid_store_for_tests();
        norvane::grid_gen_options opt;
        opt.nx = c.nx;
        opt.ny = 1;
        opt.nz = 2;
        const auto res = load(write_generated(opt));
        ASSERT_FALSE(res.stopped) << res.err;
        EXPECT_EQ(progress_of(res.out), c.percent);
    }
}

// The progress line of a slab comes before the slab's first record: with nx = 160 the 4 % line is
// written before slab 7, so a failure in slab 6 shows no progress line and one in slab 7 shows it.
TEST_F(GridTest, ProgressLineComesBeforeItsSlab) {
    // With ny = nz = 1 a slab is one record, so the bad record's number is also its slab. Slab 6
    // is at 3.75 % and prints nothing, slab 7 at 4.375 % prints 4, and slab 13 at 8.125 % prints
    // 8.
    const std::pair<std::int64_t, std::vector<int>> cases[] = {{6, {}}, {7, {4}}, {13, {4, 8}}};
    for (const auto& [bad, percent] : cases) {
        SCOPED_TRACE(bad);
        norvane::reset_grid_store_for_tests();
        norvane::grid_gen_options opt;
        opt.nx = 160;
        opt.ny = opt.nz = 1;
        opt.bad_record = bad;
        const auto res = load(write_generated(opt, "bad" + std::to_string(bad) + ".dat"));
        // Cutting the output at the error message leaves the lines printed before the failure,
        // which is what fixes the order of progress line and record.
        const std::string head = res.out.substr(0, res.out.find(" iosta2="));
        EXPECT_EQ(progress_of(head), percent);
    }
}

TEST_F(GridTest, SevenValueRecords) {
    // A seven-value record has eight entries: vx, vy, vz, v0, div, dsc, abj and the count.
    // Different values in the columns and opposite signs in the two records would expose swapped
    // columns or rows. The counts 1 and 0 add up to nvt 1 while ntot is 2.
    const std::string path = write_text("g7.dat",
                                        " 1 1 2 7\n"
                                        " 1 2 3 4 5 6 7 1\n"
                                        " -1 -2 -3 -4 -5 -6 -7 0\n");
    const auto res = load(path);
    ASSERT_FALSE(res.stopped) << res.err;
    ASSERT_NE(dim_grid.gri_div, nullptr);
    const float expect[2][7] = {{1, 2, 3, 4, 5, 6, 7}, {-1, -2, -3, -4, -5, -6, -7}};
    for (int k = 0; k < 2; ++k) {
        const float got[7] = {dim_grid.grid_vx[k], dim_grid.grid_vy[k], dim_grid.grid_vz[k], dim_grid.grid_v0[k],
                              dim_grid.gri_div[k], dim_grid.gri_dsc[k], dim_grid.gri_abj[k]};
        for (int c = 0; c < 7; ++c) EXPECT_EQ(got[c], expect[k][c]) << k << " " << c;
    }
    EXPECT_EQ(dim_grid.nval[0], 1);
    EXPECT_EQ(dim_grid.nval[1], 0);
    EXPECT_NE(res.out.find("read, nvt,ntot= 1 2\n"), std::string::npos) << res.out;
}

// Free-format records, with the values each node ends up with (vx, vy, vz, v0, count) and the
// final counts line.
struct record_case {
    const char* name;
    std::string body;  // after the header " 1 1 3 4"
    // The count travels as a float beside the four values. The counts used here are small
    // integers, which a float holds exactly, so the cast back to int loses nothing.
    std::vector<std::array<float, 5>> nodes;
    std::string final_counts;
};

TEST_F(GridTest, FreeFormatRecords) {
    // Blanks, tabs, commas, carriage returns and line ends separate values, and runs of them count
    // as one separator: the leading ",," in the separators case does not stand for empty values.
    // Once a record has its five values, the rest of that line is dropped unread, so even "oops"
    // does no harm. A D exponent means the same as E, so +1.5D2 is 150. Final counts are the sum
    // of the counts and the number of records: in the number forms case 7 + 0 - 5 = 2 over 3
    // records.
    const record_case cases[] = {
        {"one per line", " 1 2 3 4 1\n 5 6 7 8 2\n 9 10 11 12 3\n",
         {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}, {9, 10, 11, 12, 3}}, "6 3"},
        {"spread over lines", " 1 2\n 3\n\n 4 1\n 5 6 7 8 2\n 9\n10\n11\n12\n3\n",
         {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}, {9, 10, 11, 12, 3}}, "6 3"},
        {"rest of line ignored", " 1 2 3 4 1 99 98 97\n 5 6 7 8 2 oops\n 9 10 11 12 3,,\n",
         {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}, {9, 10, 11, 12, 3}}, "6 3"},
        // The first record lacks its count: it takes the first value of the next line, whose rest
        // is skipped, and every later record moves up one line.
        {"missing value shifts", " 1 2 3 4\n 7 6 7 8 2\n 9 10 11 12 3\n 13 14 15 16 4\n",
         {{1, 2, 3, 4, 7}, {9, 10, 11, 12, 3}, {13, 14, 15, 16, 4}}, "14 3"},
        {"separators", "1,2,\t3 , 4,5\r\n,, 6 7 8 9 1\r\n 10\t11\t12\t13\t1",
         {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 1}, {10, 11, 12, 13, 1}}, "7 3"},
        {"number forms", " +1.5D2 1d-1 -2.5E+1 .5 +7\n 1. -0 5e0 -.25 -0\n 3 3 3 3 -5\n",
         {{150, 0.1f, -25, 0.5f, 7}, {1, -0.0f, 5, -0.25f, 0}, {3, 3, 3, 3, -5}}, "2 3"},
        {"surplus records", " 1 1 1 1 1\n 2 2 2 2 1\n 3 3 3 3 1\n 4 4 4 4 1\n", 
         {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 1}, {3, 3, 3, 3, 1}}, "3 3"},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.name);
        norvane::reset_grid_store_for_tests();
        const auto res = load(write_text("r.dat", " 1 1 3 4\n" + c.body));
        ASSERT_FALSE(res.stopped) << res.err;
        // The header has nx = ny = 1, so record q is node q in the arrays and no index calculation
        // is needed.
        for (std::size_t q = 0; q < c.nodes.size(); ++q) {
            const auto& e = c.nodes[q];
            // The bit comparison matters in the number forms case, where the real value -0 must
            // load as negative zero.
            EXPECT_EQ(bits(dim_grid.grid_vx[q]), bits(e[0])) << q;
            EXPECT_EQ(bits(dim_grid.grid_vy[q]), bits(e[1])) << q;
            EXPECT_EQ(bits(dim_grid.grid_vz[q]), bits(e[2])) << q;
            EXPECT_EQ(bits(dim_grid.grid_v0[q]), bits(e[3])) << q;
            EXPECT_EQ(dim_grid.nval[q], static_cast<std::int32_t>(e[4])) << q;
        }
        EXPECT_NE(res.out.find(" read, nvt,ntot= " + c.final_counts + "\n"), std::string::npos) << res.out;
        EXPECT_EQ(res.err, "");
    }
}

// Records that cannot be read: the message, the record number (records read before it), the
// values of the failing record read before the bad value, and zeros after it.
struct bad_case {
    const char* name;
    std::string body;  // after the header " 1 1 4 4"
    // The status printed on the console as iosta2, which also selects the wording in the warning:
    // bad_real for one of the field values, bad_integer for the count.
    int iosta2;
    // Doubles as the array index of the failing node, since the records before it fill the indices
    // 0 to record - 1.
    int record;
    std::array<float, 5> failing;  // node values of the failing record afterwards
};

// A bad value ends the load but not the run: the records before it stay, and values of the failing
// record that were read before the bad one stay too. Its count remains 0, which marks the node as
// having no data. The third case ends at 2147483648, one more than the largest 32-bit integer. In
// the shift case the first record lacks its count and meets 5.5 on the next line, which is not an
// integer.
TEST_F(GridTest, RecordThatCannotBeRead) {
    const bad_case cases[] = {
        {"letters first record", " 1 2 abc 4 1\n 5 5 5 5 1\n", rt::iostat_bad_real, 0, {1, 2, 0, 0, 0}},
        {"count written as a real", " 1 1 1 1 1\n 2 2 2 2 1.0\n 3 3 3 3 1\n", rt::iostat_bad_integer, 1, {2, 2, 2, 2, 0}},
        {"count beyond 32 bits", " 1 1 1 1 1\n 1 1 1 1 1\n 6 7 8 9 2147483648\n", rt::iostat_bad_integer, 2,
         {6, 7, 8, 9, 0}},
        {"shift onto a real count", " 1 2 3 4\n 5.5 6 7 8 1\n", rt::iostat_bad_integer, 0, {1, 2, 3, 4, 0}},
        {"exponent without digits", " 1e 2 3 4 1\n", rt::iostat_bad_real, 0, {0, 0, 0, 0, 0}},
        {"sign alone", " 1 - 3 4 1\n", rt::iostat_bad_real, 0, {1, 0, 0, 0, 0}},
        {"two signs", " 1 2 +-3 4 1\n", rt::iostat_bad_real, 0, {1, 2, 0, 0, 0}},
        {"slash inside a number", " 1 2 3 4/5 1\n", rt::iostat_bad_real, 0, {1, 2, 3, 0, 0}},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        norvane::reset_grid_store_for_tests();
        const std::string path = write_text("b.dat", " 1 1 4 4\n" + c.body);
        const auto res = load(path);
        ASSERT_FALSE(res.stopped) << res.err;
        // The console gives the number of records read before the failure, while the warning on
        // standard error gives the failing record counted from 1, so the same event shows 2 in one
        // and 3 in the other. The good records have count 1, which makes nvt equal to ntot.
        const std::string expect_msg = " iosta2= " + std::to_string(c.iosta2) + "\n record # " +
                                       std::to_string(c.record) + "  cannot be read\nread !!!     100 %\n\n " + path +
                                       "  read, nvt,ntot= " + std::to_string(c.record) + " " +
                                       std::to_string(c.record) + "\n";
        EXPECT_NE(res.out.find(expect_msg), std::string::npos) << res.out;
        // Standard error names the file, the record (counted from 1) and the records read of those expected.
        EXPECT_EQ(res.err, "Warning: grid file " + path + ": node record " + std::to_string(c.record + 1) +
                               " cannot be read (" + std::string(rt::iostat_message(c.iosta2)) + "): " +
                               std::to_string(c.record) +
                               " of 4 node records read; the nodes not read have no data (count 0)\n");
        const std::size_t q = static_cast<std::size_t>(c.record);
        EXPECT_EQ(dim_grid.grid_vx[q], c.failing[0]);
        EXPECT_EQ(dim_grid.grid_vy[q], c.failing[1]);
        EXPECT_EQ(dim_grid.grid_vz[q], c.failing[2]);
        EXPECT_EQ(dim_grid.grid_v0[q], c.failing[3]);
        EXPECT_EQ(dim_grid.nval[q], 0);
        for (std::size_t after = q + 1; after < 4; ++after) {
            EXPECT_EQ(dim_grid.grid_vx[after], 0.0f);
            EXPECT_EQ(dim_grid.nval[after], 0);
        }
    }
}

// Files that end early load what they hold; a warning on standard error tells the numbers.
struct short_case {
    const char* name;
    std::string body;  // after the header " 1 2 2 4"
    int ntot;
    // The reader stores values as it meets them, so a file that ends after "3" and "3" leaves vx =
    // vy = 3 in the third node, whose count stays 0.
    std::array<float, 2> partial;  // vx, vy of node ntot (the first node not counted)
};

TEST_F(GridTest, FileEndingEarly) {
    // An early end is not a read error: there is no iosta2 message, just the warning. The last
    // case ends without a line end right after a full record, and that record counts, giving 3 of
    // 4.
    const short_case cases[] = {
        {"after the header", "", 0, {0, 0}},
        {"after blank lines", "\n  \n\n", 0, {0, 0}},
        {"after two records", " 1 1 1 1 1\n 2 2 2 2 2\n", 2, {0, 0}},
        {"inside a record", " 1 1 1 1 1\n 2 2 2 2 2\n 3\n 3", 2, {3, 3}},
        {"last line without line end", " 1 1 1 1 1\n 2 2 2 2 2\n 3 3 3 3 3", 3, {0, 0}},
    };
    for (const short_case& c : cases) {
        SCOPED_TRACE(c.name);
        norvane::reset_grid_store_for_tests();
        const std::string path = write_text("s.dat", " 1 2 2 4\n" + c.body);
        const auto res = load(path);
        ASSERT_FALSE(res.stopped) << res.err;
        // The good records carry the counts 1, 2, 3 and so on, so nvt is ntot * (ntot + 1) / 2: 3
        // records give 6. Just the tail of the console is compared, which leaves out the progress
        // lines before it.
        const std::string tail = "read !!!     100 %\n\n " + path + "  read, nvt,ntot= " +
                                 std::to_string(c.ntot * (c.ntot + 1) / 2) + " " + std::to_string(c.ntot) +
                                 "\n -----------------------------------------------------\n";
        ASSERT_GE(res.out.size(), tail.size());
        EXPECT_EQ(res.out.substr(res.out.size() - tail.size()), tail);
        EXPECT_EQ(res.out.find("iosta2"), std::string::npos);
        EXPECT_EQ(res.err, "Warning: grid file " + path + " ended early: " + std::to_string(c.ntot) +
                               " of 4 node records read; the nodes not read have no data (count 0)\n");
        if (c.ntot < 4) {
            const std::size_t q = static_cast<std::size_t>(c.ntot);
            EXPECT_EQ(dim_grid.grid_vx[q], c.partial[0]);
            EXPECT_EQ(dim_grid.grid_vy[q], c.partial[1]);
            EXPECT_EQ(dim_grid.grid_vz[q], 0.0f);
            EXPECT_EQ(dim_grid.nval[q], 0);
            for (std::size_t after = q + 1; after < 4; ++after) EXPECT_EQ(dim_grid.grid_vx[after], 0.0f);
        }
    }
}

TEST_F(GridTest, TruncatedGeneratedFile) {
    norvane::grid_gen_options opt;
    // 1000 nodes in x slabs of 100. 555 whole records and a piece of the next one reach into slab
    // 6, so the progress lines are 8, 20, 28, 40, 48 and 60.
    opt.nx = opt.ny = opt.nz = 10;
    opt.truncate_after = 555;
    opt.truncate_partial = true;
    const std::string path = write_generated(opt);
    const auto res = load(path);
    ASSERT_FALSE(res.stopped);
    EXPECT_NE(res.out.find("read, nvt,ntot= 555 555\n"), std::string::npos);
    EXPECT_NE(res.err.find("555 of 1000 node records read"), std::string::npos) << res.err;
    EXPECT_EQ(progress_of(res.out).size(), 6u);  // 8 .. 60 %, slab 6 holds record 555
}

// Decimal numbers in many writings: shortest, 9 and 17 significant digits, fixed point, with and
// without exponent, numbers close to or exactly halfway between two floats, long digit strings.
std::string many_numbers() {
    // The fixed seed gives the same text in each run, so a mismatch can be reproduced. The
    // header's 50 * 40 * 25 = 50000 nodes match the number of records written below; changing one
    // means changing the other.
    std::mt19937_64 rng(42);
    std::string body = " 50 40 25 4\n";
    char buf[64];
    auto token = [&](int kind) -> std::string {
        // v is a random fraction in [-0.5, 0.5) with 53 random bits, scaled by a power of two from
        // 2^-60 to 2^59. This spreads the numbers over many exponents while staying well inside
        // the range of a float.
        const double mag = std::ldexp(1.0, static_cast<int>(rng() % 120) - 60);
        const double v = (static_cast<double>(rng() >> 11) * 0x1.0p-53 - 0.5) * mag;
        const float f = static_cast<float>(v);
        switch (kind) {
            // to_chars writes no terminating zero, so the string is built from the start of the
            // buffer up to the returned end pointer.
            case 0: return std::string(buf, std::to_chars(buf, buf + 64, f).ptr);
            case 1: std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f)); return buf;
            case 2: std::snprintf(buf, sizeof buf, "%.17g", v); return buf;
            case 3: std::snprintf(buf, sizeof buf, "%.6f", v); return buf;
            case 4: {  // halfway between two floats, or next to it
                // The midpoint of two neighbouring floats fits a double exactly. Printing it with
                // 6 to 19 digits sometimes keeps the tie and sometimes lands just beside it, which
                // is where a reader that rounds twice, first to double and then to float, goes
                // wrong.
                const float a = f, b = std::nextafter(f, INFINITY);
                const double mid = (static_cast<double>(a) + static_cast<double>(b)) / 2;
                std::snprintf(buf, sizeof buf, "%.*g", 6 + static_cast<int>(rng() % 14), mid);
                return buf;
            }
            case 5: {  // odd integers above 2^24 are halfway points
                // From 2^24 to 2^25 the floats are 2 apart, so an odd integer lies exactly between
                // two of them: 16777217 is halfway between 16777216 and 16777218. The largest k,
                // 2^24 + 9999999 = 26777215, stays below 2^25, where the spacing doubles.
                const std::uint64_t k = (std::uint64_t{1} << 24) + 2 * (rng() % 5000000) + 1;
                const char* forms[] = {"%llu", "%llu.0", "%.7e", "%.10E"};
                const int form = static_cast<int>(rng() % 4);
                // The first two formats take an integer and the last two a double, so the argument
                // has to be chosen with the form. Passing the other type to snprintf would be
                // undefined. %.7e prints 8 significant digits, enough for these 8-digit integers,
                // so it keeps the tie.
                if (form < 2) {
                    std::snprintf(buf, sizeof buf, forms[form], static_cast<unsigned long long>(k));
                } else {
                    std::snprintf(buf, sizeof buf, forms[form], static_cast<double>(k));
                }
                return buf;
            }
            case 6: std::snprintf(buf, sizeof buf, "%.25e", v); return buf;
            default: std::snprintf(buf, sizeof buf, "%.3e", v); return buf;
        }
    };
    for (int rec = 0; rec < 50000; ++rec) {
        for (int c = 0; c < 4; ++c) {
            body += ' ';
            body += token(static_cast<int>(rng() % 8));
        }
        body += ' ';
        // Counts run from -3 to 3, so nodes without data and negative counts appear as well, and
        // nvt is a sum of mixed signs.
        body += std::to_string(static_cast<int>(rng() % 7) - 3);
        body += '\n';
    }
    return body;
}

// The library reader and a plain reader through rt::read_list agree on every byte of the console,
// the standard error and the arrays, for ordinary and odd inputs alike.
TEST_F(GridTest, ReaderAgreesWithRecordByRecordReading) {
    const std::string long_blanks(3u << 20, ' ');  // a line longer than the reader's first buffer
    // Cases with an empty body get their file in the loop below, chosen by name. Among the later
    // odd tokens, 1.000000059604644775390625 is exactly 1 + 2^-24, halfway between 1 and the next
    // float, and 3.4028235677973366e38 lies at the point between the largest float and infinity.
    // -2147483648 and +2147483647 are the ends of the count's range.
    const std::pair<const char*, std::string> cases[] = {
        {"generated", ""},
        {"odd tokens",
         " 2 2 2 4\n"
         " 1e40 -1e40 1e-50 1e-40 1\n"
         " inf -inf nan +nan 1\n"
         " 0x10 1 1 1 1\n"},
        {"odd tokens later",
         " 2 1 2 4\n"
         " 1.000000059604644775390625 3.4028235677973366e38 -1.17549435e-38 7.006e-46 -2147483648\n"
         " 00012.5000 -0000.0 .0e+0 12345678901234567890 +2147483647\n"
         " 1 1 1 1 1\n"},
        {"a long line", " 1 1 3 4\n 1 2 3 4" + long_blanks + "5\n 6 7 8 9 1" + long_blanks + "\n 1 1 1 1 1\n"},
        {"counts", " 1 1 5 4\n 1 1 1 1 -0\n 1 1 1 1 +0\n 1 1 1 1 007\n 1 1 1 1 -2147483648\n 1 1 1 1 12a\n"},
        {"vertical tab in a token", " 1 1 2 4\n 1 2 3\v 4 1\n"},
        {"seven with holes", ""},
        {"many numbers", ""},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        norvane::reset_grid_store_for_tests();
        std::string path;
        if (std::string_view(name) == "generated") {
            norvane::grid_gen_options opt;
            opt.nx = 7;
            opt.ny = 6;
            opt.nz = 5;
            path = write_generated(opt);
        } else if (std::string_view(name) == "seven with holes") {
            norvane::grid_gen_options opt;
            opt.nx = opt.ny = opt.nz = 9;
            opt.nbvec = 7;
            opt.hole_radius_re = 6;
            opt.hole_fraction = 0.3;
            opt.truncate_after = 700;
            path = write_generated(opt);
        } else if (std::string_view(name) == "many numbers") {
            path = write_text("many.dat", many_numbers());
        } else {
            path = write_text("odd.dat", body);
        }
        const grid_reference::loaded_grid ref = grid_reference::load(path, 2);
        const auto res = load(path);
        ASSERT_FALSE(res.stopped) << res.err;
        EXPECT_EQ(res.out, ref.console);
        EXPECT_EQ(res.err, ref.warning);
        const std::size_t n = ref.nval.size();
        // Without this check a reference that loaded nothing would make the loop below pass
        // without comparing a node.
        ASSERT_GT(n, 0u);
        for (std::size_t q = 0; q < n; ++q) {
            // ASSERT ends the test at the first differing node. With up to 50000 nodes, EXPECT
            // could bury the first difference under thousands of follow-up messages.
            ASSERT_EQ(bits(dim_grid.grid_vx[q]), bits(ref.vx[q])) << q;
            ASSERT_EQ(bits(dim_grid.grid_vy[q]), bits(ref.vy[q])) << q;
            ASSERT_EQ(bits(dim_grid.grid_vz[q]), bits(ref.vz[q])) << q;
            ASSERT_EQ(bits(dim_grid.grid_v0[q]), bits(ref.v0[q])) << q;
            ASSERT_EQ(dim_grid.nval[q], ref.nval[q]) << q;
            // The three extra arrays exist for seven-value files alone; in the four-value layout
            // the store's pointers are null and must not be indexed.
            if (ref.nbvec == 7) {
                ASSERT_EQ(bits(dim_grid.gri_div[q]), bits(ref.div[q])) << q;
                ASSERT_EQ(bits(dim_grid.gri_dsc[q]), bits(ref.dsc[q])) << q;
                ASSERT_EQ(bits(dim_grid.gri_abj[q]), bits(ref.abj[q])) << q;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reader: loading on several threads
// ---------------------------------------------------------------------------------------------

// A load into a record of its own, with what it wrote and returned.
struct grid_load {
    test_support::stop_result run;
    norvane::grid_load_report report;
    // Each load gets its own record, so these tests need no reset of the global store and can keep
    // a reference load while making others. Holding it through a pointer lets grid_load be
    // returned and the pointer be captured by the load, without copying the arrays.
    std::unique_ptr<norvane::dim_grid_rec> g = std::make_unique<norvane::dim_grid_rec>();
};

// Loads with the reference reader (threads 0) or on `threads` threads in chunks of `chunk` bytes.
grid_load load_with(const std::string& path, int threads, std::size_t chunk = 0) {
    grid_load r;
    norvane::grid_load_options options;
    // Thread count 0 is this helper's own sign for the reference reader. It is turned into the
    // sequential option and a thread count of 1, and is not passed on as a 0.
    options.sequential = threads == 0;
    options.chunk_bytes = chunk;
    norvane::set_thread_count(threads == 0 ? 1 : threads);
    // The report is assigned inside the lambda, so a load that stops leaves it as constructed.
    // Whether the load stopped has to be read from r.run first.
    r.run = test_support::run_to_stop([&] { r.report = norvane::load_grid_file(*r.g, path, options); });
    // The thread count is a setting outside this call. Putting it back to 0 keeps a later load
    // from running with the number chosen here.
    norvane::set_thread_count(0);
    return r;
}

// Same console and standard error byte for byte, same stop, report, numbers and array bits.
void expect_same_load(const grid_load& got, const grid_load& ref) {
    // The texts, the stop and the report are compared with EXPECT, so one run shows their
    // differences together. The arrays further down use ASSERT, which leaves this function at the
    // first difference but not the calling test; the callers check HasFatalFailure for that.
    EXPECT_EQ(got.run.out, ref.run.out);
    EXPECT_EQ(got.run.err, ref.run.err);
    EXPECT_EQ(got.run.stopped, ref.run.stopped);
    EXPECT_EQ(got.run.info.status, ref.run.info.status);
    EXPECT_EQ(got.run.info.text, ref.run.info.text);
    EXPECT_EQ(got.report.nnodes, ref.report.nnodes);
    EXPECT_EQ(got.report.ntot, ref.report.ntot);
    EXPECT_EQ(got.report.nvt, ref.report.nvt);
    EXPECT_EQ(got.report.end, ref.report.end);
    EXPECT_EQ(got.report.iosta2, ref.report.iosta2);
    EXPECT_EQ(got.report.nonfinite_nodes, ref.report.nonfinite_nodes);
    EXPECT_EQ(got.report.first_nonfinite_record, ref.report.first_nonfinite_record);
    const norvane::dim_grid_rec& a = *got.g;
    const norvane::dim_grid_rec& b = *ref.g;
    EXPECT_EQ(a.nx, b.nx);
    EXPECT_EQ(a.ny, b.ny);
    EXPECT_EQ(a.nz, b.nz);
    EXPECT_EQ(a.nbvec, b.nbvec);
    EXPECT_EQ(bits(a.dx), bits(b.dx));
    EXPECT_EQ(bits(a.dz), bits(b.dz));
    const std::pair<const float*, const float*> cols[] = {
        {a.grid_vx.get(), b.grid_vx.get()}, {a.grid_vy.get(), b.grid_vy.get()}, {a.grid_vz.get(), b.grid_vz.get()},
        {a.grid_v0.get(), b.grid_v0.get()}, {a.gri_div.get(), b.gri_div.get()}, {a.gri_dsc.get(), b.gri_dsc.get()},
        {a.gri_abj.get(), b.gri_abj.get()}};
    // A load that stopped before creating its arrays has null pointers. Both sides must agree on
    // that, and then there is nothing left to compare. Testing b alone is enough after the ASSERT.
    ASSERT_EQ(a.nval == nullptr, b.nval == nullptr);
    if (b.nval == nullptr) return;
    // The counts are widened before they are multiplied, so the product is formed in size_t and
    // not in 32-bit integers.
    const std::size_t n = static_cast<std::size_t>(b.nx) * static_cast<std::size_t>(b.ny) * static_cast<std::size_t>(b.nz);
    for (std::size_t c = 0; c < std::size(cols); ++c) {
        // A column may be absent, as the three extra ones are in the four-value layout, but it
        // must be absent from both loads. The skip below then avoids reading through null.
        ASSERT_EQ(cols[c].first == nullptr, cols[c].second == nullptr) << c;
        if (cols[c].second == nullptr) continue;
        for (std::size_t q = 0; q < n; ++q) ASSERT_EQ(bits(cols[c].first[q]), bits(cols[c].second[q])) << c << " " << q;
    }
    for (std::size_t q = 0; q < n; ++q) ASSERT_EQ(a.nval[q], b.nval[q]) << q;
}

// Rewrites the node records of a grid text, line by line: f(record number from 0, line) gives the
// new text of each line after the header, line end included.
template <class F>
std::string rewrite_records(const std::string& text, F f) {
    // The header line is copied unchanged, line end included, and the record count r starts at 0
    // on the line after it. f receives each line without its '\n' and must add one itself, so an f
    // that leaves it out joins two records.
    std::string out;
    std::size_t pos = text.find('\n') + 1;
    out = text.substr(0, pos);
    for (std::size_t r = 0; pos < text.size(); ++r) {
        std::size_t nl = text.find('\n', pos);
        // A last line without a line end runs to the end of the text. pos then becomes size + 1,
        // which ends the loop.
        if (nl == std::string::npos) nl = text.size();
        out += f(r, text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// Binary mode keeps carriage returns and other bytes as they are, so a text that is read, changed
// and written back differs just where the test changed it.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Inputs of every kind the reader accepts or stops on, loaded on 1, 2 and 4 threads in chunks down
// to one line each, so that every chunk seam falls inside and between records: the same bytes,
// statuses and bits as the reference reader.
TEST_F(GridTest, LoadingOnSeveralThreadsEqualsTheReferenceReader) {
    // 9 * 7 * 6 = 378 records in x slabs of 42. The record numbers used in the cases below, such
    // as 299, 301 and 333, lie inside this range, and 2 * 7 * 6 = 84 ends exactly after the second
    // slab. Changing the sizes means checking those numbers again.
    norvane::grid_gen_options opt;
    opt.nx = 9;
    opt.ny = 7;
    opt.nz = 6;
    opt.model = norvane::grid_model::tilted_dipole;
    opt.tilt_deg = 17;
    opt.hole_radius_re = 8;
    opt.hole_fraction = 0.2;
    const std::string plain = read_file(write_generated(opt, "plain.dat"));
    // Each variant starts from a copy of opt, so the changes of one case do not leak into the
    // next. The file is read back at once, which is why one file name can serve all the variants.
    auto variant = [&](auto change) {
        norvane::grid_gen_options o = opt;
        change(o);
        return read_file(write_generated(o, "variant.dat"));
    };
    std::mt19937 rng(7);
    const std::pair<const char*, std::string> cases[] = {
        {"one record per line", plain},
        // Each record split after 0 to 4 of its values (a record across two or three lines).
        {"records across lines", rewrite_records(plain,
                                                 [&](std::size_t r, const std::string& line) {
                                                     std::string out;
                                                     // Counts the blanks after the first character. In
                                                     // record r a line end goes in before blank number r
                                                     // % 5, counted from 0, so record 3 breaks before its
                                                     // fourth such blank. When r is a multiple of 7, one
                                                     // goes in before each of these blanks, leaving the
                                                     // values on lines of their own. The blank itself is
                                                     // kept and becomes a leading blank.
                                                     int token = 0;
                                                     for (std::size_t i = 0; i < line.size(); ++i) {
                                                         if (line[i] == ' ' && i > 0 &&
                                                             (token++ == static_cast<int>(r % 5) || r % 7 == 0)) {
                                                             out += '\n';
                                                         }
                                                         out += line[i];
                                                     }
                                                     return out + "\n";
                                                 })},
        // Every record on two lines, as a writer that wraps its lines would leave it.
        {"every record on two lines", rewrite_records(variant([](auto& o) { o.nbvec = 7; }),
                                                      [](std::size_t, const std::string& line) {
                                                          // Breaks the line at the first blank in its second
                                                          // half, so no number is cut in two. Every record
                                                          // then spans two lines, and no line end can be taken
                                                          // for the end of a record.
                                                          const std::size_t cut = line.find(' ', line.size() / 2);
                                                          return line.substr(0, cut) + "\n" + line.substr(cut) + "\n";
                                                      })},
        {"extra values after a record",
         rewrite_records(plain, [](std::size_t r, const std::string& line) {
             // The added text follows a complete record on the same line, so the reader must skip
             // it even where it is no number. In a chunked load the skipping has to end at the
             // same line end as in the reference reader.
             return line + (r % 3 == 0 ? " 9 8.5 junk x" : ",7") + "\n";
         })},
        {"CRLF line ends", rewrite_records(plain, [](std::size_t, const std::string& line) { return line + "\r\n"; })},
        {"blank lines", rewrite_records(plain,
                                        [](std::size_t r, const std::string& line) {
                                            // Adds nothing, two blank lines or a line of
                                            // separators alone before a record. Such lines hold no
                                            // value and must not count as records.
                                            return (r % 4 == 1 ? "\n  \n" : r % 4 == 2 ? " , \t\n" : "") + line + "\n";
                                        })},
        {"a value missing shifts the records", rewrite_records(plain,
                                                                [](std::size_t r, const std::string& line) {
                                                                    // Dropping the last token of record 40 removes its
                                                                    // count, so the reader takes the first value of the
                                                                    // next line for it. What comes after depends on
                                                                    // where that record really ended, which a chunk
                                                                    // starting further on cannot know from its own text.
                                                                    return r == 40 ? line.substr(0, line.rfind(' ')) + "\n"
                                                                                   : line + "\n";
                                                                })},
        {"truncated file", variant([](auto& o) {
             o.truncate_after = 301;
             o.truncate_partial = true;
         })},
        {"file ends after a whole slab", variant([](auto& o) { o.truncate_after = 2 * 7 * 6; })},
        {"file ends after the header", " 3 2 2 4\n"},
        {"unreadable record late", variant([](auto& o) { o.bad_record = 333; })},
        {"count written as a real", variant([](auto& o) {
             o.bad_record = 299;
             o.bad_kind = norvane::grid_bad_kind::real_count;
         })},
        {"seven-value records", variant([](auto& o) { o.nbvec = 7; })},
        {"surplus records and garbage after them", plain + plain.substr(plain.find('\n') + 1) + "garbage\n"},
        {"values not finite", rewrite_records(plain,
                                               [](std::size_t r, const std::string& line) {
                                                   // Record 3 and each fiftieth after it hold a NaN, an
                                                   // infinity and a number too large for a float. The
                                                   // total and the first record number have to come out
                                                   // the same when the hits are spread over several
                                                   // chunks.
                                                   return r % 50 == 3 ? " nan 1 inf 1e999 1\n" : line + "\n";
                                               })},
        {"byte-order mark", "\xEF\xBB\xBF" + plain},
        {"a line longer than the chunks",
         rewrite_records(plain,
                         [](std::size_t r, const std::string& line) {
                             // 5000 extra blanks make this one line longer than the 1, 40 and 333
                             // byte chunks, so a chunk of those sizes cannot hold it whole.
                             return r == 100 ? line + std::string(5000, ' ') + "\n" : line + "\n";
                         })},
        {"last line without a line end", plain.substr(0, plain.size() - 1)},
        {"random splits and blanks", rewrite_records(plain,
                                                      [&](std::size_t, const std::string& line) {
                                                          std::string out;
                                                          for (const char c : line) {
                                                              // About one blank in six turns into a line end, so
                                                              // records break at random places, and one line in
                                                              // five is followed by an empty one. The fixed seed
                                                              // of rng keeps the text the same from run to run.
                                                              out += (c == ' ' && rng() % 6 == 0) ? '\n' : c;
                                                          }
                                                          return out + (rng() % 5 == 0 ? "\n\n" : "\n");
                                                      })},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const std::string path = write_text("case.dat", content);
        // One reference load serves the twelve combinations of thread count and chunk size below.
        // The file is rewritten for each case, so the reference has to be loaded before the next
        // write_text call.
        const grid_load ref = load_with(path, 0);
        for (const int threads : {1, 2, 4}) {
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{40}, std::size_t{333}, std::size_t{0}}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, chunks of " << chunk << " bytes");
                expect_same_load(load_with(path, threads, chunk), ref);
                // An ASSERT inside expect_same_load returns from that function alone. Without this
                // check the loops would go on and report the same difference for the remaining
                // combinations.
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Random texts of numbers, odd tokens, separators and line ends after a small header, in random
// chunk sizes: the same as the reference reader, whatever the records look like.
TEST_F(GridTest, LoadingOnSeveralThreadsEqualsTheReferenceReaderOnRandomTexts) {
    // The order matters: the clean files draw from the first seven entries, so an odd token has to
    // be added after them. The byte-order mark at the end of the list may land anywhere in the
    // text, not just at its start.
    const char* const tokens[] = {"1", "-2.5", "3e1", "0", "7", "1.0", "+4", "-0", ".5", "1d2", "nan", "inf", "x",
                                  "12a", "2147483648", "1e999", "-", "\xEF\xBB\xBF"};
    // The repeated entries act as weights: a single blank is drawn 3 times in 11 and a plain line
    // end 2 times in 11.
    const char* const gaps[] = {" ", " ", " ", ",", "\t", "\n", "\n", "\r\n", "\n\n", " ,\n", "\r"};
    std::mt19937 rng(2026);
    for (int file = 0; file < 300; ++file) {
        const int nbvec = rng() % 3 == 0 ? 7 : 4;
        // The grid has at most 3 * 4 * 5 = 60 nodes, needing up to 300 values in the four-value
        // layout and 480 in the other. With 0 to 399 tokens some files end early and others hold
        // more than is needed.
        std::string text = " " + std::to_string(1 + rng() % 3) + " " + std::to_string(1 + rng() % 4) + " " +
                           std::to_string(1 + rng() % 5) + " " + std::to_string(nbvec) + "\n";
        const int ntokens = static_cast<int>(rng() % 400);
        const bool clean = file % 2 == 0;  // numbers only: most such files load to their end
        for (int t = 0; t < ntokens; ++t) {
            text += tokens[rng() % (clean ? 7 : std::size(tokens))];
            text += gaps[rng() % std::size(gaps)];
        }
        // The trace carries the whole text, so a failure message holds the input needed to repeat
        // it alone.
        SCOPED_TRACE(testing::Message() << "file " << file << ":\n" << text);
        const std::string path = write_text("random.dat", text);
        const grid_load ref = load_with(path, 0);
        for (const int threads : {1, 2}) {
            const std::size_t chunk = 1 + rng() % 60;
            SCOPED_TRACE(testing::Message() << threads << " threads, chunks of " << chunk << " bytes");
            expect_same_load(load_with(path, threads, chunk), ref);
            if (HasFatalFailure()) return;
        }
    }
}

// Two grids loaded at once from two threads into records of their own give what each gives alone.
TEST_F(GridTest, TwoGridsLoadSideBySide) {
    // 30 * 30 * 30 = 27000 nodes. b starts as a copy of a, so it has the same size and hole
    // radius, and differs in layout and model and by ending after 20000 records.
    norvane::grid_gen_options a;
    a.nx = a.ny = a.nz = 30;
    a.hole_radius_re = 3;
    norvane::grid_gen_options b = a;
    b.nbvec = 7;
    b.model = norvane::grid_model::tilted_dipole;
    b.tilt_deg = 40;
    b.truncate_after = 20000;
    const std::string path_a = write_generated(a, "a.dat");
    const std::string path_b = write_generated(b, "b.dat");
    norvane::grid_load_options quiet;
    // With console and warnings switched off, the two simultaneous loads do not mix their lines in
    // the test output. The outcome is read from the reports instead.
    quiet.console = false;
    quiet.warnings = false;
    quiet.chunk_bytes = 4096;
    norvane::dim_grid_rec alone_a, alone_b, both_a, both_b;
    norvane::load_grid_file(alone_a, path_a, quiet);
    norvane::load_grid_file(alone_b, path_b, quiet);
    norvane::grid_load_report report_a, report_b;
    // Each thread writes to a record and a report of its own and shares just the paths and
    // options, which are not changed. The joins come before the first read of the results, so the
    // checks below see finished loads.
    std::thread ta([&] { report_a = norvane::load_grid_file(both_a, path_a, quiet); });
    std::thread tb([&] { report_b = norvane::load_grid_file(both_b, path_b, quiet); });
    ta.join();
    tb.join();
    EXPECT_EQ(report_a.end, norvane::grid_load_end::complete);
    EXPECT_EQ(report_b.end, norvane::grid_load_end::ended_early);
    EXPECT_EQ(report_b.ntot, 20000);
    // The whole arrays are compared, for b also the 7000 nodes after its last record, which must
    // match the single load as well.
    const std::size_t n = 27000;
    for (std::size_t q = 0; q < n; ++q) {
        ASSERT_EQ(bits(both_a.grid_vx[q]), bits(alone_a.grid_vx[q])) << q;
        ASSERT_EQ(bits(both_a.grid_vz[q]), bits(alone_a.grid_vz[q])) << q;
        ASSERT_EQ(both_a.nval[q], alone_a.nval[q]) << q;
        ASSERT_EQ(bits(both_b.grid_vy[q]), bits(alone_b.grid_vy[q])) << q;
        ASSERT_EQ(bits(both_b.gri_abj[q]), bits(alone_b.gri_abj[q])) << q;
        ASSERT_EQ(both_b.nval[q], alone_b.nval[q]) << q;
    }
}

// ---------------------------------------------------------------------------------------------
// Reader: odd and hostile files
// ---------------------------------------------------------------------------------------------

TEST_F(GridTest, ByteOrderMarkIsSkipped) {
    const std::string body = " 1 1 2 4\n 1 2 3 4 1\n 5 6 7 8 2\n";
    const std::string path = write_text("bom.dat", "\xEF\xBB\xBF" + body);
    // 0 is the reference reader and 2 the threaded one. load_with uses a fresh record each time,
    // so no store reset is needed here.
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        const grid_load r = load_with(path, threads);
        ASSERT_FALSE(r.run.stopped) << r.run.err;
        EXPECT_EQ(r.run.err, "");
        EXPECT_EQ(r.report.ntot, 2);
        EXPECT_EQ(r.report.nvt, 3);
        EXPECT_EQ(r.g->grid_vx[0], 1.0f);
        EXPECT_EQ(r.g->grid_v0[1], 8.0f);
    }
    // Only one, and only at the very start.
    const std::pair<std::string, std::string> refused[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + body, "(bad integer)"},
        {"\n\xEF\xBB\xBF" + body, "(bad integer)"},
        {"\xEF\xBB" + body, "(bad integer)"},
    };
    // A mark that is not skipped stays glued to the first header value, which is then no integer,
    // and the load stops with a runtime error. That covers a second mark, one after a line end and
    // one cut to two bytes. These loads use the global store, hence the reset at the end of the
    // pass.
    for (const auto& [content, problem] : refused) {
        const auto res = load(write_text("bom2.dat", content));
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_NE(res.info.text.find(problem), std::string::npos) << res.info.text;
        norvane::reset_grid_store_for_tests();
    }
}

// Values that are not finite load as they are, with one warning that counts the node records
// holding one and names the first.
TEST_F(GridTest, ValuesNotFiniteAreLoadedWithAWarning) {
    // Records 3, 4 and 5 count as not finite: a nan, a 1e999 that overflows to infinity in a node
    // with count 0, and a record with three such values that still counts once. The last record is
    // finite: 3.4e38 is just below the largest float and 1e-50 becomes 0.
    const std::string path = write_text("nf.dat",
                                        " 1 1 6 4\n"
                                        " 1 2 3 4 1\n"
                                        " 1 2 3 4 1\n"
                                        " 1 nan 3 4 1\n"
                                        " 1 2 3 1e999 0\n"
                                        " -inf +inf NaN 4 1\n"
                                        " 3.4e38 -3.4e38 1e-50 0 1\n");
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        // Chunks of 16 bytes are about a line long, so the three hits fall into different chunks
        // and must be added up, and the smallest record number must win.
        const grid_load r = load_with(path, threads, 16);
        ASSERT_FALSE(r.run.stopped);
        EXPECT_EQ(r.run.err, "Warning: grid file " + path +
                                 ": 3 node records hold a value that is not finite (nan or infinity), the first is "
                                 "node record 3\n");
        EXPECT_EQ(r.report.nonfinite_nodes, 3);
        EXPECT_EQ(r.report.first_nonfinite_record, 3);
        EXPECT_TRUE(std::isnan(r.g->grid_vy[2]));
        EXPECT_EQ(r.g->grid_v0[3], std::numeric_limits<float>::infinity());
        EXPECT_EQ(r.g->grid_vx[4], -std::numeric_limits<float>::infinity());
        EXPECT_EQ(r.g->grid_vx[5], 3.4e38f);
    }
    // One record: the singular; none: no warning.
    const grid_load one = load_with(write_text("nf1.dat", " 1 1 2 4\n 1 2 3 4 1\n inf 2 3 4 1\n"), 2);
    EXPECT_EQ(one.run.err, "Warning: grid file " + path_of("nf1.dat") +
                               ": 1 node record holds a value that is not finite (nan or infinity), the first is node "
                               "record 2\n");
    // 1e38 is large but still fits a float, so there is no warning, and first_nonfinite_record 0
    // stands for none, since records are numbered from 1.
    const grid_load none = load_with(write_text("nf0.dat", " 1 1 2 4\n 1 2 3 4 1\n 1e38 2 3 4 1\n"), 2);
    EXPECT_EQ(none.run.err, "");
    EXPECT_EQ(none.report.nonfinite_nodes, 0);
    EXPECT_EQ(none.report.first_nonfinite_record, 0);
}

// A corrupt generated grid: the unreadable record ends the load as before, and standard error names
// the file, the record and the records read of those expected.
TEST_F(GridTest, CorruptRecordWarningGivesTheCounts) {
    norvane::grid_gen_options opt;
    opt.nx = opt.ny = opt.nz = 10;
    // Record 734 of 1000 fails, so 733 are read. The console names 733, the records before the
    // failure, and the warning names 734, the failing one.
    opt.bad_record = 734;
    const std::string path = write_generated(opt);
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        const grid_load r = load_with(path, threads, 1000);
        ASSERT_FALSE(r.run.stopped);
        EXPECT_NE(r.run.out.find(" iosta2= 2\n record # 733  cannot be read\n"), std::string::npos) << r.run.out;
        EXPECT_EQ(r.run.err, "Warning: grid file " + path +
                                 ": node record 734 cannot be read (bad real): 733 of 1000 node records read; the "
                                 "nodes not read have no data (count 0)\n");
        EXPECT_EQ(r.report.end, norvane::grid_load_end::unreadable_record);
        EXPECT_EQ(r.report.ntot, 733);
    }
}

// ---------------------------------------------------------------------------------------------
// Reader: bad headers and files
// ---------------------------------------------------------------------------------------------

TEST_F(GridTest, NbvecOtherThanFourOrSevenStops) {
    // nbvec is checked after the header line is printed and before any array is created: the
    // console shows the sizes and ntot = 2 * 2 * 2 = 8, and the store's pointers stay null. The
    // stop is a refusal with its own status and a STOP line, not a runtime error.
    for (const int nbvec : {1, 5, 0, -4, 8}) {
        SCOPED_TRACE(nbvec);
        norvane::reset_grid_store_for_tests();
        const std::string path = write_text("n.dat", " 2 2 2 " + std::to_string(nbvec) + "\n 1 1 1 1 1\n");
        const auto res = load(path);
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_refusal);
        EXPECT_FALSE(res.info.is_runtime_error);
        EXPECT_EQ(res.info.text, "nbvec only 4 or 7");
        EXPECT_EQ(res.out, " --------------------------------\n reading " + path + "\n nx,ny,nz,nbvec= 2 2 2 " +
                               std::to_string(nbvec) + "  ie ntot= 8\n");
        EXPECT_EQ(res.err, "STOP nbvec only 4 or 7\n");
        EXPECT_EQ(dim_grid.nval, nullptr);
        EXPECT_EQ(dim_grid.grid_vx, nullptr);
    }
}

struct header_case {
    const char* name;
    // The two special words name cases that cannot be made by writing content: a path that does
    // not exist and one that is a directory.
    std::string content;  // written as the file; "<missing>" and "<directory>" are special
    std::string problem;  // part of the error text after the path
};

TEST_F(GridTest, UnusableFilesEndTheRunWithAnError) {
    // These files fail before the header line is printed, so the console ends with the "reading"
    // line. Sizes are checked before nbvec, as the case with nz 0 and nbvec 5 shows. 2 * 32768 *
    // 32768 is 2^31, one more than a 32-bit integer holds, and 2^30 * 2^30 * 2^4 is 2^64, which
    // would wrap to 0 in 64 bits and look small, so the message has to show the true product.
    const header_case cases[] = {
        {"missing file", "<missing>", "cannot be opened: No such file or directory"},
        {"directory", "<directory>", "cannot be opened: Is a directory"},
        {"empty file", "", "the file is empty"},
        {"blanks only", "  \n\n , \n", "the file holds no value"},
        {"header too short", " 10 10 10\n", "ends inside the header record: 3 of the four integers"},
        {"letters in the header", " 10 ten 10 4\n", "is not four integers nx, ny, nz, nbvec (bad integer)"},
        {"real in the header", " 10 10 10.0 4\n", "is not four integers nx, ny, nz, nbvec (bad integer)"},
        {"nx zero", " 0 10 10 4\n", "header nx, ny, nz = 0 10 10: each must be at least 1"},
        {"ny negative", " 10 -1 10 4\n", "header nx, ny, nz = 10 -1 10: each must be at least 1"},
        {"nz zero and nbvec bad", " 10 10 0 5\n", "each must be at least 1"},
        {"too many nodes", " 2000 2000 1000 4\n", "4000000000 nodes, more than a 32-bit integer holds"},
        {"just too many", " 2 32768 32768 4\n", "2147483648 nodes"},
        // Products that wrap in 64 bits, or overflow a signed 64-bit integer.
        {"product wrapping to 0", " 1073741824 1073741824 16 4\n",
         "header nx, ny, nz = 1073741824 1073741824 16: 18446744073709551616 nodes, more than a 32-bit integer holds"},
        {"product beyond 64 bits", " 86573 147486473 47486573 147486473\n",
         "header nx, ny, nz = 86573 147486473 47486573: 606325014696401781617 nodes, more than a 32-bit integer holds"},
        {"largest sizes", " 2147483647 2147483647 2147483647 4\n", "nodes, more than a 32-bit integer holds"},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        norvane::reset_grid_store_for_tests();
        std::string path;
        if (c.content == "<missing>") {
            path = path_of("no_such_grid.dat");
        } else if (c.content == "<directory>") {
            path = path_of("subdir");
            fs::create_directories(path);
        } else {
            path = write_text("h.dat", c.content);
        }
        const auto res = load(path + "   ");  // trailing blanks are not part of the path
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_TRUE(res.info.is_runtime_error);
        // rfind with start position 0 can match just at the front, so this checks that the text
        // begins with the path without the trailing blanks.
        EXPECT_EQ(res.info.text.rfind("grid file " + path + ": ", 0), 0u) << res.info.text;
        EXPECT_NE(res.info.text.find(c.problem), std::string::npos) << res.info.text;
        EXPECT_EQ(res.out, " --------------------------------\n reading " + path + "\n");
        EXPECT_EQ(dim_grid.nval, nullptr);
    }
}

TEST_F(GridTest, HeaderLineShowsTheLargestNodeCountThatFits) {
    // 46340 x 46340 x 1 = 2147395600 fits 32 bits: the header line shows it (nbvec 3 then stops the
    // run before any array is created).
    const std::string path = write_text("big.dat", " 46340 46340 1 3\n");
    const auto res = load(path);
    ASSERT_TRUE(res.stopped);
    EXPECT_EQ(res.info.status, rt::exit_refusal);
    EXPECT_NE(res.out.find(" nx,ny,nz,nbvec= 46340 46340 1 3  ie ntot= 2147395600\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Field interpolation
// ---------------------------------------------------------------------------------------------

// Builds a loaded grid in memory: node values from fill(i, j, k, vx, vy, vz, count), with the node
// axes already built so that fill can use them.
template <class F>
void build_grid(std::int32_t nx, std::int32_t ny, std::int32_t nz, F fill) {
    // Stands in for a four-value load without a file. The order matters: the store must be empty
    // before the arrays are created, the limits and counts must be set before alloc_grid1d, and
    // the axes must exist before fill runs, because LinearFieldIsReproducedOnNodePlanes reads them
    // from its fill function.
    norvane::reset_grid_store_for_tests();
    auto& g = dim_grid;
    g.x1 = g.y1 = g.z1 = -20.0f;
    g.x2 = g.y2 = g.z2 = 20.0f;
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.nbvec = 4;
    const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    rt::create_array(g.nval, n, "nval");
    rt::create_array(g.grid_vx, n, "grid_vx");
    rt::create_array(g.grid_vy, n, "grid_vy");
    rt::create_array(g.grid_vz, n, "grid_vz");
    rt::create_array(g.grid_v0, n, "grid_v0");
    norvane::alloc_grid1d();
    for (std::int32_t i = 1; i <= nx; ++i) {
        for (std::int32_t j = 1; j <= ny; ++j) {
            for (std::int32_t k = 1; k <= nz; ++k) {
                const std::size_t q = g.node(i, j, k);
                // fill gets references into the arrays and is expected to set the three components
                // and the count. grid_v0 is created but not passed to fill.
                fill(i, j, k, g.grid_vx[q], g.grid_vy[q], g.grid_vz[q], g.nval[q]);
            }
        }
    }
}

// Preset for the outputs, chosen away from the values the test fields give, so an output that was
// not written can be told from a computed one.
constexpr float junk = -12345.678f;

struct face_case {
    int axis;  // 0 x, 1 y, 2 z
    float coord;
    // 0 means the point has a field, 1 means it has none.
    std::int32_t iout;
};

TEST_F(GridTest, FacesOfTheGrid) {
    build_grid(160, 160, 160, [](int, int, int, float& vx, float& vy, float& vz, std::int32_t& c) {
        vx = 1.5f;
        vy = -2.0f;
        vz = 3.25f;
        c = 1;
    });
    norvane::rweigh.rint = 1.0f;
    // The accepted range is not symmetric. With cells of 0.25, -20.1 still has a field although it
    // lies below the face at -20, while -20.25, a whole cell below, has none; 20.0 on the upper
    // face is outside and 19.99 inside. This fits a cell number cut toward zero: -0.1 / 0.25 =
    // -0.4 becomes 0. A NaN coordinate, and values far too large for a cell number, must count as
    // outside.
    const face_case cases[] = {
        {0, -20.1f, 0},  {0, -20.25f, 1}, {0, 20.0f, 1},   {0, 19.99f, 0}, {0, -25.0f, 1}, {0, 1e30f, 1},
        {1, -20.1f, 0},  {1, -20.25f, 1}, {1, 20.0f, 1},   {1, 19.99f, 0}, {2, -20.1f, 0}, {2, -20.25f, 1},
        {2, 20.0f, 1},   {2, 19.99f, 0},  {2, -1e30f, 1},  {0, std::numeric_limits<float>::quiet_NaN(), 1},
    };
    for (const face_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " at " << c.coord);
        // The two other coordinates stay well inside the grid, so the outcome depends on the
        // tested axis alone.
        float p[3] = {0.3f, -0.7f, 1.1f};
        p[c.axis] = c.coord;
        float vx = junk, vy = junk, vz = junk;
        // 99 is neither of the two valid answers, so the check also shows that iout is written,
        // even for points outside.
        std::int32_t iout = 99;
        norvane::give_model_b(p[0], p[1], p[2], vx, vy, vz, iout);
        EXPECT_EQ(iout, c.iout);
        if (c.iout == 1) {
            // Outside: the outputs keep what the caller put there.
            EXPECT_EQ(vx, junk);
            EXPECT_EQ(vy, junk);
            EXPECT_EQ(vz, junk);
        } else {
            // A uniform field comes back up to rounding: numerator and denominator are sums of up
            // to 729 terms in 32 bits, each addition off by at most 2^-24 relative.
            EXPECT_NEAR(vx, 1.5f, 1.5f * 1e-4f);
            EXPECT_NEAR(vy, -2.0f, 2.0f * 1e-4f);
            EXPECT_NEAR(vz, 3.25f, 3.25f * 1e-4f);
        }
    }
}

TEST_F(GridTest, UniformFieldIsReproducedWhereverThereIsAField) {
    build_grid(40, 40, 40, [](int i, int j, int k, float& vx, float& vy, float& vz, std::int32_t& c) {
        vx = -4.0f;
        vy = 0.1f;
        vz = 30000.0f;
        // Removes the data from nodes scattered through the grid. The result is a weighted mean
        // over the nodes with data, so a uniform field must come back unchanged however many nodes
        // in the box are missing; dividing by the weight of the whole box would give too small
        // values.
        c = (i * j + k) % 5 == 0 ? 0 : 1;
    });
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> coord(-21.0f, 21.0f);
    int with_field = 0;
    // Cells are 40 / 40 = 1 wide, so radius 0.6 is less than a cell and a box may contain few
    // nodes or none with data. Points without a field are therefore expected and skipped.
    for (const float r : {1.0f, 0.6f, 3.0f}) {
        norvane::rweigh.rint = r;
        for (int p = 0; p < 3000; ++p) {
            float vx = junk, vy = junk, vz = junk;
            std::int32_t iout = 99;
            norvane::give_model_b(coord(rng), coord(rng), coord(rng), vx, vy, vz, iout);
            ASSERT_TRUE(iout == 0 || iout == 1);
            if (iout != 0) continue;
            ++with_field;
            // Up to rounding of 32-bit sums of a few hundred terms (2^-24 relative per addition).
            EXPECT_NEAR(vx, -4.0f, 4.0f * 1e-4f);
            EXPECT_NEAR(vy, 0.1f, 0.1f * 1e-4f);
            EXPECT_NEAR(vz, 30000.0f, 30000.0f * 1e-4f);
        }
    }
    // Of the 9000 point and radius pairs more than 5000 must have had a field. Otherwise the loop
    // could pass by skipping nearly everything.
    EXPECT_GT(with_field, 5000);
}

TEST_F(GridTest, NoDataInTheBox) {
    // Data only in the slabs i = 76 and i = 84, exactly r = 1 away along x from the point on plane
    // 80: they get x weight 0 but full y and z weights.
    build_grid(160, 160, 160, [](int i, int, int, float& vx, float& vy, float& vz, std::int32_t& c) {
        vx = 5.0f;
        vy = 7.0f;
        vz = -3.0f;
        c = (i == 76 || i == 84) ? 1 : 0;
    });
    norvane::rweigh.rint = 1.0f;
    // Index 79 is plane 80, at -0.125. Planes 76 and 84 lie at -1.125 and 0.875, each 4 cells or
    // exactly 1 away, right on the edge of the radius where the weight reaches 0.
    const float x = dim_grid.gri_px[79], y = dim_grid.gri_py[79], z = dim_grid.gri_pz[79];
    float vx = junk, vy = junk, vz = junk;
    std::int32_t iout = 99;
    norvane::give_model_b(x, y, z, vx, vy, vz, iout);
    // The components are weighted separately. The x weights add up to 0, so vx comes back as 0,
    // while vy and vz get their true values 7 and -3. Even so the point as a whole is reported as
    // having no field. Unlike points outside the grid, the outputs are written here.
    EXPECT_EQ(iout, 1);
    EXPECT_EQ(vx, 0.0f);
    EXPECT_EQ(vy, 7.0f);  // weights are quarters: every sum is exact
    EXPECT_EQ(vz, -3.0f);

    // A point whose box holds no data node at all (plane 40 is far from both slabs).
    vx = vy = vz = junk;
    iout = 99;
    // Plane 40 lies at -10.125, 9 away from the nearer slab at -1.125, so a box of radius 1
    // reaches neither. The outputs must be plain zeros, and the bit comparison rules out -0 as
    // well as the junk preset.
    norvane::give_model_b(dim_grid.gri_px[39], y, z, vx, vy, vz, iout);
    EXPECT_EQ(iout, 1);
    EXPECT_EQ(bits(vx), bits(0.0f));
    EXPECT_EQ(bits(vy), bits(0.0f));
    EXPECT_EQ(bits(vz), bits(0.0f));
}

TEST_F(GridTest, LinearFieldIsReproducedOnNodePlanes) {
    // grid_vx linear in x only, grid_vy in y, grid_vz in z; r = 1 is 4 cells.
    build_grid(160, 160, 160, [](int i, int j, int k, float& vx, float& vy, float& vz, std::int32_t& c) {
        // On a node plane the neighbours come in pairs at equal distance on both sides, so the
        // linear parts cancel and the mean is the value at the point. Plane 33 lies at -11.875,
        // which gives vx = 3 - 5.9375 = -2.9375. Close to a face one side of the pairs would be
        // cut off, and the mean would shift.
        vx = 3.0f + 0.5f * dim_grid.gri_px[i - 1];
        vy = -2.0f + 0.25f * dim_grid.gri_py[j - 1];
        vz = 1.0f - 0.75f * dim_grid.gri_pz[k - 1];
        c = 2;
    });
    norvane::rweigh.rint = 1.0f;
    // Planes at least r plus one cell inside the faces: 6 .. 155.
    const int planes[][3] = {{6, 80, 155}, {155, 6, 80}, {80, 155, 6}, {33, 101, 77}, {120, 45, 12}};
    for (const auto& pl : planes) {
        const float x = dim_grid.gri_px[pl[0] - 1], y = dim_grid.gri_py[pl[1] - 1], z = dim_grid.gri_pz[pl[2] - 1];
        SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
        float vx = junk, vy = junk, vz = junk;
        std::int32_t iout = 99;
        norvane::give_model_b(x, y, z, vx, vy, vz, iout);
        EXPECT_EQ(iout, 0);
        // Up to rounding of sums of a few hundred 32-bit terms of size ~10.
        EXPECT_NEAR(vx, 3.0f + 0.5f * x, 2e-4f);
        EXPECT_NEAR(vy, -2.0f + 0.25f * y, 2e-4f);
        EXPECT_NEAR(vz, 1.0f - 0.75f * z, 2e-4f);
    }
}

TEST_F(GridTest, NegativeCountMarksData) {
    // Both grids take their values from this one function and have their holes at the same nodes,
    // so they differ in the counts alone.
    auto value = [](int i, int j, int k, float& vx, float& vy, float& vz) {
        vx = static_cast<float>(i * 7 % 13) - 6.0f;
        vy = static_cast<float>(j * 5 % 11) * 0.3f;
        vz = static_cast<float>((i + j + k) % 17) - 8.5f;
    };
    const float points[][3] = {{0.1f, 0.2f, 0.3f}, {-5.3f, 7.7f, 2.05f}, {19.9f, -19.9f, 0.0f}};
    float expect[3][3];
    std::int32_t expect_iout[3];
    build_grid(40, 40, 40, [&](int i, int j, int k, float& vx, float& vy, float& vz, std::int32_t& c) {
        value(i, j, k, vx, vy, vz);
        c = (i + 2 * j + 3 * k) % 4 == 0 ? 0 : 1;
    });
    norvane::rweigh.rint = 1.0f;
    for (int p = 0; p < 3; ++p) {
        norvane::give_model_b(points[p][0], points[p][1], points[p][2], expect[p][0], expect[p][1], expect[p][2],
                              expect_iout[p]);
        // The points must have a field in the first grid, or the comparison further down would
        // just match two empty results.
        ASSERT_EQ(expect_iout[p], 0);
    }
    build_grid(40, 40, 40, [&](int i, int j, int k, float& vx, float& vy, float& vz, std::int32_t& c) {
        value(i, j, k, vx, vy, vz);
        // The same nodes stay at 0, while the others get -1 or -300 in place of 1. Equal bits then
        // show that the sign and size of a count have no influence; what matters is whether it is
        // 0.
        c = (i + 2 * j + 3 * k) % 4 == 0 ? 0 : ((i + j) % 2 == 0 ? -1 : -300);
    });
    for (int p = 0; p < 3; ++p) {
        float vx = junk, vy = junk, vz = junk;
        std::int32_t iout = 99;
        norvane::give_model_b(points[p][0], points[p][1], points[p][2], vx, vy, vz, iout);
        EXPECT_EQ(iout, expect_iout[p]);
        EXPECT_EQ(bits(vx), bits(expect[p][0]));
        EXPECT_EQ(bits(vy), bits(expect[p][1]));
        EXPECT_EQ(bits(vz), bits(expect[p][2]));
    }
}

// Compares the library interpolation with the plain loop at n random points (a tenth of them on
// node planes, a tenth near the upper corner, a few outside), for the given radii. Returns the number of points with a field.
int compare_with_plain(int n, std::uint32_t seed, std::initializer_list<float> radii) {
    // Needs a grid with its axis arrays in the global store, as both interpolations and the
    // node-plane points read them. It leaves rweigh.rint at the last radius tried, so callers must
    // not count on an earlier value.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-20.6f, 20.6f);
    const auto& g = dim_grid;
    int with_field = 0;
    int mismatches = 0;
    // Stops after about ten mismatches, because one wrong rule would fail at nearly all points and
    // flood the output.
    for (int p = 0; p < n && mismatches < 10; ++p) {
        float x = coord(rng), y = coord(rng), z = coord(rng);
        if (p % 10 == 0) {
            x = g.gri_px[rng() % static_cast<std::uint32_t>(g.nx)];
            y = g.gri_py[rng() % static_cast<std::uint32_t>(g.ny)];
            z = g.gri_pz[rng() % static_cast<std::uint32_t>(g.nz)];
        } else if (p % 10 == 1) {
            // Near the upper corner, where the box reaches the last nodes of the arrays.
            x = 18.4f + 0.05f * x;
            y = 18.4f + 0.05f * y;
            z = 18.4f + 0.05f * z;
        }
        for (const float r : radii) {
            norvane::rweigh.rint = r;
            // Both calls start from the same junk, so points outside the grid are compared too: an
            // output that one version writes and the other leaves alone shows up as a mismatch.
            float a[3] = {junk, junk, junk}, b[3] = {junk, junk, junk};
            std::int32_t ia = 77, ib = 77;
            norvane::give_model_b(x, y, z, a[0], a[1], a[2], ia);
            grid_reference::give_model_b(x, y, z, b[0], b[1], b[2], ib);
            const bool same = ia == ib && bits(a[0]) == bits(b[0]) && bits(a[1]) == bits(b[1]) && bits(a[2]) == bits(b[2]);
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "at (" << x << ", " << y << ", " << z << ") r " << r << ": " << a[0] << " " << a[1]
                              << " " << a[2] << " iout " << ia << " vs " << b[0] << " " << b[1] << " " << b[2]
                              << " iout " << ib;
            }
            if (ia == 0) ++with_field;
        }
    }
    // The number counts pairs of point and radius, not points. Callers compare it with a minimum,
    // to be sure that the agreement was tested on real fields and not on points without one.
    return with_field;
}

TEST_F(GridTest, SameBitsAsThePlainLoopOnAGeneratedGridWithHoles) {
    norvane::grid_gen_options opt;
    // Three different sizes, so that a mix-up of the axes in an index or cell size changes the
    // result.
    opt.nx = 80;
    opt.ny = 72;
    opt.nz = 64;
    opt.model = norvane::grid_model::tilted_dipole;
    opt.tilt_deg = 23;
    opt.hole_radius_re = 4;
    opt.hole_fraction = 0.25;
    opt.seed = 11;
    const auto res = load(write_generated(opt));
    ASSERT_FALSE(res.stopped) << res.err;
    // Loading does not build the node axes; this call has to follow it before any interpolation.
    norvane::alloc_grid1d();
    // 60000 points with 3 radii make 180000 comparisons, of which more than 100000 must have a
    // field.
    EXPECT_GT(compare_with_plain(60000, 1, {1.0f, 0.3f, 2.7f}), 100000);
    // Radii that make the box wider than the weights kept per call (40 nodes along z and more).
    EXPECT_GT(compare_with_plain(300, 2, {13.0f, 40.0f}), 300);

    // Nodes without data may hold anything, NaN and infinities included: they still add nothing.
    auto& g = dim_grid;
    const std::size_t n = static_cast<std::size_t>(g.nx) * g.ny * g.nz;
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f};
    // Skipping such a node must be a real skip. Multiplying its value by a weight of 0 would give
    // NaN for a NaN or an infinity and spoil the whole sum. The shifted index gives the three
    // components of a node different odd values.
    for (std::size_t q = 0; q < n; ++q) {
        if (g.nval[q] == 0) {
            g.grid_vx[q] = odd[q % 4];
            g.grid_vy[q] = odd[(q + 1) % 4];
            g.grid_vz[q] = odd[(q + 2) % 4];
        }
    }
    EXPECT_GT(compare_with_plain(20000, 3, {1.0f}), 10000);
    // A data node holding an infinity spreads a NaN the same way in both.
    g.grid_vx[g.node(40, 40, 40)] = std::numeric_limits<float>::infinity();
    // The chosen node may be one of the holes, so its count is set to make sure that the infinity
    // enters the sums.
    g.nval[g.node(40, 40, 40)] = 1;
    // The return value is not needed here: mismatches are reported inside the helper, and the
    // comparison by bits treats equal NaN patterns as the same.
    compare_with_plain(5000, 4, {1.0f, 2.0f});
}

TEST_F(GridTest, SameBitsAsThePlainLoopOnA160Grid) {
    norvane::grid_gen_options opt;
    opt.nx = opt.ny = opt.nz = 160;
    opt.hole_radius_re = 2.5;
    opt.hole_fraction = 0.1;
    opt.seed = 5;
    // Takes the node values straight from the generator, which saves writing and reading 160 * 160
    // * 160 = 4096000 records as text.
    build_grid(160, 160, 160, [&](int i, int j, int k, float& vx, float& vy, float& vz, std::int32_t& c) {
        const norvane::grid_node_values nv = norvane::grid_node(opt, i, j, k);
        vx = nv.v[0];
        vy = nv.v[1];
        vz = nv.v[2];
        c = nv.count;
    });
    EXPECT_GT(compare_with_plain(100000, 9, {1.0f}), 90000);
}

// ---------------------------------------------------------------------------------------------
// Grid generator
// ---------------------------------------------------------------------------------------------

TEST(GridGenerator, DipoleField) {
    // Hand-worked: on the equator at 1 Earth radius the field is 30000 nT northward (+z); over the
    // north pole at r = 2 it is 2 * 30000 / 8 = 7500 nT pointing down; on the equator at r = 2
    // 30000 / 8 = 3750 nT.
    norvane::grid_gen_options opt;
    struct {
        double x, y, z, b[3];
    } cases[] = {
        {1, 0, 0, {0, 0, 30000}},
        {0, -1, 0, {0, 0, 30000}},
        {0, 0, 2, {0, 0, -7500}},
        {0, 0, -2, {0, 0, -7500}},
        {-2, 0, 0, {0, 0, 3750}},
    };
    for (const auto& c : cases) {
        double b[3];
        norvane::grid_model_field(opt, c.x, c.y, c.z, b);
        for (int m = 0; m < 3; ++m) EXPECT_NEAR(b[m], c.b[m], 1e-9) << c.x << " " << c.y << " " << c.z;
    }
    // Tilted by 90 degrees the northern axis lies along +x: at (0, 0, 1), now on the magnetic
    // equator, the field points along +x.
    opt.model = norvane::grid_model::tilted_dipole;
    opt.tilt_deg = 90;
    double b[3];
    norvane::grid_model_field(opt, 0, 0, 1, b);
    EXPECT_NEAR(b[0], 30000, 1e-9);
    EXPECT_NEAR(b[2], 0, 1e-9);
    // Plus a uniform field.
    opt.model = norvane::grid_model::dipole_uniform;
    // opt still has the tilt of 90 degrees from above. At (1, 0, 0) a tilted dipole would have its
    // pole, so the expected 30000 + 7 along z shows that this model takes its dipole untilted and
    // just adds the uniform part.
    opt.uniform_nT[0] = 5;
    opt.uniform_nT[1] = -6;
    opt.uniform_nT[2] = 7;
    norvane::grid_model_field(opt, 1, 0, 0, b);
    EXPECT_NEAR(b[0], 5, 1e-9);
    EXPECT_NEAR(b[1], -6, 1e-9);
    EXPECT_NEAR(b[2], 30007, 1e-9);
}

TEST(GridGenerator, NameReadsByFixedColumns) {
    norvane::grid_gen_options opt;
    // The default options give 160 nodes on each axis and no tilt, written as p00. The sizes are
    // padded to three digits, which keeps the later parts of the name in fixed columns.
    EXPECT_EQ(norvane::default_grid_file_name(opt), "grid_Bxyz_160160160_p00_AKp.dat");
    opt.nx = 80;
    opt.ny = 8;
    opt.nz = 100;
    opt.model = norvane::grid_model::tilted_dipole;
    opt.tilt_deg = -5;
    // A negative tilt turns the sign letter to m, and the degrees are padded to two digits: -5
    // becomes m05. The sizes 80, 8 and 100 become 080008100.
    const std::string name = norvane::default_grid_file_name(opt);
    EXPECT_EQ(name, "grid_Bxyz_080008100_m05_AKp.dat");
    // Columns counted from 1: 6 'B', 21 sign letter, 22-23 two digits, 25-27 three characters.
    EXPECT_EQ(name[5], 'B');
    EXPECT_EQ(name.substr(20, 3), "m05");
    EXPECT_EQ(name.substr(24, 3), "AKp");
}

TEST_F(GridTest, GeneratedGridLoadsExactly) {
    norvane::grid_gen_options opt;
    opt.nx = 12;
    opt.ny = 10;
    opt.nz = 11;
    opt.nbvec = 7;
    opt.model = norvane::grid_model::dipole_uniform;
    opt.uniform_nT[0] = 10;
    opt.uniform_nT[2] = -4.5;
    opt.hole_radius_re = 5;
    opt.hole_fraction = 0.2;
    opt.seed = 3;
    // A count other than 1 shows that data_count reaches the file, and it makes nvt differ from
    // the number of nodes: nvt must be 17 times the nodes with data, while ntot is 12 * 10 * 11 =
    // 1320.
    opt.data_count = 17;
    const auto res = load(write_generated(opt));
    ASSERT_FALSE(res.stopped) << res.err;
    int holes = 0, data = 0;
    for (int i = 1; i <= opt.nx; ++i) {
        for (int j = 1; j <= opt.ny; ++j) {
            for (int k = 1; k <= opt.nz; ++k) {
                // grid_node gives the same values for the same options and indices, holes
                // included, so calling it again tells what the file was written from. Equal bits
                // then mean that the decimal text keeps enough digits to bring back each float
                // exactly.
                const norvane::grid_node_values nv = norvane::grid_node(opt, i, j, k);
                const std::size_t q = dim_grid.node(i, j, k);
                const float got[7] = {dim_grid.grid_vx[q], dim_grid.grid_vy[q], dim_grid.grid_vz[q], dim_grid.grid_v0[q],
                                      dim_grid.gri_div[q], dim_grid.gri_dsc[q], dim_grid.gri_abj[q]};
                for (int c = 0; c < 7; ++c) ASSERT_EQ(bits(got[c]), bits(nv.v[c])) << i << " " << j << " " << k;
                ASSERT_EQ(dim_grid.nval[q], nv.count);
                (nv.count == 0 ? holes : data) += 1;
            }
        }
    }
    EXPECT_GT(holes, 200);  // the sphere of radius 5 and a fifth of the rest
    EXPECT_GT(data, 800);
    EXPECT_NE(res.out.find("read, nvt,ntot= " + std::to_string(17 * data) + " 1320\n"), std::string::npos) << res.out;
}

}  // namespace
