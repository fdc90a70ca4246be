// Spherical and curvilinear grids as netCDF-4 files: the reader and the writer.
#include "grid_mesh_netcdf.h"

#include <netcdf.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <vector>

#include "grid_blocks.h"
#include "grid_mesh.h"
#include "runtime.h"

namespace norvane {

namespace {

constexpr double rad_per_deg = std::numbers::pi / 180.0;

// Does not return, so callers need no fallback after it: var_of_dims can go on to use its variable
// id knowing that it is not -1.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    rt::runtime_error("netCDF grid " + path + ": " + what);
}

// Turns a netCDF status into a run-time error naming the file, the item and the library's own
// message. It leaves the file open, since the loading functions are handed a handle opened by
// their caller and do not close it themselves.
void check(int status, const std::string& path, const std::string& what) {
    if (status != NC_NOERR) fail(path, what + ": " + nc_strerror(status));
}

// Reads a text attribute and treats every failure as "not given": a missing attribute, one that is
// not NC_CHAR, one longer than 4096 characters or a failed read all yield an empty string. Callers
// therefore cannot tell an absent attribute from an empty one. Trailing NUL characters are
// dropped, because some writers store the terminator and the comparisons with "radians" or
// "spherical" would fail with it.
std::string text_attribute(int nc, int var, const char* name) {
    nc_type type;
    std::size_t len = 0;
    if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || type != NC_CHAR || len > 4096) return {};
    std::string s(len, '\0');
    if (nc_get_att_text(nc, var, name, s.data()) != NC_NOERR) return {};
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Reads a single number as a yes or no; any non-zero value is true. An attribute that is missing,
// is text or holds more than one value gives the fallback, so a flag of "1" written as text is
// ignored.
bool int_attribute(int nc, int var, const char* name, int fallback) {
    nc_type type;
    std::size_t len = 0;
    if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || len != 1 || type == NC_CHAR) return fallback != 0;
    int v = fallback;
    if (nc_get_att_int(nc, var, name, &v) != NC_NOERR) return fallback != 0;
    return v != 0;
}

// Gives -1 for a variable that is not there, which lets callers probe for optional ones. NC_GLOBAL
// is also -1, so a result used to look up an attribute must be known to exist, or the file's
// global attributes would be searched instead.
int find_var(int nc, const std::string& name) {
    int id = -1;
    return nc_inq_varid(nc, name.c_str(), &id) == NC_NOERR ? id : -1;
}

std::size_t dim_len(int nc, const std::string& path, const char* name) {
    int d = -1;
    if (nc_inq_dimid(nc, name, &d) != NC_NOERR) fail(path, std::string("no dimension ") + name);
    std::size_t len = 0;
    check(nc_inq_dimlen(nc, d, &len), path, std::string("dimension ") + name);
    // Sizes are later cast to 32-bit integers for the record and the builders; a length that
    // passes here survives that cast unchanged.
    if (len > 0x7FFFFFFF) fail(path, std::string("dimension ") + name + ": " + std::to_string(len) + " nodes");
    return len;
}

// A variable of exactly the dimensions `dims`, in that order.
int var_of_dims(int nc, const std::string& path, const std::string& name, const std::vector<const char*>& dims) {
    const int v = find_var(nc, name);
    if (v < 0) fail(path, "no variable " + name);
    int nd = 0;
    check(nc_inq_varndims(nc, v, &nd), path, "variable " + name);
    // At least one element, so that data() points to real storage even for a scalar variable,
    // which has no dimensions.
    std::vector<int> ids(static_cast<std::size_t>(std::max(nd, 1)));
    check(nc_inq_vardimid(nc, v, ids.data()), path, "variable " + name);
    bool same = nd == static_cast<int>(dims.size());
    // Dimensions are compared by name and position, not only by length. The values are read as one
    // flat array with the last dimension fastest, so a variable stored as (phi, theta, r) would
    // fill the nodes in the wrong order even where the sizes agree; it is refused. The loop stops
    // at the first mismatch, and a wrong number of dimensions skips it altogether, which keeps
    // ids[a] in range.
    for (std::size_t a = 0; same && a < dims.size(); ++a) {
        char dn[NC_MAX_NAME + 1] = {};
        check(nc_inq_dimname(nc, ids[a], dn), path, "variable " + name);
        same = std::string(dn) == dims[a];
    }
    if (!same) {
        std::string want;
        for (const char* d : dims) want += (want.empty() ? "" : ", ") + std::string(d);
        fail(path, "variable " + name + " must have the dimensions (" + want + ")");
    }
    return v;
}

