// Grid file generator: writes grid files of analytic field models in the format read_3d_grid
// reads, for the tests, the benchmarks and the demo (tool gen_grid). Not used by the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "field_grid.h"

namespace norvane {

enum class grid_model {
    dipole,          // Earth dipole: moment along -z, 30000 nT at 1 Earth radius on the equator
    dipole_uniform,  // the dipole plus a uniform field
    tilted_dipole,   // the dipole with its axis turned in the x-z plane
    composite        // the sum of the models chosen in grid_gen_options::parts (see grid_parts)
};

// The models a composite grid sums, each analytic and divergence-free (grid_part_field).
enum grid_part : unsigned {
    part_dipole = 1u,   // centred dipole of equatorial field dipole_b0_nT, axis turned by tilt_deg
    part_uniform = 2u,  // the uniform field uniform_nT
    part_ring = 4u,     // ring current about the dipole axis (ring_current)
    part_tail = 8u      // tail current sheet in the x-y plane (tail_sheet)
};

// Ring current: the axisymmetric field of the flux function psi = (C a^3 / 2) rho^2 / D^(3/2),
// D = rho^2 + z^2 + a^2 (rho, z about the dipole axis): B_rho = 1.5 C a^3 rho z / D^(5/2),
// B_z = C a^3 (z^2 + a^2 - rho^2 / 2) / D^(5/2). Smooth everywhere, divergence-free; its current
// is azimuthal, curl_phi = 7.5 C a^5 rho / D^(7/2), strongest at rho = a / sqrt(6) in the equator,
// westward for C < 0; far away it is a dipole of opposite sign to C.
struct ring_current {
    double center_nT = -25.0;  // C: field at the centre along the dipole's northern axis, nT
    double scale_re = 7.0;     // a, Earth radii
};

// Tail current sheet in the x-y plane of the grid's axes, on the night side:
//   Bx = B_T f(x) g(z), By = 0, Bz = -B_T f'(x) G(z), G(z) = integral of g from 0 to z,
//   f(x) = (1 - tanh((x - x0) / w)) / 2                       (0 on the day side, 1 in the tail)
//   g(z) = tanh(z / d) - (tanh((z - h) / e) + tanh((z + h) / e)) / 2   (the lobes, |z| < h)
// so that div B = B_T (f' g - f' G') = 0; the current is along y, curl_y = B_T (f g' + f'' G).
// Bx > 0 (sunward) in the northern lobe, as for the Earth; Bz > 0 where the sheet flares.
struct tail_sheet {
    double lobe_nT = 20.0;        // B_T, nT
    double half_thickness_re = 1.0;  // d
    double hinge_x_re = -8.0;     // x0: where f = 1/2
    double hinge_width_re = 5.0;  // w
    double lobe_height_re = 10.0; // h: the lobes end at |z| = h
    double lobe_edge_re = 2.0;    // e: the width of that edge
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
    double tilt_deg = 0;               // tilted_dipole, composite: northern axis turned from +z towards +x, degrees
    unsigned parts = part_dipole;      // composite: the grid_part values summed
    double dipole_b0_nT = 30000.0;     // composite: dipole field on the equator at 1 Earth radius (> 0: northward)
    ring_current ring;                 // composite: the ring current of part_ring
    tail_sheet tail;                   // composite: the tail sheet of part_tail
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

// Field of one part of a composite model at a point (Earth radii), in nT, in double; its curl in
// nT per Earth radius (0 for the dipole and the uniform field, except at the origin). The dipole
// has no field within 1e-9 Earth radii of the origin.
void grid_part_field(const grid_gen_options& opt, grid_part part, const double p[3], double b_nT[3]);
void grid_part_curl(const grid_gen_options& opt, grid_part part, const double p[3], double curl[3]);

// Unit vector of the northern dipole axis of a model (tilted_dipole and composite turn it from +z
// towards +x by tilt_deg); the dipole moment points the other way.
void grid_dipole_axis(const grid_gen_options& opt, double axis[3]);

// Reads a list of parts, "dipole,uniform,ring,tail" (any order, at least one), into grid_part
// bits; false for an unknown or repeated name. grid_parts_name writes the bits back in that order,
// joined by '-'.
bool parse_grid_parts(std::string_view list, unsigned& parts);
std::string grid_parts_name(unsigned parts);

// File name whose fixed columns read as the run expects: grid_Bxyz_<nx><ny><nz>_<p|m><tilt>_AKp.dat,
// each node count in three digits, the tilt in whole degrees (two digits, m when negative). A
// composite model adds its parts and, with a hole, its radius before .dat, so that grids of
// different fields get different names: grid_Bxyz_080080080_p20_AKp_dipole-uniform-ring-tail_h3.dat.
std::string default_grid_file_name(const grid_gen_options& opt);

// The grid of the model built in memory, as loading its file would give it (every node record
// written; the truncation and bad-record options do not apply), cube -20 to 20, radius 1.
field_grid make_grid(const grid_gen_options& opt);

// Writes the grid file. Returns an empty text, or what went wrong.
std::string write_grid_file(const grid_gen_options& opt, const std::string& path);

}  // namespace norvane
