// netCDF grids: the round trip text -> netCDF -> text to the bit, rectilinear grids, the layouts
// other writers use (axis order, doubles, fill values, a mask, other names, a time series), the
// errors that name the file and the variable, and the format told by the content.
#include <netcdf.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "field_grid.h"
#include "grid_netcdf.h"
#include "read_3d_grid.h"
#include "test_support.h"

using namespace norvane;
namespace fs = std::filesystem;

namespace {

// The tests keep each full path in a local variable once it is built, so none of them relies on
// two calls giving the same directory.
fs::path dir() { return test_support::scratch_dir("norvane_grid_netcdf_"); }

// Each size is widened before the multiplication, so the product is formed in std::size_t and not
// in the narrower integer type of the sizes.
std::size_t nodes(const dim_grid_rec& g) {
    return static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
}

// Comparing with memcmp and not == tells -0.0 from 0.0 and accepts equal NaN patterns. Both arrays
// must hold at least n elements; n counts elements, not bytes.
template <class T>
void expect_same_bits(const std::unique_ptr<T[]>& a, const std::unique_ptr<T[]>& b, std::size_t n, const char* what) {
    // An optional array must be absent from both records or present in both. The assertion leaves
    // only this helper, before memcmp could meet a null pointer; the calling test goes on.
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    if (a == nullptr) return;
    EXPECT_EQ(std::memcmp(a.get(), b.get(), n * sizeof(T)), 0) << what;
}

// Every number and array of two grid records, to the bit.
void expect_same_grid(const dim_grid_rec& a, const dim_grid_rec& b) {
    // The sizes are asserted, not just expected, because the array lengths below come from one
    // record alone and are used to read both. A mismatch must end the comparison before it runs
    // past the shorter array.
    ASSERT_EQ(a.nx, b.nx);
    ASSERT_EQ(a.ny, b.ny);
    ASSERT_EQ(a.nz, b.nz);
    EXPECT_EQ(a.nbvec, b.nbvec);
    EXPECT_EQ(a.rectilinear, b.rectilinear);
    for (auto m : {&dim_grid_rec::x1, &dim_grid_rec::x2, &dim_grid_rec::y1, &dim_grid_rec::y2, &dim_grid_rec::z1,
                   &dim_grid_rec::z2, &dim_grid_rec::dx, &dim_grid_rec::dy, &dim_grid_rec::dz}) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.*m), std::bit_cast<std::uint32_t>(b.*m));
    }
    const std::size_t n = nodes(a);
    expect_same_bits(a.grid_vx, b.grid_vx, n, "vx");
    expect_same_bits(a.grid_vy, b.grid_vy, n, "vy");
    expect_same_bits(a.grid_vz, b.grid_vz, n, "vz");
    expect_same_bits(a.grid_v0, b.grid_v0, n, "v0");
    expect_same_bits(a.gri_div, b.gri_div, n, "div");
    expect_same_bits(a.gri_dsc, b.gri_dsc, n, "dsc");
    expect_same_bits(a.gri_abj, b.gri_abj, n, "abj");
    expect_same_bits(a.nval, b.nval, n, "nval");
    // An axis array has one value per node along its own axis, so its length is nx, ny or nz and
    // not the node count.
    expect_same_bits(a.gri_px, b.gri_px, static_cast<std::size_t>(a.nx), "px");
    expect_same_bits(a.gri_py, b.gri_py, static_cast<std::size_t>(a.ny), "py");
    expect_same_bits(a.gri_pz, b.gri_pz, static_cast<std::size_t>(a.nz), "pz");
}