// Reads a whole variable into n floats, the library converting from the stored type. The caller
// must pass n as the product of the lengths of `dims`: the read has no length of its own, and only
// the check of the dimensions ties the variable's size to the buffer.
std::vector<float> read_floats(int nc, const std::string& path, const std::string& name,
                               const std::vector<const char*>& dims, std::size_t n) {
    const int v = var_of_dims(nc, path, name, dims);
    std::vector<float> out(n);
    check(nc_get_var_float(nc, v, out.data()), path, "variable " + name);
    return out;
}

// The counts: the variable count, else mask, else whether all three components are finite.
std::vector<std::int32_t> read_counts(int nc, const std::string& path, const std::vector<const char*>& dims,
                                      std::size_t n, const std::vector<float>& a, const std::vector<float>& b,
                                      const std::vector<float>& c) {
    std::vector<std::int32_t> counts(n);
    // The order sets the priority: with both variables present, count is used and mask is not
    // looked at. A variable that exists but has other dimensions is an error rather than a reason
    // to try the next one.
    for (const char* name : {"count", "mask"}) {
        if (find_var(nc, name) < 0) continue;
        const int v = var_of_dims(nc, path, name, dims);
        check(nc_get_var_int(nc, v, counts.data()), path, std::string("variable ") + name);
        if (std::string(name) == "mask") {
            // A mask only says whether there is data, so each non-zero value becomes 1; a mask of
            // 0, 5, -1 gives 0, 1, 1. Values of count are kept as they are, since report_of adds
            // them up.
            for (auto& m : counts) m = m != 0 ? 1 : 0;
        }
        return counts;
    }
    for (std::size_t p = 0; p < n; ++p) {
        // One component that is NaN or infinite is enough to mark the node as without data, so a
        // field stored with NaN gaps needs no count variable.
        counts[p] = std::isfinite(a[p]) && std::isfinite(b[p]) && std::isfinite(c[p]) ? 1 : 0;
    }
    return counts;
}

// An axis is a one-dimensional variable with the same name as its dimension, read in double.
std::vector<double> read_axis(int nc, const std::string& path, const char* name, bool angle) {
    const std::size_t n = dim_len(nc, path, name);
    const int v = var_of_dims(nc, path, name, {name});
    std::vector<double> out(n);
    check(nc_get_var_double(nc, v, out.data()), path, std::string("variable ") + name);
    // Angles are taken as degrees unless units is exactly "radians"; a missing units attribute or
    // another spelling also means degrees. A colatitude of 90 in degrees becomes about 1.5708. The
    // writer below stores radians and says so, which skips this multiplication and its rounding.
    if (angle && text_attribute(nc, v, "units") != "radians") {
        for (double& a : out) a *= rad_per_deg;
    }
    return out;
}

// A null pointer means that the caller does not want the attributes. Otherwise each of these
// fields is overwritten, with an empty string where the file has no such attribute.
void read_attributes(int nc, grid_attributes* at) {
    if (at == nullptr) return;
    at->frame = text_attribute(nc, NC_GLOBAL, "frame");
    at->instant = text_attribute(nc, NC_GLOBAL, "instant");
    at->internal_model = text_attribute(nc, NC_GLOBAL, "internal_model");
    at->dipole = text_attribute(nc, NC_GLOBAL, "dipole");
    at->grid_name = text_attribute(nc, NC_GLOBAL, "grid_name");
    at->dta = text_attribute(nc, NC_GLOBAL, "dta");
    at->kp = text_attribute(nc, NC_GLOBAL, "kp");
}

// Counts over the record as built, not over the file, so pole rows added to a spherical grid are
// included. nvt is the sum of the counts, not the number of nodes with data: counts 0, 3, 2 give
// 5.
grid_load_report report_of(const dim_grid_rec& g) {
    grid_load_report r;
    const std::size_t n = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    r.nnodes = static_cast<std::int32_t>(n);
    r.ntot = r.nnodes;
    for (std::size_t p = 0; p < n; ++p) r.nvt += g.nval[p];
    return r;
}

