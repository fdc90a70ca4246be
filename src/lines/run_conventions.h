// The conventions of the fixed run that every front end follows: the grid name's columns, the name
// of the field-line file made from it, and the run's 2190 seeds in their order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "seed_line.h"

namespace norvane {

inline constexpr std::size_t name_length = 255;  // grid_path, grid_name, flfile
using name_text = std::array<char, name_length>;

// The grid name: everything after the last "/" of the path (blank-padded).
void split_grid_name(std::span<const char> grid_path, std::span<char> grid_name);
// An integer read with the I2 edit descriptor from a two-character field.
bool read_i2(std::string_view field, std::int32_t& value);
// The labels in fixed columns of the grid name, read as "(5x,a1,14x,a1,i2,1x,a3)".
void read_name_labels(std::span<const char> grid_name, char& bj, char& pm, std::int32_t& idta, char& ckp,
                      float& dta);
// The field-line file's name, "Field_Lines/FL_" + column 6 + "XY" + columns 10 to the end.
void make_flfile(std::span<const char> grid_name, std::span<char> flfile);

// The run's seeds: radii 2, 4, ..., 20 (ir), azimuths 0, 5, ..., 360 degrees (itet1), heights
// -0.5, 0, 0.5 (iz = -1, 0, 1); radius slowest, height fastest.
inline constexpr std::int32_t run_radii = 10;
inline constexpr std::int32_t run_azimuths = 73;
inline constexpr std::int32_t run_heights = 3;
inline constexpr std::int32_t run_seed_count = run_radii * run_azimuths * run_heights;

// The place of a seed in the pattern.
struct run_seed_place {
    std::int32_t ir = 2;     // radius, Earth radii
    std::int32_t itet1 = 0;  // azimuth, degrees
    std::int32_t iz = -1;    // height index: z = iz * 0.5
};
// The place of seed `index` (0 .. run_seed_count - 1) in sweep order.
run_seed_place run_seed_place_of(std::int32_t index);
// The seed at a place: a = (itet1*3.14159)/180 in 32-bit reals with that value of pi, then
// (ir*cos a, ir*sin a, iz*0.5).
seed_point run_seed(const run_seed_place& place);
seed_point run_seed(std::int32_t ir, std::int32_t itet1, std::int32_t iz);
// The run's seeds in sweep order.
std::span<const seed_point> run_seeds();

}  // namespace norvane