// A text grid of awkward values: several magnitudes, negative zero, subnormals, counts of any sign.
fs::path write_awkward_text_grid(const fs::path& path, int nx, int ny, int nz, int nbvec) {
    std::ofstream out(path);
    out << nx << " " << ny << " " << nz << " " << nbvec << "\n";
    // The seed depends on nx and nbvec alone (5 and 4 give 504), so a repeated run with the same
    // standard library writes the same numbers and a failure can be reproduced.
    std::mt19937 rng(static_cast<unsigned>(nx * 100 + nbvec));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // With exponents from -40 to 30 the magnitudes stay below 2^30 and reach down to tiny
    // fractions, so a loss of digits shows at some scale.
    std::uniform_int_distribution<int> e(-40, 30);
    // Nine significant digits are enough to identify any float; the stream's default of six would
    // lose bits in the text before netCDF is involved.
    out.precision(9);
    for (int p = 0; p < nx * ny * nz; ++p) {
        for (int c = 0; c < nbvec; ++c) {
            float v = std::ldexp(u(rng), e(rng));
            // In a 60-node grid this picks nodes 3, 20, 37 and 54. The random draw has been made
            // already, so the special values do not shift the sequence for later nodes.
            if (p % 17 == 3 && c == 0) v = -0.0f;
            // 1e-42 lies below the smallest normal float, about 1.18e-38, so it is held as a
            // subnormal. Nodes 5 and 34 of a 60-node grid get it in their second component.
            if (p % 29 == 5 && c == 1) v = 1e-42f;
            out << v << " ";
        }
        // The count closes the row: 0 at every seventh node, elsewhere p % 5 - 2, from -2 to 2.
        // Node 5 gets -2, node 9 gets 2.
        out << (p % 7 == 0 ? 0 : p % 5 - 2) << "\n";
    }
    // The stream is closed by its destructor on return, so the text is complete when the caller
    // loads the path.
    return path;
}

// The record owns its arrays through unique_ptr, so it is handed to the caller without copying the
// nodes.
dim_grid_rec load_text(const fs::path& p) {
    dim_grid_rec g;
    load_grid_file(g, p.string(), grid_load_options{false, false});
    alloc_grid1d(g);
    return g;
}

// A netCDF file written through the library's C interface, as another program would.
struct nc_writer {
    int id = -1;
    // NC_CLOBBER replaces a file already at the path, which lets a test write one case after
    // another under the same name.
    explicit nc_writer(const fs::path& p) { EXPECT_EQ(nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), NC_NOERR); }
    int dim(const char* name, std::size_t len) {
        int d;
        EXPECT_EQ(nc_def_dim(id, name, len, &d), NC_NOERR);
        return d;
    }
    // The dimension ids go from the slowest-varying to the fastest, and their number is the
    // variable's rank. They must come from dim() on the same writer.
    int var(const char* name, nc_type t, std::vector<int> dims) {
        int v;
        EXPECT_EQ(nc_def_var(id, name, t, static_cast<int>(dims.size()), dims.data(), &v), NC_NOERR);
        return v;
    }
    // The library converts the doubles to the variable's own type, such as NC_BYTE for a mask. It
    // receives only a pointer, so the vector must hold a value for every element of the variable.
    void put(int v, const std::vector<double>& values) {
        EXPECT_EQ(nc_put_var_double(id, v, values.data()), NC_NOERR);
    }
    // There is no destructor to do this: a user must call close() before the file is read back, or
    // data may still be unwritten.
    void close() {
        EXPECT_EQ(nc_close(id), NC_NOERR);
        id = -1;
    }
};

// Runs f until it stops the program and returns the message. A normal return or another exit
// status fails the test, but the text is still returned so that the caller's own check can print
// it.
std::string stop_text(const std::function<void()>& f) {
    const test_support::stop_result r = test_support::run_to_stop(f);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.info.status, rt::exit_runtime);
    return r.info.text;
}

}  // namespace

