// norvane-netcdf-reader: reads one netCDF grid (or orbit) file for a norvane program or the Python module, in
// a process of its own, so that a file on which the netCDF or HDF5 library crashes or loops takes
// only this process down. Not for direct use.
//
//   norvane-netcdf-reader grid|count|orbit PATH INDEX X Y Z BX BY BZ   (descriptor 3: the shared file)
//
// The result goes to the shared file in the layout of netcdf_reader_layout.h; the exit status is 0
// when it is there (a grid, or the loader's refusal), 2 for a misuse, 3 when memory ran out.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "grid_dataset.h"
#include "grid_netcdf.h"
#include "netcdf_reader_layout.h"
#include "orbit_netcdf.h"
#include "read_3d_grid.h"
#include "runtime.h"

namespace {

using namespace norvane;
namespace layout = norvane::reader_layout;

// Writes all of `n` bytes at `offset` of the shared file.
bool put(const void* data, std::size_t n, std::uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(layout::shared_fd, p, n, static_cast<off_t>(offset));
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

int finish(layout::header& h, std::uint64_t end) {
    h.total_bytes = end;
    if (::ftruncate(layout::shared_fd, static_cast<off_t>(end)) != 0 || !put(&h, sizeof h, 0)) return 2;
    return 0;
}

// The memory this process may take: $NORVANE_READER_MEMORY_MB where set, else the memory available
// (MemAvailable) and 256 MB for the libraries. A file that declares more than that (a few bytes may
// declare 2**30 nodes) ends in an allocation failure here, not in the machine's out-of-memory killer.
// An address sanitizer reserves terabytes of shadow address space at start: a cap on the address
// space would fail its every later mapping. Such builds (the tests') run without the cap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

void limit_memory() {
    if (address_sanitizer) return;
    std::uint64_t bytes = 0;
    if (const char* mb = std::getenv("NORVANE_READER_MEMORY_MB"); mb != nullptr && *mb != '\0') {
        bytes = std::strtoull(mb, nullptr, 10) << 20;
    } else if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
        }
        std::fclose(f);
        if (kb > 0) bytes = (static_cast<std::uint64_t>(kb) << 10) + (256ull << 20);
    }
    if (bytes == 0) return;
    const rlimit r{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &r);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10) {
        std::fputs("norvane-netcdf-reader: a helper of the norvane programs, not for direct use\n", stderr);
        return 2;
    }
    const std::string mode = argv[1], path = argv[2];
    netcdf_grid_names names;
    names.x = argv[4], names.y = argv[5], names.z = argv[6];
    names.bx = argv[7], names.by = argv[8], names.bz = argv[9];
    const std::int32_t index = static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10));
    limit_memory();
    rt::set_stop_handler(rt::throwing_stop_handler);
    layout::header h{};
    std::memcpy(h.magic, layout::magic, sizeof h.magic);
    try {
        rt::deferred_stops quiet;  // the stop is handed back, not printed here
        if (mode == "orbit") {
            // The samples as they are in memory (the reader and its caller are one build).
            const std::vector<orbit_sample> samples = read_orbit_netcdf(path);
            static_assert(std::is_trivially_copyable_v<orbit_sample>);
            h.grids = static_cast<std::int32_t>(samples.size());
            if (!put(samples.data(), samples.size() * sizeof(orbit_sample), layout::arrays_offset)) return 2;
            return finish(h, layout::arrays_offset + samples.size() * sizeof(orbit_sample));
        }
        if (mode == "count") {
            h.grids = netcdf_grid_count(path, names);
            probe_netcdf_dataset(path, names);  // what the caller then reads of the header itself
            return finish(h, layout::arrays_offset);
        }
        dim_grid_rec g;
        grid_attributes at;
        const grid_load_report r = load_netcdf_grid(g, path, names, index, &at);
        if (g.mesh) {
            // A mesh is not handed back: the caller reads the file itself, which this process has
            // now read whole without fault.
            h.mesh = 1;
            return finish(h, layout::arrays_offset);
        }
        h.nx = g.nx, h.ny = g.ny, h.nz = g.nz, h.nbvec = g.nbvec, h.rectilinear = g.rectilinear ? 1 : 0;
        const float faces[6] = {g.x1, g.x2, g.y1, g.y2, g.z1, g.z2};
        std::memcpy(h.faces, faces, sizeof faces);
        h.report_nnodes = r.nnodes, h.report_ntot = r.ntot, h.report_nvt = r.nvt;
        h.report_end = static_cast<std::int32_t>(r.end), h.report_iosta2 = r.iosta2;
        h.report_nonfinite_nodes = r.nonfinite_nodes, h.report_first_nonfinite_record = r.first_nonfinite_record;
        const std::size_t n = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
        std::uint64_t at_byte = layout::arrays_offset;
        auto write = [&](const void* data, std::size_t bytes) {
            if (!put(data, bytes, at_byte)) throw std::bad_alloc();  // the shared memory is full
            at_byte += bytes;
        };
        std::vector<const float*> arrays = {g.grid_vx.get(), g.grid_vy.get(), g.grid_vz.get(), g.grid_v0.get()};
        if (g.nbvec == 7) arrays.insert(arrays.end(), {g.gri_div.get(), g.gri_dsc.get(), g.gri_abj.get()});
        for (const float* a : arrays) write(a, n * sizeof(float));
        write(g.nval.get(), n * sizeof(std::int32_t));
        write(g.gri_px.get(), static_cast<std::size_t>(g.nx) * sizeof(float));
        write(g.gri_py.get(), static_cast<std::size_t>(g.ny) * sizeof(float));
        write(g.gri_pz.get(), static_cast<std::size_t>(g.nz) * sizeof(float));
        for (const std::string* s : {&at.frame, &at.instant, &at.internal_model, &at.dipole, &at.grid_name, &at.dta, &at.kp,
                                     &at.grid_holds, &at.dipole_b0, &at.dipole_tilt}) {
            const auto len = static_cast<std::uint32_t>(s->size());
            write(&len, sizeof len);
            write(s->data(), s->size());
        }
        return finish(h, at_byte);
    } catch (const rt::stopped& s) {
        h.stopped = 1;
        h.stop_status = s.info.status;
        h.stop_is_runtime_error = s.info.is_runtime_error ? 1 : 0;
        h.message_offset = layout::arrays_offset;
        h.message_bytes = s.info.text.size();
        if (!put(s.info.text.data(), s.info.text.size(), h.message_offset)) return 2;
        return finish(h, h.message_offset + h.message_bytes);
    } catch (const std::bad_alloc&) {
        return layout::exit_no_memory;
    }
}
