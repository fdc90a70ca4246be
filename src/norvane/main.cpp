// norvane: traces the magnetic field lines of a gridded field through a fixed pattern of seeds
// around the Earth and writes them to Field_Lines/. One input line: the grid file's path.
#include "norvane_run.h"
#include "runtime.h"

int main(int /*argc*/, char** /*argv*/) {
    // No file of the run may take the place of a closed standard stream.
    rt::open_standard_descriptors();
    norvane::run_norvane();
}