// The global attributes every grid file carries.
void put_attributes(int nc, const grid_attributes& at, const std::string& kind,
                    const std::function<void(int, const char*, const std::string&)>& text) {
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", "norvane grid");
    text(NC_GLOBAL, "geometry", kind);
    text(NC_GLOBAL, "frame", at.frame);
    text(NC_GLOBAL, "instant", at.instant);
    text(NC_GLOBAL, "internal_model", at.internal_model);
    text(NC_GLOBAL, "dipole", at.dipole);
    text(NC_GLOBAL, "grid_name", at.grid_name);
    text(NC_GLOBAL, "dta", at.dta);
    text(NC_GLOBAL, "kp", at.kp);
    (void)nc;
}

// A block grid: dimensions block, i, j, k, six; block_box(block, six) and the values and counts
// (block, i, j, k), in the record's order (which is the file's).
void write_netcdf_block_grid(const std::string& path, const dim_grid_rec& g, const block_mesh& m,
                             const grid_attributes& at, const netcdf_grid_names& names) {
    const std::string where = "netCDF grid " + path;
    const std::filesystem::path target(path);
    // The file is built under a temporary name and renamed at the end, so an interrupted write
    // does not leave a partial file at the target path. It sits in the target's own directory
    // because a rename cannot cross file systems; the process id keeps two processes writing the
    // same grid apart.
    const std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".tmp" + std::to_string(getpid()))).string();
    int nc = -1;
    // Every netCDF call goes through this: on failure it closes the file if it is open (nc >= 0),
    // removes the temporary file and raises the error. It captures nc by reference, so it sees the
    // handle as soon as nc_create sets it.
    auto ok = [&](int status, const std::string& what) {
        if (status != NC_NOERR) {
            if (nc >= 0) nc_close(nc);
            std::filesystem::remove(temp);
            rt::runtime_error(where + ": " + what + ": " + nc_strerror(status));
        }
    };
    auto text = [&](int var, const char* name, const std::string& value) {
        // Empty values are not written; text_attribute returns an empty string for an absent
        // attribute, so nothing is lost on reading back.
        if (!value.empty()) ok(nc_put_att_text(nc, var, name, value.size(), value.c_str()), std::string("attribute ") + name);
    };
    ok(nc_create(temp.c_str(), NC_CLOBBER | NC_NETCDF4, &nc), "creating " + temp);
    // The order matters: the field and count variables take the first four entries of `dim` as
    // their shape, and block_box takes the first and the last. A new dimension has to go after k.
    const char* dim_names[5] = {"block", "i", "j", "k", "six"};
    const std::size_t len[5] = {m.block_count(), static_cast<std::size_t>(m.nx()), static_cast<std::size_t>(m.ny()),
                                static_cast<std::size_t>(m.nz()), 6};
    int dim[5];
    for (int a = 0; a < 5; ++a) ok(nc_def_dim(nc, dim_names[a], len[a], &dim[a]), std::string("dimension ") + dim_names[a]);
    const int box_dims[2] = {dim[0], dim[4]};
    int box_var = -1;
    ok(nc_def_var(nc, "block_box", NC_DOUBLE, 2, box_dims, &box_var), "variable block_box");
    text(box_var, "units", "earth_radii");
    text(box_var, "long_name", "x1, x2, y1, y2, z1, z2 of each block; cell centres at x1 + (i + 0.5) (x2 - x1) / ni");
    const std::string comp[3] = {names.bx, names.by, names.bz};
    int ids[3];
    for (int c = 0; c < 3; ++c) {
        ok(nc_def_var(nc, comp[c].c_str(), NC_FLOAT, 4, dim, &ids[c]), "variable " + comp[c]);
        text(ids[c], "units", "nT");
    }
    int count_var = -1;
    ok(nc_def_var(nc, "count", NC_INT, 4, dim, &count_var), "variable count");
    text(count_var, "long_name", "value count of the cell, 0 for a cell without data");
    put_attributes(nc, at, "blocks", text);
    ok(nc_enddef(nc), "definitions");
    // Six numbers for each block, one block after another, so block b starts at entry 6b, as the
    // loader reads them.
    std::vector<double> boxes;
    boxes.reserve(m.block_count() * 6);
    for (std::size_t b = 0; b < m.block_count(); ++b) {
        const std::array<double, 6> q = m.block_box(b);
        boxes.insert(boxes.end(), q.begin(), q.end());
    }
    ok(nc_put_var_double(nc, box_var, boxes.data()), "variable block_box");
    ok(nc_put_var_float(nc, ids[0], g.grid_vx.get()), "variable " + comp[0]);
    ok(nc_put_var_float(nc, ids[1], g.grid_vy.get()), "variable " + comp[1]);
    ok(nc_put_var_float(nc, ids[2], g.grid_vz.get()), "variable " + comp[2]);
    ok(nc_put_var_int(nc, count_var, g.nval.get()), "variable count");
    const int status = nc_close(nc);
    // The handle is invalid after nc_close whatever the status, so it is reset before the check;
    // otherwise `ok` would close it a second time on failure.
    nc = -1;
    ok(status, "closing");
    std::error_code ec;
    // The error_code form does not throw, which leaves the chance to remove the temporary file
    // before the error is raised.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp);
        rt::runtime_error(where + ": cannot be put in place: " + ec.message());
    }
}

}  // namespace

