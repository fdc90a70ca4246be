// The one opening of a grid dataset and what rides on it: CF time units, series written by xarray,
// the map commands on netCDF grids (the same tables as from the text grid), the output's format
// from its extension, --grid-time, seeds against the grid's own extent, and the warning of a grid
// whose lines never reach the inner sphere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cf_time.h"
#include "grid_dataset.h"
#include "grid_gen.h"
#include "runtime.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;
using test_support::program_result;
using test_support::read_file;
using test_support::run_in;
using test_support::write_file;

const std::string bin = std::string(NORVANE_BINARY_DIR);
const std::string trace = "'" + bin + "/norvane-trace'";

fs::path scratch() {
    static const fs::path dir = test_support::scratch_dir("norvane_dataset_");
    return dir;
}

// The 41-node dipole with a southward field (nodes 1 Earth radius apart: lines reach r0 = 1).
fs::path storm_grid() {
    const fs::path p = scratch() / "g.dat";
    if (!fs::exists(p)) {
        grid_gen_options o;
        o.nx = o.ny = o.nz = 41;
        o.model = grid_model::dipole_uniform;
        o.uniform_nT[2] = -20.0;
        EXPECT_EQ(write_grid_file(o, p.string()), "");
    }
    return p;
}

bool have_xarray() { return std::system("/usr/bin/python3 -c 'import xarray, netCDF4' >/dev/null 2>&1") == 0; }

// Every "g.nc" of a table as "g.dat": the grid column is the only one that names the file.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// CF time units
// ---------------------------------------------------------------------------------------------

TEST(CfTime, UnitsInstantsZonesAndCalendars) {
    struct good {
        const char* units;
        const char* calendar;
        double scale, origin;  // seconds; seconds since 1970-01-01 UT
    };
    const double day = 86400.0, t2015 = 1426593600.0;  // 2015-03-17T12:00:00 UT
    const good cases[] = {
        {"seconds since 1970-01-01", "", 1.0, 0.0},
        {"seconds since 1970-01-01T00:00:00Z", "proleptic_gregorian", 1.0, 0.0},
        {"minutes since 2015-03-17 12:00:00", "proleptic_gregorian", 60.0, t2015},  // xarray's default
        {"Minutes Since 2015-03-17T12:00", "standard", 60.0, t2015},
        {"min since 2015-3-17 12:00:00", "gregorian", 60.0, t2015},
        {"hours since 2015-03-17 13:00:00+01:00", "", 3600.0, t2015},
        {"hours since 2015-03-17T07:30:00-0430", "", 3600.0, t2015},
        {"hrs since 2015-03-17 14:00 +02", "", 3600.0, t2015},
        {"h since 2015-03-17 12:00:00 UTC", "", 3600.0, t2015},
        {"days since 2015-03-17", "", day, t2015 - 12 * 3600.0},
        {"d since 2000-02-29", "", day, 951782400.0},
        {"days since 1582-10-15", "standard", day, -12219292800.0},
        {"days since 0001-01-01", "proleptic_gregorian", day, -62135596800.0},
        {"s since 2015-03-17 11:59:59.5", "", 1.0, t2015 - 0.5},
        {"secs since 1970-01-01 00:00:00.000000", "", 1.0, 0.0},
        {"milliseconds since 1970-01-01", "", 1e-3, 0.0},
        {"microseconds since 1970-01-01", "", 1e-6, 0.0},
    };
    for (const good& c : cases) {
        cf_time_units u;
        EXPECT_EQ(parse_cf_time_units(c.units, c.calendar, u), "") << c.units;
        EXPECT_EQ(u.scale, c.scale) << c.units;
        EXPECT_EQ(u.origin, c.origin) << c.units;
    }
    // A value is the origin plus value units: 110 minutes after 12:00.
    cf_time_units u;
    ASSERT_EQ(parse_cf_time_units("minutes since 2015-03-17 12:00:00", "", u), "");
    EXPECT_EQ(u.seconds(110.0), t2015 + 6600.0);

    struct bad {
        const char* units;
        const char* calendar;
        const char* why;
    };
    const bad refused[] = {
        {"days since 2015-03-17", "noleap", "calendar \"noleap\" is not supported"},
        {"days since 2015-03-17", "julian", "calendar \"julian\""},
        {"days since 2015-03-17", "360_day", "calendar \"360_day\""},
        {"days since 2015-03-17", "all_leap", "calendar \"all_leap\""},
        {"days", "", "are not UNIT since DATE"},
        {"", "", "are not UNIT since DATE"},
        {"fortnights since 2015-03-17", "", "unit \"fortnights\""},
        {"months since 2015-03-17", "", "unit \"months\""},
        {"days since 2015-02-29", "", "no such date"},
        {"days since 2015-13-01", "", "no such date"},
        {"days since 0000-01-01", "proleptic_gregorian", "no such date"},
        {"days since 1500-01-01", "standard", "before 1582-10-15"},
        {"days since March 17", "", "not YYYY-MM-DD"},
        {"hours since 2015-03-17 25:00:00", "", "no such time of day"},
        {"hours since 2015-03-17 12:00:00 +25:00", "", "the zone is not +hh:mm"},
        {"hours since 2015-03-17 12:00:00 CET", "", "\"cet\" after the reference instant"},
    };
    for (const bad& c : refused) {
        cf_time_units v;
        const std::string why = parse_cf_time_units(c.units, c.calendar, v);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.units << " / " << c.calendar << ": " << why;
    }
}

