// How the two programs set up their heaps: the window's gives large freed blocks back, the
// command line's (one run, then exit) takes huge pages.
#pragma once

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace splicor {

// Blocks of a MiB and more (a long movie's tables) go back to the system once freed: glibc
// would otherwise raise this bound to the largest block freed and keep the next ones, so that a
// window that read one long movie after another would hold their tables.
inline void returnLargeBlocksToTheSystem() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

// The heap in one reserve of huge pages: a long movie's tables (tens of MiB) are otherwise
// touched in thousands of 4 KiB pages, each a page fault, which in a virtual machine cost more
// than reading the tables. Blocks up to the reserve come from it and stay for the next ones (a
// set bound keeps glibc from raising it); larger ones are mapped and go back once freed. Where
// the kernel gives no huge pages, the heap is the usual one. Under an address-space limit
// nothing is reserved ahead, and large blocks go back to the system as the window's do.
inline void setUpHugePageHeap() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
        returnLargeBlocksToTheSystem();
        return;
    }
    constexpr size_t kReserve = size_t{64} << 20;
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReserve));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve));
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    // A block larger than the heap's first top grows the heap by the pad at once.
    void* first = malloc(size_t{256} << 10);
    if (!first) return;
    const auto at = reinterpret_cast<uintptr_t>(first);
    const uintptr_t start = (at + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
    free(first);
    if (end <= start || madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) != 0)
        return;
    // The heap's start lies anywhere below its first huge page (up to 2 MiB, at random): that
    // stretch is taken by a block that is never touched, so that no later block lies in 4 KiB
    // pages there, each a fault. The next block's header then falls on the huge page.
    [[maybe_unused]] static void* belowTheHugePages = nullptr;
    if (start - at >= 64) belowTheHugePages = malloc(start - at);
}

}  // namespace splicor
