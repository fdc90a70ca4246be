// The writers of traced lines: the run's field-line text, CSV tables and VTK XML PolyData.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "equator_crossing.h"
#include "field_line_text.h"
#include "runtime.h"
#include "line_output.h"

namespace norvane {

namespace {

// Stops the run with the system's reason when the file can't be created. Callers go on without
// testing anything, so they rely on rt::runtime_error not returning. The mode is
// replace_when_closed, so a finished table depends on close() being called.
void open_or_fail(int unit, const std::string& path) {
    const int err = rt::open_out(unit, path, rt::out_mode::replace_when_closed);
    if (err != 0) rt::runtime_error("cannot create the output file \"" + path + "\": " + std::strerror(err));
}

// Appends a float in its shortest form that reads back to the same value ("nan" for NaN).
void put_float(std::string& out, float v) {
    // The shortest form of a float is at most 15 characters, as in -1.1754944e-38, so 32 bytes
    // always suffice and res.ec needs no test. 0.1f comes out as 0.1, not as the longer decimal
    // expansion of its binary value.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}
// The same form for a vector of characters, the type of the text that a seed_line carries from
// format to emit.
void put_float(std::vector<char>& out, float v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.insert(out.end(), buf, res.ptr);
}
void put_int(std::string& out, long long v) {
    // A 64-bit integer needs at most 20 characters with its sign, so the conversion can't run out
    // of room.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}
// A CSV value that may be absent: empty when NaN.
void put_optional(std::string& out, float v) {
    // NaN is the one value that differs from itself. An infinity passes this test and is written
    // out.
    if (v == v) put_float(out, v);
}

// ---- text: the run's field-line file ----

// Lines of more points than this are formatted in order by emit, a block of records at a time,
// instead of whole by the workers: the text of an outsized line never takes more than a block.
constexpr std::int32_t long_line_points = 1 << 16;

// Work is split between format, which leaves the text in line.text, and emit, which writes it.
// Both test the same long_line_points limit and must go on doing so: a line that format skips but
// emit takes for a short one would be written as empty text. A line of exactly 65536 points is
// still formatted whole.
class text_output final : public line_output {
public:
    text_output(const std::string& path, int unit) : path_(path), unit_(unit) { open_or_fail(unit_, path_); }
    void format(seed_line& line, const line_info&) override {
        // The text is cleared, not just left alone, so that nothing from an earlier use of the
        // same seed_line stays in it.
        if (line.lt > long_line_points) return line.text.clear();
        format_field_line(line);
    }
    void emit(const seed_line& line, const line_info&) override {
        if (line.lt > long_line_points) return write_long(line);
        rt::write_text(unit_, std::string_view(line.text.data(), line.text.size()));
    }
    void close() override { rt::close(unit_); }
    std::vector<std::string> paths() const override { return {path_}; }

private:
    // The records of format_field_line, written a block at a time.
    void write_long(const seed_line& line) {
        // The size is tested after a record has been added, so a block can pass 1 MiB by less than
        // one record.
        constexpr std::size_t block_bytes = std::size_t{1} << 20;
        rt::line_buffer rec;
        block_.clear();
        // Moves the finished record into the block with its newline and empties rec, which the
        // next record reuses. Without the clear each record would repeat those before it.
        auto append = [&] {
            block_.append(rec.data, rec.size);
            block_ += '\n';
            rec.clear();
        };
        // The count of points comes first, followed by one record per point. The layout has to
        // stay that of format_field_line, or long and short lines in one file would differ.
        rt::put_i(rec, line.lt, 6);
        append();
        for (std::size_t i = 0; i < static_cast<std::size_t>(line.lt); ++i) {
            put_point_record(rec, line.xt[i], line.yt[i], line.zt[i], line.bx[i], line.by[i], line.bz[i]);
            append();
            if (block_.size() >= block_bytes) {
                rt::write_text(unit_, block_);
                block_.clear();
            }
        }
        // Writes what is left after the last full block.
        rt::write_text(unit_, block_);
        block_.clear();
    }

    std::string path_;
    int unit_;
    std::string block_;
};

// ---- csv: a points table and a lines table ----

constexpr std::string_view foot_columns[] = {"lat", "lon", "mlat", "mlt", "glat", "glon"};

// Writes two tables side by side: one row per point in the first, one row per seed in the second.
// The number in nlines_ joins them. It is known only when lines come in order, so format leaves it
// out and emit puts it in front of each row; format must therefore not touch nlines_, rows_ or
// block_.
class csv_output final : public line_output {
public:
    csv_output(const std::string& path, int unit, bool frame_columns)
        : path_(path), lines_path_(companion_path(path)), unit_(unit), frame_(frame_columns) {
        open_or_fail(unit_, path_);
        // The second table takes the next unit number, so the caller has to keep both first_unit
        // and first_unit + 1 free.
        open_or_fail(unit_ + 1, lines_path_);
        rt::write_text(unit_, "line,point,x,y,z,bx,by,bz\n");
        std::string h = "line,seed,points,type,limit_along,limit_against";
        for (const char* end : {"along", "against"}) {
            // Two or six foot columns per end, which makes 17 columns in all without the frame and
            // 25 with it. The order of the names here must match the order in which emit writes
            // the values.
            for (std::size_t c = 0; c < (frame_ ? 6u : 2u); ++c) {
                h += ",foot_";
                h += end;
                h += '_';
                h += foot_columns[c];
            }
        }
        h += ",reason_along,reason_against,eq_x,eq_y,eq_z,eq_b,eq_r\n";
        rt::write_text(unit_ + 1, h);
    }
    // Every point row without its line number (added in order by emit); an outsized line's rows
    // are formatted by emit, a block at a time.
    void format(seed_line& line, const line_info&) override {
        line.text.clear();
        if (line.lt <= long_line_points) format_rows(line, 0, line.lt, line.text);
    }
    // The rows of points from .. to - 1 of a line, without the line number, appended to text.
    static void format_rows(const seed_line& line, std::int32_t from, std::int32_t to, std::vector<char>& text) {
        for (std::int32_t i = from; i < to; ++i) {
            const auto k = static_cast<std::size_t>(i);
            char buf[16];
            text.push_back(',');
            const auto res = std::to_chars(buf, buf + sizeof buf, i);
            text.insert(text.end(), buf, res.ptr);
            for (float v : {line.xt[k], line.yt[k], line.zt[k], line.bx[k], line.by[k], line.bz[k]}) {
                text.push_back(',');
                put_float(text, v);
            }
            text.push_back('\n');
        }
    }
    void emit(const seed_line& line, const line_info& info) override {
        rows_.clear();
        char num[16];
        const auto res = std::to_chars(num, num + sizeof num, nlines_);
        const std::string_view id(num, static_cast<std::size_t>(res.ptr - num));
        // Copies the rows one at a time with the line number in front. Each row must end in a
        // newline, as format_rows makes it, because the result of memchr is used without a test
        // for null.
        auto write_rows = [&](const std::vector<char>& text) {
            rows_.clear();
            const char* p = text.data();
            const char* const e = p + text.size();
            while (p < e) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
                rows_.append(id);
                rows_.append(p, nl + 1);
                p = nl + 1;
            }
            rt::write_text(unit_, rows_);
        };
        // The limit must be the one used in format, which left line.text empty for longer lines.
        if (line.lt <= long_line_points) {
            write_rows(line.text);
        } else {
            // Blocks of 8192 points: a line of 65537 points is written in nine blocks, the last
            // holding a single row.
            constexpr std::int32_t block_points = 1 << 13;
            for (std::int32_t a = 0; a < line.lt; a += block_points) {
                block_.clear();
                format_rows(line, a, std::min(line.lt, a + block_points), block_);
                write_rows(block_);
            }
        }

        // A seed not traced has a row without a line number (it has no points).
        rows_.clear();
        if (line.lt > 0) put_int(rows_, nlines_);
        rows_ += ',';
        // The seed's own index is written for every seed, so a seed without points can still be
        // identified though its line number is empty.
        put_int(rows_, line.index);
        rows_ += ',';
        put_int(rows_, line.lt);
        rows_ += ',';
        rows_ += line_type_name(info.type);
        rows_ += info.limit_along ? ",1" : ",0";
        rows_ += info.limit_against ? ",1" : ",0";
        for (const footpoint* f : {&info.along, &info.against}) {
            for (float v : {f->lat, f->lon}) {
                rows_ += ',';
                put_optional(rows_, v);
            }
            // Without frame columns the last four values are left out altogether, not written as
            // empty fields, in step with the header.
            if (!frame_) continue;
            for (float v : {f->mlat, f->mlt, f->glat, f->glon}) {
                rows_ += ',';
                put_optional(rows_, v);
            }
        }
        rows_ += ',';
        rows_ += half_end_name(info.end_along);
        rows_ += ',';
        rows_ += half_end_name(info.end_against);
        // The equatorial crossing (least field strength): empty where the line has no field.
        const equator_crossing q = equator_of(line, info);
        // The comma is written even when there is no crossing, so the row keeps its five last
        // columns.
        for (double v : {q.x, q.y, q.z, q.b, q.r}) {
            rows_ += ',';
            if (q.found) put_float(rows_, static_cast<float>(v));
        }
        rows_ += '\n';
        rt::write_text(unit_ + 1, rows_);
        if (line.lt > 0) ++nlines_;
    }
    void close() override {
        // Both tables written out before either is put in place: a full disk leaves neither.
        rt::flush(unit_);
        rt::flush(unit_ + 1);
        rt::close(unit_);
        rt::close(unit_ + 1);
    }
    std::vector<std::string> paths() const override { return {path_, lines_path_}; }

private:
    std::string path_, lines_path_;
    int unit_;
    bool frame_;
    std::int64_t nlines_ = 0;
    std::string rows_;
    std::vector<char> block_;  // the rows of a block of an outsized line's points
};

// ---- vtk: XML PolyData, one polyline per line, raw appended data ----

class vtk_output final : public line_output {
public:
    vtk_output(const std::string& path, int unit, bool frame_columns,
               const std::vector<std::pair<std::string, std::string>>& metadata = {})
        : path_(path), unit_(unit), frame_(frame_columns), metadata_(metadata) {
        open_or_fail(unit_, path_);
    }
    // Nothing to prepare here: the file holds raw numbers, which emit copies from the line.
    void format(seed_line&, const line_info&) override {}
    void emit(const seed_line& line, const line_info& info) override {
        // A seed without points adds no coordinates but still gets an offset and a table row. That
        // keeps cell i of the file equal to row i of each cell array.
        const auto n = static_cast<std::size_t>(line.lt);
        for (std::size_t i = 0; i < n; ++i) {
            points_.insert(points_.end(), {line.xt[i], line.yt[i], line.zt[i]});
            field_.insert(field_.end(), {line.bx[i], line.by[i], line.bz[i]});
        }
        for (std::size_t i = 0; i < n; ++i) has_field_.push_back(line.has_field[i] == point_state::field ? 1 : 0);
        npoints_ += static_cast<std::int64_t>(n);
        // VTK wants the end of each polyline, so the total is pushed after the line's points are
        // counted. Lines of 3, 0 and 2 points give 3, 3, 5.
        offsets_.push_back(npoints_);
        table_.add(line, info);
    }
    void close() override;
    std::vector<std::string> paths() const override { return {path_}; }

private:
    // A view of an array to be written; it owns nothing. The vectors behind it must not grow or go
    // away between the declaration and the writing in close().
    struct array_ref {
        const char* type;
        std::string name;
        int components;
        const void* data;
        std::size_t bytes;
    };
    std::string path_;
    int unit_;
    bool frame_;
    std::int64_t npoints_ = 0;
    std::vector<float> points_, field_;
    std::vector<std::uint8_t> has_field_;
    std::vector<std::int64_t> offsets_;
    line_table table_;
    std::vector<std::pair<std::string, std::string>> metadata_;  // FieldData: one string array each
};

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
    return v.size() * sizeof(T);
}

// The whole file is made here, because its header states the number of points and lines and the
// position of each array, all of which are known only after the last emit. Until then the arrays
// stay in memory. The arrays are first declared in XML, then written as raw bytes in the same
// order.
void vtk_output::close() {
    const std::size_t nlines = offsets_.size();
    std::vector<std::int64_t> connectivity(static_cast<std::size_t>(npoints_));
    // Points are stored line after line and never shared, so the connectivity is simply 0, 1, 2
    // and so on.
    for (std::size_t i = 0; i < connectivity.size(); ++i) connectivity[i] = static_cast<std::int64_t>(i);

    std::vector<array_ref> point_data = {
        {"Float32", "B", 3, field_.data(), bytes_of(field_)},
        {"UInt8", "has_field", 1, has_field_.data(), bytes_of(has_field_)},
    };
    const line_table& t = table_;
    std::vector<array_ref> cell_data = {
        {"Int32", "seed", 1, t.seed.data(), bytes_of(t.seed)},
        {"Float32", "seed_point", 3, t.seed_xyz.data(), bytes_of(t.seed_xyz)},
        {"Int32", "type", 1, t.type.data(), bytes_of(t.type)},
        {"UInt8", "limit_along", 1, t.limit_along.data(), bytes_of(t.limit_along)},
        {"UInt8", "limit_against", 1, t.limit_against.data(), bytes_of(t.limit_against)},
    };
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < (frame_ ? 6 : 2); ++c) {
            // The table keeps six columns per end whether or not the frame columns are wanted, so
            // the step is 6 even when only two are written: the latitude of the against end is
            // foot[6].
            const std::vector<float>& v = t.foot[static_cast<std::size_t>(e * 6 + c)];
            cell_data.push_back({"Float32",
                                 std::string("foot_") + (e == 0 ? "along_" : "against_") + footpoint_column_names[c], 1,
                                 v.data(), bytes_of(v)});
        }
    }
    cell_data.push_back({"Int32", "reason_along", 1, t.end_along.data(), bytes_of(t.end_along)});
    cell_data.push_back({"Int32", "reason_against", 1, t.end_against.data(), bytes_of(t.end_against)});
    cell_data.push_back({"Float32", "equator", 3, t.equator.data(), bytes_of(t.equator)});
    cell_data.push_back({"Float32", "eq_b", 1, t.eq_b.data(), bytes_of(t.eq_b)});
    cell_data.push_back({"Float32", "eq_r", 1, t.eq_r.data(), bytes_of(t.eq_r)});
    const array_ref points{"Float32", "Points", 3, points_.data(), bytes_of(points_)};
    const array_ref conn{"Int64", "connectivity", 1, connectivity.data(), bytes_of(connectivity)};
    const array_ref offs{"Int64", "offsets", 1, offsets_.data(), bytes_of(offsets_)};

