// Outputs written under a temporary name and put in place when complete, for the writers that
// cannot use a numbered channel (the netCDF library opens its files by name, the tables and
// collections of the commands). The temporary is unique to the process and the call, removed by
// the handlers of SIGINT, SIGTERM and SIGHUP, and removed when the object ends unless put in place.
#pragma once

#include <span>
#include <string>

namespace rt {

class temporary_output {
public:
    // Reserves a fresh temporary name beside `path` (".norvane-partial.PID.N" in its directory,
    // created empty, never an existing file's). A directory that cannot take it is a run-time error
    // naming `path` and the reason.
    explicit temporary_output(std::string path);
    ~temporary_output();
    temporary_output(const temporary_output&) = delete;
    temporary_output& operator=(const temporary_output&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temp() const { return temp_; }
    // Renames the temporary over the path with the signals held; a failure is a run-time error
    // naming the path (the temporary is removed).
    void put_in_place();
    // Removes the temporary (a no-op once put in place or removed).
    void discard();

private:
    friend void put_in_place_together(std::span<temporary_output* const> outputs);
    std::string path_, temp_;
    int slot_ = -1;
    bool done_ = false;
};

// Puts every output of a set in place at once, with the signals held, once all are written: a
// failure to write any (a full disk) leaves every previous file as it was. The renames are made in
// order; where one fails (a rare case: the temporaries sit beside their paths), those after it are
// not made and are removed. A failure is a run-time error naming the path.
void put_in_place_together(std::span<temporary_output* const> outputs);

// Why a write by a library that does not say (netCDF's "HDF error") failed: "No space left on
// device" where the file system holding `path` is full (less than 1 MiB left for the process),
// else `library_text`.
std::string write_failure_text(const std::string& path, const std::string& library_text);

}  // namespace rt
