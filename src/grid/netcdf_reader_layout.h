// The result of the helper program norvane-netcdf-reader in its shared-memory file (descriptor 3):
// a header, then for a grid the arrays bx, by, bz, v0 (div, dsc, abj for seven values a node), the
// counts (nx*ny*nz each, in the loader's order), the node axes x, y, z, and the attributes frame,
// instant, internal_model, dipole, grid_name, dta, kp (each a 32-bit length and its bytes). A stop
// of the loader is its status, kind and text instead. Written and read by the same build only.
#pragma once

#include <cstdint>

namespace norvane::reader_layout {

inline constexpr int shared_fd = 3;
inline constexpr char magic[8] = {'N', 'V', 'N', 'C', 'R', 'D', '0', '1'};
inline constexpr int exit_no_memory = 3;  // the helper's status when an allocation failed

struct header {
    char magic[8];
    std::uint64_t total_bytes;  // the file's whole size, written last
    std::int32_t stopped;       // 1: the loader stopped (message below), 0: a result
    std::int32_t stop_status, stop_is_runtime_error;
    std::int32_t grids;  // "count": the grids in the file
    std::int32_t nx, ny, nz, nbvec, rectilinear;
    std::int32_t mesh;  // 1: a grid with a mesh (spherical, curvilinear), read whole without fault; no arrays
    float faces[6];  // x1, x2, y1, y2, z1, z2 of an even grid
    std::int32_t report_nnodes, report_ntot;
    std::int64_t report_nvt;
    std::int32_t report_end, report_iosta2, report_nonfinite_nodes, report_first_nonfinite_record;
    std::uint64_t message_offset, message_bytes;
};

inline constexpr std::uint64_t arrays_offset = (sizeof(header) + 63) / 64 * 64;

}  // namespace norvane::reader_layout
