// norvane-convert: grid files from the run's text format to netCDF-4 and back, the same values to
// the bit; several text grids may go into one netCDF file along a time dimension.
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_outputs.h"
#include "field_source.h"
#include "grid_dataset.h"
#include "grid_netcdf.h"
#include "option_checks.h"
#include "run_conventions.h"
#include "runtime.h"
#include "stored_split.h"

#ifndef NORVANE_VERSION
// Takes effect when the build defines no version of its own; --version then prints
// "norvane-convert unknown".
#define NORVANE_VERSION "unknown"
#endif

namespace {

using namespace norvane;
namespace fs = std::filesystem;

const char description[] =
    "norvane-convert: writes grid files as netCDF-4 (from the run's text grid files) or as text grid\n"
    "files (from netCDF), with the same values, counts and node coordinates to the bit.\n";

// CLI11 prints this after its generated list of options. It states rules that main enforces by
// hand, such as one instant a grid and netCDF output for external grids, so a change to those
// checks has to be made here too.
const char footer[] =
    "\nNETCDF GRIDS\n"
    "  Coordinate variables x, y, z (Earth radii, node planes: the cell centres of the text grid's\n"
    "  cube -20..20, marked by their cell_faces attribute), field variables bx, by, bz (nT) of\n"
    "  dimensions (x, y, z), v0, count (0 for a node without data), and div, dsc, abj for the\n"
    "  seven-value grids. Global attributes: grid_name, dta and kp (the labels of the text grid's\n"
    "  name), frame, instant, internal_model and dipole where given.\n"
    "  With --series all inputs go into one file along a time dimension (instants from --grid-time\n"
    "  as the time coordinate). A series file (netCDF along time) converted to text gives one text\n"
    "  grid a time, NAME_t0000.dat ..., in the directory -o; to netCDF, one file with every time.\n"
    "  --grid-time (alias --epochs) counts every grid, those of a series file one a time.\n"
    "\nEXTERNAL PART\n"
    "  --grid-holds external --internal dipole|igrf stores each grid's field less the internal model\n"
    "  at every node with data (float(double(node) - model), the subtraction norvane-trace makes for\n"
    "  --grid-holds total), and the model in the attributes internal_model, grid_holds = external,\n"
    "  dipole_b0, dipole_tilt (with frame and instant). norvane-trace and Python trace such a file\n"
    "  with that model and the same lines, without the subtraction. The model: --dipole-b0 and\n"
    "  --dipole-tilt in the grid's axes, else the epoch's dipole or IGRF in the grid's --frame at its\n"
    "  instant (--grid-time or the file's). netCDF output only.\n"
    "\nEXAMPLES\n"
    "  norvane-convert grid_Bxyz_160160160_p00_AKp.dat -o grid.nc --frame gsm --grid-time 2005-03-05T20:36:00\n"
    "  norvane-convert g1.dat g2.dat g3.dat -o nc/ --grid-time 2005-03-05T20:36:00,2005-03-05T20:41:00,2005-03-05T20:46:00\n"
    "  norvane-convert grid.nc -o grid.dat\n"
    "  norvane-convert day.nc -o day_external.nc --grid-holds external --internal igrf --frame gsm\n";

// Exits at once, so it serves the stages before the conversion loop. Inside that loop errors go
// through rt::runtime_error, which lets one input fail while the others go on.
[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "norvane-convert: %s\nRun norvane-convert --help for the options and examples.\n", what.c_str());
    std::exit(rt::exit_runtime);
}

// dta and kp from the columns of a text grid's name, empty where the name does not hold them.
void name_labels(const std::string& name, grid_attributes& at) {
    // Blank padding to 27 columns makes the direct reads of columns 22 and 23 valid even for an
    // empty name. It also means that a name of 23 to 26 characters gives a kp of one blank.
    std::vector<char> padded(name.begin(), name.end());
    padded.resize(std::max<std::size_t>(padded.size(), 27), ' ');
    const char field[2] = {padded[21], padded[22]};
    // A trial read whose value is dropped: read_name_labels ends the run when columns 22-23 are no
    // integer, while here such a name just has no labels. The length test is needed as well,
    // because two padded blanks would read as 0 and give a short name a dta it does not state.
    std::int32_t value = 0;
    if (name.size() < 23 || !read_i2(std::string_view(field, 2), value)) return;
    char bj, pm, ckp;
    std::int32_t idta;
    float dta;
    read_name_labels(padded, bj, pm, idta, ckp, dta);
    char buf[32];
    // "%g" writes no needless decimals: "m05" in columns 21-23 gives "-5" and "p00" gives "0".
    // "m00" gives "-0", since the sign is applied to the real value.
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(dta));
    at.dta = buf;
    at.kp = std::string(1, ckp);
}

}  // namespace

