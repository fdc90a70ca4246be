#include "grid_dataset.h"
#include "netcdf_isolated.h"

#include <cmath>
#include <filesystem>
#include <utility>

#include <netcdf.h>

#include "runtime.h"

namespace norvane {

namespace {

// What a netCDF grid's gaps are made of: the fill value of each field variable (its _FillValue,
// else the library's default fill for float) and whether a count or mask variable says which
// nodes have data.
struct netcdf_gaps {
    float fill[3] = {NC_FILL_FLOAT, NC_FILL_FLOAT, NC_FILL_FLOAT};
    bool counted = false;
};

netcdf_gaps gaps_of(const std::string& path, const netcdf_grid_names& names) {
    netcdf_gaps gaps;
    int nc = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) rt::runtime_error("netCDF grid " + path + ": cannot be opened");
    const std::string* field[3] = {&names.bx, &names.by, &names.bz};
    for (int c = 0; c < 3; ++c) {
        int v = -1;
        nc_type type;
        std::size_t len = 0;
        if (nc_inq_varid(nc, field[c]->c_str(), &v) == NC_NOERR &&
            nc_inq_att(nc, v, "_FillValue", &type, &len) == NC_NOERR && len == 1 && type != NC_CHAR) {
            nc_get_att_float(nc, v, "_FillValue", &gaps.fill[c]);
        }
    }
    int v = -1;
    gaps.counted = nc_inq_varid(nc, "count", &v) == NC_NOERR || nc_inq_varid(nc, "mask", &v) == NC_NOERR;
    nc_close(nc);
    return gaps;
}

// The gaps of a netCDF grid just loaded: a node where a component holds its variable's fill value
// has no data (count 0) unless a count or mask variable says it has, which is refused, as is a
// count that claims data where a component is not finite (NaN means no data): both name the node.
void settle_gaps(dim_grid_rec& g, grid_load_report& report, const std::string& path, const netcdf_grid_names& names) {
    const netcdf_gaps gaps = gaps_of(path, names);
    const std::size_t n = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    const float* v[3] = {g.grid_vx.get(), g.grid_vy.get(), g.grid_vz.get()};
    const std::string* field[3] = {&names.bx, &names.by, &names.bz};
    auto node = [&](std::size_t p) {
        const std::size_t k = p % static_cast<std::size_t>(g.nz), ij = p / static_cast<std::size_t>(g.nz);
        const std::size_t j = ij % static_cast<std::size_t>(g.ny), i = ij / static_cast<std::size_t>(g.ny);
        return "node " + std::to_string(p) + " (x, y, z index " + std::to_string(i) + ", " + std::to_string(j) + ", " +
               std::to_string(k) + ")";
    };
    const std::string claims = gaps.counted ? "its count or mask says it has data" : "";
    // Values not finite where the count claims data (the loader counted them; none without a
    // count or mask, where such a node gets count 0).
    if (report.nonfinite_nodes > 0) {
        const auto p = static_cast<std::size_t>(report.first_nonfinite_record - 1);
        rt::runtime_error("netCDF grid " + path + ": " + node(p) + ": bx, by, bz not all finite (no data), but " +
                          claims + " (give it count 0)");
    }
    // The fill values: one pass over the nodes with data.
    const float f0 = gaps.fill[0], f1 = gaps.fill[1], f2 = gaps.fill[2];
    if (!std::isfinite(f0) && !std::isfinite(f1) && !std::isfinite(f2)) return;
    std::int32_t* nval = g.nval.get();
    for (std::size_t p = 0; p < n; ++p) {
        if (nval[p] == 0 || (v[0][p] != f0 && v[1][p] != f1 && v[2][p] != f2)) continue;
        const int c = v[0][p] == f0 ? 0 : v[1][p] == f1 ? 1 : 2;
        if (gaps.counted) {
            rt::runtime_error("netCDF grid " + path + ": variable " + *field[c] + ", " + node(p) +
                              ": the fill value, but " + claims + " (give it count 0)");
        }
        report.nvt -= nval[p];
        nval[p] = 0;
    }
}

}  // namespace

std::array<float, 6> grid_dataset::extent() const {
    const dim_grid_rec& g = grid.store();
    return {g.x1, g.x2, g.y1, g.y2, g.z1, g.z2};
}