// ---------------------------------------------------------------------------------------------
// Series
// ---------------------------------------------------------------------------------------------

// A series of twelve grids written by xarray with its default time encoding ("minutes since ...",
// int64): every grid has its instant, in the listing, in the traced outputs' collection, and as
// the map commands' grid times. A calendar whose days are not the Earth's is refused naming the
// file and the variable.
TEST(DatasetSeries, XarrayDefaultTimeEncodingGivesEveryInstant) {
    if (!have_xarray()) GTEST_SKIP() << "python3 with xarray and netCDF4 is needed";
    const fs::path dir = scratch() / "xarray";
    fs::create_directories(dir);
    write_file(dir / "write.py", R"(import numpy as np, pandas as pd, xarray as xr
n = 12
x = np.linspace(-19.5, 19.5, 14).astype("f4")
X, Y, Z = np.meshgrid(x, x, x, indexing="ij")
r = np.sqrt(X**2 + Y**2 + Z**2)
b = {"bx": 9e4 * X * Z / r**5, "by": 9e4 * Y * Z / r**5, "bz": 3e4 * (3 * Z**2 - r**2) / r**5}
ds = xr.Dataset({k: (("time", "x", "y", "z"), np.broadcast_to(v.astype("f4"), (n,) + v.shape).copy()) for k, v in b.items()},
                coords={"time": pd.date_range("2015-03-17T12:00", periods=n, freq="10min"), "x": x, "y": x, "z": x})
ds.to_netcdf("series.nc")
ds.to_netcdf("noleap.nc", encoding={"time": {"calendar": "noleap"}})
import netCDF4
print(netCDF4.Dataset("series.nc")["time"].units)
)");
    const program_result w = run_in(dir, "/usr/bin/python3 write.py");
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, "minutes since 2015-03-17 12:00:00\n");  // the encoding this test is about

    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        char t[32];
        std::snprintf(t, sizeof t, "2015-03-17T%02d:%02d:00", 12 + i / 6, i % 6 * 10);
        expected.push_back(t);
    }
    const std::vector<dataset_step> steps = list_grid_dataset((dir / "series.nc").string());
    ASSERT_EQ(steps.size(), 12u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].instant, expected[i]);
        EXPECT_EQ(steps[i].index, static_cast<std::int32_t>(i));
        EXPECT_EQ(steps[i].count, 12);
    }
    // One step picked by xarray keeps its time as a scalar coordinate: the grid's instant.
    ASSERT_EQ(run_in(dir, "/usr/bin/python3 -c 'import xarray as xr; xr.open_dataset(\"series.nc\").isel(time=4)"
                          ".to_netcdf(\"step.nc\")'").status, 0);
    const std::vector<dataset_step> step = list_grid_dataset((dir / "step.nc").string());
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].instant, expected[4]);
    EXPECT_EQ(open_grid_dataset((dir / "step.nc").string()).attributes.instant, expected[4]);
    const grid_dataset last = open_grid_dataset((dir / "series.nc").string(), {}, 11);
    EXPECT_EQ(last.attributes.instant, expected[11]);
    EXPECT_EQ(last.grid.store().nx, 14);

    write_file(dir / "seeds.csv", "5,0,0\n0,-6,1\n");
    const program_result t = run_in(dir, trace + " -q --seeds seeds.csv series.nc -o lines.pvd");
    ASSERT_EQ(t.status, 0) << t.err;
    const std::string pvd = read_file(dir / "lines.pvd");
    for (std::size_t i = 0; i < 12; ++i) {
        char entry[128];
        std::snprintf(entry, sizeof entry, "timestep=\"%.0f\" part=\"0\" file=\"series_t%04zu.vtp\" name=\"%s\"",
                      1426593600.0 + 600.0 * static_cast<double>(i), i, expected[i].c_str());
        EXPECT_NE(pvd.find(entry), std::string::npos) << entry << "\n" << pvd;
    }
    // The map commands take the series' instants as the grids' times.
    const program_result m = run_in(dir, trace + " ocb -q --sectors 2 --lat-step 10 series.nc -o ocb.csv");
    ASSERT_EQ(m.status, 0) << m.err;
    const std::string flux = read_file(dir / "ocb.flux.csv");
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_NE(flux.find("series.nc[" + std::to_string(i) + "]," + expected[i] + ","), std::string::npos) << flux;
    }

    const program_result nl = run_in(dir, trace + " -q --seeds seeds.csv noleap.nc -o nl");
    EXPECT_EQ(nl.status, 2);
    EXPECT_NE(nl.err.find("noleap.nc: variable time: calendar \"noleap\" is not supported"), std::string::npos) << nl.err;
}

