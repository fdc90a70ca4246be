// Checks of netCDF files before the library or an allocation meets them (see netcdf_file_check.h).
#include "netcdf_file_check.h"

#include <netcdf.h>
#include <netcdf_filter.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace norvane {

namespace {

// Bytes of a value of classic type `type` in a file of format `version` (1, 2 or 5); 0 for a type
// the format does not have.
std::uint64_t classic_type_size(std::uint64_t type, int version) {
    switch (type) {
        case 1: case 2: return 1;  // byte, char
        case 3: return 2;          // short
        case 4: case 5: return 4;  // int, float
        case 6: return 8;          // double
        default: break;
    }
    // Types above 6 exist only in format 5: type 10 gives 8 there and 0 in formats 1 and 2. The 0
    // is what type_of below turns into a refusal.
    if (version != 5) return 0;
    switch (type) {
        case 7: return 1;            // unsigned byte
        case 8: return 2;            // unsigned short
        case 9: return 4;            // unsigned int
        case 10: case 11: return 8;  // 64-bit integers
        default: return 0;
    }
}

// a * b, false where it does not fit 64 bits.
bool times(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
// The sum a + b in the same way. On overflow out still receives the wrapped value, so the result
// must be tested before out is used.
bool plus(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

// Walks the header front to back with one cursor, pos, which the lambdas below share. A lambda
// that fails puts its sentence in problem and returns false, so the && chains stop at the first
// fault and the text describes that one. The variables' places are compared with the file size
// only after the walk, when pos marks the end of the header.
std::string classic_netcdf_problem(std::uint64_t size, const file_reader& read) {
    unsigned char magic[4] = {};
    if (!read(0, 4, magic) || std::memcmp(magic, "CDF", 3) != 0) return "";
    const int version = magic[3];
    if (version != 1 && version != 2 && version != 5) return "";
    // Format 5 widens the counts to 8 bytes, while offsets are already 8 bytes in format 2. Tags
    // and types stay at 4 bytes in all three formats.
    const unsigned count_bytes = version == 5 ? 8 : 4;  // counts, lengths, sizes
    const unsigned offset_bytes = version == 1 ? 4 : 8;  // where a variable's values begin
    std::uint64_t pos = 4;
    std::string problem;
    // A big-endian unsigned number of n bytes at pos, then past it.
    auto number = [&](unsigned n, std::uint64_t& v) {
        unsigned char b[8] = {};
        if (!read(pos, n, b)) {
            problem = "the header ends at byte " + std::to_string(size) + " inside a field at byte " + std::to_string(pos);
            return false;
        }
        v = 0;
        // The most significant byte comes first: 00 00 01 02 gives 1 * 256 + 2 = 258.
        for (unsigned i = 0; i < n; ++i) v = v << 8 | b[i];
        pos += n;
        return true;
    };
    // n items of at least `each` bytes must follow pos.
    auto fits = [&](std::uint64_t n, std::uint64_t each, const char* what) {
        // The padding added by skip can carry pos up to 3 bytes past the end of the file; without
        // this test the unsigned difference would wrap to a huge number.
        const std::uint64_t left = size > pos ? size - pos : 0;
        // Dividing avoids the product n * each, which could overflow for a count taken from the
        // file. With 100 bytes left and items of 12 bytes, 8 items pass and 9 are refused.
        if (each != 0 && n > left / each) {
            problem = std::string("the header counts ") + std::to_string(n) + " " + what + " at byte " +
                      std::to_string(pos) + ", more than the " + std::to_string(left) + " bytes left hold";
            return false;
        }
        return true;
    };
    auto skip = [&](std::uint64_t n) {
        if (!fits(n, 1, "bytes")) return false;
        // Only the n bytes themselves were checked against the file, not the padding: 5 bytes move
        // pos by 8, 8 bytes also by 8.
        pos += (n + 3) / 4 * 4;  // padded to 4 bytes
        return true;
    };
    // A name: its length, then its characters (kept, for the messages).
    std::string last_name;
    auto name = [&] {
        std::uint64_t n = 0;
        if (!number(count_bytes, n) || !fits(n, 1, "characters of a name")) return false;
        // Tested before the string is sized, so a long name in a large file cannot ask for a large
        // allocation, and n fits the unsigned count that read takes.
        if (n > NC_MAX_NAME) {
            problem = "a name of " + std::to_string(n) + " characters at byte " + std::to_string(pos) + ", more than " +
                      std::to_string(NC_MAX_NAME);
            return false;
        }
        last_name.assign(static_cast<std::size_t>(n), '\0');
        // This read leaves pos where it is; the skip at the end moves past the characters and
        // their padding.
        if (n != 0 && !read(pos, static_cast<unsigned>(n), reinterpret_cast<unsigned char*>(last_name.data()))) {
            problem = "a name runs past the end of the file at byte " + std::to_string(pos);
            return false;
        }
        return skip(n);
    };
    auto type_of = [&](std::uint64_t type, const std::string& whose) {
        if (classic_type_size(type, version) != 0) return true;
        problem = whose + " has type " + std::to_string(type) + ", not a type of netCDF format " + std::to_string(version);
        return false;
    };
    // A list: its tag (absent 0, or `tag`), its length, then items of at least `least` bytes each.
    auto list = [&](std::uint64_t tag, std::uint64_t least, const char* what, const auto& item) {
        std::uint64_t t = 0, n = 0;
        if (!number(4, t) || !number(count_bytes, n)) return false;
        // The tags used below are 0x0A for dimensions, 0x0B for variables and 0x0C for attributes;
        // 0 stands for a list left out, whose count must then be 0 as well.
        if (t != 0 && t != tag) {
            problem = std::string("the header has no list of ") + what + " where one belongs, at byte " + std::to_string(pos);
            return false;
        }
        if (t == 0 && n != 0) {
            problem = std::string("the header has an absent list of ") + what + " counting " + std::to_string(n) +
                      ", at byte " + std::to_string(pos);
            return false;
        }
        // Bounds the loop, and with it the growth of dims and vars, by the bytes left in the file
        // before the first item is read.
        if (!fits(n, least, what)) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!item()) return false;
        }
        return true;
    };
    auto attribute = [&] {
        std::uint64_t type = 0, n = 0;
        if (!name()) return false;
        const std::string attr = "attribute " + last_name;
        if (!number(4, type) || !type_of(type, attr) || !number(count_bytes, n)) return false;
        const std::uint64_t each = classic_type_size(type, version);
        // The order matters: fits shows that n * each is no more than the bytes left, so the
        // product handed to skip cannot overflow. each is not 0 here because type_of has accepted
        // the type.
        return fits(n, each, "attribute values") && skip(n * each);
    };
    // The least size of an attribute is its name length, type and value count: 4 + 4 + 4 = 12
    // bytes in formats 1 and 2, 8 + 4 + 8 = 20 in format 5.
    auto attributes = [&] { return list(0x0C, 2 * count_bytes + 4, "attributes", attribute); };

    std::uint64_t numrecs = 0;
    if (!number(count_bytes, numrecs)) return problem;
    // A count with all bits set means that the number of records was not recorded, so the ends of
    // record variables cannot be computed from it.
    const bool streaming = numrecs == (count_bytes == 4 ? 0xFFFFFFFFull : ~0ull);
    std::vector<std::uint64_t> dims;
    std::int64_t record_dim = -1;
    struct variable {
        std::string name;
        std::uint64_t bytes = 0;  // of its values (of one record for a record variable)
        std::uint64_t begin = 0;
        bool record = false;
    };
    std::vector<variable> vars;
    // Dimensions, then the file's own attributes, then variables, as the format lays them out. The
    // variables look up their dimension ids in dims, so that list must be complete before they are
    // walked.
    const bool whole = list(0x0A, 2 * count_bytes, "dimensions", [&] {
        std::uint64_t len = 0;
        if (!name() || !number(count_bytes, len)) return false;
        if (len == 0) {
            if (record_dim >= 0) {
                problem = "dimension " + last_name + " is a second unlimited dimension";
                return false;
            }
            // Taken before the push_back, so it is the index this dimension is about to get, the
            // same number by which variables refer to it.
            record_dim = static_cast<std::int64_t>(dims.size());
        }
        dims.push_back(len);
        return true;
    }) && attributes() && list(0x0B, 4 * count_bytes + 8 + offset_bytes, "variables", [&] {
        std::uint64_t ndims = 0, id = 0, type = 0, vsize = 0;
        variable v;
        if (!name()) return false;
        // Kept now because the walk over the variable's attributes overwrites last_name.
        v.name = last_name;
        const std::string whose = "variable " + v.name;
        if (!number(count_bytes, ndims) || !fits(ndims, count_bytes, "dimensions of a variable")) return false;
        if (ndims > NC_MAX_VAR_DIMS) {
            problem = whose + " has " + std::to_string(ndims) + " dimensions, more than " + std::to_string(NC_MAX_VAR_DIMS);
            return false;
        }
        // Product of the fixed dimension lengths. The unlimited one is left out, so a record
        // variable counts the values of one record, and a variable without dimensions counts 1.
        std::uint64_t elements = 1;
        for (std::uint64_t d = 0; d < ndims; ++d) {
            if (!number(count_bytes, id)) return false;
            if (id >= dims.size()) {
                problem = whose + " has dimension " + std::to_string(id) + " of " + std::to_string(dims.size());
                return false;
            }
            if (static_cast<std::int64_t>(id) == record_dim) {
                if (d != 0) {
                    problem = whose + " has the unlimited dimension in place " + std::to_string(d + 1) + ", not first";
                    return false;
                }
                v.record = true;
            } else if (!times(elements, dims[id], elements)) {
                problem = whose + " has more values than 64 bits count";
                return false;
            }
        }
        // The fields are read in file order. vsize is read only to move past it; the size used
        // below comes from the dimensions and the type.
        if (!attributes() || !number(4, type) || !type_of(type, whose) || !number(count_bytes, vsize) ||
            !number(offset_bytes, v.begin)) {
            return false;
        }
        if (!times(elements, classic_type_size(type, version), v.bytes)) {
            problem = whose + " has more bytes than 64 bits count";
            return false;
        }
        vars.push_back(std::move(v));
        return true;
    });
    if (!whole) return problem;

    // The values: every fixed-size variable, and every record of the record variables (a record
    // holds each record variable's values in turn, each padded to 4 bytes unless there is only one).
    std::uint64_t record_bytes = 0, record_vars = 0;
    // Counted in a pass of its own because the padding in the next loop depends on the total.
    for (const variable& v : vars) record_vars += v.record ? 1 : 0;
    for (const variable& v : vars) {
        // Two record variables of 6 and 8 bytes make records of 8 + 8 = 16 bytes; a single one of
        // 6 bytes makes records of 6.
        if (v.record && !plus(record_bytes, record_vars == 1 ? v.bytes : (v.bytes + 3) / 4 * 4, record_bytes)) {
            return "the records have more bytes than 64 bits count";
        }
    }
    for (const variable& v : vars) {
        std::uint64_t end = 0, span = 0;
        bool fits_64 = true;
        if (!v.record) {
            fits_64 = plus(v.begin, v.bytes, end);
        } else if (streaming || numrecs == 0 || v.bytes == 0) {
            continue;
        } else {
            // The end of the last record's values. With begin 100, 3 records of 16 bytes and 6
            // bytes per record: 100 + 2 * 16 + 6 = 138. The branch above has taken numrecs 0, so
            // the subtraction cannot wrap.
            fits_64 = times(numrecs - 1, record_bytes, span) && plus(v.begin, span, end) && plus(end, v.bytes, end);
        }
        if (v.bytes == 0) continue;
        // The walk is over, so pos is the first byte after the header.
        if (v.begin < pos) {
            return "variable " + v.name + "'s values begin at byte " + std::to_string(v.begin) + ", inside the header";
        }
        // Values that end exactly at the end of the file pass. After an overflow end is
        // meaningless, so the message gives 2**64 instead.
        if (!fits_64 || end > size) {
            return "variable " + v.name + "'s values run to byte " + (fits_64 ? std::to_string(end) : std::string("2**64")) +
                   ", the file ends at byte " + std::to_string(size) + " (cut short?)";
        }
    }
    return "";
}

std::string classic_netcdf_problem(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";  // the library says why it cannot open it
    std::string problem;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        // A failed ftell gives -1 and so size 0; the read of the magic then fails and the answer
        // is "".
        const long end = std::ftell(f);
        const std::uint64_t size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        // Seeks before each read, so the walk may ask for any position; a request past the
        // measured size is refused before the file is touched.
        problem = classic_netcdf_problem(size, [&](std::uint64_t at, unsigned n, unsigned char* to) {
            return at + n <= size && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(to, 1, n, f) == n;
        });
    }
    std::fclose(f);
    return problem;
}

