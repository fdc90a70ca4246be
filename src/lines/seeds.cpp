// Seed files: one seed a line, x, y, z or latitude, longitude, radius.
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime.h"
#include "seeds.h"

namespace norvane {

namespace {

// Separators are skipped in runs, so "1,,2" splits into two numbers with no empty field between
// them.
bool is_field_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r'; }

// The numbers of a line, at most four (a fourth tells that there are too many).
int split_numbers(std::string_view line, double* v, bool& first_is_number) {
    int n = 0;
    std::size_t p = 0;
    first_is_number = true;
    bool first = true;
    while (p < line.size()) {
        while (p < line.size() && is_field_separator(line[p])) ++p;
        if (p == line.size()) break;
        std::size_t e = p;
        while (e < line.size() && !is_field_separator(line[e])) ++e;
        double x = 0.0;
        const char* b = line.data() + p;
        // std::from_chars takes a leading minus but not a leading plus, so the plus is stepped
        // over first.
        if (*b == '+') ++b;
        const auto res = std::from_chars(b, line.data() + e, x);
        // The number must fill the whole field: "1.5abc" converts to 1.5 but stops before the
        // field's end, so it does not count as a number.
        const bool ok = res.ec == std::errc() && res.ptr == line.data() + e;
        if (first) first_is_number = ok;
        first = false;
        if (!ok) return -1;
        // The count goes on past the four values stored, so a line of six numbers returns 6
        // without writing beyond v.
        if (n < 4) v[n] = x;
        ++n;
        p = e;
    }
    return n;
}

[[noreturn]] void seed_error(const std::string& path, long line_no, std::string_view content, std::string_view what) {
    rt::runtime_error("seeds file " + path + ", line " + std::to_string(line_no) + ": \"" + std::string(content) +
                      "\": " + std::string(what));
}

}  // namespace

// Works in double and narrows to float only at the end. Latitude 0, longitude 90, radius 2 gives a
// point at y = 2, with x and z zero to rounding.
seed_point seed_from_latlon(double lat_deg, double lon_deg, double r) {
    const double d = M_PI / 180.0;
    const double c = std::cos(lat_deg * d);
    return seed_point{static_cast<float>(r * c * std::cos(lon_deg * d)), static_cast<float>(r * c * std::sin(lon_deg * d)),
                      static_cast<float>(r * std::sin(lat_deg * d))};
}

std::vector<seed_point> read_seed_file(const std::string& path, seed_file_kind kind) {
    std::ifstream in(path);
    if (!in) rt::runtime_error("seeds file " + path + ": cannot be opened: " + std::strerror(errno));
    const char* expected = kind == seed_file_kind::xyz ? "expected three numbers x, y, z"
                                                       : "expected three numbers latitude, longitude, radius";
    std::vector<seed_point> seeds;
    std::string line;
    long line_no = 0;
    // Used up by the first line that is neither blank nor a comment, whether that line is a header
    // or a seed; a second line of text is therefore an error.
    bool header_allowed = true;
    while (std::getline(in, line)) {
        ++line_no;
        std::string_view s(line);
        // A UTF-8 byte-order mark at the start of the file is not part of the first line.
        if (line_no == 1 && s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
        while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        std::size_t b = 0;
        while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
        if (b == s.size() || s[b] == '#') continue;
        double v[4] = {0, 0, 0, 0};
        bool first_is_number = true;
        const int n = split_numbers(s, v, first_is_number);
        // Only a line whose first field fails can be a header. "1, abc, 3" also returns -1, but
        // its first field is a number, so it falls through to the error below even as the first
        // line.
        if (n < 0 && header_allowed && !first_is_number) {
            header_allowed = false;
            continue;
        }
        header_allowed = false;
        if (n != 3) seed_error(path, line_no, s, expected);
        // std::from_chars accepts "inf" and "nan" as numbers, so they pass split_numbers and have
        // to be refused here.
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
            seed_error(path, line_no, s, "a value is not a finite number");
        }
        if (kind == seed_file_kind::xyz) {
            seeds.push_back(seed_point{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
        } else {
            if (v[0] < -90.0 || v[0] > 90.0) seed_error(path, line_no, s, "the latitude is not within -90 to 90 degrees");
            if (!(v[2] > 0.0)) seed_error(path, line_no, s, "the radius must be positive");
            seeds.push_back(seed_from_latlon(v[0], v[1], v[2]));
        }
    }
    // The loop ends on a read error just as it does at the end of the file. This test comes before
    // the one for no seeds, so a failed read is not reported as a file without seeds.
    if (in.bad()) rt::runtime_error("seeds file " + path + ": cannot be read: " + std::strerror(errno));
    if (seeds.empty()) rt::runtime_error("seeds file " + path + ": holds no seed (" + std::string(expected) + " per line)");
    return seeds;
}

}  // namespace norvane
