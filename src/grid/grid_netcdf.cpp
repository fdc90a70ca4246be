// Grids as netCDF-4 files (Debian's netCDF C library), the text grid writer, and the loading of a
// grid file of either format.
#include "grid_netcdf.h"

#include <netcdf.h>
#include <netcdf_filter.h>
#include <netcdf_mem.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "grid_arrays.h"
#include "netcdf_file_check.h"
#include "cf_time.h"
#include "netcdf_isolated.h"
#include "grid_mesh_netcdf.h"
#include "runtime.h"
#include "temporary_output.h"

namespace norvane {

namespace {

// An open netCDF file, closed with the object.
struct nc_handle {
    // -1 means that no file is open. The destructor closes ids of 0 and above, so a handle whose
    // open failed closes nothing, and a writer that has closed the file itself puts -1 back.
    int id = -1;
    nc_handle() = default;
    // A copy would hold the same id, and the two destructors would close one file twice.
    nc_handle(const nc_handle&) = delete;
    nc_handle& operator=(const nc_handle&) = delete;
    ~nc_handle() {
        if (id >= 0) nc_close(id);
    }
};

// Being noreturn, it lets callers go on after a test without an else branch: past the call the
// tested condition holds.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    rt::runtime_error("netCDF grid " + path + ": " + what);
}

// For library calls whose failure ends the work. Where a missing item is an ordinary case, as in
// find_var and text_attribute, the status is compared in place instead.
void check(int status, const std::string& path, const std::string& what) {
    if (status != NC_NOERR) fail(path, what + ": " + nc_strerror(status));
}

// The id of variable `name`, or -1 when the file has none.
int find_var(int nc, const std::string& name) {
    int id = -1;
    return nc_inq_varid(nc, name.c_str(), &id) == NC_NOERR ? id : -1;
}

// An attribute that is missing, not of type NC_CHAR or unreadable comes back as "", so callers
// cannot tell absent from empty. The length is asked first because netCDF text carries no
// terminating null; nulls that a writer stored at the end are cut off.
std::string text_attribute(int nc, int var, const char* name) {
    nc_type type;
    std::size_t len = 0;
    if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR || type != NC_CHAR) return {};
    std::string s(len, '\0');
    if (nc_get_att_text(nc, var, name, s.data()) != NC_NOERR) return {};
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// The instants that have a four-digit year: 0001-01-01T00:00:00 to 9999-12-31T23:59:59.
constexpr double first_instant_seconds = -62135596800.0, end_instant_seconds = 253402300800.0;

// Rounds to the nearest second, then splits into day and time of day. Instants outside the years 1
// to 9999 give "", and so does NaN, which fails both comparisons. The upper limit is lowered by
// 0.5 so that rounding cannot reach year 10000. Example: 86399.6 becomes 86400, hence
// 1970-01-02T00:00:00.
std::string civil_from_seconds(double seconds) {
    if (!(seconds >= first_instant_seconds && seconds < end_instant_seconds - 0.5)) return "";
    const auto s = static_cast<std::int64_t>(std::floor(seconds + 0.5));
    // Division rounding down, where C++ rounds towards zero. For s = -1 it gives (-1 - 86399) /
    // 86400 = -1, and the second of the day below is then 86399: 1969-12-31T23:59:59.
    std::int64_t z = (s >= 0 ? s : s - 86399) / 86400;
    const std::int64_t sod = s - z * 86400;
    // Moves day 0 from 1970-01-01 to 0000-03-01. Years counted from March have their leap day
    // last, so month lengths follow one formula. Day 0 traced: z = 719468, era 4, doe 135080, yoe
    // 369, doy 306, mp 10, hence d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so one year is added for them.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                  static_cast<long long>(sod % 60));
    return buf;
}
// Seconds since 1970-01-01 of "YYYY-MM-DDTHH:MM:SS" (T or a blank; seconds optional); false if
// the text is not such an instant.
bool seconds_of(const std::string& t, double& out) {
    // The seconds start at 0 because the text may leave them out: "2015-03-17 12:00" fills six
    // fields, the separator being one of them, and s stays 0.
    int y, mo, d, h, mi, s = 0;
    char sep;
    // The separator is read with %c, which takes a blank as it is, and tested afterwards. Text
    // after the last number is not looked at, so a closing Z is accepted.
    const int got = std::sscanf(t.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &sep, &h, &mi, &s);
    if (got < 6 || (sep != 'T' && sep != ' ') || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    out = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                              h * 3600 + mi * 60 + s);
    return true;
}

// The order matters: load_open_grid goes by index, with 0 the value that may stand alone and 1 to
// 3 the ones that count together for a grid of seven values. Its array of destination pointers has
// the same order.
const char* const optional_real_names[] = {"v0", "div", "dsc", "abj"};

// A classic file's header walked whole and its values found within its bytes before the library
// opens it (see classic_netcdf_problem): the library sizes its tables by the header's counts before
// it reads what they count, crashes on a type it does not know, and reads a file cut short as zeros.
void check_classic_header(const std::string& path) {
    if (const std::string problem = classic_netcdf_problem(path); !problem.empty()) {
        fail(path, "not a whole netCDF file: " + problem);
    }
}

// The same check for bytes in memory; the label takes the place of the path in the message.
void check_classic_header(std::span<const std::uint8_t> bytes, const std::string& label) {
    if (const std::string problem = classic_netcdf_problem(bytes); !problem.empty()) {
        fail(label, "not a whole netCDF file: " + problem);
    }
}

// Opens the file at `path` read-only, its header checked first.
void open_checked(nc_handle& nc, const std::string& path) {
    check_classic_header(path);
    // The id goes straight into the caller's handle, which closes the file when its scope ends.
    check(nc_open(path.c_str(), NC_NOWRITE, &nc.id), path, "cannot be opened");
}

// Opens a file held in memory read-only, its header checked first (the library reads the bytes
// and never writes them).
void open_checked(nc_handle& nc, std::span<const std::uint8_t> bytes, const std::string& label) {
    check_classic_header(bytes, label);
    // The cast is there because nc_open_mem takes a pointer to non-const memory. The caller's
    // bytes must stay alive as long as the handle is open.
    check(nc_open_mem(label.c_str(), NC_NOWRITE, bytes.size(), const_cast<std::uint8_t*>(bytes.data()), &nc.id), label,
          "cannot be opened");
}

// The number of grids of the open file: the length of the field variable bx's time dimension, 1
// without one.
std::int32_t grid_count_of(const nc_handle& nc, const std::string& path, const netcdf_grid_names& names) {
    // Must come before the search for bx: a spherical file may hold br, btheta and bphi instead,
    // and would be refused below for a missing field.
    if (!netcdf_geometry(nc.id).empty()) return 1;  // a spherical or curvilinear grid: one a file
    const int bx = find_var(nc.id, names.bx);
    if (bx < 0) fail(path, "no field variable " + names.bx);
    int ndims = 0;
    check(nc_inq_varndims(nc.id, bx, &ndims), path, "variable " + names.bx);
    // nc_inq_vardimid writes one id per dimension, so the number is compared with 4 before the
    // array of 4 is filled. Other numbers of dimensions count as one grid here; layout_of refuses
    // those that are neither 3 nor 4 when the grid is loaded.
    if (ndims != 4) return 1;
    int dims[4];
    check(nc_inq_vardimid(nc.id, bx, dims), path, "variable " + names.bx);
    std::size_t len = 0;
    check(nc_inq_dimlen(nc.id, dims[0], &len), path, "variable " + names.bx);
    // The count is returned as a 32-bit integer, so a longer time dimension is refused before the
    // cast.
    if (len > 0x7FFFFFFF) fail(path, "variable " + names.bx + ": " + std::to_string(len) + " grids");
    if (len == 0) fail(path, "variable " + names.bx + ": its time dimension is empty, the file holds no grid");
    return static_cast<std::int32_t>(len);
}

}  // namespace

