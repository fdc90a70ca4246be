// Checks of norvane-trace's option values, epochs, seeds and outputs, made before any work: each
// check gives the one-line message of a refusal ("" when the value is accepted).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line_sweep.h"
#include "topology.h"

namespace norvane {

// The values an option accepts: numbers from lo to hi (lo itself excluded when lo_open), integers
// only when `integer`.
struct number_range {
    double lo = 0.0, hi = 0.0;
    bool lo_open = false;
    bool integer = false;
    std::string_view unit;  // printed after the bounds ("Earth radii"), may be empty
};

// The accepted values in words: "greater than 0 and at most 1000 Earth radii", "1 to 1024".
std::string describe_range(const number_range& r);

// Reads `text` as a value of `option`: a decimal number (a leading '+' allowed, no blanks),
// finite and in range. Returns "" and sets `value`, or the message naming the option, the value
// and the accepted range ("--threads \"abc\": not a number (accepted: 1 to 1024)").
std::string check_number(std::string_view option, std::string_view text, const number_range& r, double& value);

// The years the library's time parameters accept (its sun ephemeris ends the run outside them).
inline constexpr std::int32_t first_epoch_year = 1901;
inline constexpr std::int32_t last_epoch_year = 2099;

// Reads an epoch: "YYYY-MM-DD", or with a time "THH:MM" or "THH:MM:SS" (a blank for the T), with
// or without a trailing "Z" (the epoch is UT either way). Returns "" and sets `t`, or the message
// naming --epoch, the value and what is accepted; a year outside first_epoch_year ..
// last_epoch_year is refused here, before the library would stop on it.
std::string check_epoch(std::string_view text, instant& t);

// Memory a sweep may need for its longest lines: one line per thread at the point limit, both
// halves, about `bytes_per_limit_point` bytes a point: the joined line (points and field, 25 bytes a
// point) beside the against half's vectors, the records of such a line formatted a block at a time.
// Measured: 40.2 (text) and 40.0 (csv) bytes a point of peak memory for one line circling in a closed
// field to --max-points 1025000 (2,050,000 points; bench/bench_line_memory.sh).
inline constexpr std::uint64_t bytes_per_limit_point = 40;
std::uint64_t line_memory_bytes(std::int32_t max_points, int threads);

// The memory available to the process (MemAvailable of /proc/meminfo), 0 where unknown.
std::uint64_t available_memory_bytes();

// "" when `threads` lines of `max_points` points a half fit `available` bytes (0: unknown, always
// fits), else the --max-points message with the figures and the largest value that fits.
std::string check_max_points_memory(std::int32_t max_points, int threads, std::uint64_t available);

// Seeds from which no line can be traced on any grid: not finite (a value beyond the float range
// of the seeds) or outside the cube [lo, hi] of every axis.
struct seed_survey {
    std::size_t not_finite = 0, outside = 0;
    std::size_t first_not_finite = 0, first_outside = 0;  // index + 1 of the first of each kind, 0 if none
    std::array<float, 6> box{};                           // x1, x2, y1, y2, z1, z2 judged against
    std::size_t untraceable() const { return not_finite + outside; }
};
seed_survey survey_seeds(std::span<const seed_point> seeds, float lo, float hi);
// The same against a box x1, x2, y1, y2, z1, z2 (the grids' own extent).
seed_survey survey_seeds(std::span<const seed_point> seeds, const std::array<float, 6>& box);
// One line for standard error: how many seeds cannot be traced, and the first of each kind.
std::string describe_survey(const seed_survey& s, std::size_t total, std::span<const seed_point> seeds);

// Outputs against inputs: "" when every output path is distinct from every other output and from
// every input, else a message naming the two. `outputs[i]` holds the files of output i (a CSV
// points table and its lines table), `sources[i]` the input that output i comes from.
std::string check_output_paths(const std::vector<std::vector<std::string>>& outputs,
                               const std::vector<std::string>& sources, const std::vector<std::string>& inputs);

}  // namespace norvane
