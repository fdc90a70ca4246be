// The stop, message and text layer under the name it is installed with (<ruzadedu/stops_and_io.h>,
// a copy of runtime.h); in the source tree it is runtime.h itself.
#pragma once
#include "runtime.h"
