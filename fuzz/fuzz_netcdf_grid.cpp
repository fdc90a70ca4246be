// Fuzz target: the netCDF grid reader, fed the bytes of a classic netCDF file (CDF 1, 2 or 5)
// through the in-memory open. Every input must end in a loaded grid or a run-time error naming the
// file, never in a crash, a hang or a sanitizer report. A loaded grid must be whole: sizes that
// match the report, every array there, node planes strictly increasing, counts that sum to the
// report's, and the field defined at the grid's middle node plane crossing (evaluated with both
// interpolations). Grids are sized up from the header first, through the reader's own checks of it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "grid_netcdf.h"
#include "runtime.h"

namespace {

const std::string label = "fuzz.nc";

// Grids up to this many nodes are loaded: larger ones, legitimate in a file of a few KB (a
// netCDF-4 variable may have no stored values), would only measure the memory of the machine.
constexpr std::uint64_t max_nodes = 1u << 14;

// Whether the file's grids have more than max_nodes nodes (its header read through the reader's
// own checks); a file the reader refuses here is given to the loader all the same.
bool too_big(std::span<const std::uint8_t> bytes) {
    try {
        const norvane::netcdf_grid_shape s = norvane::read_netcdf_grid_shape_memory(bytes, label);
        return static_cast<std::uint64_t>(s.nx) * static_cast<std::uint64_t>(s.ny) * static_cast<std::uint64_t>(s.nz) > max_nodes;
    } catch (const rt::stopped& s) {
        if (!s.info.is_runtime_error || s.info.text.find(label) == std::string::npos) {
            fuzz_support::fail("a refusal that does not name the file: " + s.info.text);
        }
        return false;
    }
}

void check_axis(const char* name, const float* p, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(p[i])) fuzz_support::fail(std::string("axis ") + name + ": a node plane not finite");
        if (i > 0 && !(p[i] > p[i - 1])) fuzz_support::fail(std::string("axis ") + name + ": not increasing");
    }
}

void check_loaded(const norvane::dim_grid_rec& g, const norvane::grid_load_report& r) {
    const std::int64_t n = static_cast<std::int64_t>(g.nx) * g.ny * g.nz;
    if (g.nx < 1 || g.ny < 1 || g.nz < 1 || n != r.nnodes || r.ntot != r.nnodes) {
        fuzz_support::fail("sizes " + std::to_string(g.nx) + " " + std::to_string(g.ny) + " " + std::to_string(g.nz) +
                           " against the report's " + std::to_string(r.nnodes) + " nodes");
    }
    if (g.nbvec != 4 && g.nbvec != 7) fuzz_support::fail("nbvec " + std::to_string(g.nbvec));
    if (!g.grid_vx || !g.grid_vy || !g.grid_vz || !g.grid_v0 || !g.nval || !g.gri_px || !g.gri_py || !g.gri_pz ||
        (g.nbvec == 7 && (!g.gri_div || !g.gri_dsc || !g.gri_abj))) {
        fuzz_support::fail("a loaded grid without one of its arrays");
    }
    check_axis("x", g.gri_px.get(), g.nx);
    check_axis("y", g.gri_py.get(), g.ny);
    check_axis("z", g.gri_pz.get(), g.nz);
    std::int64_t nvt = 0;
    for (std::int64_t p = 0; p < n; ++p) nvt += g.nval[static_cast<std::size_t>(p)];
    if (nvt != r.nvt) fuzz_support::fail("counts sum to " + std::to_string(nvt) + ", the report says " + std::to_string(r.nvt));
    // The field at the middle node: defined or not, never a crash (the interpolations index the
    // arrays with the axes read from the file).
    const float x = g.gri_px[static_cast<std::size_t>(g.nx / 2)], y = g.gri_py[static_cast<std::size_t>(g.ny / 2)],
                z = g.gri_pz[static_cast<std::size_t>(g.nz / 2)];
    float bx = 0.0f, by = 0.0f, bz = 0.0f;
    std::int32_t iout = 0;
    if (g.rectilinear) {
        norvane::give_model_b_rectilinear(g, 1.0f, x, y, z, bx, by, bz, iout);
        norvane::give_model_b_trilinear_rectilinear(g, x, y, z, bx, by, bz, iout);
    } else {
        norvane::give_model_b(g, 1.0f, x, y, z, bx, by, bz, iout);
        norvane::give_model_b_trilinear(g, x, y, z, bx, by, bz, iout);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // netCDF-4 files (HDF5) are left out: on some damaged ones the HDF5 library itself loops for
    // ever or leaks (H5HG_read under H5DSget_num_scales, found here), which no caller can mend.
    // The reader's own code is the same for every format and is reached through the classic ones.
    if (size >= 8 && std::memcmp(data, "\x89HDF\r\n\x1a\n", 8) == 0) return 0;
    if (size == 0 || too_big(bytes)) return 0;
    for (std::int32_t index : {0, 1}) {
        norvane::dim_grid_rec g;
        norvane::grid_attributes attributes;
        try {
            const norvane::grid_load_report r = norvane::load_netcdf_grid_memory(g, bytes, label, {}, index, &attributes);
            check_loaded(g, r);
        } catch (const rt::stopped& s) {
            if (!s.info.is_runtime_error || s.info.text.find(label) == std::string::npos) {
                fuzz_support::fail("a refusal that does not name the file: " + s.info.text);
            }
        }
    }
    return 0;
}
