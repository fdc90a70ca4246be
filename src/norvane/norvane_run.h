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
#include "run_conventions.h"
#include "runtime.h"
#include "trace_zq.h"

namespace norvane {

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

void run_dialogue(run_names& names);
void load_grid(const run_names& names);
void set_epoch();
void open_field_line_file(const run_names& names);
void join_halves(line_store& lines);
void write_line(const line_store& lines);
std::int32_t sweep(line_store& lines, line_sink sink, bool console);

// The sweep of the run on every core (see sweep_lines): the same lines, records and console lines,
// in the same order, as sweep(lines, write_line, console) writes on channel 2, written on `unit`.
// Returns the number of lines written.
std::int32_t sweep_to_unit(const dim_grid_rec& grid, float rint, int unit, bool console);
[[noreturn]] void run_norvane();

}  // namespace norvane