    std::string xml;
    std::uint64_t offset = 0;
    // Gives an array its place in the appended data and moves the offset past it. The 8 extra
    // bytes are the length word that write_array puts in front. With 10 points, B takes 120 bytes,
    // so has_field starts at 128 and the next array at 146.
    auto declare = [&](const array_ref& a) {
        xml += "        <DataArray type=\"";
        xml += a.type;
        xml += "\" Name=\"" + a.name + "\" NumberOfComponents=\"" + std::to_string(a.components) +
               "\" format=\"appended\" offset=\"" + std::to_string(offset) + "\"/>\n";
        offset += sizeof(std::uint64_t) + a.bytes;
    };
    xml += "<?xml version=\"1.0\"?>\n";
    xml += "<VTKFile type=\"PolyData\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n";
    xml += "  <PolyData>\n";
    if (!metadata_.empty()) {
        // What the file says of its grid: one string array of one value per item (VTK writes a
        // string as its bytes and a terminating 0, in ASCII as decimal numbers).
        xml += "    <FieldData>\n";
        for (const auto& [name, value] : metadata_) {
            xml += "      <DataArray type=\"String\" Name=\"" + name + "\" NumberOfTuples=\"1\" format=\"ascii\">\n       ";
            for (unsigned char c : value) xml += " " + std::to_string(static_cast<int>(c));
            xml += " 0\n      </DataArray>\n";
        }
        xml += "    </FieldData>\n";
    }
    xml += "    <Piece NumberOfPoints=\"" + std::to_string(npoints_) + "\" NumberOfVerts=\"0\" NumberOfLines=\"" +
           std::to_string(nlines) + "\" NumberOfStrips=\"0\" NumberOfPolys=\"0\">\n";
    xml += "      <PointData Vectors=\"B\">\n";
    for (const array_ref& a : point_data) declare(a);
    xml += "      </PointData>\n      <CellData Scalars=\"type\">\n";
    for (const array_ref& a : cell_data) declare(a);
    xml += "      </CellData>\n      <Points>\n";
    declare(points);
    xml += "      </Points>\n      <Lines>\n";
    declare(conn);
    declare(offs);
    // In raw appended data the underscore marks the start: offset 0 is the byte right after it.
    // Nothing may be added between it and the first array.
    xml += "      </Lines>\n    </Piece>\n  </PolyData>\n  <AppendedData encoding=\"raw\">\n   _";
    rt::write_text(unit_, xml);
    auto write_array = [&](const array_ref& a) {
        // The length word is 64 bits wide to agree with header_type="UInt64". An empty array still
        // gets one, since declare has counted it.
        const std::uint64_t n = a.bytes;
        rt::write_text(unit_, std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
        if (a.bytes > 0) rt::write_text(unit_, std::string_view(static_cast<const char*>(a.data), a.bytes));
    };
    // This order must repeat that of the declare calls exactly; otherwise the offsets would point
    // into the wrong arrays.
    for (const array_ref& a : point_data) write_array(a);
    for (const array_ref& a : cell_data) write_array(a);
    write_array(points);
    write_array(conn);
    write_array(offs);
    rt::write_text(unit_, "\n  </AppendedData>\n</VTKFile>\n");
    rt::close(unit_);
}

}  // namespace

