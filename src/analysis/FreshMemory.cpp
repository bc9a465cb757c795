// Memory about to be filled, prepared where first touches cost more than the filling.
#include "analysis/FreshMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace splicor {

void prepareForFilling(void* data, size_t bytes, size_t expected) {
    constexpr uintptr_t kPage = 4096;
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t end = start + bytes;
    const uintptr_t hugeBegin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t hugeEnd = end & ~(kHugePage - 1);
    if (hugeEnd > hugeBegin)
        ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // At most the small pages in front of the first huge one: a wrong guess costs little.
    const uintptr_t mapBegin = start & ~(kPage - 1);
    const uintptr_t mapEnd =
        (std::min({start + expected, hugeBegin, end}) + kPage - 1) & ~(kPage - 1);
    if (mapEnd > mapBegin)
        ::madvise(reinterpret_cast<void*>(mapBegin), mapEnd - mapBegin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace splicor
