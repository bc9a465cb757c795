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
    // From the page that holds data: a block that malloc maps on its own starts 16 bytes into
    // a huge page.
    const uintptr_t hugeBegin = ((start & ~(kPage - 1)) + kHugePage - 1) & ~(kHugePage - 1);
    // To the end of the last page: a block that malloc maps on its own ends 16 bytes before a
    // huge page's end.
    const uintptr_t hugeEnd = ((end + kPage - 1) & ~(kPage - 1)) & ~(kHugePage - 1);
    if (hugeEnd > hugeBegin)
        ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
    // malloc wrote its header into the first page before the advice came, so that page is a
    // small one; folded into a huge page at once when much of it is to be filled.
    if (hugeEnd > hugeBegin && hugeBegin <= start && expected >= kHugePage / 4)
        ::madvise(reinterpret_cast<void*>(hugeBegin), kHugePage, MADV_COLLAPSE);
#ifdef MADV_POPULATE_WRITE
    // At most the small pages in front of the first huge one: a wrong guess costs little.
    const uintptr_t mapBegin = start & ~(kPage - 1);
    const uintptr_t mapEnd =
        (std::min({start + expected, hugeBegin, end}) + kPage - 1) & ~(kPage - 1);
    if (mapEnd > mapBegin)
        ::madvise(reinterpret_cast<void*>(mapBegin), mapEnd - mapBegin, MADV_POPULATE_WRITE);
#endif
}

size_t hugePageCount(size_t count, size_t elementBytes) {
    constexpr size_t kHugePage = size_t{2} << 20;
    constexpr size_t kHeader = 32;  // malloc's chunk header and its rounding to 16 bytes
    if (elementBytes == 0 || count > (SIZE_MAX - kHugePage) / elementBytes) return count;
    const size_t bytes = count * elementBytes;
    if (bytes < kHugePage / 2) return count;
    const size_t pages = (bytes + kHeader + kHugePage - 1) / kHugePage;
    return std::max(count, (pages * kHugePage - kHeader) / elementBytes);
}

}  // namespace splicor
