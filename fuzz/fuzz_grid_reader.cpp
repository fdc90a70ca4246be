// Fuzz target: the grid file reader. Any file content is read by norvane::read_3d_grid through its
// own channel; every input must end in a load, a run-time error or a refusal (a stop, thrown here),
// never in a crash, a hang or a sanitizer report. After a load, the store must hold exactly what
// the free-format rules of rt::read_list read from the same records (the reader scans its lines
// itself, for speed).
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "read_3d_grid.h"
#include "runtime.h"

namespace {

constexpr int grid_unit = 1;
constexpr int reference_unit = 2;
// Grids up to this many nodes are loaded (a few MB); larger valid headers would only measure the
// memory of the machine. Headers whose node count does not fit 32 bits are always given to the
// reader: it must refuse them without allocating.
constexpr std::int64_t max_nodes = 1 << 12;

// The header as the free-format rules read it: false when it is not four integers.
bool read_header(const std::string& path, std::int32_t (&h)[4]) {
    if (rt::open_in(reference_unit, path) != 0) fuzz_support::fail("cannot open " + path);
    const int st = rt::read_list(reference_unit, {h[0], h[1], h[2], h[3]});
    rt::close(reference_unit);
    return st == rt::iostat_ok;
}

// Compares one value array of the store with the reference, bit for bit.
template <class T>
void compare(const char* name, const T* got, const std::vector<T>& want) {
    if (std::memcmp(got, want.data(), want.size() * sizeof(T)) == 0) return;
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (std::memcmp(got + k, &want[k], sizeof(T)) != 0) {
            fuzz_support::fail(std::string("array ") + name + ", node record " + std::to_string(k + 1) + ": reader " +
                               std::to_string(got[k]) + ", free-format rules " + std::to_string(want[k]));
        }
    }
}

// Reads the node records of a loaded grid with rt::read_list and compares the store with them.
void check_against_free_format_rules(const std::string& path) {
    const norvane::dim_grid_rec& g = norvane::dim_grid;
    if (rt::open_in(reference_unit, path) != 0) fuzz_support::fail("cannot open " + path);
    std::int32_t h[4] = {};
    if (rt::read_list(reference_unit, {h[0], h[1], h[2], h[3]}) != rt::iostat_ok) {
        fuzz_support::fail("the reader loaded a grid whose header the free-format rules do not read");
    }
    if (h[0] != g.nx || h[1] != g.ny || h[2] != g.nz || h[3] != g.nbvec) {
        fuzz_support::fail("header differs from the free-format rules");
    }
    const std::size_t n = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    const int nreal = g.nbvec;
    std::vector<float> v[7];
    for (int r = 0; r < nreal; ++r) v[r].assign(n, 0.0f);
    std::vector<std::int32_t> count(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        float r[7] = {};
        std::int32_t c = 0;
        const int st = nreal == 4 ? rt::read_list(reference_unit, {r[0], r[1], r[2], r[3], c})
                                  : rt::read_list(reference_unit, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], c});
        // Values are stored one by one: those read before a failure stay.
        for (int q = 0; q < nreal; ++q) v[q][k] = r[q];
        count[k] = c;
        if (st != rt::iostat_ok) break;
    }
    rt::close(reference_unit);
    compare("grid_vx", g.grid_vx.get(), v[0]);
    compare("grid_vy", g.grid_vy.get(), v[1]);
    compare("grid_vz", g.grid_vz.get(), v[2]);
    compare("grid_v0", g.grid_v0.get(), v[3]);
    if (nreal == 7) {
        compare("gri_div", g.gri_div.get(), v[4]);
        compare("gri_dsc", g.gri_dsc.get(), v[5]);
        compare("gri_abj", g.gri_abj.get(), v[6]);
    }
    compare("nval", g.nval.get(), count);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz_support::write_input("grid", data, size);
    // The free-format rules read the file without a byte-order mark the reader may skip.
    static const char bom[] = "\xEF\xBB\xBF";
    const bool has_bom = size >= 3 && std::memcmp(data, bom, 3) == 0;
    const std::string reference_path = has_bom ? fuzz_support::write_input("grid_nobom", data + 3, size - 3) : path;
    std::int32_t h[4] = {};
    if (read_header(reference_path, h) && h[0] >= 1 && h[1] >= 1 && h[2] >= 1) {
        std::int64_t nodes = 0;
        const bool fits = !__builtin_mul_overflow(std::int64_t{h[0]}, std::int64_t{h[1]}, &nodes) &&
                          !__builtin_mul_overflow(nodes, std::int64_t{h[2]}, &nodes) &&
                          nodes <= std::numeric_limits<std::int32_t>::max();
        if (fits && nodes > max_nodes) return 0;
    }
    norvane::reset_grid_store_for_tests();
    bool loaded = false;
    try {
        norvane::read_3d_grid(grid_unit, path);
        loaded = true;
    } catch (const rt::stopped&) {
        // A run-time error or a refusal: the input was handled.
    }
    if (rt::is_open(grid_unit)) fuzz_support::fail("the reader left its channel open");
    if (loaded) check_against_free_format_rules(reference_path);
    norvane::reset_grid_store_for_tests();
    return 0;
}
