// The field-line run: dialogue, grid name and output-file name, loading, epoch, seed sweep and the
// field-line file. main() only calls run_norvane(); the steps are separate so that they can be
// exercised one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "line_sweep.h"
#include "runtime.h"
#include "trace_zq.h"

namespace norvane {

inline constexpr std::size_t name_length = 255;  // grid_path, grid_name, flfile
using name_text = std::array<char, name_length>;

// Values of the run setup, kept for the whole run.
struct run_names {
    name_text grid_path;  // as typed, blank-padded
    name_text grid_name;  // last component of grid_path
    name_text flfile;     // field-line file, Field_Lines/FL_...
    char bj = ' ';        // column 6 of the name (not used further)
    char pm = ' ';        // column 21: lower-case m makes dta negative
    std::int32_t idta = 0;  // columns 22-23
    char ckp = ' ';       // column 27 (the last of columns 25-27)
    float dta = 0.0f;     // idta with the sign of pm
};

// Line buffers of the sweep: the two halves as traced and the joined line.
inline constexpr int joined_slots = 2000;
struct line_store {
    std::array<float, line_slots> xxp, yyp, zzp;  // sense +1
    std::array<float, line_slots> xxm, yym, zzm;  // sense -1
    std::array<float, joined_slots> xxt, yyt, zzt;
    std::int32_t lp = 0, lm = 0, lt = 0;
};

// Receives each joined line of the sweep (points 1..lt in xxt, yyt, zzt[0 .. lt-1]).
using line_sink = void (*)(const line_store& lines);

void split_grid_name(std::span<const char> grid_path, std::span<char> grid_name);
bool read_i2(std::string_view field, std::int32_t& value);
void read_name_labels(std::span<const char> grid_name, char& bj, char& pm, std::int32_t& idta, char& ckp,
                      float& dta);
void make_flfile(std::span<const char> grid_name, std::span<char> flfile);
void run_dialogue(run_names& names);
void load_grid(const run_names& names);
void set_epoch();
void open_field_line_file(const run_names& names);
void join_halves(line_store& lines);
void write_line(const line_store& lines);
std::int32_t sweep(line_store& lines, line_sink sink, bool console);

// The seed of radius ir, azimuth itet1 (degrees) and height index iz, as the sweep forms it.
seed_point run_seed(std::int32_t ir, std::int32_t itet1, std::int32_t iz);
// The run's 2190 seeds in sweep order: radius slowest, then azimuth, height fastest.
inline constexpr std::int32_t run_heights = 3;     // iz = -1, 0, 1
inline constexpr std::int32_t run_azimuths = 73;   // itet1 = 0, 5, ..., 360
inline constexpr std::int32_t run_seed_count = 10 * run_azimuths * run_heights;
std::span<const seed_point> run_seeds();
// Appends the point record "(3F10.4, 3f10.1)" of the field-line file to `line`.
void put_point_record(rt::line_buffer& line, float x, float y, float z, float bx, float by, float bz);
// The records of one joined line of the field-line file (count, then points) in line.text, as
// write_line writes them; line.text is left empty for a seed without a line.
void format_field_line(seed_line& line);
// The sweep of the run on every core (see sweep_lines): the same lines, records and console lines,
// in the same order, as sweep(lines, write_line, console) writes on channel 2, written on `unit`.
// Returns the number of lines written.
std::int32_t sweep_to_unit(const dim_grid_rec& grid, float rint, int unit, bool console);
[[noreturn]] void run_norvane();

}  // namespace norvane
