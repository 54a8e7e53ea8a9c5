// Allocator thresholds of the programs.
#include "base/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <thread>

namespace hv {

void tune_allocator()
{
#if defined(__GLIBC__)
    // Setting either fixes both: glibc stops moving them by itself.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    mallopt(M_ARENA_MAX, int(std::max(2u, std::thread::hardware_concurrency() / 2)));
#endif
}

void give_back_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void advise_huge_pages(void const* data, std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (size < 2 * huge)
        return;
    // Only whole huge pages inside the buffer: the memory around it is not ours.
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace hv