bool instant_seconds(const std::string& text, double& seconds) { return seconds_of(text, seconds); }
// Gives "" for an instant outside the years 1 to 9999.
std::string instant_text(double seconds) { return civil_from_seconds(seconds); }

// Goes by the first bytes, not by the file's name: "CDF" with a version byte of 1, 2 or 5, or the
// eight-byte HDF5 signature that netCDF-4 files begin with. The version byte keeps a text that
// happens to begin with "CDF" from matching. A file that cannot be opened gives false, so
// load_grid_any leaves it to the text loader.
bool is_netcdf_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // Four bytes are enough for this test, while the HDF5 one needs all eight; a shorter file
    // fails by the count read.
    if (got >= 4 && std::memcmp(head, "CDF", 3) == 0 && (head[3] == 1 || head[3] == 2 || head[3] == 5)) return true;
    return got == 8 && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0;
}

std::int32_t netcdf_grid_count(const std::string& path, const netcdf_grid_names& names) {
    nc_handle nc;
    open_checked(nc, path);
    return grid_count_of(nc, path, names);
}

namespace {

// A coordinate variable of the file: its id, its one dimension and that dimension's length (1 to
// 2**30 nodes); errors name the file and the variable.
struct axis_variable {
    int var = -1, dim = -1;
    std::size_t len = 0;
};
// The number of dimensions is tested before the dimension id is fetched, since there is room for
// one id. An axis stored with two dimensions is therefore an error and not an overrun.
axis_variable find_axis(int nc, const std::string& path, const std::string& name) {
    axis_variable a;
    a.var = find_var(nc, name);
    if (a.var < 0) fail(path, "no coordinate variable " + name);
    int ndims = 0;
    check(nc_inq_varndims(nc, a.var, &ndims), path, "variable " + name);
    if (ndims != 1) fail(path, "variable " + name + ": " + std::to_string(ndims) + " dimensions, a coordinate has 1");
    check(nc_inq_vardimid(nc, a.var, &a.dim), path, "variable " + name);
    check(nc_inq_dimlen(nc, a.dim, &a.len), path, "variable " + name);
    // The upper limit also lets callers cast the length to a 32-bit integer without loss.
    if (a.len < 1 || a.len > 1u << 30) fail(path, "variable " + name + ": " + std::to_string(a.len) + " nodes");
    return a;
}

// The instants of the grids of a file with a time dimension (the leading dimension of the field
// variable bx), from its coordinate variable in CF units ("minutes since 2015-03-17 12:00:00",
// calendar standard or proleptic_gregorian): one per grid. Empty without a time dimension or
// without a coordinate variable of it that has units. Units or a calendar that cannot be read,
// and a value that is no instant of the years 1 to 9999, are errors naming the file and variable.
std::vector<std::string> series_instants(const nc_handle& nc, const std::string& path, const netcdf_grid_names& names) {
    // A missing field variable, or one with another number of dimensions, gives an empty list here
    // and not an error. Past this test there are at most 4 dimensions, which is what the array
    // below holds.
    const int bx = find_var(nc.id, names.bx);
    int ndims = 0;
    if (bx < 0 || nc_inq_varndims(nc.id, bx, &ndims) != NC_NOERR || (ndims != 4 && ndims != 3)) return {};
    int dims[4];
    check(nc_inq_vardimid(nc.id, bx, dims), path, "variable " + names.bx);
    // The preset name serves a single grid, whose scalar variable is looked up as "time". With
    // four dimensions nc_inq_dim replaces it by the name of the leading dimension, and the
    // coordinate variable is the one of that name. The length 1 likewise stands for the scalar's
    // one value.
    char dname[NC_MAX_NAME + 1] = "time";
    std::size_t len = 1;
    if (ndims == 4) check(nc_inq_dim(nc.id, dims[0], dname, &len), path, "variable " + names.bx);
    const std::string name = dname;
    const int tv = find_var(nc.id, name);
    if (tv < 0) return {};
    int tdims = 0, tdim = -1;
    check(nc_inq_varndims(nc.id, tv, &tdims), path, "variable " + name);
    // A series: the coordinate of the time dimension. A single grid: a scalar time (as xarray
    // writes the time of one step picked from a series).
    if (tdims != (ndims == 4 ? 1 : 0)) return {};
    if (tdims == 1) check(nc_inq_vardimid(nc.id, tv, &tdim), path, "variable " + name);
    const std::string units = text_attribute(nc.id, tv, "units");
    // A variable that has the dimension's name but lies on another dimension is not its
    // coordinate, and its values would not match the grids one to one.
    if ((tdims == 1 && tdim != dims[0]) || units.empty()) return {};
    // For example a scalar time in units "s". With a time dimension such units go on to the
    // parser, which decides whether they are an error.
    if (tdims == 0 && units.find(" since ") == std::string::npos) return {};  // not an instant: a run time
    cf_time_units cf;
    if (const std::string bad = parse_cf_time_units(units, text_attribute(nc.id, tv, "calendar"), cf); !bad.empty()) {
        fail(path, "variable " + name + ": " + bad);
    }
    // The values are read whole: their size checked against the file's first (a listing reads them
    // before any grid is loaded).
    std::error_code ec;
    // Taking ec keeps file_size from throwing where the path names no file, as the label of bytes
    // in memory may not; the comparison is then passed over. It has to come before the vector is
    // created, whose length is the one the file declares.
    const std::uintmax_t file_bytes = std::filesystem::file_size(path, ec);
    if (!ec) {
        if (const std::string problem = declared_size_problem(nc.id, tv, static_cast<std::uint64_t>(file_bytes));
            !problem.empty()) {
            fail(path, "variable " + name + " " + problem);
        }
    }
    std::vector<double> values(len);
    if (len > 0) check(nc_get_var_double(nc.id, tv, values.data()), path, "variable " + name);
    std::vector<std::string> instants;
    for (std::size_t i = 0; i < len; ++i) {
        // cf.seconds puts the value on the scale that civil_from_seconds reads. An empty text back
        // means that the value lies outside its years or is NaN, so a step left at a huge fill
        // value ends in the error below and not in a blank instant.
        instants.push_back(civil_from_seconds(cf.seconds(values[i])));
        if (instants.back().empty()) {
            char value[32];
            std::snprintf(value, sizeof value, "%.17g", values[i]);
            fail(path, "variable " + name + ", grid " + std::to_string(i) + ": " + value + " " + units +
                           " is not an instant of the years 1 to 9999");
        }
    }
    return instants;
}

// The values a variable declares must fit in what the file can hold (see declared_size_problem).
void check_declared_size(int nc, int var, const std::string& name, const std::string& path, std::uint64_t file_bytes) {
    // An empty text means that the sizes agree; otherwise the text completes the sentence that
    // starts with the variable's name.
    if (const std::string problem = declared_size_problem(nc, var, file_bytes); !problem.empty()) {
        fail(path, "variable " + name + " " + problem);
    }
}

// Loads grid `index` of the open file nc (named `path` in errors, `file_bytes` long) into g: see
// load_netcdf_grid. Every size the file declares is checked against its bytes and the memory
// budget before the arrays are created; the arrays are filled in their final layout, not set first.
grid_load_report load_open_grid(dim_grid_rec& g, const nc_handle& nc, const std::string& path, std::uint64_t file_bytes,
                                const netcdf_grid_names& names, std::int32_t index, grid_attributes* attributes) {
    // Meshes part here, before the axes: their coordinate variables differ and find_axis would
    // refuse them.
    if (!netcdf_geometry(nc.id).empty()) {
        if (index != 0) fail(path, "grid " + std::to_string(index) + " asked for; the file holds one");
        return load_netcdf_mesh_grid(g, nc.id, path, names, attributes);
    }

    // The axes: their coordinate variables and dimensions, then their sizes checked.
    const std::string* axis_names[3] = {&names.x, &names.y, &names.z};
    // The dimension ids of x, y and z, against which layout_of matches the dimensions of the other
    // variables.
    int axis_dim[3];
    axis_variable axes[3];
    for (int a = 0; a < 3; ++a) {
        axes[a] = find_axis(nc.id, path, *axis_names[a]);
        axis_dim[a] = axes[a].dim;
    }
    const std::int64_t n64 = static_cast<std::int64_t>(axes[0].len) * static_cast<std::int64_t>(axes[1].len) *
                             static_cast<std::int64_t>(axes[2].len);
    // Node numbers and totals go into 32-bit fields of the report. 1290 x 1290 x 1290 = 2146689000
    // nodes pass, 1300 x 1300 x 1300 = 2197000000 do not.
    if (n64 > 0x7FFFFFFF) fail(path, std::to_string(n64) + " nodes, more than a 32-bit integer holds");
    const auto n = static_cast<std::size_t>(n64);
    // Where the values of one grid lie in a variable of the grid's dimensions: start and count per
    // dimension, and for each of the variable's three axis dimensions which axis it is.
    struct layout {
        // The starts stay 0 except in the time dimension, so the three axes are read over their
        // full length.
        std::size_t start[4] = {}, count[4] = {};
        int axis_of[3] = {0, 1, 2};
        int ndims = 3;
    };
    // Set by layout_of whenever a variable has a time dimension, and used at the very end to
    // decide whether the file's global instant may stand for this grid.
    std::int32_t grids = 1;
    // Serves twice: called for its checks alone before memory is taken, and again by read_into for
    // the start and count of the read.
    auto layout_of = [&](int var, const std::string& name) {
        layout l;
        check(nc_inq_varndims(nc.id, var, &l.ndims), path, "variable " + name);
        if (l.ndims != 3 && l.ndims != 4) {
            fail(path, "variable " + name + ": " + std::to_string(l.ndims) + " dimensions, not (x, y, z) or (time, x, y, z)");
        }
        int dims[4];
        check(nc_inq_vardimid(nc.id, var, dims), path, "variable " + name);
        // 1 with a time dimension, else 0: the position of the first axis dimension in dims, start
        // and count.
        const int lead = l.ndims - 3;
        if (lead == 1) {
            std::size_t len = 0;
            check(nc_inq_dimlen(nc.id, dims[0], &len), path, "variable " + name);
            grids = static_cast<std::int32_t>(len);
            // The negative case is tested first, since the cast would turn it into a huge number.
            if (index < 0 || static_cast<std::size_t>(index) >= len) {
                fail(path, "variable " + name + ": grid " + std::to_string(index) + " asked for, the file holds " +
                               std::to_string(len));
            }
            l.start[0] = static_cast<std::size_t>(index);
            l.count[0] = 1;
        } else if (index != 0) {
            // A variable without a time dimension belongs to grid 0 alone. In a series this holds
            // for count and mask as well: stored once for all steps, they let grid 0 load and
            // refuse the others.
            fail(path, "variable " + name + ": grid " + std::to_string(index) + " asked for, the file holds 1");
        }
        // Dimensions are matched by id, not by length, so the axes of a 64 x 64 x 64 grid stay
        // distinct. Since a repeated axis is refused, three matches make a permutation of x, y and
        // z. A variable stored as (z, y, x) gets axis_of = {2, 1, 0}.
        bool seen[3] = {false, false, false};
        for (int d = 0; d < 3; ++d) {
            int a = 0;
            while (a < 3 && axis_dim[a] != dims[lead + d]) ++a;
            if (a == 3 || seen[a]) {
                char dname[NC_MAX_NAME + 1] = {};
                nc_inq_dimname(nc.id, dims[lead + d], dname);
                fail(path, "variable " + name + ": dimension " + dname + " is not one of the axes " + names.x + ", " +
                               names.y + ", " + names.z);
            }
            seen[a] = true;
            l.axis_of[d] = a;
            l.count[lead + d] = axes[a].len;
        }
        return l;
    };
    const std::string* field_names[3] = {&names.bx, &names.by, &names.bz};
    int field_ids[3];
    for (int c = 0; c < 3; ++c) {
        field_ids[c] = find_var(nc.id, *field_names[c]);
        if (field_ids[c] < 0) fail(path, "no field variable " + *field_names[c]);
        // The result is dropped: the call is made so that a field of the wrong shape or a wrong
        // index is refused before the arrays are created.
        layout_of(field_ids[c], *field_names[c]);
    }
    int optional_ids[4];
    for (int c = 0; c < 4; ++c) optional_ids[c] = find_var(nc.id, optional_real_names[c]);
    // div, dsc and abj count together. If one is missing the grid has four values a node, and
    // those of the three that are present are neither checked nor read.
    const bool seven = optional_ids[1] >= 0 && optional_ids[2] >= 0 && optional_ids[3] >= 0;
    const int count_id = find_var(nc.id, "count");
    // count takes precedence: with both in the file, mask is ignored. With neither, nval_id is -1
    // and the field's finite values decide.
    const int mask_id = count_id >= 0 ? -1 : find_var(nc.id, "mask");
    const int nval_id = count_id >= 0 ? count_id : mask_id;
    nc_type nval_type = NC_INT;
    if (nval_id >= 0) check(nc_inq_vartype(nc.id, nval_id, &nval_type), path, nval_id == count_id ? "variable count" : "variable mask");
    // Reals are read as doubles and tested one by one, because a read as int would cut 0.5 to 0
    // without a word.
    const bool nval_real = nval_type == NC_FLOAT || nval_type == NC_DOUBLE;
    {
        // The record's arrays, one array of reordering, a count or mask read as reals, the axes.
        const std::uint64_t arrays = (seven ? 7 : 4) + 1 + 1;
        // Example: 100 x 100 x 100 nodes with four values and an integer count make 4 + 1 + 1 = 6
        // arrays, 24000000 bytes, plus 300 axis values of 4 bytes: 24001200. With seven values and
        // a real count it is 36000000 + 8000000 + 1200 = 44001200.
        const std::uint64_t bytes = n * 4 * arrays + (nval_real ? n * 8 : 0) + (axes[0].len + axes[1].len + axes[2].len) * 4;
        if (const std::string problem = over_budget_problem(bytes, "the grid's arrays"); !problem.empty()) fail(path, problem);
    }
    for (int a = 0; a < 3; ++a) check_declared_size(nc.id, axes[a].var, *axis_names[a], path, file_bytes);
    for (int c = 0; c < 3; ++c) check_declared_size(nc.id, field_ids[c], *field_names[c], path, file_bytes);
    // The same bound as in the loop that reads these variables, so what is read has been checked
    // first. Keep the two alike.
    for (int c = 0; c < (seven ? 4 : 1); ++c) {
        if (optional_ids[c] >= 0) check_declared_size(nc.id, optional_ids[c], optional_real_names[c], path, file_bytes);
    }
    if (nval_id >= 0) check_declared_size(nc.id, nval_id, nval_id == count_id ? "count" : "mask", path, file_bytes);

    std::vector<float> coord[3];
    // Becomes false as soon as one axis lacks its faces: an even grid needs them on all three.
    bool faces_given = true;
    float faces[3][2] = {};
    for (int a = 0; a < 3; ++a) {
        const std::string& name = *axis_names[a];
        const int v = axes[a].var;
        coord[a].resize(axes[a].len);
        // The library converts from the type in the file, so coordinates stored as doubles are
        // rounded to float here.
        check(nc_get_var_float(nc.id, v, coord[a].data()), path, "variable " + name);
        nc_type type;
        std::size_t alen = 0;
        // The length must be 2 because the call below fills two floats, and text is left out
        // because the library does not convert it to numbers. An attribute of another form counts
        // as absent, not as an error.
        if (nc_inq_att(nc.id, v, "cell_faces", &type, &alen) == NC_NOERR && alen == 2 && type != NC_CHAR) {
            check(nc_get_att_float(nc.id, v, "cell_faces", faces[a]), path, "variable " + name + ", attribute cell_faces");
        } else {
            faces_given = false;
        }
    }
    g.nx = static_cast<std::int32_t>(coord[0].size());
    g.ny = static_cast<std::int32_t>(coord[1].size());
    g.nz = static_cast<std::int32_t>(coord[2].size());

    // Reads the variable into dst (n values, x slowest, z fastest), reordering the axes if the file
    // has them in another order.
    std::unique_ptr<float[]> scratch_f;
    // The scratch arrays live outside read_into so that the next variable of the same type reuses
    // them. They are created at the first variable that needs reordering, and a file in x, y, z
    // order creates none.
    std::unique_ptr<int[]> scratch_i;
    std::unique_ptr<double[]> scratch_d;
    // The type of dst chooses the library call, and the library converts from the type in the
    // file. A value that does not fit the target type makes that call fail, which check turns into
    // an error.
    auto read_into = [&](int var, const std::string& name, auto* dst) {
        const layout l = layout_of(var, name);
        using T = std::remove_pointer_t<decltype(dst)>;
        auto get = [&](T* to) {
            if constexpr (std::is_same_v<T, float>) {
                check(nc_get_vara_float(nc.id, var, l.start, l.count, to), path, "variable " + name);
            } else if constexpr (std::is_same_v<T, double>) {
                check(nc_get_vara_double(nc.id, var, l.start, l.count, to), path, "variable " + name);
            } else {
                check(nc_get_vara_int(nc.id, var, l.start, l.count, to), path, "variable " + name);
            }
        };
        // The file's order is already that of memory, so the values go straight into dst.
        if (l.axis_of[0] == 0 && l.axis_of[1] == 1 && l.axis_of[2] == 2) {
            get(dst);
            return;
        }
        // Gives the scratch pointer of type T by reference, so that an array created below stays
        // for the next call. The choice is made at compile time because the three pointers have
        // different types.
        auto& scratch = [&]() -> std::unique_ptr<T[]>& {
            if constexpr (std::is_same_v<T, float>) return scratch_f;
            else if constexpr (std::is_same_v<T, double>) return scratch_d;
            else return scratch_i;
        }();
        if (!scratch) create_array_unset(scratch, n, "reordering of " + name);
        get(scratch.get());
        // Lengths in the file's order, strides in memory's. Example with nx = 4, ny = 3, nz = 2
        // and a file of (z, y, x): stride_xyz = {6, 2, 1}, so s0 = 1, s1 = 2, s2 = 6. The value at
        // z = 1, y = 0, x = 2 is number 1 * 12 + 0 + 2 = 14 in scratch and goes to dst[1 + 2 * 6]
        // = dst[13].
        const std::size_t len[3] = {coord[l.axis_of[0]].size(), coord[l.axis_of[1]].size(), coord[l.axis_of[2]].size()};
        const std::size_t stride_xyz[3] = {coord[1].size() * coord[2].size(), coord[2].size(), 1};
        const std::size_t s0 = stride_xyz[l.axis_of[0]], s1 = stride_xyz[l.axis_of[1]], s2 = stride_xyz[l.axis_of[2]];
        // Runs through scratch in the order of the file, so the loops must nest as its dimensions
        // do, the last one innermost.
        std::size_t p = 0;
        for (std::size_t a = 0; a < len[0]; ++a) {
            for (std::size_t b = 0; b < len[1]; ++b) {
                const std::size_t base = a * s0 + b * s1;
                for (std::size_t c = 0; c < len[2]; ++c) dst[base + c * s2] = scratch[p++];
            }
        }
    };

    std::unique_ptr<float[]>* field_arrays[3] = {&g.grid_vx, &g.grid_vy, &g.grid_vz};
    for (int c = 0; c < 3; ++c) {
        // Created unset because read_into fills all n values, in either of its two ways.
        create_array_unset(*field_arrays[c], n, *field_names[c]);
        read_into(field_ids[c], *field_names[c], field_arrays[c]->get());
    }
    g.nbvec = seven ? 7 : 4;
    // In the order of optional_real_names, as the loop uses one index for both.
    std::unique_ptr<float[]>* optional_arrays[4] = {&g.grid_v0, &g.gri_div, &g.gri_dsc, &g.gri_abj};
    for (int c = 0; c < (seven ? 4 : 1); ++c) {
        if (optional_ids[c] >= 0) {
            create_array_unset(*optional_arrays[c], n, optional_real_names[c]);
            read_into(optional_ids[c], optional_real_names[c], optional_arrays[c]->get());
        } else {
            // Reached for v0 alone: with seven values the other three are known to be present,
            // with four the loop ends after v0. No read follows, hence not the unset form used
            // above.
            rt::create_array(*optional_arrays[c], n, optional_real_names[c]);
        }
    }
    create_array_unset(g.nval, n, "nval");
    grid_load_report report;
    if (nval_id >= 0 && nval_real) {
        // Counts or a mask stored as reals: each a whole number a 32-bit count holds (a mask: a
        // number), refused otherwise (0.5 is not a count, nor NaN a mark).
        const std::string name = nval_id == count_id ? "count" : "mask";
        std::unique_ptr<double[]> real;
        create_array_unset(real, n, name);
        read_into(nval_id, name, real.get());
        for (std::size_t p = 0; p < n; ++p) {
            const double v = real[p];
            // NaN fails the first comparison and infinity the range, so the cast further down gets
            // a value that a 32-bit integer can hold.
            const bool whole = v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0;
            // The two kinds differ: a count of 0.5 is refused, while a mask of 0.5 or -1 marks a
            // node with data, being non-zero. NaN is refused in both.
            if (nval_id == count_id ? !whole : std::isnan(v)) {
                char value[32];
                std::snprintf(value, sizeof value, "%.17g", v);
                fail(path, "variable " + name + ", node " + std::to_string(p + 1) + ": " + value +
                               (nval_id == count_id ? " is not a whole count" : " marks no node"));
            }
            g.nval[p] = nval_id == count_id ? static_cast<std::int32_t>(v) : (v != 0.0 ? 1 : 0);
        }
    } else if (nval_id >= 0) {
        read_into(nval_id, std::string(nval_id == count_id ? "count" : "mask"), g.nval.get());
        if (nval_id == mask_id) {
            // Made 0 or 1 so that the sum below counts the marked nodes. Counts are kept as they
            // are, and the sum then adds them up.
            for (std::size_t p = 0; p < n; ++p) g.nval[p] = g.nval[p] != 0 ? 1 : 0;
        }
    } else {
        for (std::size_t p = 0; p < n; ++p) {
            // Goes by the three components; a v0 that is not finite does not take a node out.
            g.nval[p] = std::isfinite(g.grid_vx[p]) && std::isfinite(g.grid_vy[p]) && std::isfinite(g.grid_vz[p]) ? 1 : 0;
        }
    }
    // Totals the counts and notes nodes said to have data whose field is not finite. They are
    // reported, not changed. This can happen with a count or mask from the file; where the marks
    // were derived from the field just above, there are none.
    for (std::size_t p = 0; p < n; ++p) {
        report.nvt += g.nval[p];
        if (g.nval[p] != 0 && !(std::isfinite(g.grid_vx[p]) && std::isfinite(g.grid_vy[p]) && std::isfinite(g.grid_vz[p]))) {
            // The increment gives the old value, so the record is noted for the first such node
            // alone. Records are numbered from 1.
            if (report.nonfinite_nodes++ == 0) report.first_nonfinite_record = static_cast<std::int32_t>(p + 1);
        }
    }
    report.nnodes = static_cast<std::int32_t>(n);
    report.ntot = report.nnodes;

    // The axes: the even grid where the file gives its faces and the coordinates are its centres.
    bool even = faces_given;
    if (even) {
        // A trial record: the even axes are built here from the faces and compared, and g stays
        // untouched until the outcome is known.
        dim_grid_rec probe;
        probe.nx = g.nx, probe.ny = g.ny, probe.nz = g.nz;
        probe.x1 = faces[0][0], probe.x2 = faces[0][1];
        probe.y1 = faces[1][0], probe.y2 = faces[1][1];
        probe.z1 = faces[2][0], probe.z2 = faces[2][1];
        alloc_grid1d(probe);
        const float* built[3] = {probe.gri_px.get(), probe.gri_py.get(), probe.gri_pz.get()};
        for (int a = 0; a < 3 && even; ++a) {
            // The comparison is bit for bit, without a tolerance: the even grid is taken if
            // computing from the faces gives exactly the stored coordinates. Coordinates changed
            // after the faces were written fail it, and the grid is loaded as rectilinear with the
            // coordinates in the file.
            even = faces[a][0] < faces[a][1] &&
                   std::memcmp(built[a], coord[a].data(), coord[a].size() * sizeof(float)) == 0;
        }
    }
    if (even) {
        g.x1 = faces[0][0], g.x2 = faces[0][1];
        g.y1 = faces[1][0], g.y2 = faces[1][1];
        g.z1 = faces[2][0], g.z2 = faces[2][1];
        alloc_grid1d(g);
    } else {
        set_rectilinear_axes(g, coord[0].data(), coord[1].data(), coord[2].data(), "netCDF grid " + path);
    }

    // Time units or a calendar that cannot be read are therefore an error when the attributes are
    // asked for; without them the grid loads and the time variable is not looked at.
    if (attributes != nullptr) {
        grid_attributes& at = *attributes;
        at.frame = text_attribute(nc.id, NC_GLOBAL, "frame");
        at.instant = text_attribute(nc.id, NC_GLOBAL, "instant");
        at.internal_model = text_attribute(nc.id, NC_GLOBAL, "internal_model");
        at.dipole = text_attribute(nc.id, NC_GLOBAL, "dipole");
        at.grid_name = text_attribute(nc.id, NC_GLOBAL, "grid_name");
        at.dta = text_attribute(nc.id, NC_GLOBAL, "dta");
        at.kp = text_attribute(nc.id, NC_GLOBAL, "kp");
        at.grid_holds = text_attribute(nc.id, NC_GLOBAL, "grid_holds");
        at.dipole_b0 = text_attribute(nc.id, NC_GLOBAL, "dipole_b0");
        at.dipole_tilt = text_attribute(nc.id, NC_GLOBAL, "dipole_tilt");
        // A series: the instant of this grid from its time coordinate; without one, none (the
        // global instant is not every step's).
        const std::vector<std::string> instants = series_instants(nc, path, names);
        // The index is in range: layout_of compared it with the length of the dimension the
        // instants were counted by, and without that dimension it is 0 and there is one instant.
        if (!instants.empty()) at.instant = instants[static_cast<std::size_t>(index)];
        else if (grids > 1) at.instant.clear();
    }
    return report;
}

}  // namespace