std::string classic_netcdf_problem(std::span<const std::uint8_t> bytes) {
    return classic_netcdf_problem(bytes.size(), [&](std::uint64_t at, unsigned n, unsigned char* to) {
        if (at + n > bytes.size()) return false;
        std::memcpy(to, bytes.data() + at, n);
        return true;
    });
}

// Multiplies the type size by the dimension lengths and compares the product with the file size
// times the greatest compression ratio. A failed library query mostly ends with "", leaving the
// file to later steps. The text returned does not name the variable.
std::string declared_size_problem(int nc, int var, std::uint64_t file_bytes) {
    int format = 0;
    if (nc_inq_format(nc, &format) != NC_NOERR) return "";
    if (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC) return "";
    int ndims = 0;
    if (nc_inq_varndims(nc, var, &ndims) != NC_NOERR) return "";
    if (ndims < 0 || ndims > NC_MAX_VAR_DIMS) return "has " + std::to_string(ndims) + " dimensions";
    // Must have room for ndims ids before nc_inq_var fills it, as that call is given no length.
    std::vector<int> dims(static_cast<std::size_t>(ndims));
    nc_type type = NC_NAT;
    std::size_t type_bytes = 0;
    if (nc_inq_var(nc, var, nullptr, &type, nullptr, dims.data(), nullptr) != NC_NOERR ||
        nc_inq_type(nc, type, nullptr, &type_bytes) != NC_NOERR) {
        return "";
    }
    std::uint64_t bytes = type_bytes;
    for (const int d : dims) {
        std::size_t len = 0;
        if (nc_inq_dimlen(nc, d, &len) != NC_NOERR) return "";
        if (!times(bytes, static_cast<std::uint64_t>(len), bytes)) return "declares more bytes of values than 64 bits count";
    }
    std::size_t filters = 0;
    unsigned int ids[8] = {};
    // The first call asks only for the number of filters. The ids are fetched below once that
    // number is known to fit the array of 8.
    if (nc_inq_var_filter_ids(nc, var, &filters, nullptr) != NC_NOERR) filters = 0;
    std::uint64_t ratio = 1;
    if (filters > 0) {
        // A file of 9000 bytes can then hold at most 9000 * 1032 = 9288000 bytes of values.
        ratio = 1032;
        if (filters > std::size(ids) || nc_inq_var_filter_ids(nc, var, &filters, ids) != NC_NOERR) return "";
        for (std::size_t f = 0; f < filters; ++f) {
            if (ids[f] != 1 && ids[f] != 2 && ids[f] != 3) return "";  // deflate, shuffle, fletcher32
        }
    }
    std::uint64_t can_hold = 0;
    // If the product overflows, the limit lies above any 64-bit size, so nothing can exceed it.
    if (!times(file_bytes, ratio, can_hold) || bytes <= can_hold) return "";
    return "declares " + std::to_string(bytes) + " bytes of values, more than the file of " + std::to_string(file_bytes) +
           " bytes holds" + (ratio > 1 ? " compressed" : "");
}