// Uses the crossing already in info when there is one and searches the line otherwise. The CSV
// rows and line_table both go through here, so they report the same crossing.
equator_crossing equator_of(const seed_line& line, const line_info& info) {
    return info.equator.found ? info.equator : find_equator_crossing(line);
}

// Adds one row to every column, also for a seed that has no crossing, so that the columns stay the
// same length. seed_xyz and equator grow by three values per row.
void line_table::add(const seed_line& line, const line_info& info) {
    seed.push_back(line.index);
    seed_xyz.insert(seed_xyz.end(), {line.seed.x, line.seed.y, line.seed.z});
    type.push_back(static_cast<std::int32_t>(info.type));
    limit_along.push_back(info.limit_along ? 1 : 0);
    limit_against.push_back(info.limit_against ? 1 : 0);
    end_along.push_back(static_cast<std::int32_t>(info.end_along));
    end_against.push_back(static_cast<std::int32_t>(info.end_against));
    const equator_crossing q = equator_of(line, info);
    for (double v : {q.x, q.y, q.z}) equator.push_back(q.found ? static_cast<float>(v) : no_value);
    eq_b.push_back(q.found ? static_cast<float>(q.b) : no_value);
    eq_r.push_back(q.found ? static_cast<float>(q.r) : no_value);
    // c runs through both ends without a reset: 0 to 5 for along, 6 to 11 for against.
    // vtk_output::close relies on this layout.
    std::size_t c = 0;
    for (const footpoint* f : {&info.along, &info.against}) {
        for (float v : {f->lat, f->lon, f->mlat, f->mlt, f->glat, f->glon}) foot[c++].push_back(v);
    }
}

// Names the lines table after the points table: run.csv gives run.lines.csv, and out.dat gives
// out.dat.lines.csv. The match is case-sensitive, and a path that is just ".csv" is extended, not
// cut to nothing. The result always differs from the path given.
std::string companion_path(const std::string& path) {
    const std::string ext = ".csv";
    if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
        return path.substr(0, path.size() - ext.size()) + ".lines.csv";
    }
    return path + ".lines.csv";
}

// The text, CSV and VTK writers open their files in their constructors, so a path that can't be
// created is reported here, before any line is written.
std::unique_ptr<line_output> open_line_output(const std::string& path, const output_options& options) {
    switch (options.format) {
        case output_format::text: return std::make_unique<text_output>(path, options.first_unit);
        case output_format::csv: return std::make_unique<csv_output>(path, options.first_unit, options.frame_columns);
        case output_format::vtk: return std::make_unique<vtk_output>(path, options.first_unit, options.frame_columns, options.metadata);
        case output_format::netcdf: return open_netcdf_line_output(path, options);
    }
    // Reached only when the format is none of the listed values.
    return nullptr;
}

}  // namespace norvane
