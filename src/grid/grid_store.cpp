// Grid store: the process-wide record of the loaded grid and the node-axis builder.
#include <cstdint>

#include "read_3d_grid.h"
#include "runtime.h"

namespace norvane {

dim_grid_rec dim_grid;

// Builds the node axes of the grid store.
// Given:    (dim_grid) nx, ny, nz and the extents x1, x2, y1, y2, z1, z2, set by read_3d_grid
// Returned: (dim_grid) gri_px(1..nx), gri_py(1..ny), gri_pz(1..nz), the coordinates of the node
//           planes (element [i - 1] for plane i), and dx, dy, dz recomputed with the same values
// Notes:    Plane i is the centre of the i-th of nx equal cells: ((i - 1)*dx + x1) + dx*0.5, in
//           32-bit reals and in that order (product, lower face, half a cell). The axes are
//           created once per run: a second call finds gri_px existing and ends the run with a
//           run-time error naming the array.
void alloc_grid1d() { alloc_grid1d(dim_grid); }

// Builds the node axes of a grid record (see alloc_grid1d above).
void alloc_grid1d(dim_grid_rec& g) {
    rt::create_array(g.gri_px, static_cast<std::size_t>(g.nx), "gri_px");
    rt::create_array(g.gri_py, static_cast<std::size_t>(g.ny), "gri_py");
    rt::create_array(g.gri_pz, static_cast<std::size_t>(g.nz), "gri_pz");
    g.dx = (g.x2 - g.x1) / static_cast<float>(g.nx);
    g.dy = (g.y2 - g.y1) / static_cast<float>(g.ny);
    g.dz = (g.z2 - g.z1) / static_cast<float>(g.nz);
    for (std::int32_t i = 1; i <= g.nx; ++i) g.gri_px[i - 1] = (static_cast<float>(i - 1) * g.dx + g.x1) + g.dx * 0.5f;
    for (std::int32_t j = 1; j <= g.ny; ++j) g.gri_py[j - 1] = (static_cast<float>(j - 1) * g.dy + g.y1) + g.dy * 0.5f;
    for (std::int32_t k = 1; k <= g.nz; ++k) g.gri_pz[k - 1] = (static_cast<float>(k - 1) * g.dz + g.z1) + g.dz * 0.5f;
}

// Test support only: puts the grid store back into its process-start state (every number 0, no
// array), so that one test program can load several grids. The run never calls it.
void reset_grid_store_for_tests() { dim_grid = dim_grid_rec{}; }

}  // namespace norvane
