// Grid file generator: writes grid files of analytic field models in the format read_3d_grid
// reads, for the tests, the benchmarks and the demo (tool gen_grid). Not used by the run.
#pragma once

#include <cstdint>
#include <string>

#include "field_grid.h"

namespace norvane {

enum class grid_model {
    dipole,          // Earth dipole: moment along -z, 30000 nT at 1 Earth radius on the equator
    dipole_uniform,  // the dipole plus a uniform field
    tilted_dipole    // the dipole with its axis turned in the x-z plane
};

enum class grid_bad_kind {
    letters,    // letters in place of the third value of the record
    real_count  // the count written as a real ("1.0")
};

struct grid_gen_options {
    std::int32_t nx = 160, ny = 160, nz = 160;  // nodes per axis
    std::int32_t nbvec = 4;                     // 4 or 7 reals per node record
    grid_model model = grid_model::dipole;
    double uniform_nT[3] = {0, 0, 0};  // uniform field added by dipole_uniform, nT
    double tilt_deg = 0;               // tilted_dipole: northern axis turned from +z towards +x, degrees
    double hole_radius_re = 0;         // nodes closer to the origin than this have no data (count 0, field 0)
    double hole_fraction = 0;          // fraction of the other nodes without data, drawn per node from seed
    std::uint64_t seed = 1;
    std::int32_t data_count = 1;       // count written for a node with data
    std::int64_t truncate_after = -1;  // write only this many node records (-1: all)
    bool truncate_partial = false;     // after a truncation, also the first two values of the next record
    std::int64_t bad_record = 0;       // node record number (counted from 1) written unreadable; 0: none
    grid_bad_kind bad_kind = grid_bad_kind::letters;
};

// The values of one node record, as the reader stores them: the reals (vx, vy, vz, v0 and for
// nbvec = 7 div, dsc, abj) and the count. Nodes (i, j, k) are counted from 1.
struct grid_node_values {
    float v[7];
    std::int32_t count;
};
grid_node_values grid_node(const grid_gen_options& opt, std::int32_t i, std::int32_t j, std::int32_t k);

// Field of the model at a point (Earth radii), in nT, computed in double.
void grid_model_field(const grid_gen_options& opt, double x, double y, double z, double b_nT[3]);

// File name whose fixed columns read as the run expects: grid_Bxyz_<nx><ny><nz>_<p|m><tilt>_AKp.dat,
// each node count in three digits, the tilt in whole degrees (two digits, m when negative).
std::string default_grid_file_name(const grid_gen_options& opt);

// The grid of the model built in memory, as loading its file would give it (every node record
// written; the truncation and bad-record options do not apply), cube -20 to 20, radius 1.
field_grid make_grid(const grid_gen_options& opt);

// Writes the grid file. Returns an empty text, or what went wrong.
std::string write_grid_file(const grid_gen_options& opt, const std::string& path);

}  // namespace norvane
