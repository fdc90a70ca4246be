// Calls one console or identification routine of the library, by name, and prints what it
// returned, so that its dialogue can be run with a prepared standard input.
//
// Usage: ruzadedu_console_driver <routine> [text length]
//   routine: r_date redate r_time retime r_coordinate_system recsys r_coordinate_values recoor
//            g_celvo_version_number gvernum print_celvo_info plibinf
//   text length: the length of the text argument (csys, cs, verdat); by default its declared one.
// After the call one line "=> ..." gives the outputs: integers in decimal, reals in decimal and as
// their bit pattern, texts between brackets (the text buffer starts filled with '#').
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ruzadedu.h"
#include "runtime.h"

namespace {

std::string real_text(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g(%08x)", static_cast<double>(v), std::bit_cast<std::uint32_t>(v));
    return buf;
}

void report(const std::string& text) {
    rt::write_record(6, "=> " + text);
    rt::flush_all();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: ruzadedu_console_driver <routine> [text length]\n", stderr);
        return 64;
    }
    const std::string_view routine = argv[1];
    const long length = argc == 3 ? std::strtol(argv[2], nullptr, 10) : -1;
    auto text_of = [&](std::size_t declared) {
        return std::string(length >= 0 ? static_cast<std::size_t>(length) : declared, '#');
    };
    using namespace ruzadedu;
    std::int32_t a = -777, b = -777, c = -777;
    float x = -777.0f, y = -777.0f, z = -777.0f;
    if (routine == "r_date" || routine == "redate") {
        (routine == "r_date" ? r_date : redate)(a, b, c);
        report(std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    } else if (routine == "r_time" || routine == "retime") {
        (routine == "r_time" ? r_time : retime)(a, b, c);
        report(std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    } else if (routine == "r_coordinate_system" || routine == "recsys") {
        std::string csys = text_of(3);
        (routine == "recsys" ? recsys : r_coordinate_system)(csys);
        report("[" + csys + "]");
    } else if (routine == "r_coordinate_values" || routine == "recoor") {
        std::string cs = text_of(1);
        (routine == "recoor" ? recoor : r_coordinate_values)(x, y, z, cs);
        report(real_text(x) + " " + real_text(y) + " " + real_text(z) + " [" + cs + "]");
    } else if (routine == "g_celvo_version_number" || routine == "gvernum") {
        std::string verdat = text_of(14);
        (routine == "gvernum" ? gvernum : g_celvo_version_number)(x, verdat);
        report(real_text(x) + " [" + verdat + "]");
    } else if (routine == "print_celvo_info" || routine == "plibinf") {
        (routine == "plibinf" ? plibinf : print_celvo_info)();
        report("done");
    } else {
        std::fprintf(stderr, "ruzadedu_console_driver: unknown routine %s\n", argv[1]);
        return 64;
    }
    return 0;
}
