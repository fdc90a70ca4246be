// norvane-convert: grid files from the run's text format to netCDF-4 and back, the same values to
// the bit; several text grids may go into one netCDF file along a time dimension.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "grid_netcdf.h"
#include "run_conventions.h"
#include "runtime.h"

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

namespace {

using namespace norvane;
namespace fs = std::filesystem;

const char description[] =
    "norvane-convert: writes grid files as netCDF-4 (from the run's text grid files) or as text grid\n"
    "files (from netCDF), with the same values, counts and node coordinates to the bit.\n";

const char footer[] =
    "\nNETCDF GRIDS\n"
    "  Coordinate variables x, y, z (Earth radii, node planes: the cell centres of the text grid's\n"
    "  cube -20..20, marked by their cell_faces attribute), field variables bx, by, bz (nT) of\n"
    "  dimensions (x, y, z), v0, count (0 for a node without data), and div, dsc, abj for the\n"
    "  seven-value grids. Global attributes: grid_name, dta and kp (the labels of the text grid's\n"
    "  name), frame, instant, internal_model and dipole where given.\n"
    "  With --series all inputs go into one file along a time dimension (instants from --epochs\n"
    "  as the time coordinate).\n"
    "\nEXAMPLES\n"
    "  norvane-convert grid_Bxyz_160160160_p00_AKp.dat -o grid.nc --frame gsm --epochs 2005-03-05T20:36:00\n"
    "  norvane-convert g1.dat g2.dat g3.dat -o nc/ --epochs 2005-03-05T20:36:00,2005-03-05T20:41:00,2005-03-05T20:46:00\n"
    "  norvane-convert grid.nc -o grid.dat\n";

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "norvane-convert: %s\nRun norvane-convert --help for the options and examples.\n", what.c_str());
    std::exit(rt::exit_runtime);
}