// Works in stages: parse and check the options, list each input as one or more steps, plan and
// check every output name, then convert input by input. A command refused in the first three
// stages has written no grid.
int main(int argc, char** argv) {
    CLI::App app{description, "norvane-convert"};
    app.footer(footer);
    app.set_version_flag("--version", std::string("norvane-convert ") + NORVANE_VERSION);
    std::vector<std::string> inputs;
    std::string output, to;
    std::vector<std::string> instants;  // --grid-time
    grid_attributes given;
    // One set of variable names serves both directions: it finds the variables of netCDF inputs
    // and names those of netCDF outputs.
    netcdf_grid_names names;
    bool series = false;
    std::string holds = "total";
    internal_request split;
    // Optional, so that an explicit tilt of 0 degrees can be told from no tilt given; the checks
    // below need that difference.
    std::optional<double> tilt;
    app.add_option("GRID", inputs, "Grid files (text or netCDF, told by their content)")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "Output file for one grid (or --series), else a directory")->type_name("PATH")->required();
    app.add_option("--to", to, "Output format: netcdf or text (default: the other format of each input)")
        ->check(CLI::IsMember({"netcdf", "text"}));
    app.add_flag("--series", series, "All grids into one netCDF file along a time dimension");
    // Each occurrence takes a single argument, so a grid file that follows the instants on the
    // command line is still read as GRID. Repeated occurrences add up and commas split one
    // argument, so "A,B" and two separate options give the same list.
    app.add_option("--grid-time,--epochs", instants,
                   "Instants of the grids, UT, YYYY-MM-DDTHH:MM:SS, one a grid in their order, comma-separated or repeated")
        ->type_name("T,...")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->delimiter(',');
    app.add_option("--frame", given.frame, "Frame of the grids' axes (attribute frame)")->type_name("F");
    app.add_option("--internal-model", given.internal_model, "Internal field model of the grids (attribute)")->type_name("M");
    app.add_option("--dipole", given.dipole, "Dipole of the grids (attribute, free text)")->type_name("D");
    app.add_option("--grid-holds", holds, "What the output holds: total (the grid's values) or external (less --internal's model)")
        ->capture_default_str()
        ->check(CLI::IsMember({"total", "external"}));
    app.add_option("--internal", split.internal, "With --grid-holds external: the internal model, dipole or igrf")
        ->check(CLI::IsMember({"dipole", "igrf"}));
    app.add_option("--dipole-b0", split.dipole_b0, "With --internal dipole: its equatorial field at 1 Earth radius, nT")->type_name("NT");
    app.add_option("--dipole-tilt", tilt, "With --internal dipole: its northern axis from +z towards +x, degrees")->type_name("DEG");
    app.add_option("--bx", names.bx, "Name of the x component variable")->capture_default_str();
    app.add_option("--by", names.by, "Name of the y component variable")->capture_default_str();
    app.add_option("--bz", names.bz, "Name of the z component variable")->capture_default_str();
    app.add_option("--x", names.x, "Name of the x coordinate variable")->capture_default_str();
    app.add_option("--y", names.y, "Name of the y coordinate variable")->capture_default_str();
    app.add_option("--z", names.z, "Name of the z coordinate variable")->capture_default_str();
    try {
        // CLI11 derives its help and version signals from ParseError, so they are caught first;
        // otherwise --help would be reported as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    }
    for (const std::string& e : instants) {
        instant t;
        // Only the form is checked here; the text itself is what goes into the attributes later.
        // The cut of 8 characters is the length of "--epoch " and depends on check_epoch starting
        // its messages that way.
        if (const std::string m = check_epoch(e, t); !m.empty()) usage_error("--grid-time " + m.substr(8));  // m: --epoch "...": why
    }
    if (!given.frame.empty() && geo_frame_of(given.frame) == geo_frame::none) {
        usage_error("--frame: unknown frame \"" + given.frame + "\" (gei, geo, mag, sm, gsm, gse, gseq)");
    }
    if (series && to == "text") usage_error("--series writes netCDF");
    // The split's options, checked before any grid is read (the frame and instant may come later
    // from a file).
    split.dipole_tilt = tilt;
    // This flag forces netCDF output everywhere below, whatever the format of the input, so that a
    // netCDF grid is not turned into text by the default of swapping formats.
    const bool external = holds == "external";
    if (external && split.internal == "none") usage_error("--grid-holds external needs --internal dipole or igrf");
    if (!external && split.internal != "none") usage_error("--internal is for --grid-holds external");
    if (!external && (!split.dipole_b0.empty() || tilt)) usage_error("--dipole-b0 and --dipole-tilt are for --grid-holds external");
    if (external && to == "text") usage_error("--grid-holds external writes netCDF (a text grid cannot name its model)");
    if (split.dipole_b0 == "fit") {
        usage_error("--dipole-b0 fit: give the dipole's B0 in nT (the stored grid no longer holds the dipole to fit)");
    }
    if (external) {
        // A copy is tested with a frame filled in, so that a frame still to come from a file is
        // not reported as absent. split itself stays without it, and each grid gets its own copy
        // with its real frame and instant.
        internal_request probe = split;
        probe.grid_holds = "external";
        probe.frame = geo_frame::gsm;  // the frame may come from the file: checked with each grid
        if (const std::string m = check_internal_request(probe); !m.empty()) usage_error(m);
        if (!given.frame.empty() && geo_frame_of(given.frame) == geo_frame::none) {
            usage_error("--frame \"" + given.frame + "\": not one of gei, geo, mag, sm, gsm, gse, gseq");
        }
    }

    // The grids: each file's, a series file's one a time.
    std::vector<std::vector<dataset_step>> files;
    std::size_t grids = 0;
    // From here on a stop inside the grid routines arrives as rt::stopped, which the catch blocks
    // below rely on. It has to be set before the first file is opened.
    rt::set_stop_handler(rt::throwing_stop_handler);
    for (const std::string& in : inputs) {
        try {
            const rt::deferred_stops silent;
            files.push_back(list_grid_dataset(in, names));
        } catch (const rt::stopped&) {
            // An input that cannot be listed still gets one step. This keeps files[i] matched with
            // inputs[i], keeps steps.front() valid, and counts the input as one grid for
            // --grid-time.
            files.push_back({dataset_step{in, 0, 1, "", is_netcdf_file(in)}});  // its error shows when it is read
        }
        grids += files.back().size();
    }
    // The count must match exactly, which also keeps instants[k] in range later. Two text grids
    // and a series file of 3 times need 5 instants.
    if (!instants.empty() && instants.size() != grids) {
        usage_error("--grid-time: " + std::to_string(instants.size()) + " instants for " + std::to_string(grids) + " grids");
    }

    // Several inputs go into a directory, and so do the steps of a series written as text (one
    // file a step: a text grid holds one grid).
    bool into_dir = inputs.size() > 1 && !series;
    for (const auto& steps : files) {
        const bool to_text = !external && (to.empty() ? steps.front().netcdf : to == "text");
        if (steps.size() > 1 && to_text) into_dir = true;
    }
    // The outputs, checked against the inputs and each other before any work. A netCDF grid written
    // as text into a directory takes its grid_name (reduced to a safe base name) once it is read:
    // checked again then.
    command_files planned;
    planned.inputs = inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<dataset_step>& steps = files[i];
        // The same choice is made above for into_dir and again in the conversion loop. The three
        // must agree, or a grid would be written in one format under a name planned for the other.
        const bool to_netcdf = external || (to.empty() ? !steps.front().netcdf : to == "netcdf");
        std::vector<std::string> outs;
        // With --series the list stays empty, but an entry is still added for the input, so that
        // planned.outputs[i] belongs to inputs[i]. The common output file is added after them.
        if (!series) {
            for (const dataset_step& step : steps) {
                if (!into_dir) {
                    outs.push_back(output);
                } else if (steps.size() > 1 && !to_netcdf) {
                    char suffix[24];
                    // The index is padded to four digits so that names sort by time: step 3 of
                    // day.nc becomes day_t0003.dat. Larger indices simply take more digits.
                    std::snprintf(suffix, sizeof suffix, "_t%04d", step.index);
                    outs.push_back((fs::path(output) / (fs::path(inputs[i]).stem().string() + suffix + ".dat")).string());
                } else {
                    // The input's directory is dropped and only its last extension replaced:
                    // a/grid.v2.dat becomes grid.v2.nc. Inputs of the same name from different
                    // directories therefore meet in one output name, which the check of the plan
                    // has to catch.
                    outs.push_back((fs::path(output) / fs::path(inputs[i]).filename().replace_extension(to_netcdf ? ".nc" : ".dat")).string());
                }
                if (to_netcdf) break;  // a series file written as netCDF: one file with every time
            }
        }
        planned.add_output(outs, inputs[i]);
    }
    if (series) planned.add_output({output}, "the series");
    if (const std::string m = check_command_files(planned); !m.empty()) usage_error(m);
    if (into_dir) {
        // Made after the plan has passed, so that a refused command leaves no new directory
        // behind. The second test covers a path that exists as something other than a directory.
        std::error_code ec;
        fs::create_directories(output, ec);
        if (ec || !fs::is_directory(output)) usage_error("cannot create the output directory \"" + output + "\"");
    }
    int failed = 0;
    std::size_t k = 0;  // the grid's number among all, for --grid-time
    try {
        // A series is held in memory as a whole until every input has been read, because all its
        // times are handed over in one write.
        std::vector<dim_grid_rec> kept;  // the grids of a series (written together at the end)
        std::vector<grid_attributes> kept_attributes;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string& in = inputs[i];
            const std::vector<dataset_step>& steps = files[i];
            const bool from_netcdf = steps.front().netcdf;
            const bool to_netcdf = external || (to.empty() ? !from_netcdf : to == "netcdf");
            std::vector<dim_grid_rec> file_grids;  // a netCDF series written as one netCDF file
            std::vector<grid_attributes> file_attributes;
            try {
                for (const dataset_step& step : steps) {
                    // Record and attributes are new for each step, so nothing of one grid can
                    // carry over into the next.
                    dim_grid_rec g;
                    grid_attributes at;
                    dataset_options options;
                    options.names = names;
                    options.load = grid_load_options{false, true};
                    const grid_load_report r = load_grid_record(g, in, options, step.index, at);
                    // A grid cut short is refused, not written with nodes missing. The stop goes
                    // to the catch of this input, which gives up the file's remaining steps too.
                    if (r.end != grid_load_end::complete) {
                        rt::runtime_error("grid file " + in + ": " + std::to_string(r.ntot) + " of " +
                                          std::to_string(r.nnodes) + " node records read; not converted");
                    }
                    // The labels of a text grid exist only in its name, while a netCDF grid brings
                    // its own attributes. Values from the command line come afterwards, so they
                    // replace what the file says, and options left out change nothing.
                    if (!from_netcdf) name_labels(at.grid_name, at);
                    if (!given.frame.empty()) at.frame = given.frame;
                    if (!given.internal_model.empty()) at.internal_model = given.internal_model;
                    if (!given.dipole.empty()) at.dipole = given.dipole;
                    if (!instants.empty()) at.instant = instants[k];
                    ++k;
                    if (external) {
                        // The values less the model, made as the field source makes its residual.
                        if (at.grid_holds == "external") rt::runtime_error("grid " + in + " holds its external part already");
                        internal_request r = split;
                        // At this point g still holds the whole field, hence "total". The
                        // attributes are marked as external by record_split, once the values have
                        // been replaced.
                        r.grid_holds = "total";
                        if (!at.frame.empty()) r.frame = geo_frame_of(at.frame);
                        if (!at.instant.empty()) {
                            if (const std::string m = check_epoch(at.instant, r.epoch); !m.empty()) {
                                rt::runtime_error("grid " + in + ": instant " + m);
                            }
                        }
                        // The full check, possible only now that the frame and instant of this
                        // grid are known. Here check_epoch has also filled r.epoch, which the
                        // model needs.
                        if (const std::string m = check_internal_request(r); !m.empty()) rt::runtime_error("grid " + in + ": " + m);
                        std::vector<std::string> notes, warnings;
                        const internal_choice c = make_internal_model(r, g, at.grid_name, notes, warnings);
                        for (const std::string& w : warnings) std::fprintf(stderr, "norvane-convert: warning: %s\n", w.c_str());
                        const field_source rest(g, 1.0f, field_interpolation::tent, c.model, grid_holds::total);
                        // Widened before multiplying, since the product can pass the 32-bit range:
                        // 1300 nodes a side make 2,197,000,000. The three field components are
                        // copied back because rest ends with this block; the other arrays of g
                        // keep their contents.
                        const std::size_t n = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) *
                                              static_cast<std::size_t>(g.nz);
                        std::copy_n(rest.interpolated().grid_vx.get(), n, g.grid_vx.get());
                        std::copy_n(rest.interpolated().grid_vy.get(), n, g.grid_vy.get());
                        std::copy_n(rest.interpolated().grid_vz.get(), n, g.grid_vz.get());
                        // Must precede the copies of at made below, or the output would hold
                        // reduced values without naming the model taken out.
                        record_split(split, at);
                    }
                    if (series) {
                        kept.push_back(std::move(g));
                        kept_attributes.push_back(at);
                        continue;
                    }
                    // The step's position in its file, found from its address, so the loop has to
                    // go over steps by reference. A netCDF output has a single planned name for
                    // all steps, hence 0.
                    const std::size_t at_step = to_netcdf ? 0 : static_cast<std::size_t>(&step - steps.data());
                    std::string out = planned.outputs[i][at_step];
                    if (into_dir && !to_netcdf && steps.size() == 1) {
                        // The grid's own name (data from the file: its safe base name only), where it
                        // clashes with no input or other output.
                        if (const std::string name = safe_base_name(at.grid_name); !name.empty()) {
                            // The new name is tried on a copy of the plan and kept only if it
                            // passes, so that later inputs are checked against it. If two netCDF
                            // grids both carry the name g.dat, the second one fails. Without a
                            // usable name the planned one stays.
                            command_files f = planned;
                            f.outputs[i] = {(fs::path(output) / name).string()};
                            if (const std::string m = check_command_files(f); !m.empty()) rt::runtime_error(m);
                            planned = f;
                            out = planned.outputs[i].front();
                        }
                    }
                    if (to_netcdf) {
                        file_grids.push_back(std::move(g));
                        file_attributes.push_back(at);
                        // Steps gather until the last one is in, then go into one file. A step
                        // that fails leaves the loop first, so no partial series is written. The
                        // pointers are taken only now because adding to file_grids could move its
                        // elements.
                        if (file_grids.size() == steps.size()) {
                            std::vector<const dim_grid_rec*> ptrs;
                            for (const dim_grid_rec& f : file_grids) ptrs.push_back(&f);
                            write_netcdf_grids(out, ptrs, file_attributes, names);
                        }
                    } else {
                        // Tested before write_text_grid is called, so a refused grid does not
                        // touch an existing output.
                        if (g.rectilinear || g.mesh) {
                            rt::runtime_error("grid " + in + ": a " + (g.mesh ? std::string(g.mesh->kind()) : std::string("rectilinear")) +
                                              " grid has no text form (its coordinates would be lost)");
                        }
                        write_text_grid(out, g);
                    }
                }
            } catch (const rt::stopped&) {
                ++failed;
                // The failed file may have stopped at any of its steps, so k is set to the number
                // of grids up to and including it. If a file of 3 grids fails at its second, the
                // next input still starts at instants[3].
                k = 0;
                for (std::size_t j = 0; j <= i; ++j) k += files[j].size();
                if (inputs.size() > 1) std::fprintf(stderr, "norvane-convert: %s failed\n", in.c_str());
            }
        }
        // One failed input holds back the whole series file, which would otherwise lack some of
        // its times without saying so.
        if (series && failed == 0) {
            std::vector<const dim_grid_rec*> ptrs;
            for (const dim_grid_rec& g : kept) ptrs.push_back(&g);
            write_netcdf_grids(output, ptrs, kept_attributes, names);
        }
    } catch (const rt::stopped&) {
        // Reached when writing the series file stops; the stops of single inputs have been caught
        // inside the loop.
        rt::flush_all();
        return rt::exit_runtime;
    }
    rt::flush_all();
    if (failed == 0) return rt::exit_normal;
    // With several separate outputs a failure gets its own status, since other files may have been
    // written; it is the same when all of them failed. A single input or a series has nothing
    // partial to report and ends as a run-time error.
    return inputs.size() > 1 && !series ? rt::exit_refusal : rt::exit_runtime;
}
