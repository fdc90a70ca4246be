#include <cstdio>
#include <ruzadedu/ruzadedu.h>

int main() {
    ruzadedu::cp_time_param(2005, 3, 5, 20, 36, 0);  // the instant, UT: 5 March 2005, 20:36:00
    float xgsm = 0.0f, ygsm = 0.0f, zgsm = 0.0f;
    ruzadedu::t_gse_to_gsm(0.0f, 0.0f, 1.0f, xgsm, ygsm, zgsm);  // the GSE z axis, in GSM
    std::printf("GSM: %.6f %.6f %.6f\n", static_cast<double>(xgsm), static_cast<double>(ygsm),
                static_cast<double>(zgsm));
}
