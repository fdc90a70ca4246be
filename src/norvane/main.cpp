// norvane: traces the magnetic field lines of a gridded field through a fixed pattern of seeds
// around the Earth and writes them to Field_Lines/. One input line: the grid file's path.
#include <cstdio>
#include <cstring>

#include "norvane_run.h"
#include "runtime.h"

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

namespace {

const char usage[] =
    "Usage: norvane < GRID_PATH_LINE\n"
    "       norvane --help | --version\n"
    "\n"
    "Traces the field lines of a grid file through the run's 2190 fixed seeds and writes them to\n"
    "Field_Lines/ (which must exist), named after the grid file. The run uses no argument (others\n"
    "than these two are ignored): it reads one line, the grid file's path, from standard input.\n"
    "\n"
    "Exit status: 0 normal end; 1 the run stopped on a refused value; 2 a run-time error.\n"
    "\n"
    "Example:\n"
    "  mkdir -p Field_Lines\n"
    "  echo grids/grid_Bxyz_080080080_p00_AKp.dat | norvane\n"
    "\n"
    "norvane-trace traces your own seeds, several grids and other formats (norvane-trace --help).\n";

}  // namespace

int main(int argc, char** argv) {
    // Without --help or --version first, the run as it always was: nothing below touches it.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? rt::exit_normal : rt::exit_runtime;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("norvane %s\n", NORVANE_VERSION);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? rt::exit_normal : rt::exit_runtime;
        }
        // Any other argument is recorded and not used, as ever: the run goes on as without it.
    }
    // No file of the run may take the place of a closed standard stream.
    rt::open_standard_descriptors();
    norvane::run_norvane();
}
