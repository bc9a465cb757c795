// How both programs hand large freed blocks back to the system.
#pragma once

#include <malloc.h>

namespace splicor {

// Blocks of a MiB and more (a long movie's tables) go back to the system once freed: glibc
// would otherwise raise this bound to the largest block freed and keep the next ones, so that a
// window that read one long movie after another would hold their tables.
inline void returnLargeBlocksToTheSystem() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace splicor
