// The netCDF-4 output of norvane-trace: the points of every line as a contiguous ragged array of
// trajectories (one trajectory a line, rowSize points each, in the order of the lines), and the
// per-line table (seed, type, point-limit flags, why each half ended, footpoints, equatorial
// crossing) as variables of the trajectory dimension.
#include <netcdf.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime.h"
#include "temporary_output.h"
#include "line_output.h"

namespace norvane {

namespace {

// Collects all lines in memory and writes the whole netCDF file at the end. Creating the object
// only proves that the temporary file can be made. Each emit then appends a line's points to the
// flat point columns, its count to the row sizes and one row to the table, so the order of the
// calls fixes the order in the file. close creates the file anew, describes it through a list of
// variables that point into those columns, writes the data and puts the file in place.
class netcdf_output final : public line_output {
public:
    explicit netcdf_output(const std::string& path, const output_options& o)
        : path_(path), temp_(path), frame_(o.frame_columns), metadata_(o.metadata) {
        // Fail early, before any line is traced, where the file cannot be created.
        int id = -1;
        // The same temporary name is created again in close, which NC_CLOBBER allows; nothing of
        // this first file is kept.
        const int st = nc_create(temp_.temp().c_str(), NC_NETCDF4 | NC_CLOBBER, &id);
        if (st != NC_NOERR) {
            rt::runtime_error("cannot create the output file \"" + path_ + "\": " + rt::write_failure_text(path_, nc_strerror(st)));
        }
        nc_close(id);
    }
    // Nothing is prepared here: calls for several lines may overlap, and the shared columns are
    // filled in emit alone.
    void format(seed_line&, const line_info&) override {}
    void emit(const seed_line& line, const line_info& info) override {
        // Only the first lt entries of each array are copied, which keeps the point columns equal
        // in length.
        const auto n = static_cast<std::size_t>(line.lt);
        x_.insert(x_.end(), line.xt.begin(), line.xt.begin() + static_cast<std::ptrdiff_t>(n));
        y_.insert(y_.end(), line.yt.begin(), line.yt.begin() + static_cast<std::ptrdiff_t>(n));
        z_.insert(z_.end(), line.zt.begin(), line.zt.begin() + static_cast<std::ptrdiff_t>(n));
        bx_.insert(bx_.end(), line.bx.begin(), line.bx.begin() + static_cast<std::ptrdiff_t>(n));
        by_.insert(by_.end(), line.by.begin(), line.by.begin() + static_cast<std::ptrdiff_t>(n));
        bz_.insert(bz_.end(), line.bz.begin(), line.bz.begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t i = 0; i < n; ++i) has_field_.push_back(line.has_field[i] == point_state::field ? 1 : 0);
        // The counts are the only record of where a line starts: with sizes 3 and 5, the second
        // line holds points 3 to 7. Their sum must equal the length of the point columns.
        row_size_.push_back(line.lt);
        table_.add(line, info);
    }
    void close() override;
    std::vector<std::string> paths() const override { return {path_}; }

private:
    std::string path_;
    rt::temporary_output temp_;  // removed unless put in place
    bool frame_;
    std::vector<std::pair<std::string, std::string>> metadata_;
    std::vector<float> x_, y_, z_, bx_, by_, bz_;
    std::vector<signed char> has_field_;
    std::vector<std::int32_t> row_size_;
    line_table table_;
};

void netcdf_output::close() {
    const std::string where = "the output file \"" + path_ + "\"";
    auto ok = [&](int status, const std::string& what) {
        if (status != NC_NOERR) {
            rt::runtime_error("cannot write " + where + ": " + what + ": " + rt::write_failure_text(path_, nc_strerror(status)));
        }
    };
    int nc = -1;
    ok(nc_create(temp_.temp().c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), "creating");
    // A write that failed leaves the file unfinished: abandoned (nc_abort), not closed, or the HDF5
    // library keeps it open and crashes on it when the process exits (seen on a full disk).
    struct closer {
        // A reference, so that setting nc to -1 after closing disarms the guard.
        int& id;
        ~closer() {
            if (id >= 0) nc_abort(id);
        }
    } guard{nc};
    auto text = [&](int var, const char* name, const std::string& value) {
        ok(nc_put_att_text(nc, var, name, value.size(), value.data()), std::string("attribute ") + name);
    };
    // The table's columns as netCDF variables: the seed by component, the flags as bytes (0 or 1).
    const line_table& t = table_;
    // The table interleaves the components, while each variable holds one: y of row 2 is taken
    // from index 7. These vectors must live until the data is written, since the variable list
    // keeps pointers to them.
    std::vector<float> seed_c[3], eq_c[3];
    for (std::size_t i = 0; i < t.seed.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            seed_c[k].push_back(t.seed_xyz[3 * i + k]);
            eq_c[k].push_back(t.equator[3 * i + k]);
        }
    }
    const std::vector<signed char> limit_along(t.limit_along.begin(), t.limit_along.end());
    const std::vector<signed char> limit_against(t.limit_against.begin(), t.limit_against.end());
    int obs = -1, traj = -1;
    // A length of 0 is netCDF's code for an unlimited dimension, so a run without lines still gets
    // a valid definition, with no entries in it.
    ok(nc_def_dim(nc, "obs", x_.size(), &obs), "dimension obs");
    ok(nc_def_dim(nc, "trajectory", row_size_.size(), &traj), "dimension trajectory");
    // The data pointer has lost its element type, so type must name what it really points to: the
    // write below casts by it. The id is filled in when the variable is defined.
    struct var {
        const char* name;
        nc_type type;
        int dim;
        const void* data;
        const char* units;
        const char* long_name;
        int id = -1;
    };
    // From here to the data writes no vector named in this list may grow, or its pointer would
    // dangle.
    std::vector<var> vars = {
        {"x", NC_FLOAT, obs, x_.data(), "R_E", "x of the point, grid axes"},
        {"y", NC_FLOAT, obs, y_.data(), "R_E", "y of the point, grid axes"},
        {"z", NC_FLOAT, obs, z_.data(), "R_E", "z of the point, grid axes"},
        {"bx", NC_FLOAT, obs, bx_.data(), "nT", "field at the point, x (0 where there is none)"},
        {"by", NC_FLOAT, obs, by_.data(), "nT", "field at the point, y"},
        {"bz", NC_FLOAT, obs, bz_.data(), "nT", "field at the point, z"},
        {"has_field", NC_BYTE, obs, has_field_.data(), "", "1 where the grid gives a field at the point"},
        {"rowSize", NC_INT, traj, row_size_.data(), "", "number of points of the line"},
        {"seed", NC_INT, traj, t.seed.data(), "", "seed number (from 0) of the line"},
        {"seed_x", NC_FLOAT, traj, seed_c[0].data(), "R_E", "seed, x"},
        {"seed_y", NC_FLOAT, traj, seed_c[1].data(), "R_E", "seed, y"},
        {"seed_z", NC_FLOAT, traj, seed_c[2].data(), "R_E", "seed, z"},
        {"type", NC_INT, traj, t.type.data(), "", "topology of the line"},
        {"limit_along", NC_BYTE, traj, limit_along.data(), "", "1 where the half along the field stopped at the point limit"},
        {"limit_against", NC_BYTE, traj, limit_against.data(), "", "1 where the half against the field did"},
        {"reason_along", NC_INT, traj, t.end_along.data(), "", "why the half along the field ended"},
        {"reason_against", NC_INT, traj, t.end_against.data(), "", "why the half against the field ended"},
    };
    static const char* foot_units[6] = {"degrees", "degrees", "degrees", "", "degrees", "degrees"};  // mlt: hours (a time unit would make readers decode it as a duration)
    // All twelve names are built before any c_str is taken. Appending while pointers are held
    // could move the strings and leave names dangling.
    std::vector<std::string> foot_names;
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 6; ++c) {
            foot_names.push_back(std::string("foot_") + (e == 0 ? "along_" : "against_") + footpoint_column_names[c]);
        }
    }
    for (int e = 0; e < 2; ++e) {
        // Without the frame columns only lat and lon of each end are written. The index counts six
        // columns an end, so mlat of the against end is column 8.
        for (int c = 0; c < (frame_ ? 6 : 2); ++c) {
            const auto k = static_cast<std::size_t>(e * 6 + c);
            vars.push_back({foot_names[k].c_str(), NC_FLOAT, traj, t.foot[k].data(), foot_units[c],
                            e == 0 ? "footpoint of the first point's end (NaN where none)"
                                   : "footpoint of the last point's end (NaN where none)"});
        }
    }
    vars.push_back({"eq_x", NC_FLOAT, traj, eq_c[0].data(), "R_E", "equatorial crossing (least field strength), x"});
    vars.push_back({"eq_y", NC_FLOAT, traj, eq_c[1].data(), "R_E", "equatorial crossing, y"});
    vars.push_back({"eq_z", NC_FLOAT, traj, eq_c[2].data(), "R_E", "equatorial crossing, z"});
    vars.push_back({"eq_b", NC_FLOAT, traj, t.eq_b.data(), "nT", "field strength at the equatorial crossing"});
    vars.push_back({"eq_r", NC_FLOAT, traj, t.eq_r.data(), "R_E", "distance of the equatorial crossing from the centre"});
    for (var& v : vars) {
        ok(nc_def_var(nc, v.name, v.type, 1, &v.dim, &v.id), std::string("variable ") + v.name);
        // An empty unit means that no units attribute is written.
        if (*v.units) text(v.id, "units", v.units);
        text(v.id, "long_name", v.long_name);
    }
    // Works only after the loop above has set the ids. The fallback -1 equals NC_GLOBAL, so a name
    // that matches no variable would put its attribute on the file as a whole.
    auto find = [&](const char* name) {
        for (const var& v : vars) {
            if (std::strcmp(v.name, name) == 0) return v.id;
        }
        return -1;
    };
    // Tells readers that the counts run along obs, which is what makes the array a contiguous
    // ragged one.
    text(find("rowSize"), "sample_dimension", "obs");
    text(find("seed"), "cf_role", "trajectory_id");
    // Shared by line types and end reasons, both taken as codes 0 to 5. A code added to either
    // enum needs this array, the length 6 and the name loop changed together.
    const std::int32_t flags[6] = {0, 1, 2, 3, 4, 5};
    ok(nc_put_att_int(nc, find("type"), "flag_values", NC_INT, 6, flags), "attribute flag_values");
    std::string meanings;
    // Readers pair the words with flag_values by position, so the names are joined in code order
    // with single blanks, and a name must not contain a blank itself.
    for (std::int32_t t = 0; t < 6; ++t) {
        meanings += (t > 0 ? " " : "") + std::string(line_type_name(static_cast<line_type>(t)));
    }
    text(find("type"), "flag_meanings", meanings);
    std::string reasons;
    for (std::int32_t r = 0; r < 6; ++r) {
        reasons += (r > 0 ? " " : "") + std::string(half_end_name(static_cast<half_end>(r)));
    }
    for (const char* name : {"reason_along", "reason_against"}) {
        ok(nc_put_att_int(nc, find(name), "flag_values", NC_INT, 6, flags), "attribute flag_values");
        text(find(name), "flag_meanings", reasons);
    }
    // Upper-cases the letter: 'x' gives "X".
    for (const char* c : {"x", "y", "z"}) text(find(c), "axis", std::string(1, static_cast<char>(c[0] - 'a' + 'A')));
    for (const char* c : {"bx", "by", "bz", "has_field"}) text(find(c), "coordinates", "x y z");
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "featureType", "trajectory");
    text(NC_GLOBAL, "title", "norvane field lines");
    for (const auto& [name, value] : metadata_) {
        if (!value.empty()) text(NC_GLOBAL, name.c_str(), value);
    }
    // Ends define mode: dimensions, variables and attributes come before this call, data after it.
    ok(nc_enddef(nc), "definitions");
    for (const var& v : vars) {
        int st = NC_NOERR;
        std::size_t len = 0;
        nc_inq_dimlen(nc, v.dim, &len);
        // An empty column has nothing to write, and its data pointer may be null.
        if (len == 0) continue;
        switch (v.type) {
            case NC_FLOAT: st = nc_put_var_float(nc, v.id, static_cast<const float*>(v.data)); break;
            case NC_INT: st = nc_put_var_int(nc, v.id, static_cast<const int*>(v.data)); break;
            // Takes the byte columns, the only other type in the list; a further type needs a case
            // of its own.
            default: st = nc_put_var_schar(nc, v.id, static_cast<const signed char*>(v.data)); break;
        }
        ok(st, std::string("variable ") + v.name);
    }
    const int st = nc_close(nc);
    // Cleared before the status is checked, so that a failed close is not followed by nc_abort on
    // an id already given up.
    nc = -1;
    ok(st, "closing");
    // Reached only when every checked write and the closing succeeded; until then the output's own
    // name is untouched.
    temp_.put_in_place();
}

}  // namespace

std::unique_ptr<line_output> open_netcdf_line_output(const std::string& path, const output_options& options) {
    // The trial creation runs in the constructor, so a path that cannot be created is reported at
    // opening.
    return std::make_unique<netcdf_output>(path, options);
}

}  // namespace norvane
