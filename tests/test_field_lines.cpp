// The field-line layer shared by the front ends: the field-line text read back as written, its
// reader's refusals, the run's seed pattern and the message of a grid read only in part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "field_line_text.h"
#include "grid_load_text.h"
#include "run_conventions.h"
#include "runtime.h"

namespace {

using namespace norvane;

std::string text_of(const std::vector<char>& v) { return std::string(v.data(), v.size()); }

// The records of the lines of `r`, written as the writer writes them.
std::string write_records(const field_line_records& r) {
    std::vector<char> out;
    std::size_t k = 0;
    for (const std::int32_t n : r.counts) {
        const float* p = r.points.data() + 3 * k;
        const float* b = r.field.data() + 3 * k;
        append_field_line(out, {n, p, p + 1, p + 2, b, b + 1, b + 2, 3});
        k += static_cast<std::size_t>(n);
    }
    return text_of(out);
}

// Three lines (one without points) with values of every sign and size the columns hold, rounded
// and not: written, read back and written again, the same bytes; every value read is the one the
// text shows.
TEST(FieldLineText, ReadsBackWhatItWrites) {
    field_line_records lines;
    lines.counts = {3, 0, 2};
    lines.points = {1.23456f, -0.00004f, 19.99995f, -20.0f, 0.5f, 0.0f, 2.0f,  -3.14159f, 1e-8f,
                    -999.9999f, 9999.9999f, -0.5f, 4.0f, 4.0f, 4.0f};
    lines.field = {-2390.293f, -1.2e-5f, 222.49727f, 0.0f, 0.0f,   0.0f, 9999999.9f, -999999.9f, 0.05f,
                   -0.05f,     123.45f,  -123.45f,   1.0f, 2.0f, 3.0f};
    const std::string first = write_records(lines);

    field_line_records read;
    ASSERT_EQ(read_field_line_text(first, read), "");
    EXPECT_EQ(read.counts, lines.counts);
    ASSERT_EQ(read.points.size(), lines.points.size());
    EXPECT_EQ(write_records(read), first);

    // The records of the first point, column by column.
    EXPECT_EQ(first.substr(0, 7), "     3\n");
    EXPECT_EQ(first.substr(7, 61), "    1.2346   -0.0000   20.0000   -2390.3      -0.0     222.5\n");
    // A position is written with 4 decimals: it reads back within half a unit of the last one, plus
    // the spacing of floats at its size.
    for (std::size_t i = 0; i < read.points.size(); ++i) {
        const double v = lines.points[i];
        EXPECT_NEAR(read.points[i], v, 0.5e-4 + std::fabs(v) * 0x1p-23) << i;
    }
}

// The writer of a traced seed gives the same records as the writer of arrays; a seed without a
// line gives none.
TEST(FieldLineText, SeedLineAsArrays) {
    seed_line line;
    line.seed_field = true;
    line.lt = 2;
    line.xt = {1.0f, 2.0f}, line.yt = {3.0f, 4.0f}, line.zt = {5.0f, 6.0f};
    line.bx = {7.0f, 8.0f}, line.by = {9.0f, 10.0f}, line.bz = {11.0f, 12.0f};
    format_field_line(line);
    std::vector<char> direct;
    append_field_line(direct, points_of(line));
    EXPECT_EQ(text_of(line.text), text_of(direct));
    EXPECT_EQ(std::count(line.text.begin(), line.text.end(), '\n'), 3);

    line.seed_field = false;
    format_field_line(line);
    EXPECT_TRUE(line.text.empty());
}

// What the reader takes and what it refuses, with the line it names.
TEST(FieldLineText, ReaderFaultsAndLeniencies) {
    const std::string point = "    1.0000    2.0000    3.0000       4.0       5.0       6.0";
    struct fault_case {
        std::string text, fault;
    };
    const fault_case faults[] = {
        {"abc\n", "line 1: expected the number of points of a line, found 'abc'"},
        {"     2 x\n", "line 1: expected the number of points of a line, found '     2 x'"},
        {"    -1\n", "line 1: expected the number of points of a line, found '    -1'"},
        {"\n", "line 1: expected the number of points of a line, found ''"},
        {"     2\n" + point + "\n", "line 3: the file ends inside a line of 2 points"},
        {"     1\n" + point.substr(1) + "\n", "line 2: expected a point record of six 10-character numbers, found '" +
                                                  point.substr(1) + "'"},
        {"     1\n" + point.substr(0, 50) + "       1x0\n",
         "line 2: expected a point record of six 10-character numbers, found '" + point.substr(0, 50) + "       1x0'"},
    };
    for (const fault_case& c : faults) {
        field_line_records r;
        EXPECT_EQ(read_field_line_text(c.text, r), c.fault) << c.text;
    }

    // CRLF line ends, a last line without its end, and asterisks (a value too wide) as NaN.
    field_line_records r;
    const std::string stars = point.substr(0, 30) + "**********" + point.substr(40);
    ASSERT_EQ(read_field_line_text("     2\r\n" + point + "\r\n" + stars, r), "");
    ASSERT_EQ(r.counts, std::vector<std::int32_t>{2});
    EXPECT_EQ(r.points[3], 1.0f);
    EXPECT_TRUE(std::isnan(r.field[3]));
    EXPECT_EQ(r.field[4], 5.0f);
}

// The run's seeds: radius slowest (2 to 20 by 2), azimuth (0 to 360 by 5), height fastest.
TEST(RunConventions, SeedPatternInSweepOrder) {
    ASSERT_EQ(run_seeds().size(), 2190u);
    std::size_t index = 0;
    for (std::int32_t ir = 2; ir <= 20; ir += 2) {
        for (std::int32_t itet1 = 0; itet1 <= 360; itet1 += 5) {
            for (std::int32_t iz = -1; iz <= 1; ++iz, ++index) {
                const run_seed_place p = run_seed_place_of(static_cast<std::int32_t>(index));
                ASSERT_EQ(p.ir, ir) << index;
                ASSERT_EQ(p.itet1, itet1) << index;
                ASSERT_EQ(p.iz, iz) << index;
                const seed_point s = run_seeds()[index];
                const float a = (static_cast<float>(itet1) * 3.14159f) / 180.0f;
                ASSERT_EQ(s.x, static_cast<float>(ir) * std::cos(a)) << index;
                ASSERT_EQ(s.y, static_cast<float>(ir) * std::sin(a)) << index;
                ASSERT_EQ(s.z, static_cast<float>(iz) * 0.5f) << index;
            }
        }
    }
}

TEST(GridLoadText, SaysHowFarTheFileWasRead) {
    grid_load_report r;
    r.nnodes = 1000;
    r.ntot = 555;
    EXPECT_EQ(partial_load_text("g.dat", r), "");
    r.end = grid_load_end::ended_early;
    EXPECT_EQ(partial_load_text("g.dat", r), "grid file g.dat: ended early: 555 of 1000 node records read");
    r.end = grid_load_end::unreadable_record;
    r.iosta2 = rt::iostat_bad_real;
    EXPECT_EQ(partial_load_text("g.dat", r), "grid file g.dat: node record 556 cannot be read (" +
                                                 std::string(rt::iostat_message(rt::iostat_bad_real)) +
                                                 "); 555 of 1000 node records read");
}

}  // namespace
