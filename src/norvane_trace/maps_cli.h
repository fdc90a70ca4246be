// The map commands of norvane-trace: `norvane-trace ocb GRID...` and
// `norvane-trace footprints ORBIT GRID...`. argv[0] is the command's name.
#pragma once

namespace norvane {

int run_ocb(int argc, char** argv);
int run_footprints(int argc, char** argv);

}  // namespace norvane
