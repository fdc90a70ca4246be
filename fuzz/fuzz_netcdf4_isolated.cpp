// Fuzz target: netCDF grid files of any form, netCDF-4 (HDF5) included, read through the helper
// process (netcdf_isolated.h), as the programs and Python read them. The netCDF and HDF5 libraries
// may crash or loop on a damaged netCDF-4 file; through the helper every input must end in a loaded
// grid or a run-time error naming the file, and this process must go on. A loaded grid must be
// whole (sizes, arrays, increasing node planes, counts that sum to the report's). The helper's
// memory is limited to 256 MB and its deadline is that of the file's size.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "grid_netcdf.h"
#include "netcdf_isolated.h"
#include "runtime.h"

namespace {

std::string input_path;

void check_loaded(const norvane::dim_grid_rec& g, const norvane::grid_load_report& r) {
    const std::int64_t n = static_cast<std::int64_t>(g.nx) * g.ny * g.nz;
    if (g.nx < 1 || g.ny < 1 || g.nz < 1 || n != r.nnodes) fuzz_support::fail("sizes against the report");
    if (!g.grid_vx || !g.grid_vy || !g.grid_vz || !g.grid_v0 || !g.nval || !g.gri_px || !g.gri_py || !g.gri_pz ||
        (g.nbvec == 7 && (!g.gri_div || !g.gri_dsc || !g.gri_abj)) || (g.nbvec != 4 && g.nbvec != 7)) {
        fuzz_support::fail("a loaded grid without one of its arrays");
    }
    const float* axes[3] = {g.gri_px.get(), g.gri_py.get(), g.gri_pz.get()};
    const std::int32_t sizes[3] = {g.nx, g.ny, g.nz};
    for (int a = 0; a < 3; ++a) {
        for (std::int32_t i = 0; i < sizes[a]; ++i) {
            if (!std::isfinite(axes[a][i]) || (i > 0 && !(axes[a][i] > axes[a][i - 1]))) fuzz_support::fail("an axis not increasing");
        }
    }
    std::int64_t nvt = 0;
    for (std::int64_t p = 0; p < n; ++p) nvt += g.nval[static_cast<std::size_t>(p)];
    if (nvt != r.nvt) fuzz_support::fail("counts against the report");
}

void expect_named(const rt::stopped& s) {
    if (!s.info.is_runtime_error || s.info.text.find(input_path) == std::string::npos) {
        fuzz_support::fail("a refusal that does not name the file: " + s.info.text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::set_up();
    ::setenv("NORVANE_READER_MEMORY_MB", "256", 1);
    input_path = "/tmp/norvane_fuzz_netcdf4." + std::to_string(::getpid()) + ".nc";
    if (norvane::netcdf_reader_path().empty()) fuzz_support::fail("the helper norvane-netcdf-reader is not built");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::FILE* f = std::fopen(input_path.c_str(), "wb");
        if (f == nullptr) fuzz_support::fail("cannot write " + input_path);
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        const std::int32_t count = norvane::netcdf_grid_count_isolated(input_path);
        if (count < 0) fuzz_support::fail("a negative grid count");
    } catch (const rt::stopped& s) {
        expect_named(s);
    }
    for (std::int32_t index : {0, 1}) {
        norvane::dim_grid_rec g;
        norvane::grid_attributes attributes;
        try {
            const norvane::grid_load_report r = norvane::load_netcdf_grid_isolated(g, input_path, {}, index, &attributes);
            check_loaded(g, r);
        } catch (const rt::stopped& s) {
            expect_named(s);
        }
    }
    ::unlink(input_path.c_str());
    return 0;
}
