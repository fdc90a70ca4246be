// The outputs of the programs' commands against their inputs (see command_outputs.h).
#include "command_outputs.h"

#include "option_checks.h"

namespace norvane {

std::string safe_base_name(std::string_view name) {
    const std::size_t slash = name.find_last_of('/');
    // A name ending in a slash, such as "/data/run/", leaves nothing here and gives "".
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string s;
    for (const char c : name) {
        // Bytes are tested, not characters, so a two-byte UTF-8 letter becomes "__".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_' || c == '+';
        s += plain ? c : '_';
    }
    // Dots go last: "..a b" is "..a_b" by now and gives "a_b", while ".." finds no other byte and
    // gives "".
    const std::size_t first = s.find_first_not_of('.');
    return first == std::string::npos ? std::string() : s.substr(first);
}

std::string check_command_files(const command_files& f) {
    return check_output_paths(f.outputs, f.sources, f.inputs);
}

}  // namespace norvane