// ---------------------------------------------------------------------------------------------
// Gaps
// ---------------------------------------------------------------------------------------------

// NaN and a variable's _FillValue are no data (count 0) on the opening every front end uses; a
// count that claims data where the values are NaN or the fill value is refused naming the node.
TEST(DatasetGaps, NanAndFillValueAreNoDataAndACountClaimingThemIsRefused) {
    if (!have_xarray()) GTEST_SKIP() << "python3 with xarray and netCDF4 is needed";
    const fs::path dir = scratch() / "gaps";
    fs::create_directories(dir);
    write_file(dir / "write.py", R"(import numpy as np, xarray as xr
x = np.linspace(-19.5, 19.5, 14).astype("f4")
ds = xr.Dataset({k: (("x", "y", "z"), np.full((14, 14, 14), v, "f4")) for k, v in (("bx", 1.0), ("by", 2.0), ("bz", -5.0))},
                coords={"x": x, "y": x, "z": x})
for k in ("bx", "by", "bz"):
    ds[k].values[7, 7, 7] = np.nan
ds.bz.values[0, 0, 1] = np.nan
fill = {k: {"_FillValue": -1e30} for k in ("bx", "by", "bz")}
ds.to_netcdf("nan.nc")
ds.to_netcdf("fill.nc", encoding=fill)
gaps = np.where(np.isnan(ds.bx.values) | np.isnan(ds.bz.values), 0, 3).astype("i4")
ds.assign(count=(("x", "y", "z"), gaps)).to_netcdf("counted.nc", encoding=fill)
claims = ds.assign(count=(("x", "y", "z"), np.ones((14, 14, 14), "i4")))
claims.to_netcdf("claims_nan.nc")
claims.to_netcdf("claims_fill.nc", encoding=fill)
)");
    const program_result w = run_in(dir, "/usr/bin/python3 write.py");
    ASSERT_EQ(w.status, 0) << w.err;
    const std::size_t gap1 = (7 * 14 + 7) * 14 + 7, gap2 = 1;
    for (const char* f : {"nan.nc", "fill.nc", "counted.nc"}) {
        const grid_dataset d = open_grid_dataset((dir / f).string());
        const dim_grid_rec& g = d.grid.store();
        const std::int32_t data = std::string(f) == "counted.nc" ? 3 : 1;
        std::int64_t with_data = 0;
        for (std::size_t p = 0; p < 14u * 14u * 14u; ++p) with_data += g.nval[p] != 0;
        EXPECT_EQ(g.nval[gap1], 0) << f;
        EXPECT_EQ(g.nval[gap2], 0) << f;
        EXPECT_EQ(g.nval[gap2 + 1], data) << f;
        EXPECT_EQ(with_data, 14 * 14 * 14 - 2) << f;
        EXPECT_EQ(d.report.nvt, static_cast<std::int64_t>(data) * (14 * 14 * 14 - 2)) << f;
    }
    const struct {
        const char* file;
        const char* what;
    } refused[] = {
        {"claims_nan.nc", "node 1 (x, y, z index 0, 0, 1): bx, by, bz not all finite (no data), but its count or mask says it has data"},
        {"claims_fill.nc", "variable bz, node 1 (x, y, z index 0, 0, 1): the fill value, but its count or mask says it has data"},
    };
    for (const auto& c : refused) {
        const auto r = test_support::run_to_stop([&] { open_grid_dataset((dir / c.file).string()); });
        ASSERT_TRUE(r.stopped) << c.file;
        EXPECT_NE(r.info.text.find(c.file), std::string::npos) << r.info.text;
        EXPECT_NE(r.info.text.find(c.what), std::string::npos) << r.info.text;
        const program_result t = run_in(dir, trace + " -q " + c.file + " -o out.txt");
        EXPECT_EQ(t.status, 2) << c.file;
        EXPECT_NE(t.err.find(c.what), std::string::npos) << t.err;
    }
}

