// Checks of a netCDF file made before the netCDF library is given it or before anything is
// allocated for its values: the classic header walked whole against the file's bytes, and the
// sizes a file declares against the bytes it holds and the memory the machine can give.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace norvane {

// Reads n bytes of a file at `offset` into `to`; false past its end or on a read error.
using file_reader = std::function<bool(std::uint64_t offset, unsigned n, unsigned char* to)>;

// What is wrong with a classic netCDF file ("CDF" 1, 2 or 5) of `size` bytes: "" for a file whose
// header holds together and whose variables' values are all within its bytes, or for a file that is
// not classic netCDF (the library judges those). The header is walked completely: every count
// (dimensions, attributes, variables, characters of a name, values of an attribute) must fit in
// the bytes that follow; every type must be one of the format's (1 to 6, and 7 to 11 in the 64-bit
// data form); every dimension of a variable must exist, the unlimited one only first; and the
// values the header places (fixed-size variables, and every record of the record variables) must
// end within the file, so that a file cut short is refused instead of read as zeros.
std::string classic_netcdf_problem(std::uint64_t size, const file_reader& read);
// The same for a file on disk (read where the header needs it, not whole) and in memory. A file
// that cannot be opened gives "" (the library says why).
std::string classic_netcdf_problem(const std::string& path);
std::string classic_netcdf_problem(std::span<const std::uint8_t> bytes);

// What is wrong with the size that variable `var` of the open netCDF-4 file `nc` declares (all its
// dimensions), "" if nothing: its values must fit in what a file of `file_bytes` bytes can hold,
// checked before anything is allocated for them. That is the file's bytes where the values are
// stored as they are, and deflate's greatest ratio (1032 to 1) where only deflate, shuffle and
// checksums are applied; under other filters the memory budget alone bounds them. Classic files
// give "" (their walked header places every value within the file). E.g. "declares 32000000 bytes
// of values, more than the file of 9000 bytes holds".
std::string declared_size_problem(int nc, int var, std::uint64_t file_bytes);

// The bytes of memory a file may make the process allocate: the machine's physical memory, or less
// where the process is limited (RLIMIT_AS, RLIMIT_DATA), or the environment variable
// NORVANE_MEMORY_BUDGET (bytes, e.g. 8e9) where it is set to a smaller positive number.
std::uint64_t memory_budget_bytes();

// "" when `bytes` (the memory a load will take) fits the budget, else the sentence that says it
// does not, e.g. "the grid's arrays need 4294967296 bytes, more than the memory budget of ...".
std::string over_budget_problem(std::uint64_t bytes, const std::string& what);

}  // namespace norvane
