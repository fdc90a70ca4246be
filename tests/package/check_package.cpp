// Uses a few more parts of the installed package: a seven-letter name, the identification, the
// message sink (warnings silenced, a refusal's explanation collected) and a stop caught as a
// std::exception instead of ending the process.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <ruzadedu/ruzadedu.h>

namespace {

long silenced = 0;
void silence(std::string_view) { ++silenced; }

std::vector<std::string> collected;
void collect(std::string_view line) { collected.emplace_back(line); }

}  // namespace

int main() {
    std::int32_t idoy = 0;
    ruzadedu::cdoyear(2005, 3, 5, idoy);
    float vernum = 0.0f;
    char verdat[14];
    ruzadedu::gvernum(vernum, verdat);
    std::printf("doy %d version %.1f [%.14s]\n", idoy, static_cast<double>(vernum), verdat);
    ruzadedu::ctimpar(2005, 3, 5, 20, 36, 0);
    float x = 0.0f, y = 0.0f, z = 0.0f;
    ruzadedu::tgsegsm(0.0f, 0.0f, 1.0f, x, y, z);
    std::printf("norm %.5f\n", static_cast<double>(y * y + z * z));

    // From 2025 on every instant writes the dipole warning: one sunrise computation, thousands of
    // lines. Silenced here.
    const rt::message_sink previous = rt::set_message_sink(silence);
    char tmer[8], tris[8], tset[8], durd[8];
    float elemer, azimer, eleris, aziris, eleset, aziset;
    ruzadedu::cp_sunrise_sunset(2030, 6, 21, 0.8527f, 0.0411f, tmer, tris, tset, durd, elemer, azimer, eleris,
                                aziris, eleset, aziset, 0);
    rt::set_message_sink(previous);
    std::printf("silenced %ld lines, sunrise %.5s\n", silenced, tris);

    // A refusal: its explanation collected through the sink, the stop caught as std::exception.
    rt::set_stop_handler(rt::throwing_stop_handler);
    rt::set_message_sink(collect);
    try {
        ruzadedu::cdoyear(2001, 2, 29, idoy);
        std::printf("not stopped\n");
    } catch (const std::exception& e) {
        rt::set_message_sink(nullptr);
        for (const std::string& line : collected) std::printf("collected [%s]\n", line.c_str());
        std::printf("caught [%s]\n", e.what());
    }
}
