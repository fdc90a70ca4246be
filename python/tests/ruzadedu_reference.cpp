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
    // The getters of the instant last set: sun parameters (5), then the GEI and GEO vectors of the sun,
    // the sun's rotation axis, the ecliptic pole and the dipole (6 each), then the dipole tilt.
    m.def("getters", [] {
        std::vector<float> v(5 + 4 * 6 + 1);
        ruzadedu::g_gei_sun_param(v[0], v[1], v[2], v[3], v[4]);
        ruzadedu::g_gei_geo_sun_dir(v[5], v[6], v[7], v[8], v[9], v[10]);
        ruzadedu::g_gei_geo_sun_rot(v[11], v[12], v[13], v[14], v[15], v[16]);
        ruzadedu::g_gei_geo_ecliptic_dir(v[17], v[18], v[19], v[20], v[21], v[22]);
        ruzadedu::g_gei_geo_dipole_dir(v[23], v[24], v[25], v[26], v[27], v[28]);
        ruzadedu::g_gsm_dipole_tilt_angle(v[29]);
        return v;
    });
    // cp_sunrise_sunset as the library gives it: the four texts and the six angles.
    m.def("sunrise_sunset", [](int y, int mo, int d, float lat, float lon, int icor) {
        std::array<char, 8> tmer, tris, tset, durd;
        std::array<float, 6> a;
        ruzadedu::cp_sunrise_sunset(y, mo, d, lat, lon, tmer, tris, tset, durd, a[0], a[1], a[2], a[3], a[4], a[5],
                                    icor);
        auto text = [](const std::array<char, 8>& t) { return std::string(t.data(), t.size()); };
        return py::make_tuple(text(tmer), text(tris), text(tset), text(durd), a);
    });
    // cp_seasons as the library gives it: days of the month (sso, wso, seq, feq) and the texts.
    m.def("seasons", [](int y) {
        int sso, wso, seq, feq;
        std::array<char, 5> a, b, c, d;
        ruzadedu::cp_seasons(y, sso, wso, seq, feq, a, b, c, d);
        auto text = [](const std::array<char, 5>& t) { return std::string(t.data(), t.size()); };
        return py::make_tuple(std::array<int, 4>{sso, wso, seq, feq}, std::array<std::string, 4>{text(a), text(b), text(c), text(d)});
    });
    // Bits of the result as float32 values (Python floats hold them exactly).
    m.def("apply", [](const std::string& name, float x, float y, float z) {
        float a, b, c;
        routines.at(name)(x, y, z, a, b, c);
        return std::array<float, 3>{a, b, c};
    });
}
