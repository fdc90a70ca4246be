// Golden-section search for the least of a function on an interval, for the callers that keep the
// least value they are given (the equatorial crossing, a tight line's least |B|).
#pragma once

#include <cmath>

namespace norvane {

// Probes value(s) on [a, c] by golden sections: `steps` rounds at most, fewer where
// narrow_enough(a, c) says the bracket is narrow enough. The caller keeps what value() sees.
template <class Value, class NarrowEnough>
void golden_section_search(double a, double c, int steps, Value&& value, NarrowEnough&& narrow_enough) {
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    double u = c - g * (c - a), v = a + g * (c - a);
    double fu = value(u), fv = value(v);
    for (int k = 0; k < steps && !narrow_enough(a, c); ++k) {
        if (fu <= fv) {
            c = v;
            v = u;
            fv = fu;
            u = c - g * (c - a);
            fu = value(u);
        } else {
            a = u;
            u = v;
            fu = fv;
            v = a + g * (c - a);
            fv = value(v);
        }
    }
}

}  // namespace norvane