std::vector<dataset_step> list_grid_dataset(const std::string& path, const netcdf_grid_names& names) {
    if (!is_netcdf_file(path)) return {dataset_step{path, 0, 1, "", false}};
    // The file's header first read in the helper process: a file on which the netCDF or HDF5
    // library would crash or hang ends there, in an error naming it.
    (void)netcdf_grid_count_isolated(path, names);
    const std::vector<std::string> instants = netcdf_grid_instants(path, names);
    std::vector<dataset_step> steps;
    const auto count = static_cast<std::int32_t>(instants.size());
    for (std::int32_t i = 0; i < count; ++i) {
        steps.push_back(dataset_step{path, i, count, instants[static_cast<std::size_t>(i)], true});
    }
    return steps;
}

namespace {

// dataset_extent without the helper's probe.
std::array<float, 6> netcdf_extent(const std::string& path, const netcdf_grid_names& names) {
    (void)read_netcdf_grid_shape(path, names);  // the checked header: its errors name the file and variable
    int nc = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR) rt::runtime_error("netCDF grid " + path + ": cannot be opened");
    std::array<float, 6> faces{}, ends{};
    bool all_faces = true;
    const std::string* axes[3] = {&names.x, &names.y, &names.z};
    bool good = true;
    for (std::size_t a = 0; a < 3 && good; ++a) {
        int v = -1, dim = -1;
        std::size_t len = 0;
        good = nc_inq_varid(nc, axes[a]->c_str(), &v) == NC_NOERR && nc_inq_vardimid(nc, v, &dim) == NC_NOERR &&
               nc_inq_dimlen(nc, dim, &len) == NC_NOERR && len > 0;
        const std::size_t first = 0, last = len - 1;
        good = good && nc_get_var1_float(nc, v, &first, &ends[2 * a]) == NC_NOERR &&
               nc_get_var1_float(nc, v, &last, &ends[2 * a + 1]) == NC_NOERR;
        nc_type type;
        std::size_t alen = 0;
        if (good && nc_inq_att(nc, v, "cell_faces", &type, &alen) == NC_NOERR && alen == 2 && type != NC_CHAR) {
            good = nc_get_att_float(nc, v, "cell_faces", &faces[2 * a]) == NC_NOERR;
        } else {
            all_faces = false;
        }
    }
    nc_close(nc);
    if (!good) rt::runtime_error("netCDF grid " + path + ": the coordinate variables cannot be read");
    return all_faces ? faces : ends;
}

}  // namespace

std::array<float, 6> dataset_extent(const std::string& path, const netcdf_grid_names& names) {
    if (!is_netcdf_file(path)) return {-20.0f, 20.0f, -20.0f, 20.0f, -20.0f, 20.0f};
    (void)netcdf_grid_count_isolated(path, names);  // the header tried in the helper first
    return netcdf_extent(path, names);
}

void probe_netcdf_dataset(const std::string& path, const netcdf_grid_names& names) {
    (void)netcdf_grid_instants(path, names);
    (void)netcdf_extent(path, names);
    (void)gaps_of(path, names);
}

grid_load_report load_grid_record(dim_grid_rec& g, const std::string& path, const dataset_options& options,
                                  std::int32_t index, grid_attributes& attributes) {
    if (is_netcdf_file(path)) {
        grid_load_report r = load_netcdf_grid_isolated(g, path, options.names, index, &attributes);
        settle_gaps(g, r, path, options.names);
        return r;
    }
    if (index != 0) rt::runtime_error("grid file " + path + ": grid " + std::to_string(index) + " asked for, the file holds 1");
    const grid_load_report r = load_grid_file(g, path, options.load);
    alloc_grid1d(g);
    attributes = grid_attributes{};
    attributes.grid_name = std::filesystem::path(path).filename().string();
    return r;
}

grid_dataset open_grid_dataset(const std::string& path, const dataset_options& options, std::int32_t index) {
    if (!(options.rint > 0.0f)) {
        rt::runtime_error("field grid: the interpolation radius must be > 0, not " + std::to_string(options.rint));
    }
    grid_dataset d;
    d.step = dataset_step{path, index, 1, "", is_netcdf_file(path)};
    if (d.step.netcdf) {
        dim_grid_rec g;
        d.report = load_netcdf_grid_isolated(g, path, options.names, index, &d.attributes);
        settle_gaps(g, d.report, path, options.names);
        d.step.count = netcdf_grid_count(path, options.names);
        d.grid = field_grid::adopt(std::move(g), options.rint);
    } else {
        if (index != 0) rt::runtime_error("grid file " + path + ": grid " + std::to_string(index) + " asked for, the file holds 1");
        d.grid = field_grid::load(path, options.rint, options.load, &d.report);
        d.attributes.grid_name = std::filesystem::path(path).filename().string();
    }
    d.step.instant = d.attributes.instant;
    return d;
}

}  // namespace norvane