grid_load_report load_netcdf_grid(dim_grid_rec& g, const std::string& path, const netcdf_grid_names& names,
                                  std::int32_t index, grid_attributes* attributes) {
    nc_handle nc;
    open_checked(nc, path);
    std::error_code ec;
    // The file's size is the bound against which load_open_grid holds the sizes that the header
    // declares.
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    return load_open_grid(g, nc, path, ec ? 0 : static_cast<std::uint64_t>(bytes), names, index, attributes);
}

std::vector<std::string> netcdf_grid_instants(const std::string& path, const netcdf_grid_names& names) {
    nc_handle nc;
    open_checked(nc, path);
    std::vector<std::string> instants = series_instants(nc, path, names);
    // One blank text for each grid, so the length of the result gives the number of grids even
    // where no time can be read.
    if (instants.empty()) instants.assign(static_cast<std::size_t>(grid_count_of(nc, path, names)), std::string());
    // The file's global instant is used for a single grid. In a series it would be wrong for the
    // other steps, so their texts stay blank.
    if (instants.size() == 1 && instants[0].empty()) instants[0] = text_attribute(nc.id, NC_GLOBAL, "instant");
    return instants;
}

grid_load_report load_netcdf_grid_memory(dim_grid_rec& g, std::span<const std::uint8_t> bytes, const std::string& label,
                                         const netcdf_grid_names& names, std::int32_t index,
                                         grid_attributes* attributes) {
    nc_handle nc;
    open_checked(nc, bytes, label);
    // The number of bytes in memory stands in for the file's size, and the label for its path in
    // errors.
    return load_open_grid(g, nc, label, bytes.size(), names, index, attributes);
}

