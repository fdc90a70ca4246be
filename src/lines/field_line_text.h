// The field-line file, the run's text output: per line a count record, the number of points in
// "(i6)", then one point record per point, x y z bx by bz in "(3F10.4, 3f10.1)" (a value too wide
// for its 10 columns is written as asterisks). The one writer and reader of that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seed_line.h"
#include "runtime.h"

namespace norvane {

// Appends the count record of a line of `lt` points to `line`.
void put_count_record(rt::line_buffer& line, std::int32_t lt);
// Appends the point record of one point to `line`.
void put_point_record(rt::line_buffer& line, float x, float y, float z, float bx, float by, float bz);

// The points of one line as the writer reads them: point i at x[i * stride], y[i * stride], ...
// (stride 1 for separate arrays, 3 for x, y, z interleaved).
struct line_points {
    std::int32_t count = 0;
    const float* x = nullptr;
    const float* y = nullptr;
    const float* z = nullptr;
    const float* bx = nullptr;
    const float* by = nullptr;
    const float* bz = nullptr;
    std::size_t stride = 1;
};
// The joined points of a traced seed.
line_points points_of(const seed_line& line);

// Appends the records of one line (count, then points), each ended by '\n', to `out`.
void append_field_line(std::vector<char>& out, const line_points& line);

// The records of one line in line.text, as the run writes them; line.text is left empty for a seed
// without a line.
void format_field_line(seed_line& line);

// What a field-line file holds: its lines in order, the points of all of them one after the other.
struct field_line_records {
    std::vector<float> points;           // x, y, z of every point, 3 a point
    std::vector<float> field;            // bx, by, bz of every point, 3 a point
    std::vector<std::int32_t> counts;    // the number of points of each line
};

// Reads the records of a field-line file's text into `out` (appended). Returns "" or the first
// fault, "line N: what" with N counted from 1. A line end may be "\n" or "\r\n"; a field of
// asterisks reads as NaN.
std::string read_field_line_text(std::string_view text, field_line_records& out);

}  // namespace norvane
