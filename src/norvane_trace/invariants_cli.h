// The invariants command of norvane-trace: `norvane-trace invariants GRID --points FILE`.
#pragma once

namespace norvane {

// argv[0] is the command's name.
int run_invariants(int argc, char** argv);

}  // namespace norvane
