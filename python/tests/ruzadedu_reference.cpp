// The library's routines one call at a time, for the tests of the vectorised module: set an instant
// with cp_time_param, transform one vector with a routine named as in the library.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <map>
#include <string>

#include "ruzadedu.h"

namespace py = pybind11;

namespace {

using transformation = void (*)(float, float, float, float&, float&, float&);

#define ENTRY(f) {#f, ruzadedu::f}
const std::map<std::string, transformation> routines = {
    ENTRY(t_gei_to_geo),  ENTRY(t_gei_to_mag),  ENTRY(t_gei_to_sm),   ENTRY(t_gei_to_gsm),  ENTRY(t_gei_to_gse),
    ENTRY(t_gei_to_gseq), ENTRY(t_geo_to_gei),  ENTRY(t_geo_to_mag),  ENTRY(t_geo_to_sm),   ENTRY(t_geo_to_gsm),
    ENTRY(t_geo_to_gse),  ENTRY(t_geo_to_gseq), ENTRY(t_mag_to_gei),  ENTRY(t_mag_to_geo),  ENTRY(t_mag_to_sm),
    ENTRY(t_mag_to_gsm),  ENTRY(t_sm_to_gei),   ENTRY(t_sm_to_geo),   ENTRY(t_sm_to_mag),   ENTRY(t_sm_to_gsm),
    ENTRY(t_gsm_to_gei),  ENTRY(t_gsm_to_geo),  ENTRY(t_gsm_to_mag),  ENTRY(t_gsm_to_sm),   ENTRY(t_gsm_to_gse),
    ENTRY(t_gsm_to_gseq), ENTRY(t_gse_to_gei),  ENTRY(t_gse_to_geo),  ENTRY(t_gse_to_gsm),  ENTRY(t_gse_to_gseq),
    ENTRY(t_gseq_to_gei), ENTRY(t_gseq_to_geo), ENTRY(t_gseq_to_gse), ENTRY(t_gseq_to_gsm),
};
#undef ENTRY

}  // namespace

PYBIND11_MODULE(_ruzadedu_reference, m) {
    m.def("routine_names", [] {
        std::vector<std::string> names;
        for (const auto& [name, fn] : routines) names.push_back(name);
        return names;
    });
    m.def("cp_time_param", [](int y, int mo, int d, int h, int mi, int s) { ruzadedu::cp_time_param(y, mo, d, h, mi, s); });
    // Bits of the result as float32 values (Python floats hold them exactly).
    m.def("apply", [](const std::string& name, float x, float y, float z) {
        float a, b, c;
        routines.at(name)(x, y, z, a, b, c);
        return std::array<float, 3>{a, b, c};
    });
}