namespace {

// Reads dimensions and no field values, so the sizes can be had without creating the grid's
// arrays.
netcdf_grid_shape shape_of_open(const nc_handle& nc, const std::string& path, const netcdf_grid_names& names) {
    if (!netcdf_geometry(nc.id).empty()) return netcdf_mesh_shape(nc.id, path);
    netcdf_grid_shape shape;
    const std::string* axis_names[3] = {&names.x, &names.y, &names.z};
    std::int32_t* sizes[3] = {&shape.nx, &shape.ny, &shape.nz};
    // The cast loses nothing, as find_axis refuses more than 2**30 nodes.
    for (int a = 0; a < 3; ++a) *sizes[a] = static_cast<std::int32_t>(find_axis(nc.id, path, *axis_names[a]).len);
    shape.grids = grid_count_of(nc, path, names);
    return shape;
}

}  // namespace

netcdf_grid_shape read_netcdf_grid_shape(const std::string& path, const netcdf_grid_names& names) {
    nc_handle nc;
    open_checked(nc, path);
    return shape_of_open(nc, path, names);
}

netcdf_grid_shape read_netcdf_grid_shape_memory(std::span<const std::uint8_t> bytes, const std::string& label,
                                                const netcdf_grid_names& names) {
    nc_handle nc;
    open_checked(nc, bytes, label);
    return shape_of_open(nc, label, names);
}

