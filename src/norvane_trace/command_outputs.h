// The outputs of the programs' commands against their inputs and each other, and names taken from
// files' contents made safe to use as file names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// A name read from a file (an attribute such as grid_name) as the name of a file in an output
// directory: only its last path component, every byte other than a letter, digit, '.', '-', '_' or
// '+' replaced by '_', leading dots removed (no hidden file, no "." or ".."). "" where nothing is
// left: the caller then names the output otherwise. The result never holds a '/'.
std::string safe_base_name(std::string_view name);

// The outputs of one command and what it reads, checked before any work: "" when no output path is
// an input (the same file under any name, hard links included) and no two outputs are the same
// path, else the message naming the two. `outputs[i]` holds the files of output i (a table and its
// siblings), `sources[i]` what output i is made from (named in the message).
struct command_files {
    std::vector<std::vector<std::string>> outputs;
    std::vector<std::string> sources;
    std::vector<std::string> inputs;
    void add_output(std::vector<std::string> files, std::string source) {
        outputs.push_back(std::move(files));
        sources.push_back(std::move(source));
    }
};
std::string check_command_files(const command_files& f);

}  // namespace norvane