// Empty where the file has no such attribute; load_netcdf_mesh_grid then reports the geometry as
// not known.
std::string netcdf_geometry(int ncid) { return text_attribute(ncid, NC_GLOBAL, "geometry"); }

// Takes the sizes from the dimensions alone, without reading values. For a spherical file these
// are the file's rows: 18 colatitudes with both poles open give ny = 18 here, while the record
// built from it has 20. Any kind other than spherical and blocks is looked up by the dimensions i,
// j, k.
netcdf_grid_shape netcdf_mesh_shape(int ncid, const std::string& path) {
    const std::string kind = netcdf_geometry(ncid);
    const bool spherical = kind == "spherical";
    netcdf_grid_shape s;
    if (kind == "blocks") {
        const std::size_t nb = dim_len(ncid, path, "block"), ni = dim_len(ncid, path, "i");
        if (nb * ni > 0x7FFFFFFF) fail(path, std::to_string(nb) + " blocks of " + std::to_string(ni) + " cells along i");
        // Blocks are laid end to end along the first index: 10 blocks of 8 cells along i give nx =
        // 80. The product is formed in 64 bits and checked before the cast.
        s.nx = static_cast<std::int32_t>(nb * ni);
        s.ny = static_cast<std::int32_t>(dim_len(ncid, path, "j"));
        s.nz = static_cast<std::int32_t>(dim_len(ncid, path, "k"));
        return s;
    }
    s.nx = static_cast<std::int32_t>(dim_len(ncid, path, spherical ? "r" : "i"));
    s.ny = static_cast<std::int32_t>(dim_len(ncid, path, spherical ? "theta" : "j"));
    s.nz = static_cast<std::int32_t>(dim_len(ncid, path, spherical ? "phi" : "k"));
    return s;
}