// Checks that the grids fit together, then defines dimensions, variables and attributes, writes
// the values and closes the file, all under a temporary name. The name asked for is taken in the
// last step, so an error on the way leaves what was there before.
void write_netcdf_grids(const std::string& path, const std::vector<const dim_grid_rec*>& grids,
                        const std::vector<grid_attributes>& attributes, const netcdf_grid_names& names) {
    // Has to come first: front() below needs at least one grid.
    if (grids.empty()) rt::runtime_error("netCDF grid " + path + ": no grid to write");
    const dim_grid_rec& g0 = *grids.front();
    if (g0.mesh) {
        if (grids.size() != 1) rt::runtime_error("netCDF grid " + path + ": a spherical or curvilinear grid is written one a file");
        write_netcdf_mesh_grid(path, g0, attributes.empty() ? grid_attributes{} : attributes.front(), names);
        return;
    }
    for (const dim_grid_rec* g : grids) {
        // The sizes are compared before the axes because || stops at the first difference: memcmp
        // then reads arrays known to be as long as those of the first grid. The axes must agree
        // bit for bit, since the file holds one set for all grids.
        if (g->nx != g0.nx || g->ny != g0.ny || g->nz != g0.nz || g->nbvec != g0.nbvec ||
            std::memcmp(g->gri_px.get(), g0.gri_px.get(), sizeof(float) * static_cast<std::size_t>(g0.nx)) != 0 ||
            std::memcmp(g->gri_py.get(), g0.gri_py.get(), sizeof(float) * static_cast<std::size_t>(g0.ny)) != 0 ||
            std::memcmp(g->gri_pz.get(), g0.gri_pz.get(), sizeof(float) * static_cast<std::size_t>(g0.nz)) != 0) {
            rt::runtime_error("netCDF grid " + path + ": the grids of a series must have the same sizes, axes and values a node");
        }
    }
    const bool series = grids.size() > 1;
    rt::temporary_output out(path);
    const std::string& temp = out.temp();
    const std::string where = "netCDF grid " + path;
    auto ok = [&](int status, const std::string& what) {
        if (status != NC_NOERR) rt::runtime_error(where + ": " + what + ": " + rt::write_failure_text(path, nc_strerror(status)));
    };
    {
        nc_handle nc;
        ok(nc_create(temp.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc.id), "cannot be created");
        // An empty text is left out. text_attribute gives "" for a missing attribute, so it reads
        // back the same.
        auto text = [&](int var, const char* name, const std::string& value) {
            if (!value.empty()) ok(nc_put_att_text(nc.id, var, name, value.size(), value.data()), std::string("attribute ") + name);
        };
        int tdim = -1, dim[3];
        if (series) ok(nc_def_dim(nc.id, "time", grids.size(), &tdim), "dimension time");
        const std::string* axis_names[3] = {&names.x, &names.y, &names.z};
        const std::int32_t sizes[3] = {g0.nx, g0.ny, g0.nz};
        const float* axes[3] = {g0.gri_px.get(), g0.gri_py.get(), g0.gri_pz.get()};
        const float faces[3][2] = {{g0.x1, g0.x2}, {g0.y1, g0.y2}, {g0.z1, g0.z2}};
        const char* axis_letter[3] = {"X", "Y", "Z"};
        int coord_var[3];
        for (int a = 0; a < 3; ++a) {
            const std::string& name = *axis_names[a];
            ok(nc_def_dim(nc.id, name.c_str(), static_cast<std::size_t>(sizes[a]), &dim[a]), "dimension " + name);
            ok(nc_def_var(nc.id, name.c_str(), NC_FLOAT, 1, &dim[a], &coord_var[a]), "variable " + name);
            text(coord_var[a], "units", "R_E");
            text(coord_var[a], "long_name", name + ", Earth radii");
            text(coord_var[a], "axis", axis_letter[a]);
            // The faces mark an even grid for load_open_grid, which rebuilds the axes from them. A
            // rectilinear grid is written without, and is loaded from its coordinates.
            if (!g0.rectilinear) {
                ok(nc_put_att_float(nc.id, coord_var[a], "cell_faces", NC_FLOAT, 2, faces[a]), "variable " + name + ", attribute cell_faces");
            }
        }
        int time_var = -1;
        std::vector<double> seconds;
        if (series) {
            // All or nothing: the first instant that cannot be read ends the loop, the numbers
            // then differ and no time variable is written. Example: of three grids the second has
            // no instant, so seconds holds one value, and netcdf_grid_instants later gives three
            // blank texts.
            for (const grid_attributes& at : attributes) {
                double s = 0.0;
                if (!seconds_of(at.instant, s)) break;
                seconds.push_back(s);
            }
            if (seconds.size() == grids.size()) {
                ok(nc_def_var(nc.id, "time", NC_DOUBLE, 1, &tdim, &time_var), "variable time");
                // The same zero point as that of seconds_of, so its results are stored without
                // conversion.
                text(time_var, "units", "seconds since 1970-01-01T00:00:00Z");
                text(time_var, "calendar", "proleptic_gregorian");
                text(time_var, "standard_name", "time");
            }
        }
        // The time dimension stands first, and a single grid starts one place further on. Its id
        // of -1 in that place is then not passed to the library.
        const int vdims[4] = {tdim, dim[0], dim[1], dim[2]};
        const int* vd = series ? vdims : vdims + 1;
        const int nd = series ? 4 : 3;
        struct real_var {
            std::string name;
            // A pointer to member names the array without a grid, so one list serves both to
            // define the variables and to write them for grid after grid.
            std::unique_ptr<float[]> dim_grid_rec::*array;
            const char* units;
            int id = -1;
        };
        std::vector<real_var> reals = {{names.bx, &dim_grid_rec::grid_vx, "nT"},
                                       {names.by, &dim_grid_rec::grid_vy, "nT"},
                                       {names.bz, &dim_grid_rec::grid_vz, "nT"},
                                       {"v0", &dim_grid_rec::grid_v0, ""}};
        if (g0.nbvec == 7) {
            reals.push_back({"div", &dim_grid_rec::gri_div, ""});
            reals.push_back({"dsc", &dim_grid_rec::gri_dsc, ""});
            reals.push_back({"abj", &dim_grid_rec::gri_abj, ""});
        }
        for (real_var& r : reals) {
            ok(nc_def_var(nc.id, r.name.c_str(), NC_FLOAT, nd, vd, &r.id), "variable " + r.name);
            // No filling in advance: the loop at the end writes every value of these variables,
            // and filling would write them twice.
            ok(nc_def_var_fill(nc.id, r.id, NC_NOFILL, nullptr), "variable " + r.name);
            text(r.id, "units", r.units);
        }
        int count_var = -1;
        ok(nc_def_var(nc.id, "count", NC_INT, nd, vd, &count_var), "variable count");
        ok(nc_def_var_fill(nc.id, count_var, NC_NOFILL, nullptr), "variable count");
        text(count_var, "long_name", "value count of the node, 0 for a node without data");
        // A series takes its global attributes from the first grid. What belongs to a single step,
        // its instant and its grid_name, is left out for a series below.
        const grid_attributes& at = attributes.empty() ? grid_attributes{} : attributes.front();
        text(NC_GLOBAL, "Conventions", "CF-1.8");
        text(NC_GLOBAL, "title", "norvane grid");
        text(NC_GLOBAL, "frame", at.frame);
        if (!series) text(NC_GLOBAL, "instant", at.instant);
        text(NC_GLOBAL, "internal_model", at.internal_model);
        text(NC_GLOBAL, "dipole", at.dipole);
        if (!series) text(NC_GLOBAL, "grid_name", at.grid_name);
        text(NC_GLOBAL, "dta", at.dta);
        text(NC_GLOBAL, "kp", at.kp);
        text(NC_GLOBAL, "grid_holds", at.grid_holds);
        text(NC_GLOBAL, "dipole_b0", at.dipole_b0);
        text(NC_GLOBAL, "dipole_tilt", at.dipole_tilt);
        ok(nc_enddef(nc.id), "definitions");
        for (int a = 0; a < 3; ++a) ok(nc_put_var_float(nc.id, coord_var[a], axes[a]), "variable " + *axis_names[a]);
        if (time_var >= 0) ok(nc_put_var_double(nc.id, time_var, seconds.data()), "variable time");
        for (std::size_t t = 0; t < grids.size(); ++t) {
            // Grid t fills the slab at position t of the time dimension. For a single grid both
            // pointers skip the first entry, as they do with the dimensions above.
            const std::size_t start[4] = {t, 0, 0, 0};
            const std::size_t count[4] = {1, static_cast<std::size_t>(g0.nx), static_cast<std::size_t>(g0.ny),
                                          static_cast<std::size_t>(g0.nz)};
            const std::size_t* st = series ? start : start + 1;
            const std::size_t* co = series ? count : count + 1;
            for (const real_var& r : reals) {
                ok(nc_put_vara_float(nc.id, r.id, st, co, ((*grids[t]).*(r.array)).get()), "variable " + r.name);
            }
            ok(nc_put_vara_int(nc.id, count_var, st, co, grids[t]->nval.get()), "variable count");
        }
        // Closed by hand because buffered values may be written out here and fail, on a full disk
        // for example, and the destructor drops the status. The id is reset before the status is
        // tested, so that the handle does not close the file a second time.
        const int status = nc_close(nc.id);
        nc.id = -1;
        ok(status, "closing");
    }
    // Outside the block above, so that the file is closed before it takes its final name.
    out.put_in_place();
}

