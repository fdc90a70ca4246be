// What norvane-trace and the engine refuse or report before and during work: option values,
// epochs, seeds, outputs that would replace inputs or each other, an interrupted series, a full
// standard output; the cancellation checks of a sweep and of a grid load; norvane's --help.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "field_grid.h"
#include "grid_gen.h"
#include "line_sweep.h"
#include "option_checks.h"
#include "read_3d_grid.h"
#include "test_support.h"
#include "line_output.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;

// The interrupted-series test changes directory before it hands this path to execl, so
// NORVANE_BINARY_DIR has to be an absolute path. In the shell commands the path stands in single
// quotes, which keeps a directory name with blanks in one word.
const std::string trace_program = std::string(NORVANE_BINARY_DIR) + "/norvane-trace";
const std::string run_program = std::string(NORVANE_BINARY_DIR) + "/norvane";

// The static makes the directory on the first call and returns the same one afterwards, so the
// tests of one process share it. Tests that write files work in a subdirectory of their own, which
// keeps equal names such as g.dat and o.txt apart.
fs::path scratch_dir() {
    static const fs::path dir = test_support::scratch_dir("norvane_checks_");
    return dir;
}

using test_support::program_result;
using test_support::read_file;
using test_support::run_in;
using test_support::write_file;

// A 16-node dipole grid with a southward field, written once.
fs::path small_grid() {
    const fs::path p = scratch_dir() / "small16.dat";
    // Whichever test asks first writes the file, so a test can run alone or in another order.
    // Tests that run the program copy the grid into their own directory and leave this one
    // unchanged for the rest.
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

// ---------------------------------------------------------------------------------------------
// The checks themselves
// ---------------------------------------------------------------------------------------------

TEST(OptionChecks, Numbers) {
    // The first flag leaves the lower bound out of the range, which is why "0" is refused for
    // radius and the text says "greater than 0"; the upper bound belongs to it, so "1000" passes.
    // The second flag asks for a whole number: threads refuses "1.5", and points takes "1e8"
    // because its value is whole. The last field is the unit put after the bounds.
    const number_range radius{0.0, 1000.0, true, false, "Earth radii"};
    const number_range threads{1.0, 1024.0, false, true, ""};
    const number_range points{1.0, 100000000.0, false, true, ""};
    struct number_case {
        const char* text;
        const number_range* range;
        const char* problem;  // "" when accepted
        double value;
    };
    // The reason depends on how the text fails. "inf" and "nan" are read but not finite, while
    // "1e999" is a number too large for a double and counts as out of range. The whole text has to
    // be the number, so a leading blank or a trailing "x" makes it "not a number". A whole number
    // too large for the range, such as the twenty nines, is out of range and not "not an integer".
    const number_case cases[] = {
        {"1", &radius, "", 1.0},
        {"+2.5", &radius, "", 2.5},
        {"1000", &radius, "", 1000.0},
        {"0", &radius, "out of range", 0},
        {"-1", &radius, "out of range", 0},
        {"1000.5", &radius, "out of range", 0},
        {"nan", &radius, "not a finite number", 0},
        {"inf", &radius, "not a finite number", 0},
        {"-inf", &radius, "not a finite number", 0},
        {"1e999", &radius, "out of range", 0},
        {"", &radius, "not a number", 0},
        {"1.0x", &radius, "not a number", 0},
        {" 1", &radius, "not a number", 0},
        {"abc", &threads, "not a number", 0},
        {"0", &threads, "out of range", 0},
        {"1025", &threads, "out of range", 0},
        {"1.5", &threads, "not an integer", 0},
        {"99999999999999999999", &threads, "out of range", 0},
        {"16", &threads, "", 16.0},
        {"1e8", &points, "", 1e8},
        {"1e9", &points, "out of range", 0},
    };
    for (const number_case& c : cases) {
        // -7 lies outside the three ranges, so no accepted text could produce it. Finding it again
        // after a refusal shows that check_number left the caller's variable alone.
        double v = -7.0;
        const std::string m = check_number("--opt", c.text, *c.range, v);
        if (*c.problem == '\0') {
            EXPECT_EQ(m, "") << c.text;
            // Exact comparison is right here: 2.5, 1000 and 1e8 have exact double values, so a
            // correct conversion gives them without rounding.
            EXPECT_EQ(v, c.value) << c.text;
        } else {
            EXPECT_NE(m.find(c.problem), std::string::npos) << c.text << ": " << m;
            // rfind with start position 0 can match only at the very beginning, so a result of 0
            // means the message starts with this text. The other prefix checks in these tests work
            // the same way.
            EXPECT_EQ(m.rfind("--opt \"" + std::string(c.text) + "\": ", 0), 0u) << m;  // the option and the value
            EXPECT_NE(m.find("(accepted: " + describe_range(*c.range) + ")"), std::string::npos) << m;
            EXPECT_EQ(v, -7.0) << c.text;
        }
    }
    // Bounds print as people write them, whatever their size.
    EXPECT_EQ(describe_range(radius), "greater than 0 and at most 1000 Earth radii");
    EXPECT_EQ(describe_range(points), "1 to 100000000");
    // The upper bound is the largest finite 32-bit float. Written out it would have 39 digits, so
    // a bound of this size is expected in exponent form, while 100000000 above stays in plain
    // digits.
    EXPECT_EQ(describe_range(number_range{0.0, 3.4028234663852886e38, true, false, ""}),
              "greater than 0 and at most 3.402823e+38");
}

TEST(OptionChecks, Epochs) {
    struct epoch_case {
        const char* text;
        const char* problem;  // "" when accepted
        instant want;
    };
    // The time may be left out (midnight) and so may the seconds (0); a blank may stand for the T.
    // A final Z is taken only after a time, so "2005-03-05Z" is no epoch. 2000 is a leap year
    // because 400 divides it; 1900 is not. "1900-02-29" is wrong in both year and day, and the
    // message has to name the day, so the calendar check must not be hidden by the year check.
    const epoch_case cases[] = {
        {"2005-03-05T20:36:00", "", {2005, 3, 5, 20, 36, 0}},
        {"2005-03-05T20:36:00Z", "", {2005, 3, 5, 20, 36, 0}},
        {"2005-03-05 20:36", "", {2005, 3, 5, 20, 36, 0}},
        {"2005-03-05T20:36Z", "", {2005, 3, 5, 20, 36, 0}},
        {"2005-03-05", "", {2005, 3, 5, 0, 0, 0}},
        {"2000-02-29", "", {2000, 2, 29, 0, 0, 0}},
        {"1901-01-01T00:00:00", "", {1901, 1, 1, 0, 0, 0}},
        {"2099-12-31T23:59:59Z", "", {2099, 12, 31, 23, 59, 59}},
        {"", "empty", {}},
        {"1850-01-01T00:00:00", "year out of range", {}},
        {"1900-12-31", "year out of range", {}},
        {"2100-01-01", "year out of range", {}},
        {"2150-01-01", "year out of range", {}},
        {"2005-02-29", "no such date", {}},
        {"1900-02-29", "no such date", {}},
        {"2005-13-01", "no such date", {}},
        {"2005-03-05T24:00:00", "no such time of day", {}},
        {"2005-03-05T20:60", "no such time of day", {}},
        {"2005-03-05T20:36:00+01:00", "not an epoch", {}},
        {"2005-03-05Z", "not an epoch", {}},
        {"2005-3-5", "not an epoch", {}},
        {"05-03-05", "not an epoch", {}},
        {"2005-03-05T20", "not an epoch", {}},
        {"2005-03-05T20:36:00ZZ", "not an epoch", {}},
        {"tomorrow", "not an epoch", {}},
    };
    for (const epoch_case& c : cases) {
        // Starting with 1 in each field shows up a field that check_epoch forgets to set:
        // "2005-03-05" has to turn hour, minute and second into 0, not leave them as they were.
        instant t{1, 1, 1, 1, 1, 1};
        const std::string m = check_epoch(c.text, t);
        if (*c.problem == '\0') {
            ASSERT_EQ(m, "") << c.text;
            EXPECT_EQ(t.year, c.want.year) << c.text;
            EXPECT_EQ(t.month, c.want.month) << c.text;
            EXPECT_EQ(t.day, c.want.day) << c.text;
            EXPECT_EQ(t.hour, c.want.hour) << c.text;
            EXPECT_EQ(t.minute, c.want.minute) << c.text;
            EXPECT_EQ(t.second, c.want.second) << c.text;
        } else {
            EXPECT_NE(m.find(c.problem), std::string::npos) << c.text << ": " << m;
            EXPECT_EQ(m.rfind("--epoch \"" + std::string(c.text) + "\": ", 0), 0u) << m;
            // The accepted years belong in the message whatever the reason, even for text such as
            // "tomorrow" that has no year to be out of range.
            EXPECT_NE(m.find("years 1901 to 2099"), std::string::npos) << m;
        }
    }
}

TEST(OptionChecks, SeedsMemoryAndOutputPaths) {
    const float inf = INFINITY;
    // Seeds 2 and 4 are not finite, seeds 3 and 6 lie outside -20 to 20. Seed 5 sits exactly on
    // two faces of the cube and counts as inside. The infinite x of seed 2 is also beyond 20, but
    // a seed is counted under one heading only, otherwise outside would be 3.
    const std::vector<seed_point> seeds = {{5, 0, 0}, {inf, 0, 0}, {30, 0, 0}, {0, NAN, 0}, {-20, 20, 0}, {0, 0, -20.5f}};
    const seed_survey s = survey_seeds(seeds, -20.0f, 20.0f);
    EXPECT_EQ(s.not_finite, 2u);
    EXPECT_EQ(s.outside, 2u);
    // Seed numbers in the survey count from 1, as a user counts the lines of a seeds file: {inf,
    // 0, 0} has index 1 in the vector and is reported as seed 2.
    EXPECT_EQ(s.first_not_finite, 2u);
    EXPECT_EQ(s.first_outside, 3u);
    const std::string text = describe_survey(s, seeds.size(), seeds);
    EXPECT_NE(text.find("4 of 6 seeds cannot be traced"), std::string::npos) << text;
    EXPECT_NE(text.find("seed 3 (30, 0, 0)"), std::string::npos) << text;

    // One line a thread at the limit, both halves.
    EXPECT_EQ(check_max_points_memory(999, 2, 1u << 30), "");
    EXPECT_EQ(check_max_points_memory(100000000, 2, 0), "");  // unknown memory: not refused
    // 2 lines of 2 * 10^8 points at 40 bytes a point: 16 GB, more than 12 GB; 12e9 / 160 fit.
    const std::string m = check_max_points_memory(100000000, 2, 12000000000ull);
    // GB means 10^9 bytes here: 2 * 2 * 10^8 * 40 = 16 * 10^9 bytes prints as 16.0. With 2^30
    // bytes to the unit it would print as 14.9 and the check would fail.
    EXPECT_NE(m.find("16.0 GB"), std::string::npos) << m;
    EXPECT_NE(m.find("12.0 GB"), std::string::npos) << m;
    EXPECT_NE(m.find("1 to 75000000"), std::string::npos) << m;

    const fs::path dir = scratch_dir() / "paths";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_file(dir / "a" / "grid.dat", "x");
    write_file(dir / "b" / "grid.dat", "x");
    // A hard link is a second name of the same file. Tidying up the path cannot reveal that, so
    // check_output_paths has to compare the files on disk to refuse link.dat as an output.
    fs::create_hard_link(dir / "a" / "grid.dat", dir / "link.dat");
    const std::string a = (dir / "a" / "grid.dat").string(), b = (dir / "b" / "grid.dat").string();
    struct path_case {
        // One inner list for each grid, because a grid can have more than one output: the CSV case
        // has x.csv and x.lines.csv. The inputs hold the seeds file as well as the grids.
        std::vector<std::vector<std::string>> outputs;
        std::vector<std::string> inputs;
        const char* problem;
    };
    // The directory "out" is never made here, so the two spellings of out/grid.txt cannot be
    // recognised as one file by looking at the disk; the paths themselves have to be normalised.
    // In the last case only the second output of the grid clashes, which shows that the whole
    // inner list is checked.
    const path_case cases[] = {
        {{{(dir / "out" / "grid.txt").string()}, {(dir / "out" / "other.txt").string()}}, {a, b}, ""},
        {{{(dir / "out" / "grid.txt").string()}, {(dir / "out" / ".." / "out" / "grid.txt").string()}}, {a, b},
         "would both write"},
        {{{a}}, {a}, "would replace the input"},
        {{{(dir / "a" / "." / "grid.dat").string()}}, {a}, "would replace the input"},
        {{{(dir / "link.dat").string()}}, {a}, "would replace the input"},
        {{{(dir / "x.csv").string(), (dir / "x.lines.csv").string()}}, {a, (dir / "x.lines.csv").string()},
         "would replace the input"},
    };
    for (const path_case& c : cases) {
        // The sources run parallel to the outputs, one name for each inner list, so the sizes have
        // to agree.
        std::vector<std::string> sources(c.outputs.size(), "g");
        const std::string p = check_output_paths(c.outputs, sources, c.inputs);
        if (*c.problem == '\0') {
            EXPECT_EQ(p, "");
        } else {
            EXPECT_NE(p.find(c.problem), std::string::npos) << p;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------------------------

TEST(TraceRefusals, BadValuesAreABadOptionNamedInOneLine) {
    const fs::path dir = scratch_dir() / "refusals";
    fs::create_directories(dir);
    fs::copy_file(small_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    write_file(dir / "one.csv", "5,0,0\n");
    // The file is a header with no node lines. The refusal therefore has to come from the fourth
    // number, 5, before the reader looks for data.
    write_file(dir / "nb.dat", "16 16 16 5\n");
    struct refusal {
        const char* args;
        std::vector<const char*> err;  // parts of the first line of standard error
    };
    const refusal cases[] = {
        {"--r0 nan", {"--r0 \"nan\": not a finite number", "greater than 0 and at most 1000 Earth radii"}},
        {"--r0 -1", {"--r0 \"-1\": out of range", "at most 1000 Earth radii)"}},
        {"--rint inf", {"--rint \"inf\": not a finite number"}},
        {"--rint 1e39", {"--rint \"1e39\": out of range"}},
        {"--threads abc", {"--threads \"abc\": not a number (accepted: 1 to 1024)"}},
        {"--threads 0", {"--threads \"0\": out of range"}},
        {"--threads 100000", {"--threads \"100000\": out of range"}},
        {"--max-points 1.5", {"--max-points \"1.5\": not an integer"}},
        {"--max-points 0", {"--max-points \"0\": out of range (accepted: 1 to 100000000)"}},
        {"--threads 1024 --max-points 1e8", {"--max-points 100000000: 1024 lines at this limit", "memory available"}},
        {"--frame gsm --epoch ''", {"--epoch \"\": empty"}},
        {"--frame gsm --epoch 1850-01-01T00:00:00", {"--epoch \"1850-01-01T00:00:00\": year out of range", "1901 to 2099"}},
        {"--frame gsm --epoch 2150-01-01", {"--epoch \"2150-01-01\": year out of range"}},
        {"--frame gsm --epoch 2005-02-30", {"no such date"}},
        {"--strict --seeds bad_seeds.csv", {"--strict: 3 of 4 seeds cannot be traced"}},
        {"--seeds g.dat", {"seeds file g.dat, line 1"}},
        {"-o g.dat", {"the output \"g.dat\" of g.dat would replace the input \"g.dat\""}},
        {"--format csv --seeds out.lines.csv -o out.csv", {"would replace the input \"out.lines.csv\""}},
    };
    // 1e39 and 1e308 are finite as doubles but overflow a 32-bit float, and 30 lies outside the
    // cube of -20 to 20. That makes 3 of 4 seeds, the count the --strict case expects.
    write_file(dir / "bad_seeds.csv", "5,0,0\n1e39,0,0\n0,1e308,0\n30,0,0\n");
    write_file(dir / "out.lines.csv", "5,0,0\n");
    const std::string grid_before = read_file(dir / "g.dat");
    for (const refusal& c : cases) {
        // The arguments pass through a shell, which turns the '' of the empty epoch case into an
        // empty argument. Splitting the text at blanks instead would hand over two quote
        // characters.
        const program_result r = run_in(dir, "'" + trace_program + "' -q " + c.args + " g.dat");
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        // The reason has to stand in the first line by itself. Without a newline find returns npos
        // and substr takes the whole text.
        const std::string first = r.err.substr(0, r.err.find('\n'));
        for (const char* part : c.err) EXPECT_NE(first.find(part), std::string::npos) << c.args << ": " << r.err;
        EXPECT_LT(first.size(), 300u) << first;  // no 309-digit bound
        EXPECT_FALSE(fs::exists(dir / "g.txt")) << c.args;
    }
    // EXPECT_TRUE around == instead of EXPECT_EQ keeps a failure from printing two whole grid
    // files.
    EXPECT_TRUE(read_file(dir / "g.dat") == grid_before);
    EXPECT_EQ(read_file(dir / "out.lines.csv"), "5,0,0\n");

    // A refusal of the grid reader names the grid.
    const program_result nb = run_in(dir, "'" + trace_program + "' -q nb.dat -o o.txt");
    EXPECT_EQ(nb.status, 2);
    EXPECT_NE(nb.err.find("grid file nb.dat: nbvec only 4 or 7"), std::string::npos) << nb.err;
}

TEST(TraceRefusals, AcceptedEpochsSeedsAndTheirReports) {
    const fs::path dir = scratch_dir() / "accepted";
    fs::create_directories(dir);
    fs::copy_file(small_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    write_file(dir / "seeds.csv", "x,y,z\n5,0,0\n-6,1,0.5\n");
    write_file(dir / "bom.csv", "\xEF\xBB\xBFx,y,z\n5,0,0\n-6,1,0.5\n");
    write_file(dir / "bom_no_header.csv", "\xEF\xBB\xBF" "5,0,0\n-6,1,0.5\n");
    // Seeds 1 and 5 are the two of seeds.csv and the three between them cannot be traced. Skipping
    // those must leave exactly the output of seeds.csv, which the loop below compares.
    write_file(dir / "far.csv", "5,0,0\n1e39,0,0\n0,1e308,0\n30,0,0\n-6,1,0.5\n");

    ASSERT_EQ(run_in(dir, "'" + trace_program + "' -q --seeds seeds.csv g.dat -o plain.txt").status, 0);
    const std::string plain = read_file(dir / "plain.txt");
    ASSERT_FALSE(plain.empty());
    struct accepted {
        const char* args;
        const char* err;  // part of standard error, or ""
    };
    const accepted cases[] = {
        {"--seeds bom.csv", ""},
        {"--seeds bom_no_header.csv", ""},
        {"--seeds far.csv", "3 of 5 seeds cannot be traced: 2 not finite in 32-bit floats (the first seed 2 (inf, 0, 0)); "
                            "1 outside the grid cube -20 to 20 (the first seed 4 (30, 0, 0))"},
        {"--seeds seeds.csv --max-points 1e3 --threads +2", ""},
    };
    for (const accepted& c : cases) {
        const program_result r = run_in(dir, "'" + trace_program + "' -q " + c.args + " g.dat -o o.txt");
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        // An empty text is found at position 0, so the cases with "" put no condition on standard
        // error; their conditions are the status and the output.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(read_file(dir / "o.txt") == plain) << c.args;  // the seeds that can be traced, the same lines
    }
    for (const char* epoch : {"2005-03-05T20:36:00Z", "2005-03-05", "2005-03-05T20:36:00"}) {
        const program_result r =
            run_in(dir, "'" + trace_program + "' -q --format csv --frame gsm --epoch " + epoch + " --seeds seeds.csv g.dat -o e.csv");
        EXPECT_EQ(r.status, 0) << epoch << "\n" << r.err;
    }
}

TEST(TraceRefusals, OutputsOfASeriesNeverCollideAndFailedWritesAreErrors) {
    const fs::path dir = scratch_dir() / "series";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::copy_file(small_grid(), dir / "a" / "grid.dat", fs::copy_options::overwrite_existing);
    fs::copy_file(small_grid(), dir / "b" / "grid.dat", fs::copy_options::overwrite_existing);
    write_file(dir / "one.csv", "5,0,0\n");
    // Outputs in out/ take the name of the grid without its directory, so a/grid.dat and
    // b/grid.dat both lead to out/grid.txt. The series has to be refused before the first grid is
    // written, hence the check below that no such file exists.
    const program_result r = run_in(dir, "'" + trace_program + "' -q --seeds one.csv a/grid.dat b/grid.dat -o out/");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the grids \"a/grid.dat\" and \"b/grid.dat\" would both write \"out/grid.txt\""),
              std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "grid.txt"));

    // Standard output on a full device: the summary is lost, and the status says so.
    const program_result full = run_in(dir, "'" + trace_program + "' --seeds one.csv a/grid.dat -o o.txt", "/dev/full");
    // This run leaves out -q so that there is a summary to write. On /dev/full a write fails with
    // ENOSPC, the error whose text is expected below.
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.err.find("cannot write standard output: No space left on device"), std::string::npos) << full.err;

    // A CSV lines table that cannot be written is named as such.
    fs::create_directories(dir / "c.lines.csv");
    // A directory already holds the name of the lines table, which stops the write even for root,
    // where permission bits would not. The check on c.csv requires that a failed table leaves no
    // half of the pair behind.
    const program_result csv = run_in(dir, "'" + trace_program + "' -q --format csv --seeds one.csv a/grid.dat -o c.csv");
    EXPECT_EQ(csv.status, 2);
    EXPECT_NE(csv.err.find("\"c.lines.csv\""), std::string::npos) << csv.err;
    EXPECT_FALSE(fs::exists(dir / "c.csv"));
}

// SIGINT during the second grid of three: the first output is in place, the second and third keep
// their previous files, and standard error says which were written.
TEST(TraceRefusals, AnInterruptedSeriesLeavesEachOutputWholeOrAsItWas) {
    const fs::path dir = scratch_dir() / "interrupted";
    fs::create_directories(dir / "out");
    // t1 has no data at all (traced at once), t2 and t3 the dipole: many long lines.
    std::string empty = "16 16 16 4\n";
    for (int i = 0; i < 16 * 16 * 16; ++i) empty += "0 0 0 0 0\n";
    write_file(dir / "t1.dat", empty);
    fs::copy_file(small_grid(), dir / "t2.dat", fs::copy_options::overwrite_existing);
    fs::copy_file(small_grid(), dir / "t3.dat", fs::copy_options::overwrite_existing);
    std::string seeds;
    // x runs through 2 to 14 and y through -3 to 3, so the seeds repeat 91 positions, all inside
    // the cube. The number of seeds is there to keep t2 busy long enough for the signal to arrive
    // before it is done.
    for (int i = 0; i < 200000; ++i) seeds += std::to_string(2 + i % 13) + "," + std::to_string((i % 7) - 3) + ",0.25\n";
    write_file(dir / "many.csv", seeds);
    // Known old contents let the test tell an output left as it was from one that was emptied,
    // removed or half replaced.
    write_file(dir / "out" / "t2.txt", "previous t2\n");
    write_file(dir / "out" / "t3.txt", "previous t3\n");

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // copied from the test process. The codes differ, 99 for chdir and 98 for execl, so the
        // wait status tells the two failures apart.
        if (::chdir(dir.c_str()) != 0) ::_exit(99);
        ::signal(SIGINT, SIG_DFL);  // a test runner started in the background may ignore it
        const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::execl(trace_program.c_str(), "norvane-trace", "-q", "--seeds", "many.csv", "--max-points", "5000", "t1.dat",
                "t2.dat", "t3.dat", "-o", "out", static_cast<char*>(nullptr));
        ::_exit(98);
    }
    // The appearance of t1.txt is the cue that the first grid is done. With WNOHANG waitpid
    // returns 0 while the child still runs; a child that ended early fails the assertion, where a
    // plain wait for the file would loop for ever.
    while (!fs::exists(dir / "out" / "t1.txt")) {
        int w = 0;
        ASSERT_EQ(::waitpid(pid, &w, WNOHANG), 0) << "norvane-trace ended before t1.txt was written";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGINT);
    int w = 0;
    ASSERT_EQ(::waitpid(pid, &w, 0), pid);
    // The program has to die of SIGINT itself, not catch it and exit with a status, so that a
    // calling shell can see that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == SIGINT) << w;
    const std::string err = read_file(dir / "stderr.txt");
    // t2 is in progress or, where the signal came between the grids, not reached yet.
    const bool in_t2 = err.find("interrupted; written: out/t1.txt; in progress, not written: out/t2.txt; not reached: "
                                "out/t3.txt (") != std::string::npos;
    const bool before_t2 =
        err.find("interrupted; written: out/t1.txt; not reached: out/t2.txt, out/t3.txt (") != std::string::npos;
    EXPECT_TRUE(in_t2 || before_t2) << err;
    EXPECT_EQ(read_file(dir / "out" / "t1.txt"), "");  // no line: the grid has no data
    EXPECT_EQ(read_file(dir / "out" / "t2.txt"), "previous t2\n");
    EXPECT_EQ(read_file(dir / "out" / "t3.txt"), "previous t3\n");
    // Files in progress must not stay beside the outputs after the interruption, so no name in the
    // directory may contain "partial".
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
    }
}