// Dispatches on the geometry attribute, reads the arrays in file order and hands them to the
// matching builder, which checks the values and fills the record. The file stays open for the
// caller.
grid_load_report load_netcdf_mesh_grid(dim_grid_rec& g, int nc, const std::string& path,
                                       const netcdf_grid_names& names, grid_attributes* attributes) {
    const std::string kind = netcdf_geometry(nc);
    const std::string what = "netCDF grid " + path;
    if (kind == "spherical") {
        const std::vector<double> r = read_axis(nc, path, "r", false), theta = read_axis(nc, path, "theta", true),
                                  phi = read_axis(nc, path, "phi", true);
        const std::int64_t n64 = static_cast<std::int64_t>(r.size()) * static_cast<std::int64_t>(theta.size()) *
                                 static_cast<std::int64_t>(phi.size());
        if (n64 > 0x7FFFFFFF) fail(path, std::to_string(n64) + " nodes, more than a 32-bit integer holds");
        const auto n = static_cast<std::size_t>(n64);
        const std::vector<const char*> dims = {"r", "theta", "phi"};
        // The file holds either Cartesian components under the configured names or br, btheta,
        // bphi. Cartesian wins if both are there; if neither is, it is chosen too, so that the
        // error names the configured variable.
        const bool cartesian = find_var(nc, names.bx) >= 0 || find_var(nc, "br") < 0;
        const std::string n1 = cartesian ? names.bx : "br", n2 = cartesian ? names.by : "btheta",
                          n3 = cartesian ? names.bz : "bphi";
        const std::vector<float> b1 = read_floats(nc, path, n1, dims, n), b2 = read_floats(nc, path, n2, dims, n),
                                 b3 = read_floats(nc, path, n3, dims, n);
        const std::vector<std::int32_t> counts = read_counts(nc, path, dims, n, b1, b2, b3);
        // The phi variable is certain to exist, as read_axis has read it. Without the attribute
        // the longitudes are taken to close the circle, whereas a curvilinear grid without
        // periodic_k is taken as open.
        const bool periodic = int_attribute(nc, find_var(nc, "phi"), "periodic", 1);
        build_spherical_grid(g, r, theta, phi, b1, b2, b3, counts,
                             cartesian ? spherical_components::cartesian : spherical_components::spherical, periodic,
                             what);
    } else if (kind == "curvilinear") {
        const std::size_t ni = dim_len(nc, path, "i"), nj = dim_len(nc, path, "j"), nk = dim_len(nc, path, "k");
        const std::int64_t n64 = static_cast<std::int64_t>(ni) * static_cast<std::int64_t>(nj) * static_cast<std::int64_t>(nk);
        if (n64 > 0x7FFFFFFF) fail(path, std::to_string(n64) + " nodes, more than a 32-bit integer holds");
        const auto n = static_cast<std::size_t>(n64);
        const std::vector<const char*> dims = {"i", "j", "k"};
        const std::vector<float> x = read_floats(nc, path, names.x, dims, n), y = read_floats(nc, path, names.y, dims, n),
                                 z = read_floats(nc, path, names.z, dims, n);
        const std::vector<float> bx = read_floats(nc, path, names.bx, dims, n),
                                 by = read_floats(nc, path, names.by, dims, n),
                                 bz = read_floats(nc, path, names.bz, dims, n);
        const std::vector<std::int32_t> counts = read_counts(nc, path, dims, n, bx, by, bz);
        build_curvilinear_grid(g, static_cast<std::int32_t>(ni), static_cast<std::int32_t>(nj), static_cast<std::int32_t>(nk),
                               x, y, z, bx, by, bz, counts, int_attribute(nc, NC_GLOBAL, "periodic_k", 0), what);
    } else if (kind == "blocks") {
        const std::size_t nb = dim_len(nc, path, "block"), ni = dim_len(nc, path, "i"), nj = dim_len(nc, path, "j"),
                          nk = dim_len(nc, path, "k");
        // In double because four lengths of up to 2^31 - 1 can multiply to nearly 2^124, which
        // would wrap in a 64-bit integer. Products that pass the limit are far below 2^53, so they
        // are exact and convert back without loss.
        const double n64 = static_cast<double>(nb) * static_cast<double>(ni) * static_cast<double>(nj) * static_cast<double>(nk);
        if (n64 > 2147483647.0 || nb == 0) fail(path, std::to_string(nb) + " blocks of " + std::to_string(ni) + " x " +
                                                    std::to_string(nj) + " x " + std::to_string(nk) + " cells");
        const auto n = static_cast<std::size_t>(n64);
        // The buffer for the boxes holds nb * 6 numbers and the whole variable is read into it, so
        // a longer dimension would write past its end.
        if (dim_len(nc, path, "six") != 6) fail(path, "dimension six must be 6 long");
        const int bv = var_of_dims(nc, path, "block_box", {"block", "six"});
        std::vector<double> boxes(nb * 6);
        check(nc_get_var_double(nc, bv, boxes.data()), path, "variable block_box");
        const std::vector<const char*> dims = {"block", "i", "j", "k"};
        const std::vector<float> bx = read_floats(nc, path, names.bx, dims, n),
                                 by = read_floats(nc, path, names.by, dims, n),
                                 bz = read_floats(nc, path, names.bz, dims, n);
        const std::vector<std::int32_t> counts = read_counts(nc, path, dims, n, bx, by, bz);
        build_block_grid(g, static_cast<std::int32_t>(ni), static_cast<std::int32_t>(nj), static_cast<std::int32_t>(nk),
                         boxes, bx, by, bz, counts, what);
    } else {
        fail(path, "geometry \"" + kind + "\" is not known (spherical, curvilinear or blocks)");
    }
    read_attributes(nc, attributes);
    return report_of(g);
}

