// Arrays that a loader fills whole: created without setting their elements (rt::create_array sets
// them to zero, which the loader would then overwrite), with large pages where the system offers
// them, so that filling a large array is not a storm of page faults.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "runtime.h"

namespace norvane {

// Asks for large pages for the whole 2 MB pages of `bytes` bytes at p (a hint; nothing where the
// system does not offer them).
inline void advise_large_pages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
    const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(large_page - 1);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
}

// rt::create_array without setting the elements: the same run-time errors.
template <class T>
void create_array_unset(std::unique_ptr<T[]>& array, std::size_t count, std::string_view name) {
    if (array) rt::array_exists_error(name);
    if (count > SIZE_MAX / sizeof(T)) rt::array_size_error(name, count, sizeof(T));
    T* p = new (std::nothrow) T[count == 0 ? 1 : count];
    if (p == nullptr) rt::array_alloc_error(name, count * sizeof(T));
    array.reset(p);
    advise_large_pages(p, count * sizeof(T));
}

}  // namespace norvane
