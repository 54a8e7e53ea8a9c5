// Allocator thresholds of the programs.
#include "base/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hv {

void tune_allocator()
{
#if defined(__GLIBC__)
    // Setting either fixes both: glibc stops moving them by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace hv