// dta and kp from the columns of a text grid's name, empty where the name does not hold them.
void name_labels(const std::string& name, grid_attributes& at) {
    std::vector<char> padded(name.begin(), name.end());
    padded.resize(std::max<std::size_t>(padded.size(), 27), ' ');
    const char field[2] = {padded[21], padded[22]};
    std::int32_t value = 0;
    if (name.size() < 23 || !read_i2(std::string_view(field, 2), value)) return;
    char bj, pm, ckp;
    std::int32_t idta;
    float dta;
    read_name_labels(padded, bj, pm, idta, ckp, dta);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(dta));
    at.dta = buf;
    at.kp = std::string(1, ckp);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{description, "norvane-convert"};
    app.footer(footer);
    app.set_version_flag("--version", std::string("norvane-convert ") + NORVANE_VERSION);
    std::vector<std::string> inputs;
    std::string output, to, epochs;
    grid_attributes given;
    netcdf_grid_names names;
    bool series = false;
    app.add_option("GRID", inputs, "Grid files (text or netCDF, told by their content)")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "Output file for one grid (or --series), else a directory")->type_name("PATH")->required();
    app.add_option("--to", to, "Output format: netcdf or text (default: the other format of each input)")
        ->check(CLI::IsMember({"netcdf", "text"}));
    app.add_flag("--series", series, "All grids into one netCDF file along a time dimension");
    app.add_option("--epochs", epochs, "Instants of the grids, UT, YYYY-MM-DDTHH:MM:SS, comma-separated, one a grid")->type_name("T,...");
    app.add_option("--frame", given.frame, "Frame of the grids' axes (attribute frame)")->type_name("F");
    app.add_option("--internal-model", given.internal_model, "Internal field model of the grids (attribute)")->type_name("M");
    app.add_option("--dipole", given.dipole, "Dipole of the grids (attribute, free text)")->type_name("D");
    app.add_option("--bx", names.bx, "Name of the x component variable")->capture_default_str();
    app.add_option("--by", names.by, "Name of the y component variable")->capture_default_str();
    app.add_option("--bz", names.bz, "Name of the z component variable")->capture_default_str();
    app.add_option("--x", names.x, "Name of the x coordinate variable")->capture_default_str();
    app.add_option("--y", names.y, "Name of the y coordinate variable")->capture_default_str();
    app.add_option("--z", names.z, "Name of the z coordinate variable")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    }
    std::vector<std::string> instants;
    if (!epochs.empty()) {
        std::size_t from = 0;
        while (from <= epochs.size()) {
            const std::size_t comma = std::min(epochs.find(',', from), epochs.size());
            instants.push_back(epochs.substr(from, comma - from));
            from = comma + 1;
        }
        if (instants.size() != inputs.size()) {
            usage_error("--epochs: " + std::to_string(instants.size()) + " instants for " + std::to_string(inputs.size()) + " grids");
        }
    }
    if (series && to == "text") usage_error("--series writes netCDF");

    rt::set_stop_handler(rt::throwing_stop_handler);
    const bool into_dir = inputs.size() > 1 && !series;
    if (into_dir) {
        std::error_code ec;
        fs::create_directories(output, ec);
        if (ec || !fs::is_directory(output)) usage_error("cannot create the output directory \"" + output + "\"");
    }
    int failed = 0;
    try {
        std::vector<dim_grid_rec> kept;  // the grids of a series (written together at the end)
        std::vector<grid_attributes> kept_attributes;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string& in = inputs[i];
            try {
                dim_grid_rec g;
                grid_attributes at;
                const bool from_netcdf = is_netcdf_file(in);
                if (from_netcdf) {
                    load_netcdf_grid(g, in, names, 0, &at);
                } else {
                    const grid_load_report r = load_grid_file(g, in, grid_load_options{false, true});
                    if (r.end != grid_load_end::complete) {
                        rt::runtime_error("grid file " + in + ": " + std::to_string(r.ntot) + " of " +
                                          std::to_string(r.nnodes) + " node records read; not converted");
                    }
                    alloc_grid1d(g);
                    at.grid_name = fs::path(in).filename().string();
                    name_labels(at.grid_name, at);
                }
                if (!given.frame.empty()) at.frame = given.frame;
                if (!given.internal_model.empty()) at.internal_model = given.internal_model;
                if (!given.dipole.empty()) at.dipole = given.dipole;
                if (!instants.empty()) at.instant = instants[i];
                const bool to_netcdf = to.empty() ? !from_netcdf : to == "netcdf";
                if (series) {
                    kept.push_back(std::move(g));
                    kept_attributes.push_back(at);
                    continue;
                }
                std::string out = output;
                if (into_dir) {
                    fs::path name = fs::path(in).filename();
                    if (!to_netcdf && !at.grid_name.empty()) name = at.grid_name;
                    else name.replace_extension(to_netcdf ? ".nc" : ".dat");
                    out = (fs::path(output) / name).string();
                }
                if (to_netcdf) {
                    write_netcdf_grids(out, {&g}, {at}, names);
                } else {
                    if (g.rectilinear || g.mesh) rt::runtime_error("grid " + in + ": a " + (g.mesh ? std::string(g.mesh->kind()) : std::string("rectilinear")) + " grid has no text form (its coordinates would be lost)");
                    write_text_grid(out, g);
                }
            } catch (const rt::stopped&) {
                ++failed;
                if (inputs.size() > 1) std::fprintf(stderr, "norvane-convert: %s failed\n", in.c_str());
            }
        }
        if (series && failed == 0) {
            std::vector<const dim_grid_rec*> ptrs;
            for (const dim_grid_rec& g : kept) ptrs.push_back(&g);
            write_netcdf_grids(output, ptrs, kept_attributes, names);
        }
    } catch (const rt::stopped&) {
        rt::flush_all();
        return rt::exit_runtime;
    }
    rt::flush_all();
    if (failed == 0) return rt::exit_normal;
    return inputs.size() > 1 && !series ? rt::exit_refusal : rt::exit_runtime;
}