// A first line with the sizes and the number of values a node, then one line for each node: the
// field, v0, the further three values if there are seven, and the count. Nodes follow the order of
// the arrays, z fastest.
void write_text_grid(const std::string& path, const dim_grid_rec& g) {
    rt::temporary_output out(path);
    std::FILE* f = std::fopen(out.temp().c_str(), "wb");
    if (f == nullptr) rt::runtime_error("cannot create the grid file \"" + path + "\": " + std::strerror(errno));
    std::string buf;
    buf.reserve(1 << 20);
    bool good = true;
    // A failed write is noted and not raised at once, so that the file is still closed below
    // before the error is reported.
    auto flush = [&] {
        if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) good = false;
        buf.clear();
    };
    // to_chars gives the shortest text that reads back to the same value, and does not depend on
    // the locale: 0.1f is written as 0.1.
    auto put = [&](auto v) {
        char c[32];
        const auto r = std::to_chars(c, c + sizeof c, v);
        buf.append(c, r.ptr);
    };
    put(g.nx), buf += ' ', put(g.ny), buf += ' ', put(g.nz), buf += ' ', put(g.nbvec), buf += '\n';
    const std::size_t n = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz);
    for (std::size_t p = 0; p < n; ++p) {
        put(g.grid_vx[p]), buf += ' ', put(g.grid_vy[p]), buf += ' ', put(g.grid_vz[p]), buf += ' ', put(g.grid_v0[p]);
        if (g.nbvec == 7) {
            buf += ' ', put(g.gri_div[p]), buf += ' ', put(g.gri_dsc[p]), buf += ' ', put(g.gri_abj[p]);
        }
        buf += ' ', put(g.nval[p]), buf += '\n';
        // The 256 bytes kept free are more than a line needs, eight numbers with their separators,
        // so the buffer does not grow beyond what was reserved.
        if (buf.size() > (1u << 20) - 256) flush();
    }
    flush();
    // errno is taken before fclose, which may change it.
    int err = good ? 0 : errno;
    // fclose writes out what the stream still holds, so a full disk may show here first. An
    // earlier error is kept, as it is the cause.
    if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (!good || err != 0) {
        rt::runtime_error("cannot write the grid file \"" + path + "\": " + std::strerror(err != 0 ? err : EIO));
    }
    out.put_in_place();
}

// The way in for both formats. Text grids go to field_grid::load with the options. For netCDF
// files the options are not used, and the record is loaded first and then made into a field grid.
field_grid load_grid_any(const std::string& path, float rint, const grid_load_options& options,
                         grid_load_report* report, grid_attributes* attributes, const netcdf_grid_names& names,
                         std::int32_t index) {
    if (!is_netcdf_file(path)) return field_grid::load(path, rint, options, report);
    // Written as a negation so that NaN is refused too, and placed before the load so that a wrong
    // radius costs no reading.
    if (!(rint > 0.0f)) rt::runtime_error("field grid: the interpolation radius must be > 0, not " + std::to_string(rint));
    dim_grid_rec g;
    const grid_load_report r = load_netcdf_grid_isolated(g, path, names, index, attributes);
    if (report != nullptr) *report = r;
    // The record is moved, so its arrays pass into the field grid without a copy.
    return field_grid::adopt(std::move(g), rint);
}

}  // namespace norvane