// ---------------------------------------------------------------------------------------------
// The map commands on every grid norvane-trace reads
// ---------------------------------------------------------------------------------------------

// ocb and footprints on a netCDF grid write, to the bit, the tables they write from the text grid
// it was converted from; a series file gives footprints its grids and their times as two files
// with --grid-time do; a stretched (rectilinear) netCDF grid is mapped.
TEST(MapsOnDatasets, NetcdfGridsGiveTheTextGridsTables) {
    const fs::path dir = scratch() / "maps";
    fs::create_directories(dir);
    fs::copy_file(storm_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    const std::string convert = "'" + bin + "/norvane-convert'";
    ASSERT_EQ(run_in(dir, convert + " g.dat -o g.nc").status, 0);
    ASSERT_EQ(run_in(dir, convert + " --series g.dat g.dat -o s.nc --epochs 2005-03-05T20:00:00,2005-03-05T21:00:00").status, 0);

    const std::string ocb = " ocb -q --sectors 3 --lat-step 5 --interpolation trilinear --seed-classes ";
    ASSERT_EQ(run_in(dir, trace + ocb + "g.dat -o text.csv").status, 0);
    ASSERT_EQ(run_in(dir, trace + ocb + "g.nc -o nc.csv").status, 0);
    for (const char* table : {"", ".flux", ".seeds"}) {
        const std::string a = read_file(dir / ("text" + std::string(table) + ".csv"));
        ASSERT_GT(a.size(), 100u) << table;
        EXPECT_EQ(renamed(read_file(dir / ("nc" + std::string(table) + ".csv")), "g.nc", "g.dat"), a) << table;
    }

    // Field variables of other names, as norvane-trace takes them (--field-names).
    ASSERT_EQ(run_in(dir, convert + " g.dat -o named.nc --bx Bx --by By --bz Bz").status, 0);
    ASSERT_EQ(run_in(dir, trace + ocb + "--field-names Bx,By,Bz named.nc -o named.csv").status, 0);
    EXPECT_EQ(renamed(read_file(dir / "named.flux.csv"), "named.nc", "g.dat"), read_file(dir / "text.flux.csv"));
    EXPECT_EQ(run_in(dir, trace + ocb + "named.nc -o unnamed.csv").status, 2);

    write_file(dir / "orbit.csv", "time,x,y,z\n2005-03-05T20:10:00,5,0,0\n2005-03-05T20:50:00,0,4,1\n"
                                  "2005-03-05T20:40:00,-6,1,0.5\n");
    const std::string fp = " footprints -q orbit.csv --orbit-frame gsm --frame gsm ";
    ASSERT_EQ(run_in(dir, trace + fp + "g.dat -o text_fp.csv").status, 0);
    ASSERT_EQ(run_in(dir, trace + fp + "g.nc -o nc_fp.csv").status, 0);
    const std::string text_fp = read_file(dir / "text_fp.csv");
    EXPECT_EQ(renamed(read_file(dir / "nc_fp.csv"), "g.nc", "g.dat"), text_fp);
    fs::copy_file(dir / "g.dat", dir / "h.dat", fs::copy_options::overwrite_existing);
    ASSERT_EQ(run_in(dir, trace + fp + "g.dat h.dat --grid-time 2005-03-05T20:00:00,2005-03-05T21:00:00 -o two.csv").status, 0);
    const program_result series = run_in(dir, trace + fp + "s.nc -o series_fp.csv");
    ASSERT_EQ(series.status, 0) << series.err;
    const std::string two = read_file(dir / "two.csv");
    EXPECT_NE(two.find("h.dat"), std::string::npos);  // the third sample is nearer the second grid
    EXPECT_EQ(renamed(renamed(read_file(dir / "series_fp.csv"), "s.nc[0]", "g.dat"), "s.nc[1]", "h.dat"), two);

    // The stretched grid: x from -100 to 30, y and z from -40 to 40, fine cells near the Earth.
    ASSERT_EQ(run_in(dir, "'" + bin + "/gen_grid' --axes stretched --model uniform --field 0,0,-20 --hole-radius 1.5 -o str.nc").status, 0);
    const program_result s = run_in(dir, trace + " ocb -q --sectors 4 --internal dipole --dipole-b0 30000 str.nc -o str.csv");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, "");
    const std::string sflux = read_file(dir / "str.flux.csv");
    const std::string row = sflux.substr(sflux.find('\n') + 1);
    EXPECT_EQ(row.rfind("str.nc,,-", 0), 0u) << sflux;   // open flux north: into the Earth
    EXPECT_NE(row.find(",4,4,"), std::string::npos) << sflux;  // one boundary a sector and hemisphere
}

