// The run's conventions: grid-name columns, the field-line file's name, the seed pattern.
#include "run_conventions.h"

#include <cmath>
#include <cstring>
#include <string>

#include "runtime.h"

namespace norvane {

namespace {

constexpr std::string_view flfile_prefix = "Field_Lines/FL_";
constexpr float pi_seed = 3.14159f;  // the value of pi used for the seed azimuths
constexpr float deg_per_half_turn = 180.0f;

// Column `col` (from 1) of a fixed-length text, blank beyond its end.
char column(std::span<const char> text, std::size_t col) { return col <= text.size() ? text[col - 1] : ' '; }

}  // namespace

// The grid name: everything after the last "/" of the path, or the whole path without one.
// Given:
//   grid_path  path as typed, blank-padded
// Returned:
//   grid_name  the last component, blank-padded (blank when the path ends in "/")
void split_grid_name(std::span<const char> grid_path, std::span<char> grid_name) {
    const std::string_view path = rt::view(grid_path);
    const std::size_t slash = path.rfind('/');
    rt::assign(grid_name, slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Reads an integer with the I2 edit descriptor from a two-character field.
// Given:
//   field  the characters of the field
// Returned:
//   value  the integer (0 for a field of blanks); unchanged when the field is not an integer
//   (function value) true when the field is an integer
// Notes:
//   Blanks are ignored; an optional sign may lead; a sign with nothing after it in the field, or
//   any character other than a digit or a blank, is not an integer.
bool read_i2(std::string_view field, std::int32_t& value) {
    std::size_t p = 0;
    while (p < field.size() && field[p] == ' ') ++p;
    if (p == field.size()) {
        value = 0;
        return true;
    }
    bool negative = false;
    if (field[p] == '+' || field[p] == '-') {
        negative = field[p] == '-';
        ++p;
        if (p == field.size()) return false;
    }
    std::int32_t v = 0;
    for (; p < field.size(); ++p) {
        const char c = field[p];
        if (c == ' ') continue;
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

// The labels in fixed columns of the grid name, read as "(5x,a1,14x,a1,i2,1x,a3)".
// Given:
//   grid_name  the grid name, blank-padded (columns beyond its end read as blanks)
// Returned:
//   bj    column 6
//   pm    column 21
//   idta  columns 22-23 as an integer (blanks ignored, all blanks 0)
//   ckp   column 27, the last of the three characters of columns 25-27
//   dta   idta as a real, negative when pm is the lower-case letter m (an upper-case M is not)
// Notes:
//   Columns 22-23 holding something that is not an integer end the run with a run-time error
//   that shows them.
void read_name_labels(std::span<const char> grid_name, char& bj, char& pm, std::int32_t& idta, char& ckp,
                      float& dta) {
    const char field[2] = {column(grid_name, 22), column(grid_name, 23)};
    std::int32_t value = 0;
    if (!read_i2(std::string_view(field, 2), value)) {
        rt::runtime_error("norvane: columns 22-23 of the grid name, \"" + std::string(field, 2) +
                          "\", are not an integer (name: \"" + std::string(rt::trim(grid_name)) + "\")");
    }
    bj = column(grid_name, 6);
    pm = column(grid_name, 21);
    idta = value;
    ckp = column(grid_name, 27);
    dta = static_cast<float>(idta);
    if (pm == 'm') dta = -dta;
}

// The field-line file's name: "Field_Lines/FL_", column 6 of the name, "XY", then columns 10 to
// the end of the name (trailing blanks excluded).
// Given:
//   grid_name  the grid name, blank-padded
// Returned:
//   flfile     the path, blank-padded or cut to its length
// Notes:
//   Columns 1-5 are dropped and 7-9 replaced by "XY"; a name shorter than 6 gives a blank
//   before "XY", one shorter than 10 nothing after it.
void make_flfile(std::span<const char> grid_name, std::span<char> flfile) {
    const std::string_view name = rt::trim(grid_name);
    char buf[flfile_prefix.size() + 3 + name_length];
    std::size_t n = 0;
    std::memcpy(buf, flfile_prefix.data(), flfile_prefix.size());
    n += flfile_prefix.size();
    buf[n++] = column(grid_name, 6);
    buf[n++] = 'X';
    buf[n++] = 'Y';
    if (name.size() >= 10) {
        std::memcpy(buf + n, name.data() + 9, name.size() - 9);
        n += name.size() - 9;
    }
    rt::assign(flfile, std::string_view(buf, n));
}

run_seed_place run_seed_place_of(std::int32_t index) {
    run_seed_place p;
    p.ir = 2 + 2 * (index / (run_azimuths * run_heights));
    p.itet1 = 5 * ((index / run_heights) % run_azimuths);
    p.iz = index % run_heights - 1;
    return p;
}

seed_point run_seed(const run_seed_place& place) {
    const float rr = static_cast<float>(place.ir);
    const float a = (static_cast<float>(place.itet1) * pi_seed) / deg_per_half_turn;
    return seed_point{rr * std::cos(a), rr * std::sin(a), static_cast<float>(place.iz) * 0.5f};
}

seed_point run_seed(std::int32_t ir, std::int32_t itet1, std::int32_t iz) { return run_seed(run_seed_place{ir, itet1, iz}); }

std::span<const seed_point> run_seeds() {
    static const std::array<seed_point, run_seed_count> seeds = [] {
        std::array<seed_point, run_seed_count> s{};
        for (std::int32_t i = 0; i < run_seed_count; ++i) s[static_cast<std::size_t>(i)] = run_seed(run_seed_place_of(i));
        return s;
    }();
    return seeds;
}

}  // namespace norvane
