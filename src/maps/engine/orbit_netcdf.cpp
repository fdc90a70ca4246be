// Orbit files as netCDF.
#include "orbit_netcdf.h"

#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "cf_time.h"
#include "netcdf_file_check.h"
#include "netcdf_isolated.h"
#include "runtime.h"

namespace norvane {

namespace {

// Reads spacecraft orbits into orbit_sample records, from netCDF here or through read_orbit_csv,
// with the file's extension deciding. read_orbit_netcdf checks the file, loads time, x, y and z as
// equally long arrays, then converts each record's time by the CF units and validates it.
// read_orbit_file first tries a helper process that returns the samples as raw bytes, and
// otherwise reads in this process. Problems end in a run-time error that names the file.
[[noreturn]] void orbit_file_error(const std::string& path, const std::string& what) {
    rt::runtime_error("orbit file " + path + ": " + what);
}

}  // namespace

std::vector<orbit_sample> read_orbit_netcdf(const std::string& path) {
    // A classic file's header walked whole first: the library would size its tables by damaged
    // counts, or crash on a type it does not know.
    if (const std::string problem = classic_netcdf_problem(path); !problem.empty()) {
        orbit_file_error(path, "not a whole netCDF file: " + problem);
    }
    // A failed file_size returns the largest uintmax_t, not a real size, so the check below is
    // given 0 in that case.
    std::error_code size_error;
    const std::uintmax_t file_bytes = std::filesystem::file_size(path, size_error);
    int nc = -1;
    int st = nc_open(path.c_str(), NC_NOWRITE, &nc);
    if (st != NC_NOERR) orbit_file_error(path, std::string("cannot be opened as netCDF: ") + nc_strerror(st));
    // Closes the file on every way out of the function, including an exception.
    struct closer {
        int id;
        ~closer() { nc_close(id); }
    } guard{nc};
    // A variable of one dimension, read as doubles (the library's fill value where it is absent).
    int dim = -1;
    std::size_t n = 0;
    // Must be called for "time" first: `dim` is still -1 then and takes that variable's dimension,
    // which x, y and z have to match. `n` ends up as their common length.
    auto read = [&](const char* name, std::vector<double>& out, int& var) {
        if (nc_inq_varid(nc, name, &var) != NC_NOERR) {
            orbit_file_error(path, std::string("no variable \"") + name + "\" (needs time, x, y, z of one dimension)");
        }
        int ndims = 0, dims[NC_MAX_VAR_DIMS];
        nc_inq_varndims(nc, var, &ndims);
        nc_inq_vardimid(nc, var, dims);
        if (ndims != 1 || (dim >= 0 && dims[0] != dim)) {
            orbit_file_error(path, std::string("variable \"") + name + "\" is not of the one dimension of time");
        }
        dim = dims[0];
        nc_inq_dimlen(nc, dim, &n);
        if (const std::string problem = declared_size_problem(nc, var, size_error ? 0 : file_bytes); !problem.empty()) {
            orbit_file_error(path, std::string("variable \"") + name + "\" " + problem);
        }
        // Counts 64 bytes a record, so 1,000,000 records need 64,000,000. At n = 2^56 the product
        // is 2^62 and still fits; above that the largest value stands in, so the multiplication
        // cannot wrap round to a small number. The check comes before the allocation below.
        const std::uint64_t need = n > (std::uint64_t{1} << 56) ? ~std::uint64_t{0} : std::uint64_t{n} * 8 * 8;
        if (const std::string problem = over_budget_problem(need, "the orbit's samples"); !problem.empty()) {
            orbit_file_error(path, problem);
        }
        out.assign(n, 0.0);
        if (n > 0 && (st = nc_get_var_double(nc, var, out.data())) != NC_NOERR) {
            orbit_file_error(path, std::string("variable \"") + name + "\" cannot be read: " + nc_strerror(st));
        }
        double fill = NC_FILL_DOUBLE;
        nc_get_att_double(nc, var, "_FillValue", &fill);  // stays the default where there is none
        for (std::size_t i = 0; i < n; ++i) {
            // A NaN fill value never compares equal to anything, but isfinite already catches it.
            if (!std::isfinite(out[i]) || out[i] == fill) {
                orbit_file_error(path, std::string("variable \"") + name + "\", record " + std::to_string(i + 1) +
                                           ": no value (not a finite number or the fill value)");
            }
        }
    };
    std::vector<double> t, x, y, z;
    int tv = -1, var = -1;
    read("time", t, tv);
    read("x", x, var);
    read("y", y, var);
    read("z", z, var);
    // The time's units: CF, "UNIT since INSTANT" under the variable's calendar.
    auto text_attribute = [&](const char* name) {
        std::size_t len = 0;
        std::string text;
        if (nc_inq_attlen(nc, tv, name, &len) == NC_NOERR) {
            // nc_get_att_text adds no terminator, so the string is sized to the attribute; NULs
            // stored at its end are then dropped. A missing attribute gives an empty string.
            text.assign(len, '\0');
            nc_get_att_text(nc, tv, name, text.data());
            while (!text.empty() && text.back() == '\0') text.pop_back();
        }
        return text;
    };
    const std::string units = text_attribute("units");
    cf_time_units cf;
    if (const std::string bad = parse_cf_time_units(units, text_attribute("calendar"), cf); !bad.empty()) {
        orbit_file_error(path, "variable \"time\": " + bad);
    }
    if (n == 0) orbit_file_error(path, "holds no sample");
    std::vector<orbit_sample> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        orbit_sample& o = samples[i];
        o.t = cf.seconds(t[i]);
        // Written as a negated comparison so that a NaN is refused too. It comes before time_of,
        // which then only sees times of a bounded size.
        if (!(std::fabs(o.t) < 1e12)) {  // beyond the years 1900 +- 30000: no calendar date to speak of
            orbit_file_error(path, "variable \"time\", record " + std::to_string(i + 1) + ": " + std::to_string(t[i]) + " " +
                                       units + ": year out of range (years " +
                                       std::to_string(first_orbit_year) + " to " + std::to_string(last_orbit_year) + ")");
        }
        // To the millisecond, as the CSV's times are read.
        o.t = std::round(o.t * 1000.0) / 1000.0;
        o.time = time_of(o.t);
        const std::string text = format_orbit_time(o.time);
        // Besides checking the year, this sets o.time again from the formatted text, so the sample
        // holds the instant that a CSV with the same text would give. For example, 1.23456 s is
        // rounded to 1.235 s before it is formatted.
        if (const std::string bad = check_orbit_time(text, o.time); !bad.empty()) {
            orbit_file_error(path, "variable \"time\", record " + std::to_string(i + 1) + ": " + text + ": " + bad);
        }
        // Recomputed from the parsed time so that `t` and `time` agree exactly.
        o.t = seconds_of(o.time);
        o.p[0] = x[i];
        o.p[1] = y[i];
        o.p[2] = z[i];
        o.line = static_cast<std::int32_t>(i + 1);
    }
    return samples;
}

std::vector<orbit_sample> read_orbit_file(const std::string& path) {
    if (std::filesystem::path(path).extension() != ".nc") return read_orbit_csv(path);
    // In the helper process where there is one (the netCDF library may crash on a damaged file).
    std::vector<std::uint8_t> bytes;
    if (!netcdf_helper_payload("orbit", path, "netCDF orbit", bytes)) return read_orbit_netcdf(path);
    // The payload is an array of orbit_sample as laid out in memory, so its size must be a
    // multiple of the struct's.
    if (bytes.size() % sizeof(orbit_sample) != 0) rt::runtime_error("netCDF orbit " + path + ": the reader's result is not whole");
    std::vector<orbit_sample> samples(bytes.size() / sizeof(orbit_sample));
    // Copying bytes works only while orbit_sample stays trivially copyable and the helper is built
    // with the same layout; a std::string member would break it.
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

}  // namespace norvane