// norvane-convert of a series: to text one grid file a step (never the first step alone), to
// netCDF every step with its instant; --grid-time counts the steps.
TEST(ConvertSeries, OneTextGridAStepAndEveryStepToNetcdf) {
    const fs::path dir = scratch() / "convert";
    fs::create_directories(dir);
    fs::copy_file(storm_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    const std::string convert = "'" + bin + "/norvane-convert'";
    ASSERT_EQ(run_in(dir, convert + " --series g.dat g.dat g.dat -o s.nc --grid-time 2005-03-05T20:00:00,"
                                    "2005-03-05T21:00:00,2005-03-05T22:00:00").status, 0);
    ASSERT_EQ(run_in(dir, convert + " g.dat -o one.nc").status, 0);
    ASSERT_EQ(run_in(dir, convert + " one.nc -o one.dat").status, 0);
    const program_result text = run_in(dir, convert + " s.nc -o steps");
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* f : {"s_t0000.dat", "s_t0001.dat", "s_t0002.dat"}) {
        EXPECT_EQ(read_file(dir / "steps" / f), read_file(dir / "one.dat")) << f;
    }
    ASSERT_EQ(run_in(dir, convert + " s.nc --to netcdf -o again.nc").status, 0);
    const std::vector<dataset_step> steps = list_grid_dataset((dir / "again.nc").string());
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2].instant, "2005-03-05T22:00:00");
    const program_result counted = run_in(dir, convert + " s.nc --to netcdf -o x.nc --grid-time 2005-03-05T20:00:00");
    EXPECT_EQ(counted.status, 2);
    EXPECT_NE(counted.err.find("--grid-time: 1 instants for 3 grids"), std::string::npos) << counted.err;
}

