// netCDF grids from untrusted files: a classic header walked whole (types, dimensions, values within
// the file), a file cut short, sizes declared beyond the file's bytes or the memory budget, counts
// and masks stored as reals, and a series without a grid. Each refusal names the file and what is
// wrong; none may crash, allocate what the file does not hold, or load zeros for missing data.
#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid_netcdf.h"
#include "netcdf_file_check.h"
#include "read_3d_grid.h"
#include "test_support.h"

using namespace norvane;
namespace fs = std::filesystem;

namespace {

fs::path dir() { return test_support::scratch_dir("norvane_netcdf_untrusted_"); }

std::string stop_text(const std::function<void()>& f) {
    const test_support::stop_result r = test_support::run_to_stop(f);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.info.status, rt::exit_runtime);
    return r.info.text;
}

std::string load_error(const fs::path& p) {
    return stop_text([&] {
        dim_grid_rec g;
        load_netcdf_grid(g, p.string());
    });
}

// A grid of 4 x 3 x 5 nodes written through the library in format `mode` (classic, 64-bit offset,
// netCDF-4), bx..bz along an unlimited time of `grids` grids when `grids` > 0; `count` of type
// `count_type` with the values `counts` (repeated) when given.
void write_grid(const fs::path& p, int mode, int grids = 0, nc_type count_type = NC_NAT,
                const std::vector<double>& counts = {}) {
    int nc = -1;
    ASSERT_EQ(nc_create(p.c_str(), mode | NC_CLOBBER, &nc), NC_NOERR);
    const std::size_t len[3] = {4, 3, 5};
    const char* axis[3] = {"x", "y", "z"};
    int dims[4], coord[3];
    if (grids > 0) {
        ASSERT_EQ(nc_def_dim(nc, "time", NC_UNLIMITED, &dims[0]), NC_NOERR);
    }
    for (int a = 0; a < 3; ++a) {
        ASSERT_EQ(nc_def_dim(nc, axis[a], len[a], &dims[a + 1]), NC_NOERR);
        ASSERT_EQ(nc_def_var(nc, axis[a], NC_FLOAT, 1, &dims[a + 1], &coord[a]), NC_NOERR);
    }
    const int nd = grids > 0 ? 4 : 3;
    const int* vd = grids > 0 ? dims : dims + 1;
    int field[3], count = -1;
    for (int c = 0; c < 3; ++c) ASSERT_EQ(nc_def_var(nc, (std::string("b") + "xyz"[c]).c_str(), NC_FLOAT, nd, vd, &field[c]), NC_NOERR);
    if (count_type != NC_NAT) {
        ASSERT_EQ(nc_def_var(nc, "count", count_type, nd, vd, &count), NC_NOERR);
    }
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    for (int a = 0; a < 3; ++a) {
        std::vector<float> at(len[a]);
        for (std::size_t i = 0; i < len[a]; ++i) at[i] = static_cast<float>(i);
        ASSERT_EQ(nc_put_var_float(nc, coord[a], at.data()), NC_NOERR);
    }
    const std::size_t n = 60;
    for (int t = 0; t < (grids > 0 ? grids : 1); ++t) {
        const std::size_t start[4] = {static_cast<std::size_t>(t), 0, 0, 0}, cnt[4] = {1, 4, 3, 5};
        const std::size_t* st = grids > 0 ? start : start + 1;
        const std::size_t* co = grids > 0 ? cnt : cnt + 1;
        std::vector<float> values(n, 3.0f);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(nc_put_vara_float(nc, field[c], st, co, values.data()), NC_NOERR);
        if (count >= 0) {
            std::vector<double> cv(n);
            for (std::size_t i = 0; i < n; ++i) cv[i] = counts[i % counts.size()];
            ASSERT_EQ(nc_put_vara_double(nc, count, st, co, cv.data()), NC_NOERR);
        }
    }
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

void cut(const fs::path& p, std::uintmax_t bytes) { fs::resize_file(p, bytes); }

// A classic (CDF1) file of one dimension x (2 values) and one variable x(x) of type `type`, its values
// at the end of the header: the bytes a test then damages field by field.
struct classic_bytes {
    std::vector<std::uint8_t> b;
    std::size_t type_at = 0, dimid_at = 0, begin_at = 0, dims_count_at = 0;
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void name(const char* s) {
        const std::size_t n = std::strlen(s);
        u32(static_cast<std::uint32_t>(n));
        b.insert(b.end(), s, s + n);
        while (b.size() % 4 != 0) b.push_back(0);
    }
    void set(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    explicit classic_bytes(std::uint32_t type = 5) {
        b = {'C', 'D', 'F', 1};
        u32(0);                  // records
        dims_count_at = b.size() + 4;
        u32(0x0A), u32(1);       // one dimension
        name("x"), u32(2);
        u32(0), u32(0);          // no global attribute
        u32(0x0B), u32(1);       // one variable
        name("x"), u32(1);
        dimid_at = b.size();
        u32(0);                  // over dimension 0
        u32(0), u32(0);          // no attribute
        type_at = b.size();
        u32(type), u32(8);
        begin_at = b.size();
        u32(0);
        set(begin_at, static_cast<std::uint32_t>(b.size()));
        for (int i = 0; i < 8; ++i) b.push_back(0);
    }
};

}  // namespace

TEST(NetcdfUntrusted, ClassicHeaderWalkedWhole) {
    EXPECT_EQ(classic_netcdf_problem(classic_bytes().b), "");
    struct bad {
        const char* what;
        std::function<void(classic_bytes&)> damage;
        const char* says;
    };
    const std::vector<bad> cases = {
        // Type 12 is no classic type: the library would divide by its size 0 (SIGFPE).
        {"variable of type 12", [](classic_bytes& c) { c.set(c.type_at, 12); }, "variable x has type 12"},
        {"variable of type 0", [](classic_bytes& c) { c.set(c.type_at, 0); }, "variable x has type 0"},
        {"64-bit type in format 1", [](classic_bytes& c) { c.set(c.type_at, 10); }, "not a type of netCDF format 1"},
        {"dimension that does not exist", [](classic_bytes& c) { c.set(c.dimid_at, 7); }, "has dimension 7 of 1"},
        {"values past the end", [](classic_bytes& c) { c.b.resize(c.b.size() - 4); }, "cut short"},
        {"values inside the header", [](classic_bytes& c) { c.set(c.begin_at, 8); }, "inside the header"},
        {"2**31 dimensions counted", [](classic_bytes& c) { c.set(c.dims_count_at, 0x80000000u); }, "more than the"},
        {"name longer than a name may be", [](classic_bytes& c) {
             c.set(c.dims_count_at + 4, 300);
             c.b.resize(c.b.size() + 400, 'n');
         },
         "a name of 300 characters"},
    };
    for (const bad& b : cases) {
        classic_bytes c;
        b.damage(c);
        const std::string problem = classic_netcdf_problem(c.b);
        EXPECT_NE(problem.find(b.says), std::string::npos) << b.what << ": " << problem;
        // Through the loader: a refusal naming the file, never the library's crash.
        const std::string text = stop_text([&] {
            dim_grid_rec g;
            load_netcdf_grid_memory(g, c.b, "damaged.nc");
        });
        EXPECT_NE(text.find("netCDF grid damaged.nc: not a whole netCDF file: "), std::string::npos) << b.what << ": " << text;
    }
}

TEST(NetcdfUntrusted, FileCutShortIsRefusedNotReadAsZeros) {
    const fs::path p = dir() / "cut.nc";
    struct form {
        const char* what;
        int mode;
        int grids;
    };
    for (const form& f : {form{"classic", 0, 0}, form{"64-bit offset", NC_64BIT_OFFSET, 0},
                          form{"classic series (record variables)", 0, 3}, form{"64-bit data", NC_64BIT_DATA, 2}}) {
        write_grid(p, f.mode, f.grids);
        const std::uintmax_t whole = fs::file_size(p);
        {
            dim_grid_rec g;
            load_netcdf_grid(g, p.string());  // whole, it loads
            EXPECT_EQ(g.grid_vx[59], 3.0f) << f.what;
        }
        for (const std::uintmax_t keep : {whole / 2, whole - 1}) {
            cut(p, keep);
            const std::string text = load_error(p);
            EXPECT_NE(text.find("netCDF grid " + p.string() + ": not a whole netCDF file: variable b"), std::string::npos)
                << f.what << ", " << keep << " of " << whole << " bytes: " << text;
            EXPECT_NE(text.find("cut short"), std::string::npos) << f.what << ": " << text;
            write_grid(p, f.mode, f.grids);
        }
    }
}

TEST(NetcdfUntrusted, SizesBeyondTheFileOrTheBudgetAreRefusedBeforeAllocation) {
    const fs::path p = dir() / "big.nc";
    // netCDF-4: 8 million nodes declared, values never written, a file of a few kB.
    auto declare = [&](std::size_t per_axis) {
        int nc = -1;
        ASSERT_EQ(nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
        int dims[3], v = -1;
        for (int a = 0; a < 3; ++a) {
            const std::string name(1, "xyz"[a]);
            ASSERT_EQ(nc_def_dim(nc, name.c_str(), per_axis, &dims[a]), NC_NOERR);
            ASSERT_EQ(nc_def_var(nc, name.c_str(), NC_FLOAT, 1, &dims[a], &v), NC_NOERR);
        }
        for (const char* name : {"bx", "by", "bz"}) ASSERT_EQ(nc_def_var(nc, name, NC_FLOAT, 3, dims, &v), NC_NOERR);
        ASSERT_EQ(nc_close(nc), NC_NOERR);
    };
    declare(200);
    ASSERT_LT(fs::file_size(p), 100000u);
    std::string text = load_error(p);
    EXPECT_NE(text.find(p.string() + ": variable bx declares 32000000 bytes of values, more than the file of "), std::string::npos) << text;
    // 2**30 nodes: beyond a stated budget, refused by it (4 GB a component).
    declare(1024);
    ASSERT_EQ(::setenv("NORVANE_MEMORY_BUDGET", "1e9", 1), 0);
    text = load_error(p);
    ::unsetenv("NORVANE_MEMORY_BUDGET");
    EXPECT_NE(text.find(p.string() + ": the grid's arrays need 25769816064 bytes, more than the memory budget of 1000000000"),
              std::string::npos)
        << text;
}

TEST(NetcdfUntrusted, CountsStoredAsRealsMustBeWholeCounts) {
    const fs::path p = dir() / "counts.nc";
    write_grid(p, NC_NETCDF4, 0, NC_DOUBLE, {2.0, 0.0, -1.0});
    {
        dim_grid_rec g;
        const grid_load_report r = load_netcdf_grid(g, p.string());
        EXPECT_EQ(g.nval[0], 2);
        EXPECT_EQ(g.nval[1], 0);
        EXPECT_EQ(g.nval[2], -1);
        EXPECT_EQ(r.nvt, 20);
    }
    struct bad {
        std::vector<double> counts;
        const char* says;
    };
    for (const bad& b : {bad{{1.0, 0.5}, "variable count, node 2: 0.5 is not a whole count"},
                         bad{{std::nan("")}, "variable count, node 1: nan is not a whole count"},
                         bad{{1.0, 1.0, 4294967296.0}, "variable count, node 3: 4294967296 is not a whole count"}}) {
        for (const nc_type t : {NC_DOUBLE, NC_FLOAT}) {
            if (t == NC_FLOAT && b.counts.back() > 1e9) continue;
            write_grid(p, NC_NETCDF4, 0, t, b.counts);
            const std::string text = load_error(p);
            EXPECT_NE(text.find(p.string() + ": " + b.says), std::string::npos) << text;
        }
    }
}

TEST(NetcdfUntrusted, SeriesWithoutAGridIsAnError) {
    const fs::path p = dir() / "empty_series.nc";
    write_grid(p, NC_NETCDF4, 0);
    // The same layout along an unlimited time that no grid was written to.
    int nc = -1;
    ASSERT_EQ(nc_create(p.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
    int dims[4], v = -1;
    ASSERT_EQ(nc_def_dim(nc, "time", NC_UNLIMITED, &dims[0]), NC_NOERR);
    for (int a = 0; a < 3; ++a) {
        const std::string name(1, "xyz"[a]);
        ASSERT_EQ(nc_def_dim(nc, name.c_str(), 2, &dims[a + 1]), NC_NOERR);
        ASSERT_EQ(nc_def_var(nc, name.c_str(), NC_FLOAT, 1, &dims[a + 1], &v), NC_NOERR);
        const float at[2] = {0.0f, 1.0f};
        ASSERT_EQ(nc_put_var_float(nc, v, at), NC_NOERR);
    }
    for (const char* name : {"bx", "by", "bz"}) ASSERT_EQ(nc_def_var(nc, name, NC_FLOAT, 4, dims, &v), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
    const std::string text = stop_text([&] { netcdf_grid_count(p.string()); });
    EXPECT_NE(text.find(p.string() + ": variable bx: its time dimension is empty, the file holds no grid"), std::string::npos)
        << text;
    EXPECT_NE(stop_text([&] { read_netcdf_grid_shape(p.string()); }).find("holds no grid"), std::string::npos);
}
