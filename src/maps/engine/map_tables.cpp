// The map commands' tables as CSV or netCDF-4.
#include "map_tables.h"

#include <netcdf.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "field_maps.h"
#include "runtime.h"
#include "temporary_output.h"

namespace norvane {

// Holds tables column by column and writes them as CSV text or as one netCDF-4 file. A map_table
// is filled through add and operator[]; csv_text turns it into a string for write_text_files,
// while write_netcdf_tables takes the tables themselves. Both writers fill an rt::temporary_output
// first and put it in place as their last step, after every write has succeeded. Rows are counted
// on a table's first column, so its columns must have equal lengths by the time it is written.
table_format table_format_of(const std::string& path, const std::string& format) {
    if (format == "netcdf") return table_format::netcdf;
    if (format == "csv") return table_format::csv;
    // Reached for an empty `format` and for any other word than the two above. The comparison is
    // case-sensitive: "map.nc" gives netCDF, "map.NC" gives CSV.
    return std::filesystem::path(path).extension() == ".nc" ? table_format::netcdf : table_format::csv;
}

// The reference returned points into `columns`, so the next add may invalidate it when the vector
// grows; fill the column first or fetch it again with operator[]. `csv_format` is kept as a bare
// pointer and must outlive the table, as a string literal does.
table_column& map_table::add(std::string name, table_column::kind type, std::string units, std::string long_name,
                             const char* csv_format) {
    table_column c;
    c.name = std::move(name);
    c.type = type;
    c.units = std::move(units);
    c.long_name = std::move(long_name);
    c.csv_format = csv_format;
    columns.push_back(std::move(c));
    return columns.back();
}

table_column& map_table::operator[](const std::string& name) {
    for (table_column& c : columns) {
        if (c.name == name) return c;
    }
    rt::runtime_error("map table: no column " + name);
}

// The first column stands for all of them: csv_text indexes every column up to this count.
std::size_t map_table::rows() const {
    if (columns.empty()) return 0;
    const table_column& c = columns.front();
    return c.type == table_column::kind::text ? c.texts.size() : c.values.size();
}

std::string csv_text(const map_table& t) {
    std::string out;
    for (std::size_t k = 0; k < t.columns.size(); ++k) out += (k ? "," : "") + t.columns[k].name;
    out += "\n";
    // A real's csv_format must yield at most 63 characters; snprintf cuts off what is longer.
    char buf[64];
    for (std::size_t i = 0; i < t.rows(); ++i) {
        for (std::size_t k = 0; k < t.columns.size(); ++k) {
            const table_column& c = t.columns[k];
            if (k) out += ",";
            if (c.type == table_column::kind::text) {
                out += c.texts[i];
                continue;
            }
            const double v = c.values[i];
            // The comma is already written, so a NaN or an infinity leaves an empty field and the
            // row keeps its number of fields: 1.5, NaN, 2 becomes "1.500000,,2.000000" with the
            // default format.
            if (!std::isfinite(v)) continue;
            switch (c.type) {
                case table_column::kind::integer:
                    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
                    out += buf;
                    break;
                case table_column::kind::time: out += format_orbit_time(time_of(v)); break;
                default:
                    std::snprintf(buf, sizeof buf, c.csv_format, v);
                    out += buf;
                    break;
            }
        }
        out += "\n";
    }
    return out;
}

namespace {

// Writes `text` into the temporary of `out`; a failure is a run-time error naming the final path.
void write_into(const rt::temporary_output& out, const std::string& text) {
    std::FILE* f = std::fopen(out.temp().c_str(), "wb");
    if (!f) rt::runtime_error("cannot create " + out.path() + ": " + std::strerror(errno));
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is saved here because fclose may change it. fclose runs even after a short write, and
    // its own result counts too: buffered data may reach the disk only then, so a full disk can
    // first show there.
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) rt::runtime_error("cannot write " + out.path() + ": " + std::strerror(ok ? errno : err));
}

}  // namespace

void write_text_file(const std::string& path, const std::string& text) {
    write_text_files({path}, {text});
}

// `texts` needs an entry for each path. The outputs are held by unique_ptr so that the raw
// pointers in `set` stay valid while `outs` grows.
void write_text_files(const std::vector<std::string>& paths, const std::vector<std::string>& texts) {
    std::vector<std::unique_ptr<rt::temporary_output>> outs;
    std::vector<rt::temporary_output*> set;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        outs.push_back(std::make_unique<rt::temporary_output>(paths[i]));
        set.push_back(outs.back().get());
        write_into(*outs.back(), texts[i]);
    }
    rt::put_in_place_together(set);
}