// Writes the record's mesh in the form load_netcdf_mesh_grid reads, choosing the layout from the
// mesh's actual class. A record without a mesh fails both casts and ends in the error below.
void write_netcdf_mesh_grid(const std::string& path, const dim_grid_rec& g, const grid_attributes& at,
                            const netcdf_grid_names& names) {
    if (const auto* b = dynamic_cast<const block_mesh*>(g.mesh.get())) {
        write_netcdf_block_grid(path, g, *b, at, names);
        return;
    }
    const auto* m = dynamic_cast<const hex_mesh*>(g.mesh.get());
    if (m == nullptr) rt::runtime_error("netCDF grid " + path + ": the grid has no mesh this format writes");
    const bool spherical = m->kind() == "spherical";
    const std::string where = "netCDF grid " + path;
    const std::filesystem::path target(path);
    const std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".tmp" + std::to_string(getpid()))).string();
    int nc = -1;
    auto ok = [&](int status, const std::string& what) {
        if (status != NC_NOERR) {
            if (nc >= 0) nc_close(nc);
            std::filesystem::remove(temp);
            rt::runtime_error(where + ": " + what + ": " + nc_strerror(status));
        }
    };
    auto text = [&](int var, const char* name, const std::string& value) {
        if (!value.empty()) ok(nc_put_att_text(nc, var, name, value.size(), value.c_str()), std::string("attribute ") + name);
    };
    ok(nc_create(temp.c_str(), NC_CLOBBER | NC_NETCDF4, &nc), "creating " + temp);
    // The rows written: a spherical mesh's own pole rows are left out (the reader adds them again).
    const std::int32_t j0 = spherical && m->north_row() ? 1 : 0;
    // One past the last row written, counted from 0. With ny = 20 and pole rows at both ends, j0 =
    // 1 and j1 = 19, so 18 rows go to the file. Writing the pole rows would put them on the axis
    // as ordinary colatitudes.
    const std::int32_t j1 = g.ny - (spherical && m->south_row() ? 1 : 0);
    const std::size_t len[3] = {static_cast<std::size_t>(g.nx), static_cast<std::size_t>(j1 - j0),
                                static_cast<std::size_t>(g.nz)};
    const char* dim_names[3] = {spherical ? "r" : "i", spherical ? "theta" : "j", spherical ? "phi" : "k"};
    int dim[3];
    for (int a = 0; a < 3; ++a) ok(nc_def_dim(nc, dim_names[a], len[a], &dim[a]), std::string("dimension ") + dim_names[a]);
    const std::size_t n = len[0] * len[1] * len[2];
    std::vector<std::size_t> rows;  // offsets in the record of the nodes written, in file order
    rows.reserve(n);
    // k runs fastest, to match the file's last dimension. g.node is called with indices starting
    // at 1, hence the + 1 on each. Coordinates, field values and counts are all picked through
    // this one list, which keeps them aligned when pole rows are skipped.
    for (std::int32_t i = 0; i < g.nx; ++i)
        for (std::int32_t j = j0; j < j1; ++j)
            for (std::int32_t k = 0; k < g.nz; ++k) rows.push_back(g.node(i + 1, j + 1, k + 1));
    // Names and values of the float variables to write. The three field components must be added
    // last, since the choice of units below relies on it.
    std::vector<std::pair<std::string, std::vector<float>>> reals;
    auto gather = [&](const float* src) {
        std::vector<float> v(n);
        for (std::size_t p = 0; p < n; ++p) v[p] = src[rows[p]];
        return v;
    };
    int axis_var[3] = {-1, -1, -1};
    if (spherical) {
        for (int a = 0; a < 3; ++a) {
            ok(nc_def_var(nc, dim_names[a], NC_DOUBLE, 1, &dim[a], &axis_var[a]), std::string("variable ") + dim_names[a]);
        }
        text(axis_var[0], "units", "earth_radii");
        text(axis_var[1], "units", "radians");
        text(axis_var[1], "long_name", "colatitude");
        text(axis_var[2], "units", "radians");
        text(axis_var[2], "long_name", "longitude");
        // Written even when it is 0, because the reader takes a missing attribute as periodic.
        const int periodic = m->periodic_k() ? 1 : 0;
        ok(nc_put_att_int(nc, axis_var[2], "periodic", NC_INT, 1, &periodic), "attribute periodic");
    } else {
        std::vector<float> xs(n), ys(n), zs(n);
        for (std::size_t p = 0; p < n; ++p) {
            double x, y, z;
            m->node_position(rows[p], x, y, z);
            // The mesh stores its coordinates as floats and node_position only widens them, so
            // narrowing here gives back the same values.
            xs[p] = static_cast<float>(x), ys[p] = static_cast<float>(y), zs[p] = static_cast<float>(z);
        }
        reals.emplace_back(names.x, std::move(xs));
        reals.emplace_back(names.y, std::move(ys));
        reals.emplace_back(names.z, std::move(zs));
        const int periodic = m->periodic_k() ? 1 : 0;
        ok(nc_put_att_int(nc, NC_GLOBAL, "periodic_k", NC_INT, 1, &periodic), "attribute periodic_k");
    }
    // The record's field is Cartesian for a spherical mesh too, its builder having converted the
    // components. Under the names in `names` the loader recognises it as Cartesian and does not
    // rotate it again.
    reals.emplace_back(names.bx, gather(g.grid_vx.get()));
    reals.emplace_back(names.by, gather(g.grid_vy.get()));
    reals.emplace_back(names.bz, gather(g.grid_vz.get()));
    std::vector<int> ids;
    for (std::size_t r = 0; r < reals.size(); ++r) {
        int id = -1;
        ok(nc_def_var(nc, reals[r].first.c_str(), NC_FLOAT, 3, dim, &id), "variable " + reals[r].first);
        // The last three entries are the field, whatever comes before them is a coordinate. A
        // curvilinear grid has six, so 0 to 2 get earth_radii and 3 to 5 nT; a spherical one has
        // three, so the limit is 0 and all get nT.
        text(id, "units", r < reals.size() - 3 ? "earth_radii" : "nT");
        ids.push_back(id);
    }
    int count_var = -1;
    ok(nc_def_var(nc, "count", NC_INT, 3, dim, &count_var), "variable count");
    text(count_var, "long_name", "value count of the node, 0 for a node without data");
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", "norvane grid");
    // This is the text the loader dispatches on, so the strings returned by kind() are part of the
    // file format.
    text(NC_GLOBAL, "geometry", std::string(m->kind()));
    text(NC_GLOBAL, "frame", at.frame);
    text(NC_GLOBAL, "instant", at.instant);
    text(NC_GLOBAL, "internal_model", at.internal_model);
    text(NC_GLOBAL, "dipole", at.dipole);
    text(NC_GLOBAL, "grid_name", at.grid_name);
    text(NC_GLOBAL, "dta", at.dta);
    text(NC_GLOBAL, "kp", at.kp);
    ok(nc_enddef(nc), "definitions");
    if (spherical) {
        // In radians, so that they read back to the same bits.
        ok(nc_put_var_double(nc, axis_var[0], m->r_axis().data()), "variable r");
        // The mesh's colatitude axis includes the rows it added. Starting at j0 skips the north
        // one, and the south one is left out because the variable is only len[1] long.
        ok(nc_put_var_double(nc, axis_var[1], m->theta_axis().data() + j0), "variable theta");
        ok(nc_put_var_double(nc, axis_var[2], m->phi_axis().data()), "variable phi");
    }
    for (std::size_t r = 0; r < reals.size(); ++r) ok(nc_put_var_float(nc, ids[r], reals[r].second.data()), "variable " + reals[r].first);
    std::vector<std::int32_t> counts(n);
    // Counts go through the same offsets as the field; g.nval itself would be shifted by a row
    // wherever a north row was added.
    for (std::size_t p = 0; p < n; ++p) counts[p] = g.nval[rows[p]];
    ok(nc_put_var_int(nc, count_var, counts.data()), "variable count");
    const int status = nc_close(nc);
    // Reset before the status is checked, so that a failed close is not followed by another one in
    // `ok`.
    nc = -1;
    ok(status, "closing");
    std::error_code ec;
    // The target path changes only here, after the file has been closed without error; an existing
    // file there is replaced in one step.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp);
        rt::runtime_error(where + ": cannot be put in place: " + ec.message());
    }
}

}  // namespace norvane
