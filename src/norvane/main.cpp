// norvane: traces the magnetic field lines of a gridded field through a fixed pattern of seeds
// around the Earth and writes them to Field_Lines/. One input line: the grid file's path.
#include "norvane_run.h"

int main(int /*argc*/, char** /*argv*/) { norvane::run_norvane(); }
