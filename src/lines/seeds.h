// Seed files of the front ends: one seed a line, x, y, z or latitude, longitude, radius.
#pragma once

#include <string>
#include <vector>

#include "seed_line.h"

namespace norvane {

enum class seed_file_kind {
    xyz,    // x, y, z in the grid's axes, Earth radii
    latlon  // latitude, longitude (degrees) and radius (Earth radii) in the grid's axes
};

// Reads a seed file: one seed per line, three numbers separated by commas and/or blanks. Blank
// lines and lines starting with '#' are skipped; the first other line may be a header (a line
// whose first field is not a number). A line that is not three finite numbers, a radius that is
// not positive, or a file without any seed is a run-time error naming the file, the line number
// and its content; a file that cannot be read is one naming the file. A UTF-8 byte-order mark
// at the start of the file is skipped.
std::vector<seed_point> read_seed_file(const std::string& path, seed_file_kind kind);

// The point of latitude lat and longitude lon (degrees) at radius r.
seed_point seed_from_latlon(double lat_deg, double lon_deg, double r);

}  // namespace norvane
