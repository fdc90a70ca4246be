// The writer and the reader of the field-line file's records.
#include "field_line_text.h"

#include <charconv>
#include <limits>

namespace norvane {

namespace {

// Writes traced lines as fixed-width text and parses such text back. On the way out, points_of
// lends the arrays of a seed line to append_field_line, which composes one record at a time in a
// reused buffer and copies it to the byte vector. On the way in, read_field_line_text takes a
// count, then demands that many point records, and stops at the first fault. The value width is
// shared by both directions, so changing it changes what can be read back.
constexpr int count_width = 6;
constexpr int value_width = 10;
constexpr int position_decimals = 4;
constexpr int field_decimals = 1;
// Six values of 10 columns make 60 characters; the reader accepts no other length.
constexpr std::size_t point_record_width = 6 * value_width;

void append_record(std::vector<char>& out, const rt::line_buffer& rec) {
    out.insert(out.end(), rec.data, rec.data + rec.size);
    out.push_back('\n');
}

// One fixed-width field of a point record: a number, or NaN for a field of asterisks. Returns
// false when the text is neither.
bool parse_value(std::string_view f, float& value) {
    const auto first = f.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    f.remove_prefix(first);
    // Tested before the number is parsed, since from_chars would refuse asterisks. At least one
    // character is left here, so a blank field can't pass as NaN.
    if (f.find_first_not_of('*') == std::string_view::npos) {
        value = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    // The number must reach the end of the field: "       1.5" is read, "   1.5    " is refused
    // for its trailing blanks.
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    return ec == std::errc() && end == f.data() + f.size();
}

std::string fault(std::size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

void put_count_record(rt::line_buffer& line, std::int32_t lt) { rt::put_i(line, lt, count_width); }

void put_point_record(rt::line_buffer& line, float x, float y, float z, float bx, float by, float bz) {
    rt::put_f(line, static_cast<double>(x), value_width, position_decimals);
    rt::put_f(line, static_cast<double>(y), value_width, position_decimals);
    rt::put_f(line, static_cast<double>(z), value_width, position_decimals);
    rt::put_f(line, static_cast<double>(bx), value_width, field_decimals);
    rt::put_f(line, static_cast<double>(by), value_width, field_decimals);
    rt::put_f(line, static_cast<double>(bz), value_width, field_decimals);
}

line_points points_of(const seed_line& line) {
    // The pointers go into the seed line's own arrays, so the result holds only as long as those
    // are neither resized nor destroyed.
    return line_points{line.lt,           line.xt.data(), line.yt.data(), line.zt.data(),
                       line.bx.data(),    line.by.data(), line.bz.data(), 1};
}

void append_field_line(std::vector<char>& out, const line_points& line) {
    rt::line_buffer rec;
    put_count_record(rec, line.count);
    append_record(out, rec);
    for (std::size_t i = 0; i < static_cast<std::size_t>(line.count); ++i) {
        // With stride 3, point 2 is at index 6 of all six arrays, the field's included.
        const std::size_t k = i * line.stride;
        rec.clear();
        put_point_record(rec, line.x[k], line.y[k], line.z[k], line.bx[k], line.by[k], line.bz[k]);
        append_record(out, rec);
    }
}

void format_field_line(seed_line& line) {
    line.text.clear();
    // The text was cleared first, so a seed without points leaves no earlier text behind and gets
    // no count record of 0.
    if (!line.seed_field || line.lt == 0) return;
    append_field_line(line.text, points_of(line));
}

std::string read_field_line_text(std::string_view text, field_line_records& out) {
    std::size_t pos = 0, lineno = 0;
    auto next_line = [&](std::string_view& line) {
        if (pos >= text.size()) return false;
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Steps over the newline. A final newline puts pos at the text's size, so no empty last
        // line is reported.
        pos = end + 1;
        ++lineno;
        return true;
    };
    std::string_view line;
    while (next_line(line)) {
        std::int32_t lt = 0;
        const auto first = line.find_first_not_of(' ');
        // A blank line has no first character to parse from, so it is given an error code by hand
        // and refused below.
        const auto [end, ec] = first == std::string_view::npos
                                   ? std::from_chars_result{line.data(), std::errc::invalid_argument}
                                   : std::from_chars(line.data() + first, line.data() + line.size(), lt);
        if (ec != std::errc() || end != line.data() + line.size() || lt < 0) {
            return fault(lineno, "expected the number of points of a line, found '" + std::string(line) + "'");
        }
        // Stored before its points are read: after a fault, out can hold a count with fewer points
        // than it says.
        out.counts.push_back(lt);
        for (std::int32_t k = 0; k < lt; ++k) {
            if (!next_line(line)) {
                // The line counter does not advance at the end of the text, so 1 is added to name
                // the absent line.
                return fault(lineno + 1, "the file ends inside a line of " + std::to_string(lt) + " points");
            }
            float v[6];
            bool ok = line.size() == point_record_width;
            for (std::size_t f = 0; ok && f < 6; ++f) ok = parse_value(line.substr(value_width * f, value_width), v[f]);
            if (!ok) {
                return fault(lineno,
                             "expected a point record of six 10-character numbers, found '" + std::string(line) + "'");
            }
            out.points.insert(out.points.end(), v, v + 3);
            out.field.insert(out.field.end(), v + 3, v + 6);
        }
    }
    return "";
}

}  // namespace norvane
