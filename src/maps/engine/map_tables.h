// The tables of the map commands and how they are written: CSV (a file per table) or netCDF-4 (the
// tables of a command in one file, a dimension per table, CF-style attributes). Either output is
// written under a temporary name and renamed: it is complete or not put in place.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

enum class table_format { csv, netcdf };

// The format of an output: `format` when given ("csv" or "netcdf"), else by the path's extension
// (".nc" netCDF, anything else CSV).
table_format table_format_of(const std::string& path, const std::string& format);

// One column. Values by kind: real (NaN: absent, an empty CSV field, netCDF's fill value), integer
// (held as double, written as int), text, time (seconds from 1970-01-01T00:00:00 UT, no leap
// seconds; NaN absent; CSV as YYYY-MM-DDTHH:MM:SS[.sss], netCDF as "seconds since 1970-01-01").
struct table_column {
    enum class kind { real, integer, text, time };
    std::string name;
    std::string netcdf_name;  // the variable's name where it differs from the CSV column's (names are
                              // unique in a netCDF file across its tables)
    kind type = kind::real;
    const char* csv_format = "%.6f";  // printf format of a real in CSV
    std::string units, long_name;  // units: none for hours of local time (readers would decode a
                                   // time unit as a duration); long_name says "hours" instead
    std::vector<double> values;        // real, integer, time
    std::vector<std::string> texts;    // text
    std::vector<std::pair<std::string, std::string>> attributes;  // more netCDF text attributes
};

struct map_table {
    std::string dimension;  // netCDF dimension of the rows ("crossing", "grid", "sample"...)
    std::vector<table_column> columns;

    table_column& add(std::string name, table_column::kind type, std::string units, std::string long_name,
                      const char* csv_format = "%.6f");
    table_column& operator[](const std::string& name);  // a column added before (a run-time error if none)
    std::size_t rows() const;
};

// The CSV text of a table: a header of the column names, a row per line.
std::string csv_text(const map_table& t);

// Writes `text` to `path` under a temporary name, then renames it.
void write_text_file(const std::string& path, const std::string& text);
// Writes texts[i] to paths[i], each under a temporary name, and puts them in place together once
// all are written (rt::put_in_place_together): a set of tables is complete or not put in place.
void write_text_files(const std::vector<std::string>& paths, const std::vector<std::string>& texts);

// Writes the tables to one netCDF-4 file (global attributes Conventions CF-1.8, `title` and
// `attributes`); tables of the same dimension name must have the same number of rows.
void write_netcdf_tables(const std::string& path, const std::vector<const map_table*>& tables,
                         const std::string& title, const std::vector<std::pair<std::string, std::string>>& attributes);

}  // namespace norvane
