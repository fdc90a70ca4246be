// The field-line run: from the question for the grid file to the stop message.
#include "norvane_run.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "field_line_text.h"
#include "read_3d_grid.h"
#include "ruzadedu.h"
#include "runtime.h"

namespace norvane {

namespace {

constexpr int unit_field_lines = 2;
constexpr std::int32_t grid_unit = 1;
constexpr std::string_view prompt = "grid 3D  name? ex: grid_B/grid_Bxyz_160160160_p00_AKp.dat";
constexpr std::string_view stop_text = "norvane : normal termination";

// The fixed epoch of the run: 5 March 2005, 20:36:00 UT.
constexpr std::int32_t epoch_year = 2005, epoch_month = 3, epoch_day = 5;
constexpr std::int32_t epoch_hour = 20, epoch_minute = 36, epoch_second = 0;

constexpr float r0_earth_radii = 1.0f;    // inner sphere at which a trace stops
constexpr float rint_earth_radii = 1.0f;  // interpolation radius of the field model

// A line of n copies of c (n at most 80), for the rules of the console.
std::string_view rule(char c, std::size_t n) {
    static char buf[80];
    std::memset(buf, c, n);
    return std::string_view(buf, n);
}

// The console line before the seeds of a radius and azimuth.
void write_radius_line(const run_seed_place& place) {
    rt::write_list(rt::unit_stdout, {"RR=", static_cast<float>(place.ir), " itet1=", place.itet1});
}

// A name without its trailing blanks.
std::string_view trimmed(const name_text& text) { return rt::trim(std::string_view(text.data(), text.size())); }

}  // namespace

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

// Writes one joined line on channel 2: the count record "(i6)", then per point "(3F10.4, 3f10.1)"
// with the field evaluated afresh at the point (zeros where it has none).
void write_line(const line_store& s) {
    static rt::line_buffer line;
    line.clear();
    put_count_record(line, s.lt);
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
    for (std::int32_t index = 0; index < run_seed_count; ++index) {
        const run_seed_place place = run_seed_place_of(index);
        if (console && place.iz == -1) write_radius_line(place);
        const seed_point seed = run_seed(place);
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
    return nltot;
}

// The sweep on every core. Workers trace, join, evaluate the field at every point and format the
// records of a seed; the in-order stage writes the "RR=" line before the first seed of each radius
// and azimuth, and the records.
std::int32_t sweep_to_unit(const dim_grid_rec& grid, float rint, int unit, bool console) {
    std::int32_t nltot = 0;
    sweep_settings settings;
    settings.r0 = r0_earth_radii;
    auto write = [&](seed_line& line) {
        const run_seed_place place = run_seed_place_of(line.index);
        if (console && place.iz == -1) write_radius_line(place);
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