// ---------------------------------------------------------------------------------------------
// Command lines: format, grid times, seeds, a grid no line gets through
// ---------------------------------------------------------------------------------------------

TEST(TraceCommandLine, FormatFollowsTheOutputsExtension) {
    const fs::path dir = scratch() / "formats";
    fs::create_directories(dir);
    fs::copy_file(storm_grid(), dir / "g.dat", fs::copy_options::overwrite_existing);
    write_file(dir / "seeds.csv", "5,0,0\n-6,1,0.5\n");
    const std::string run = trace + " -q --seeds seeds.csv g.dat ";
    ASSERT_EQ(run_in(dir, run + "-o ref.csv --format csv").status, 0);
    struct by_name {
        const char* output;
        const char* starts;  // the file's first bytes
        const char* beside;  // a file written beside it, or ""
    };
    const by_name cases[] = {
        {"a.csv", "line,point,x,y,z,bx,by,bz", "a.lines.csv"},
        {"a.nc", "\x89HDF", ""},
        {"a.vtp", "<?xml", ""},
        {"col.pvd", "<?xml", "g.vtp"},
        {"a.txt", "  ", ""},  // the count record (i6) of the first line
        {"a.dat", "  ", ""},
    };
    for (const by_name& c : cases) {
        const program_result r = run_in(dir, run + "-o " + c.output);
        ASSERT_EQ(r.status, 0) << c.output << r.err;
        EXPECT_EQ(read_file(dir / c.output).rfind(c.starts, 0), 0u) << c.output;
        if (*c.beside != '\0') {
            EXPECT_TRUE(fs::exists(dir / c.beside)) << c.output;
        }
    }
    EXPECT_EQ(read_file(dir / "a.csv"), read_file(dir / "ref.csv"));
    EXPECT_NE(read_file(dir / "col.pvd").find("file=\"g.vtp\""), std::string::npos);

    // A --format the extension contradicts is refused, nothing written; agreeing is fine.
    for (const char* args : {"--format csv -o b.nc", "--format text -o b.vtp", "--format netcdf -o b.csv"}) {
        const program_result r = run_in(dir, run + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("contradicts the output"), std::string::npos) << r.err;
    }
    for (const char* f : {"b.nc", "b.vtp", "b.csv"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
    EXPECT_EQ(run_in(dir, run + "--format netcdf -o b.nc").status, 0);
    const program_result m = run_in(dir, trace + " ocb -q --sectors 2 --format csv g.dat -o m.nc");
    EXPECT_EQ(m.status, 1);
    EXPECT_FALSE(fs::exists(dir / "m.nc"));
}

// --grid-time takes one value each time (or a comma-separated list): the grid files after it stay
// grid files; --epochs is the same option.
TEST(TraceCommandLine, GridTimeLeavesTheGridFilesAlone) {
    const fs::path dir = scratch() / "grid_time";
    fs::create_directories(dir);
    fs::copy_file(storm_grid(), dir / "a.dat", fs::copy_options::overwrite_existing);
    fs::copy_file(storm_grid(), dir / "b.dat", fs::copy_options::overwrite_existing);
    write_file(dir / "seeds.csv", "5,0,0\n");
    const std::string run = trace + " -q --seeds seeds.csv --format vtk ";
    const char* spellings[] = {
        "--grid-time 2005-03-05T20:00:00,2005-03-05T21:00:00 a.dat b.dat -o one",
        "--grid-time 2005-03-05T20:00:00 a.dat --grid-time 2005-03-05T21:00:00 b.dat -o two",
        "--epochs 2005-03-05T20:00:00,2005-03-05T21:00:00 a.dat b.dat -o three",
    };
    std::string first;
    for (const char* s : spellings) {
        const program_result r = run_in(dir, run + s);
        ASSERT_EQ(r.status, 0) << s << r.err;
        const std::string out = std::string(s).substr(std::string(s).rfind(' ') + 1);
        const std::string pvd = renamed(read_file(dir / out / (out + ".pvd")), out, "");
        EXPECT_NE(pvd.find("file=\"b.vtp\" name=\"2005-03-05T21:00:00\""), std::string::npos) << s << pvd;
        if (first.empty()) first = pvd;
        EXPECT_EQ(pvd, first) << s;
    }
    // One instant for two grids: the grids are counted, not taken as instants.
    const program_result r = run_in(dir, run + "--grid-time 2005-03-05T20:00:00 a.dat b.dat -o four");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--grid-time: 1 instants for 2 grids"), std::string::npos) << r.err;
    const program_result m = run_in(dir, trace + " ocb -q --sectors 2 --grid-time 2005-03-05T20:00:00 a.dat b.dat -o m.csv");
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("2 grids need as many --grid-time, not 1"), std::string::npos) << m.err;
}

// Seeds are judged against the grid's own extent (a stretched grid reaching x = -100), for the
// warning and --strict; a grid whose lines never reach r0 says so.
TEST(TraceCommandLine, SeedsAgainstTheGridsExtentAndLinesThatNeverLand) {
    const fs::path dir = scratch() / "extent";
    fs::create_directories(dir);
    ASSERT_EQ(run_in(dir, "'" + bin + "/gen_grid' --axes stretched --model uniform --field 0,0,-20 --hole-radius 1.5 -o str.nc").status, 0);
    write_file(dir / "far.csv", "5,0,0\n-80,0,30\n");
    write_file(dir / "beyond.csv", "5,0,0\n-120,0,0\n");
    const program_result far = run_in(dir, trace + " -q --strict --interpolation trilinear --seeds far.csv str.nc -o far.txt");
    EXPECT_EQ(far.status, 0) << far.err;
    EXPECT_EQ(far.err.find("cannot be traced"), std::string::npos) << far.err;
    const program_result beyond = run_in(dir, trace + " -q --seeds beyond.csv str.nc -o beyond.txt");
    EXPECT_EQ(beyond.status, 0);
    EXPECT_NE(beyond.err.find("1 of 2 seeds cannot be traced: 1 outside the grid's box x -100 to 30, y -40 to 40, "
                              "z -40 to 40 (the first seed 2 (-120, 0, 0))"),
              std::string::npos)
        << beyond.err;
    EXPECT_EQ(run_in(dir, trace + " -q --strict --seeds beyond.csv str.nc -o strict.txt").status, 2);
    EXPECT_FALSE(fs::exists(dir / "strict.txt"));

    // No data within 1.5 Earth radii and no internal model: no line lands, and the commands say so.
    const std::string hint = "no line reached the inner sphere r0";
    EXPECT_NE(far.err.find(hint), std::string::npos) << far.err;
    const program_result ocb = run_in(dir, trace + " ocb -q --sectors 2 --lat-step 10 str.nc -o ocb.csv");
    EXPECT_EQ(ocb.status, 0);
    EXPECT_NE(ocb.err.find("no line traced reached the inner sphere r0"), std::string::npos) << ocb.err;
    EXPECT_NE(ocb.err.find("--internal dipole"), std::string::npos) << ocb.err;
    write_file(dir / "orbit.csv", "time,x,y,z\n2005-03-05T20:10:00,5,0,0\n2005-03-05T20:50:00,-8,4,1\n");
    const program_result fp = run_in(dir, trace + " footprints -q orbit.csv --orbit-frame gsm str.nc -o fp.csv");
    EXPECT_EQ(fp.status, 0);
    EXPECT_NE(fp.err.find("no line traced reached the inner sphere r0"), std::string::npos) << fp.err;
    const program_result model = run_in(dir, trace + " -q --interpolation trilinear --seeds far.csv --internal dipole --dipole-b0 30000 str.nc -o m.txt");
    EXPECT_EQ(model.status, 0);
    EXPECT_EQ(model.err.find(hint), std::string::npos) << model.err;
}

}  // namespace
