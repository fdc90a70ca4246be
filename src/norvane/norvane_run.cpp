// The field-line run: from the question for the grid file to the stop message.
#include "norvane_run.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "read_3d_grid.h"
#include "ruzadedu.h"
#include "runtime.h"

namespace norvane {

namespace {

constexpr int unit_field_lines = 2;
constexpr std::int32_t grid_unit = 1;
constexpr std::string_view prompt = "grid 3D  name? ex: grid_B/grid_Bxyz_160160160_p00_AKp.dat";
constexpr std::string_view stop_text = "norvane : normal termination";
constexpr std::string_view flfile_prefix = "Field_Lines/FL_";

// The fixed epoch of the run: 5 March 2005, 20:36:00 UT.
constexpr std::int32_t epoch_year = 2005, epoch_month = 3, epoch_day = 5;
constexpr std::int32_t epoch_hour = 20, epoch_minute = 36, epoch_second = 0;

constexpr float r0_earth_radii = 1.0f;    // inner sphere at which a trace stops
constexpr float rint_earth_radii = 1.0f;  // interpolation radius of the field model
constexpr float pi_seed = 3.14159f;       // the value of pi used for the seed azimuths
constexpr float deg_per_half_turn = 180.0f;

// A line of n copies of c (n at most 80), for the rules of the console.
std::string_view rule(char c, std::size_t n) {
    static char buf[80];
    std::memset(buf, c, n);
    return std::string_view(buf, n);
}

// A name without its trailing blanks.
std::string_view trimmed(const name_text& text) { return rt::trim(std::string_view(text.data(), text.size())); }

// Column `col` (from 1) of a fixed-length text, blank beyond its end.
char column(std::span<const char> text, std::size_t col) { return col <= text.size() ? text[col - 1] : ' '; }

}  // namespace

// The grid name: everything after the last "/" of the path, or the whole path without one.
// Given:
//   grid_path  path as typed, blank-padded
// Returned:
//   grid_name  the last component, blank-padded (blank when the path ends in "/")
void split_grid_name(std::span<const char> grid_path, std::span<char> grid_name) {
    const std::string_view path = rt::view(grid_path);
    const std::size_t slash = path.rfind('/');
    rt::assign(grid_name, slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Reads an integer with the I2 edit descriptor from a two-character field.
// Given:
//   field  the characters of the field
// Returned:
//   value  the integer (0 for a field of blanks); unchanged when the field is not an integer
//   (function value) true when the field is an integer
// Notes:
//   Blanks are ignored; an optional sign may lead; a sign with nothing after it in the field, or
//   any character other than a digit or a blank, is not an integer.
bool read_i2(std::string_view field, std::int32_t& value) {
    std::size_t p = 0;
    while (p < field.size() && field[p] == ' ') ++p;
    if (p == field.size()) {
        value = 0;
        return true;
    }
    bool negative = false;
    if (field[p] == '+' || field[p] == '-') {
        negative = field[p] == '-';
        ++p;
        if (p == field.size()) return false;
    }
    std::int32_t v = 0;
    for (; p < field.size(); ++p) {
        const char c = field[p];
        if (c == ' ') continue;
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

// The labels in fixed columns of the grid name, read as "(5x,a1,14x,a1,i2,1x,a3)".
// Given:
//   grid_name  the grid name, blank-padded (columns beyond its end read as blanks)
// Returned:
//   bj    column 6
//   pm    column 21
//   idta  columns 22-23 as an integer (blanks ignored, all blanks 0)
//   ckp   column 27, the last of the three characters of columns 25-27
//   dta   idta as a real, negative when pm is the lower-case letter m (an upper-case M is not)
// Notes:
//   Columns 22-23 holding something that is not an integer end the run with a run-time error
//   that shows them.
void read_name_labels(std::span<const char> grid_name, char& bj, char& pm, std::int32_t& idta, char& ckp,
                      float& dta) {
    const char field[2] = {column(grid_name, 22), column(grid_name, 23)};
    std::int32_t value = 0;
    if (!read_i2(std::string_view(field, 2), value)) {
        rt::runtime_error("norvane: columns 22-23 of the grid name, \"" + std::string(field, 2) +
                          "\", are not an integer (name: \"" + std::string(rt::trim(grid_name)) + "\")");
    }
    bj = column(grid_name, 6);
    pm = column(grid_name, 21);
    idta = value;
    ckp = column(grid_name, 27);
    dta = static_cast<float>(idta);
    if (pm == 'm') dta = -dta;
}

// The field-line file's name: "Field_Lines/FL_", column 6 of the name, "XY", then columns 10 to
// the end of the name (trailing blanks excluded).
// Given:
//   grid_name  the grid name, blank-padded
// Returned:
//   flfile     the path, blank-padded or cut to its length
// Notes:
//   Columns 1-5 are dropped and 7-9 replaced by "XY"; a name shorter than 6 gives a blank
//   before "XY", one shorter than 10 nothing after it.
void make_flfile(std::span<const char> grid_name, std::span<char> flfile) {
    const std::string_view name = rt::trim(grid_name);
    char buf[flfile_prefix.size() + 3 + name_length];
    std::size_t n = 0;
    std::memcpy(buf, flfile_prefix.data(), flfile_prefix.size());
    n += flfile_prefix.size();
    buf[n++] = column(grid_name, 6);
    buf[n++] = 'X';
    buf[n++] = 'Y';
    if (name.size() >= 10) {
        std::memcpy(buf + n, name.data() + 9, name.size() - 9);
        n += name.size() - 9;
    }
    rt::assign(flfile, std::string_view(buf, n));
}

// The dialogue of the run: the banner and the prompt, the grid path read from standard input, the
// grid name, its labels and the field-line file's name, with their console lines.
// Given:
//   (standard input)  one line, the grid file's path
// Returned:
//   names  every member
// Notes:
//   The end of standard input before a line is a run-time error. The path is echoed as its whole
//   255-character field.
void run_dialogue(run_names& names) {
    rt::write_list(rt::unit_stdout, {rule('x', 74)});
    rt::write_record(rt::unit_stdout, "");
    rt::write_list(rt::unit_stdout, {prompt});

    std::string line;
    const int status = rt::read_line(rt::unit_stdin, line);
    if (status != rt::iostat_ok) {
        rt::runtime_error(std::string("norvane: no grid file name could be read from standard input (") +
                          std::string(rt::iostat_message(status)) + ")");
    }
    rt::assign(names.grid_path, line);
    rt::write_list(rt::unit_stdout, {std::span<const char>(names.grid_path)});

    split_grid_name(names.grid_path, names.grid_name);
    rt::write_list(rt::unit_stdout, {"grid_name=", trimmed(names.grid_name)});

    read_name_labels(names.grid_name, names.bj, names.pm, names.idta, names.ckp, names.dta);
    rt::write_list(rt::unit_stdout, {rule('-', 66)});
    rt::write_list(rt::unit_stdout, {"grid_name= ", trimmed(names.grid_name), "  dta=", names.dta, " kp=",
                                     std::string_view(&names.ckp, 1)});
    rt::write_list(rt::unit_stdout, {rule('-', 66)});

    make_flfile(names.grid_name, names.flfile);
}

// Loads the grid file named by the path as typed, then builds the node axes.
void load_grid(const run_names& names) {
    read_3d_grid(grid_unit, trimmed(names.grid_path));
    alloc_grid1d();
}

// The epoch of the run (day of year from the calendar, then recalc) and the radii of the field
// model; the epoch quantities do not change the lines traced.
void set_epoch() {
    std::int32_t idoty = 0;
    ruzadedu::cdoyear(epoch_year, epoch_month, epoch_day, idoty);
    recalc(epoch_year, idoty, epoch_hour, epoch_minute, epoch_second);
    rweigh.rint = rint_earth_radii;
}

// Opens the field-line file on channel 2. It is written as a file without a name (or under a
// temporary one) and takes its name only when closed, so that a run that stops early, killed
// included, leaves a previous file whole and nothing else.
// Notes:
//   A file that cannot be created (a missing or unwritable Field_Lines directory among other
//   causes) and a previous file that may not be written are run-time errors naming the path;
//   nothing is changed then.
void open_field_line_file(const run_names& names) {
    const std::string_view path = trimmed(names.flfile);
    const int err = rt::open_out(unit_field_lines, path, rt::out_mode::replace_when_closed);
    if (err != 0) {
        std::string what = "norvane: cannot create the field-line file \"" + std::string(path) +
                           "\": " + std::strerror(err);
        if (err == ENOENT) what += " (the directory Field_Lines must exist in the working directory)";
        struct stat st {};
        const std::string p(path);
        if (err == EACCES && ::stat(p.c_str(), &st) == 0 &&
            ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(p.c_str(), W_OK) != 0)) {
            what += " (a previous file of that name is protected against writing)";
        }
        rt::runtime_error(what);
    }
}

// Joins the two halves: the half along the field (sense -1, xxm) reversed (ending at the seed), then
// the half against it (sense +1, xxp, starting at it); the seed occurs twice when both halves have it.
void join_halves(line_store& s) {
    for (std::int32_t l = 1; l <= s.lm; ++l) {
        const std::size_t t = static_cast<std::size_t>(s.lm - l);
        const std::size_t m = static_cast<std::size_t>(l - 1);
        s.xxt[t] = s.xxm[m];
        s.yyt[t] = s.yym[m];
        s.zzt[t] = s.zzm[m];
    }
    for (std::int32_t l = 1; l <= s.lp; ++l) {
        const std::size_t t = static_cast<std::size_t>(s.lm + l - 1);
        const std::size_t p = static_cast<std::size_t>(l - 1);
        s.xxt[t] = s.xxp[p];
        s.yyt[t] = s.yyp[p];
        s.zzt[t] = s.zzp[p];
    }
    s.lt = s.lp + s.lm;
}

void put_point_record(rt::line_buffer& line, float x, float y, float z, float bx, float by, float bz) {
    rt::put_f(line, static_cast<double>(x), 10, 4);
    rt::put_f(line, static_cast<double>(y), 10, 4);
    rt::put_f(line, static_cast<double>(z), 10, 4);
    rt::put_f(line, static_cast<double>(bx), 10, 1);
    rt::put_f(line, static_cast<double>(by), 10, 1);
    rt::put_f(line, static_cast<double>(bz), 10, 1);
}

// Writes one joined line on channel 2: the count record "(i6)", then per point "(3F10.4, 3f10.1)"
// with the field evaluated afresh at the point (zeros where it has none).
void write_line(const line_store& s) {
    static rt::line_buffer line;
    line.clear();
    rt::put_i(line, s.lt, 6);
    rt::write_record(unit_field_lines, line.view());
    for (std::int32_t i = 0; i < s.lt; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        float bx = 0.0f, by = 0.0f, bz = 0.0f;
        std::int32_t iout = 0;
        give_model_b(s.xxt[k], s.yyt[k], s.zzt[k], bx, by, bz, iout);
        if (iout == 1) {
            bx = 0.0f;
            by = 0.0f;
            bz = 0.0f;
        }
        line.clear();
        put_point_record(line, s.xxt[k], s.yyt[k], s.zzt[k], bx, by, bz);
        rt::write_record(unit_field_lines, line.view());
    }
}

// The seed sweep: 10 radii (2 to 20 Earth radii) x 73 azimuths (0 to 360 degrees, both included)
// x 3 heights (-0.5, 0, 0.5). From every seed with a field the line is traced against and along
// the field, joined and handed to `sink`.
// Given:
//   lines    the line buffers (nothing is allocated during the sweep)
//   sink     receives every joined line
//   console  writes the "RR=" line of every radius and azimuth when true
// Returned:
//   (function value)  the number of lines handed to sink
// Notes:
//   Seeds without field, and seeds from which both halves come back empty, give no line. Needs
//   the grid loaded and rweigh.rint set.
std::int32_t sweep(line_store& lines, line_sink sink, bool console) {
    std::int32_t nltot = 0;
    for (std::int32_t ir = 2; ir <= 20; ir += 2) {
        const float rr = static_cast<float>(ir);
        for (std::int32_t itet1 = 0; itet1 <= 360; itet1 += 5) {
            if (console) rt::write_list(rt::unit_stdout, {"RR=", rr, " itet1=", itet1});
            for (std::int32_t iz = -1; iz <= 1; ++iz) {
                const seed_point seed = run_seed(ir, itet1, iz);
                const float xi = seed.x, yi = seed.y, zi = seed.z;
                float bx = 0.0f, by = 0.0f, bz = 0.0f;
                std::int32_t iout = 0;
                give_model_b(xi, yi, zi, bx, by, bz, iout);
                if (iout == 1) continue;
                trace_zq(xi, yi, zi, 1.0f, r0_earth_radii, lines.xxp, lines.yyp, lines.zzp, lines.lp);
                trace_zq(xi, yi, zi, -1.0f, r0_earth_radii, lines.xxm, lines.yym, lines.zzm, lines.lm);
                if (lines.lp == 0 && lines.lm == 0) continue;
                join_halves(lines);
                sink(lines);
                nltot = nltot + 1;
            }
        }
    }
    return nltot;
}

// The seed of radius ir, azimuth itet1 and height index iz: a = (itet1*3.14159)/180 in 32-bit reals
// with that value of pi, then (rr*cos a, rr*sin a, iz*0.5).
seed_point run_seed(std::int32_t ir, std::int32_t itet1, std::int32_t iz) {
    const float rr = static_cast<float>(ir);
    const float a = (static_cast<float>(itet1) * pi_seed) / deg_per_half_turn;
    return seed_point{rr * std::cos(a), rr * std::sin(a), static_cast<float>(iz) * 0.5f};
}

std::span<const seed_point> run_seeds() {
    static const std::array<seed_point, run_seed_count> seeds = [] {
        std::array<seed_point, run_seed_count> s{};
        std::size_t n = 0;
        for (std::int32_t ir = 2; ir <= 20; ir += 2) {
            for (std::int32_t itet1 = 0; itet1 <= 360; itet1 += 5) {
                for (std::int32_t iz = -1; iz <= 1; ++iz) s[n++] = run_seed(ir, itet1, iz);
            }
        }
        return s;
    }();
    return seeds;
}

// The records of one line of the field-line file, in line.text: the count record "(i6)", then one
// "(3F10.4, 3f10.1)" record per point; nothing for a seed without a line.
void format_field_line(seed_line& line) {
    line.text.clear();
    if (!line.seed_field || line.lt == 0) return;
    rt::line_buffer rec;
    auto append = [&line, &rec] {
        line.text.insert(line.text.end(), rec.data, rec.data + rec.size);
        line.text.push_back('\n');
    };
    rt::put_i(rec, line.lt, 6);
    append();
    for (std::size_t i = 0; i < static_cast<std::size_t>(line.lt); ++i) {
        rec.clear();
        put_point_record(rec, line.xt[i], line.yt[i], line.zt[i], line.bx[i], line.by[i], line.bz[i]);
        append();
    }
}

// The sweep on every core. Workers trace, join, evaluate the field at every point and format the
// records of a seed; the in-order stage writes the "RR=" line before the first seed of each radius
// and azimuth, and the records.
std::int32_t sweep_to_unit(const dim_grid_rec& grid, float rint, int unit, bool console) {
    std::int32_t nltot = 0;
    sweep_settings settings;
    settings.r0 = r0_earth_radii;
    auto write = [&](seed_line& line) {
        if (console && line.index % run_heights == 0) {
            const std::int32_t ir = 2 + 2 * (line.index / (run_azimuths * run_heights));
            const std::int32_t itet1 = 5 * ((line.index / run_heights) % run_azimuths);
            rt::write_list(rt::unit_stdout, {"RR=", static_cast<float>(ir), " itet1=", itet1});
        }
        if (!line.seed_field || line.lt == 0) return;
        rt::write_text(unit, std::string_view(line.text.data(), line.text.size()));
        nltot = nltot + 1;
    };
    sweep_lines(grid, rint, run_seeds(), settings, format_field_line, write);
    return nltot;
}

// The whole run, from the dialogue to the stop "norvane : normal termination".
void run_norvane() {
    static run_names names;

    run_dialogue(names);
    // The field-line file is opened before the grid is loaded, which can take long: a missing
    // Field_Lines directory or a protected previous file ends the run at once.
    open_field_line_file(names);
    load_grid(names);

    rt::write_list(rt::unit_stdout, {"compute field lines in XY plane"});
    rt::write_list(rt::unit_stdout, {rule('-', 31)});
    set_epoch();

    rt::write_list(rt::unit_stdout, {"fill ", trimmed(names.flfile)});
    rt::write_record(rt::unit_stdout, "");

    const std::int32_t nltot = sweep_to_unit(dim_grid, rweigh.rint, unit_field_lines, true);

    rt::close(unit_field_lines);
    rt::write_record(rt::unit_stdout, "");
    rt::write_list(rt::unit_stdout,
                   {"File  ", trimmed(names.flfile), " created, nb computed lines: ", nltot});
    rt::stop_normal(stop_text);
}

}  // namespace norvane