TEST(NetcdfGrid, TextToNetcdfAndBackKeepsEveryBit) {
    // Rows of 4 and 7 values, each followed by the count, cover both widths; arrays that a width
    // does not fill must be missing from both records.
    for (int nbvec : {4, 7}) {
        const fs::path text = write_awkward_text_grid(dir() / ("awkward" + std::to_string(nbvec) + ".dat"), 5, 3, 4, nbvec);
        const dim_grid_rec ref = load_text(text);
        grid_attributes at;
        at.frame = "GSM";
        at.instant = "2005-03-05T20:36:00";
        at.grid_name = "awkward.dat";
        at.dta = "-10";
        at.kp = "p";
        const fs::path nc = dir() / ("awkward" + std::to_string(nbvec) + ".nc");
        // The two lists run in parallel, one set of attributes for each grid pointer.
        write_netcdf_grids(nc.string(), {&ref}, {at});
        EXPECT_TRUE(is_netcdf_file(nc.string()));
        dim_grid_rec from_nc;
        grid_attributes back;
        const grid_load_report r = load_netcdf_grid(from_nc, nc.string(), {}, 0, &back);
        expect_same_grid(ref, from_nc);
        // 5 * 3 * 4 nodes.
        EXPECT_EQ(r.ntot, 60);
        EXPECT_EQ(back.frame, "GSM");
        EXPECT_EQ(back.instant, "2005-03-05T20:36:00");
        EXPECT_EQ(back.grid_name, "awkward.dat");
        EXPECT_EQ(back.dta, "-10");
        EXPECT_EQ(back.kp, "p");
        // The same bytes opened in memory: the same grid; errors name the label given.
        std::ifstream in(nc, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as the
        // declaration of a function.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        dim_grid_rec from_memory;
        grid_attributes back_memory;
        load_netcdf_grid_memory(from_memory, bytes, "archive member", {}, 0, &back_memory);
        expect_same_grid(ref, from_memory);
        EXPECT_EQ(back_memory.instant, back.instant);
        // The first half keeps the opening signature, so the bytes still start like a netCDF file
        // and the refusal has to come from opening or reading them. With no path to name, the
        // message must carry the label.
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
        const std::string refusal = stop_text([&] {
            dim_grid_rec g;
            load_netcdf_grid_memory(g, cut, "archive member");
        });
        EXPECT_NE(refusal.find("netCDF grid archive member"), std::string::npos) << refusal;
        const fs::path text2 = dir() / ("back" + std::to_string(nbvec) + ".dat");
        // The text is written from the record read out of netCDF, yet compared with the first one,
        // so a change in either direction shows.
        write_text_grid(text2.string(), from_nc);
        expect_same_grid(ref, load_text(text2));
    }
}

TEST(NetcdfGrid, RectilinearGridKeepsItsAxes) {
    // The spacing is uneven, so these coordinates cannot be rebuilt from a first value and a step;
    // they survive only if the axes themselves are stored.
    const std::vector<float> px = {-100.0f, -60.0f, -30.5f, -2.0f, -0.1f, 0.0f, 0.1f, 4.0f, 30.0f};
    const std::vector<float> py = {-40.0f, -1.0f, 0.25f, 40.0f}, pz = {-40.0f, 40.0f};
    const std::size_t n = px.size() * py.size() * pz.size();
    std::vector<float> v(n);
    std::vector<std::int32_t> c(n, 1);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0.37f;
    // One node without data among the 72 checks that the counts travel with the values.
    c[5] = 0;
    const field_grid g = field_grid::from_axes(px, py, pz, v, v, v, v, c);
    const fs::path nc = dir() / "rect.nc";
    write_netcdf_grids(nc.string(), {&g.store()}, {grid_attributes{}});
    const field_grid back = load_grid_any(nc.string(), 1.0f, grid_load_options{false, false});
    ASSERT_TRUE(back.store().rectilinear);
    expect_same_grid(g.store(), back.store());
    // The lookup tables are rebuilt: the field at a point is the same.
    float a[3], b[3];
    std::int32_t ia, ib;
    // The point lies strictly inside a cell (x between -2 and -0.1, y between -1 and 0.25, z
    // between -40 and 40), so the result depends on finding that cell and on its weights, not on a
    // single node.
    g.give_model_b(-1.0f, 0.1f, 3.0f, a[0], a[1], a[2], ia);
    back.give_model_b(-1.0f, 0.1f, 3.0f, b[0], b[1], b[2], ib);
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

TEST(NetcdfGrid, ReadsTheLayoutsOfOtherWriters) {
    // Sizes 3 x 4 x 2; value of node (i, j, k) 100 i + 10 j + k in bx, minus that in by, 2x in bz.
    const int nx = 3, ny = 4, nz = 2;
    // Each index has its own decimal digit, so exchanged axes give a wrong number: node (1, 0, 0)
    // is 100, node (0, 1, 0) is 10. These whole numbers, also with 1000 added or doubled, are
    // exact in float, so the checks below can ask for equality.
    auto value = [](int i, int j, int k) { return 100.0 * i + 10.0 * j + k; };
    struct layout {
        const char* what;
        bool zyx;        // field variables of dimensions (z, y, x)
        bool time;       // a leading time dimension of 2 grids (grid 1 read: values + 1000)
        bool fill;       // no count: node (1, 2, 0) holds NaN in bz and so has no data
        bool mask;       // a mask variable: 0 at node (0, 0, 1)
        const char* bx;  // field variable names
    };
    const layout layouts[] = {
        {"x, y, z in doubles", false, false, false, false, "bx"},
        {"z, y, x", true, false, false, false, "bx"},
        {"fill value", true, false, true, false, "bx"},
        {"mask and other names", false, false, false, true, "Bx"},
        {"time series, z y x", true, true, false, false, "bx"},
    };
    for (const layout& l : layouts) {
        const fs::path p = dir() / "layout.nc";
        {
            nc_writer w(p);
            // The -1 is never used as a dimension id, since dt enters the dimension lists only
            // when l.time is set.
            const int dt = l.time ? w.dim("time", 2) : -1;
            const int dx = w.dim("x", nx), dy = w.dim("y", ny), dz = w.dim("z", nz);
            const int vx = w.var("x", NC_DOUBLE, {dx}), vy = w.var("y", NC_DOUBLE, {dy}), vz = w.var("z", NC_DOUBLE, {dz});
            std::vector<int> dims = l.zyx ? std::vector<int>{dz, dy, dx} : std::vector<int>{dx, dy, dz};
            if (l.time) dims.insert(dims.begin(), dt);
            const std::string by = l.bx[0] == 'B' ? "By" : "by", bz = l.bx[0] == 'B' ? "Bz" : "bz";
            const int fx = w.var(l.bx, NC_DOUBLE, dims), fy = w.var(by.c_str(), NC_DOUBLE, dims),
                      fz = w.var(bz.c_str(), NC_DOUBLE, dims);
            const int fm = l.mask ? w.var("mask", NC_BYTE, dims) : -1;
            int tv = -1;
            if (l.time) {
                tv = w.var("time", NC_DOUBLE, {dt});
                const std::string units = "seconds since 1970-01-01";
                nc_put_att_text(w.id, tv, "units", units.size(), units.data());
            }
            // The series gets this attribute too, so its expected instant proves that the time
            // variable takes precedence over it.
            const std::string instant = "2001-01-01T00:00:00";
            nc_put_att_text(w.id, NC_GLOBAL, "instant", instant.size(), instant.data());
            nc_enddef(w.id);
            w.put(vx, {-10.0, 0.0, 25.0});
            w.put(vy, {-4.0, -3.0, 1.0, 2.0});
            w.put(vz, {-1.0, 1.0});
            std::vector<double> a, b, c, m;
            for (int t = 0; t < (l.time ? 2 : 1); ++t) {
                // The outer and inner loops follow the file's dimension order, and i and k are
                // then picked from them. Values are thus pushed in storage order: 0, 100, 200
                // first for (z, y, x), but 0, 1 first for (x, y, z).
                const int n0 = l.zyx ? nz : nx, n2 = l.zyx ? nx : nz;
                for (int u = 0; u < n0; ++u) {
                    for (int j = 0; j < ny; ++j) {
                        for (int s = 0; s < n2; ++s) {
                            const int i = l.zyx ? s : u, k = l.zyx ? u : s;
                            const double v = value(i, j, k) + 1000.0 * t;
                            a.push_back(v), b.push_back(-v), c.push_back(2.0 * v);
                            // Only bz is spoiled; bx and by keep good values there, so one bad
                            // component must be enough to leave the node without data.
                            if (l.fill && i == 1 && j == 2 && k == 0) c.back() = NAN;
                            m.push_back(i == 0 && j == 0 && k == 1 ? 0.0 : 1.0);
                        }
                    }
                }
            }
            w.put(fx, a), w.put(fy, b), w.put(fz, c);
            if (l.mask) w.put(fm, m);
            // The second time is 3661 s after 2001-01-01T00:00:00, that is 1 hour, 1 minute and 1
            // second, which gives the 01:01:01 expected for grid 1.
            if (l.time) w.put(tv, {978307200.0, 978307200.0 + 3661.0});
            w.close();
        }
        netcdf_grid_names names;
        if (l.bx[0] == 'B') names.bx = "Bx", names.by = "By", names.bz = "Bz";
        EXPECT_EQ(netcdf_grid_count(p.string(), names), l.time ? 2 : 1) << l.what;
        dim_grid_rec g;
        grid_attributes at;
        const int index = l.time ? 1 : 0;
        load_netcdf_grid(g, p.string(), names, index, &at);
        ASSERT_TRUE(g.rectilinear) << l.what;  // no cell_faces: the axes are the file's
        EXPECT_EQ(g.gri_px[2], 25.0f);
        EXPECT_EQ(at.instant, l.time ? "2001-01-01T01:01:01" : "2001-01-01T00:00:00") << l.what;
        for (int i = 0; i < nx; ++i) {
            for (int j = 0; j < ny; ++j) {
                for (int k = 0; k < nz; ++k) {
                    // node() counts from 1 while the loops count from 0. Looking nodes up by index
                    // keeps the check independent of the axis order in the file.
                    const std::size_t p = g.node(i + 1, j + 1, k + 1);
                    const float v = static_cast<float>(value(i, j, k) + 1000.0 * index);
                    ASSERT_EQ(g.grid_vx[p], v) << l.what << " " << i << j << k;
                    ASSERT_EQ(g.grid_vy[p], -v) << l.what;
                    const bool no_data = (l.fill && i == 1 && j == 2 && k == 0) || (l.mask && i == 0 && j == 0 && k == 1);
                    EXPECT_EQ(g.nval[p], no_data ? 0 : 1) << l.what << " " << i << j << k;
                    // The stored bz is not compared where there is no data, as the fill case put a
                    // NaN there.
                    if (!no_data) {
                        ASSERT_EQ(g.grid_vz[p], 2.0f * v) << l.what;
                    }
                }
            }
        }
    }
}

TEST(NetcdfGrid, ErrorsNameTheFileAndTheVariable) {
    const fs::path p = dir() / "bad.nc";
    auto write = [&](const std::function<void(nc_writer&, int, int, int)>& body, std::vector<double> xs = {0.0, 1.0}) {
        nc_writer w(p);
        const int dx = w.dim("x", xs.size()), dy = w.dim("y", 2), dz = w.dim("z", 2);
        const int vx = w.var("x", NC_DOUBLE, {dx}), vy = w.var("y", NC_DOUBLE, {dy}), vz = w.var("z", NC_DOUBLE, {dz});
        // The body runs while the file is still being defined, so it can add dimensions and
        // variables. It writes no field values: the errors tested come from the definitions, the x
        // axis or the grid index.
        body(w, dx, dy, dz);
        nc_enddef(w.id);
        w.put(vx, xs), w.put(vy, {0.0, 1.0}), w.put(vz, {0.0, 1.0});
        w.close();
    };
    auto load = [&](std::int32_t index = 0) {
        // index is a parameter of the outer lambda and is gone when the returned one runs, so it
        // is captured by value; p lives as long as the test.
        return [&p, index] {
            dim_grid_rec g;
            load_netcdf_grid(g, p.string(), {}, index);
        };
    };
    struct bad {
        const char* what;
        std::function<void(nc_writer&, int, int, int)> body;
        std::vector<double> xs;
        std::int32_t index;
        std::vector<std::string> parts;
    };
    const std::vector<bad> cases = {
        {"no bz", [](nc_writer& w, int x, int y, int z) { w.var("bx", NC_FLOAT, {x, y, z}), w.var("by", NC_FLOAT, {x, y, z}); },
         {0.0, 1.0}, 0, {"no field variable bz"}},
        {"bx over a foreign dimension",
         [](nc_writer& w, int x, int y, int) {
             // q has the same length as z, so the size alone cannot reveal the wrong dimension;
             // its name must.
             const int q = w.dim("q", 2);
             w.var("bx", NC_FLOAT, {x, y, q});
         },
         {0.0, 1.0}, 0, {"variable bx", "dimension q"}},
        {"bx of 2 dimensions", [](nc_writer& w, int x, int y, int) { w.var("bx", NC_FLOAT, {x, y}); }, {0.0, 1.0}, 0,
         {"variable bx", "2 dimensions"}},
        {"axis going down",
         [](nc_writer& w, int x, int y, int z) {
             // All three field variables are well formed here, which leaves the descending x axis
             // as the only reason to refuse.
             for (const char* n : {"bx", "by", "bz"}) w.var(n, NC_FLOAT, {x, y, z});
         },
         {1.0, 0.0}, 0, {"axis x", "not strictly increasing"}},
        {"grid past the series",
         [](nc_writer& w, int x, int y, int z) {
             // Without a time dimension the file holds a single grid, number 0, so index 1 is
             // already past the end.
             for (const char* n : {"bx", "by", "bz"}) w.var(n, NC_FLOAT, {x, y, z});
         },
         {0.0, 1.0}, 1, {"variable bx", "grid 1 asked for, the file holds 1"}},
    };
    for (const bad& b : cases) {
        write(b.body, b.xs);
        const std::string text = stop_text(load(b.index));
        EXPECT_NE(text.find(p.string()), std::string::npos) << b.what << ": " << text;
        for (const std::string& part : b.parts) EXPECT_NE(text.find(part), std::string::npos) << b.what << ": " << text;
    }
    // No such coordinate variable, and a file that only starts like one.
    {
        // The file has a dimension but no variables at all; the missing x coordinate is the error
        // that must be reported.
        nc_writer w(p);
        w.dim("x", 2);
        w.close();
    }
    EXPECT_NE(stop_text(load()).find("no coordinate variable x"), std::string::npos);
    // The 8-byte HDF5 signature plus 10 characters make the 18 bytes. The temporary stream closes
    // at the end of the statement, before the file is read.
    std::ofstream(p, std::ios::binary) << std::string("\x89HDF\r\n\x1a\nnot really", 18);
    EXPECT_TRUE(is_netcdf_file(p.string()));
    EXPECT_NE(stop_text(load()).find("cannot be opened"), std::string::npos);
}

TEST(NetcdfGrid, FormatIsToldByTheContent) {
    const fs::path p = dir() / "magic";
    // After "CDF" the fourth byte decides: 1, 2 and 5 are accepted, 3 is not.
    const std::pair<std::string, bool> cases[] = {
        {std::string("CDF\x01", 4) + "rest", true},   {std::string("CDF\x02", 4) + "rest", true},
        {std::string("CDF\x05", 4) + "rest", true},   {std::string("CDF\x03", 4) + "rest", false},
        {std::string("\x89HDF\r\n\x1a\n", 8), true},  {"40 40 40 4\n", false},
        {"", false},
    };
    for (const auto& [content, netcdf] : cases) {
        std::ofstream(p, std::ios::binary) << content;
        EXPECT_EQ(is_netcdf_file(p.string()), netcdf) << content;
    }
    // A missing file is answered with false and does not stop the program.
    EXPECT_FALSE(is_netcdf_file((dir() / "missing").string()));
}

TEST(NetcdfGrid, SeriesInOneFileAlongTime) {
    const dim_grid_rec ga = load_text(write_awkward_text_grid(dir() / "s1.dat", 2, 3, 2, 4));
    // Three nodes along x instead of two: this grid serves only for the refusal at the end.
    dim_grid_rec gb = load_text(write_awkward_text_grid(dir() / "s3.dat", 3, 3, 2, 4));
    const dim_grid_rec gc = load_text(write_awkward_text_grid(dir() / "s4.dat", 2, 3, 2, 4));
    grid_attributes t1, t2;
    t1.instant = "2005-03-05T20:36:00";
    t2.instant = "2005-03-05T20:41:30";
    const fs::path nc = dir() / "series.nc";
    write_netcdf_grids(nc.string(), {&ga, &gc}, {t1, t2});
    ASSERT_EQ(netcdf_grid_count(nc.string()), 2);
    const netcdf_grid_shape shape = read_netcdf_grid_shape(nc.string());
    EXPECT_EQ(shape.nx, 2);
    EXPECT_EQ(shape.ny, 3);
    EXPECT_EQ(shape.nz, 2);
    EXPECT_EQ(shape.grids, 2);
    int id_for_edit = -1;
    for (int i = 0; i < 2; ++i) {
        dim_grid_rec g;
        grid_attributes at;
        load_netcdf_grid(g, nc.string(), {}, i, &at);
        expect_same_grid(i == 0 ? ga : gc, g);
        EXPECT_EQ(at.instant, i == 0 ? t1.instant : t2.instant);
    }
    // A time coordinate that is no instant (as a damaged file holds) is an error naming it.
    for (const double bad : {std::nan(""), 1e300, -1e15}) {
        // The writer would not produce such a time, so the finished file is edited through the C
        // interface. Each pass overwrites the same element, and the rest of the file stays valid.
        ASSERT_EQ(nc_open(nc.c_str(), NC_WRITE, &id_for_edit), NC_NOERR);
        int tv = -1;
        ASSERT_EQ(nc_inq_varid(id_for_edit, "time", &tv), NC_NOERR);
        const std::size_t at_index = 1;
        ASSERT_EQ(nc_put_var1_double(id_for_edit, tv, &at_index, &bad), NC_NOERR);
        // The file must be closed before the load, so that the changed value is on disk.
        ASSERT_EQ(nc_close(id_for_edit), NC_NOERR);
        const std::string refusal = stop_text([&] {
            dim_grid_rec g;
            grid_attributes at;
            load_netcdf_grid(g, nc.string(), {}, 1, &at);
        });
        // Grids are numbered from 0 in the message, as in the index passed to the loader.
        EXPECT_NE(refusal.find(nc.string() + ": variable time, grid 1"), std::string::npos) << refusal;
    }
    // Grids of different sizes or layouts do not make a series.
    EXPECT_NE(stop_text([&] { write_netcdf_grids(nc.string(), {&ga, &gb}, {t1, t2}); }).find("same sizes"), std::string::npos);
}
