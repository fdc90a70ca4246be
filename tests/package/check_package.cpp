// Uses a few more parts of the installed package: a seven-letter name, the identification, and
// the stop handler of the runtime header (a refusal caught instead of ending the process).
#include <cstdio>
#include <string>

#include "ruzadedu.h"
#include "runtime.h"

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
    rt::set_stop_handler(rt::throwing_stop_handler);
    try {
        ruzadedu::cdoyear(2001, 2, 29, idoy);
    } catch (const rt::stopped& s) {
        std::printf("stopped %d [%s]\n", s.info.status, s.info.text.c_str());
    }
}