void write_netcdf_tables(const std::string& path, const std::vector<const map_table*>& tables,
                         const std::string& title, const std::vector<std::pair<std::string, std::string>>& attributes) {
    rt::temporary_output out(path);
    const std::string where = "the output file \"" + path + "\"";
    int nc = -1;
    // A write that failed (a full disk) leaves the HDF5 library in a state where closing or
    // abandoning the file may crash it (SIGSEGV in nc_abort, or in its exit handler after nc_close):
    // the handle is left as it is and the temporary removed; the map commands, the only callers, end
    // without the libraries' exit handlers after such an error.
    const std::string& temp = out.temp();
    // Every netCDF call that writes goes through this check, which does not return on an error, so
    // the later steps can rely on the earlier ones.
    auto ok = [&](int status, const std::string& what) {
        if (status != NC_NOERR) {
            rt::runtime_error("cannot write " + where + ": " + what + ": " + rt::write_failure_text(path, nc_strerror(status)));
        }
    };
    ok(nc_create(temp.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), "creating");
    auto text = [&](int var, const char* name, const std::string& value) {
        ok(nc_put_att_text(nc, var, name, value.size(), value.data()), std::string("attribute ") + name);
    };
    const double fill = std::numeric_limits<double>::quiet_NaN();
    // Pairs each column with its variable id, to carry them from the definitions to the data pass
    // below. The pointers lead into the caller's tables.
    std::vector<std::pair<const table_column*, int>> vars;
    std::vector<std::pair<std::string, int>> dims;
    for (const map_table* t : tables) {
        int dim = -1;
        // Tables that name the same dimension share it; its length is that of the first such
        // table.
        for (const auto& [name, id] : dims) {
            if (name == t->dimension) dim = id;
        }
        if (dim < 0) {
            // A table without rows passes length 0, which is NC_UNLIMITED: the dimension is then
            // an unlimited one with no records.
            ok(nc_def_dim(nc, t->dimension.c_str(), t->rows(), &dim), "dimension " + t->dimension);
            dims.emplace_back(t->dimension, dim);
        }
        for (const table_column& c : t->columns) {
            const nc_type type = c.type == table_column::kind::text      ? NC_STRING
                                 : c.type == table_column::kind::integer ? NC_INT
                                                                         : NC_DOUBLE;
            int id = -1;
            const std::string& name = c.netcdf_name.empty() ? c.name : c.netcdf_name;
            ok(nc_def_var(nc, name.c_str(), type, 1, &dim, &id), "variable " + name);
            // Times are NC_DOUBLE as well, so their absent values are marked by NaN just like
            // those of reals. The attribute has to be set before any data is written to the
            // variable.
            if (type == NC_DOUBLE) ok(nc_put_att_double(nc, id, "_FillValue", NC_DOUBLE, 1, &fill), "attribute _FillValue");
            // A time column gets these fixed units whatever its `units` member holds, since its
            // values are seconds from 1970.
            if (c.type == table_column::kind::time) {
                text(id, "units", "seconds since 1970-01-01 00:00:00");
                text(id, "calendar", "proleptic_gregorian");
                text(id, "standard_name", "time");
            } else if (!c.units.empty()) {
                text(id, "units", c.units);
            }
            if (!c.long_name.empty()) text(id, "long_name", c.long_name);
            for (const auto& [name, value] : c.attributes) text(id, name.c_str(), value);
            vars.emplace_back(&c, id);
        }
    }
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", title);
    for (const auto& [name, value] : attributes) {
        if (!value.empty()) text(NC_GLOBAL, name.c_str(), value);
    }
    ok(nc_enddef(nc), "definitions");
    for (const auto& [c, id] : vars) {
        const std::size_t n = c->type == table_column::kind::text ? c->texts.size() : c->values.size();
        // An empty vector may have a null data pointer, and there is nothing to write.
        if (n == 0) continue;
        int st = NC_NOERR;
        if (c->type == table_column::kind::text) {
            std::vector<const char*> p;
            // These pointers borrow from `texts` and are needed only during the call below.
            for (const std::string& s : c->texts) p.push_back(s.c_str());
            st = nc_put_var_string(nc, id, p.data());
        } else if (c->type == table_column::kind::integer) {
            std::vector<int> v;
            // Drops any fraction and needs a value that fits an int, a narrower range than the
            // long long of csv_text.
            for (double d : c->values) v.push_back(static_cast<int>(d));
            st = nc_put_var_int(nc, id, v.data());
        } else {
            st = nc_put_var_double(nc, id, c->values.data());
        }
        ok(st, "variable " + c->name);
    }
    // Closing flushes what the library still buffers, so it is checked like a write, and the
    // rename waits for it.
    ok(nc_close(nc), "closing");
    out.put_in_place();
}

}  // namespace norvane