// Starts from physical memory, or from the largest 64-bit number if the system does not tell, and
// lets each later source only lower it.
std::uint64_t memory_budget_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    std::uint64_t budget = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : ~0ull;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < budget) {
            budget = limit.rlim_cur;
        }
    }
    if (const char* text = std::getenv("NORVANE_MEMORY_BUDGET"); text != nullptr) {
        char* end = nullptr;
        const double stated = std::strtod(text, &end);
        // The whole text must be a number: "8e9" counts, "8G" is ignored. Being below the budget
        // also keeps the value in range for the conversion, which drops a fraction.
        if (end != text && *end == '\0' && stated >= 1.0 && stated < static_cast<double>(budget)) {
            budget = static_cast<std::uint64_t>(stated);
        }
    }
    return budget;
}

std::string over_budget_problem(std::uint64_t bytes, const std::string& what) {
    // Worked out anew on each call, so a changed limit or environment variable counts from the
    // next check on. A need equal to the budget passes.
    const std::uint64_t budget = memory_budget_bytes();
    if (bytes <= budget) return "";
    return what + " need " + std::to_string(bytes) + " bytes, more than the memory budget of " + std::to_string(budget) +
           " bytes (the machine's memory, the process's limits, NORVANE_MEMORY_BUDGET)";
}

}  // namespace norvane