TEST(NorvaneProgram, HelpAndVersionPrintAndExit) {
    const fs::path dir = scratch_dir();
    // With standard input at its end, a program that wrongly started its dialogue would run out of
    // input instead of waiting for a terminal and hanging the test.
    const program_result help = run_in(dir, "'" + run_program + "' --help </dev/null");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: norvane < GRID_PATH_LINE\n", 0), 0u) << help.out;
    const program_result version = run_in(dir, "'" + run_program + "' --version </dev/null");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("norvane 3.3", 0), 0u) << version.out;
    // Any other argument is ignored, as the run always ignored its arguments: the dialogue starts
    // (and ends here on the empty standard input, an error of the input layer).
    const program_result other = run_in(dir, "'" + run_program + "' --frobnicate </dev/null");
    EXPECT_EQ(other.out.rfind(" " + std::string(74, 'x') + "\n", 0), 0u) << other.out;
    EXPECT_EQ(other.status, 2);
}

// ---------------------------------------------------------------------------------------------
// Cancellation of engine work
// ---------------------------------------------------------------------------------------------

// A sweep whose check turns true stops with work_cancelled: the lines emitted before are those of
// the sweep that runs to its end, in order, and the later ones are never emitted.
TEST(Cancellation, ASweepStopsAtItsCheckAndEmitsAPrefix) {
    grid_gen_options opt;
    opt.nx = opt.ny = opt.nz = 16;
    const field_grid g = make_grid(opt);
    std::vector<seed_point> seeds;
    for (int i = 0; i < 400; ++i) seeds.push_back({2.0f + static_cast<float>(i % 11), static_cast<float>(i % 5) - 2.0f, 0.5f});
    // Both ways of sweeping owe the caller the same order and the same behaviour on cancellation,
    // so each is compared with a full run of its own.
    for (const bool batch : {true, false}) {
        sweep_settings s;
        s.batch = batch;
        s.threads = 2;
        std::vector<std::int32_t> full;
        std::vector<std::size_t> full_points;
        // The full run has no check set and gives the reference. The callback appends to plain
        // vectors without a lock, so sweep_lines must not call it from two threads at once, even
        // with threads at 2.
        sweep_lines(g.store(), g.rint(), seeds, s, {}, [&](seed_line& l) {
            full.push_back(l.index);
            full_points.push_back(static_cast<std::size_t>(l.lt));
        });
        // One line for each seed is needed before going on: the loop below indexes full and
        // full_points by position.
        ASSERT_EQ(full.size(), seeds.size());
        for (const int after : {0, 1, 37}) {
            int polls = 0;
            // The increment comes after the comparison: with after = 0 the first check is already
            // true, with 37 the first 37 are false and the 38th is true. It stays true from then
            // on, so a later check cannot revive the sweep. polls is held by reference and has to
            // outlive the call.
            s.cancelled = [&polls, after] { return polls++ >= after; };
            std::vector<std::int32_t> got;
            std::vector<std::size_t> points;
            EXPECT_THROW(sweep_lines(g.store(), g.rint(), seeds, s, {},
                                     [&](seed_line& l) {
                                         got.push_back(l.index);
                                         points.push_back(static_cast<std::size_t>(l.lt));
                                     }),
                         work_cancelled);
            // Fewer lines than seeds shows that the sweep really stopped early, and keeps the
            // indices below within the full run. How many lines come out is left open, as that
            // depends on how often the sweep checks.
            ASSERT_LT(got.size(), seeds.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i], full[i]);
                // The point count is compared as well as the index, so a line cut short by the
                // cancellation cannot pass as a finished one.
                EXPECT_EQ(points[i], full_points[i]);
            }
        }
    }
}

TEST(Cancellation, AGridLoadStopsAtItsCheck) {
    const fs::path p = small_grid();
    // 0 stops the load at its first check; 1 lets the first pass and stops at the second, which
    // shows that the load goes on checking after it has begun.
    for (const int after : {0, 1}) {
        dim_grid_rec g;
        grid_load_options o{false, false};
        o.chunk_bytes = 4096;  // many chunks, each a check
        int polls = 0;
        o.cancelled = [&polls, after] { return polls++ >= after; };
        EXPECT_THROW(load_grid_file(g, p.string(), o), work_cancelled);
    }
    dim_grid_rec g;
    grid_load_options o{false, false};
    // A check that never turns true must not alter the result: the load ends as complete with all
    // 4096 nodes.
    o.cancelled = [] { return false; };
    const grid_load_report r = load_grid_file(g, p.string(), o);
    EXPECT_EQ(r.end, grid_load_end::complete);
    EXPECT_EQ(r.ntot, 16 * 16 * 16);
}

}  // namespace
