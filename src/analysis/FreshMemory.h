// Memory about to be filled, prepared where first touches cost more than the filling.
#pragma once

#include <cstddef>

namespace splicor {

// In a virtual machine every first touch of a 4 KiB page may cost more than writing it, so
// [data, data + bytes) asks for huge pages on its 2 MiB-aligned part, and the pages before
// that part, up to data + expected, are mapped at once instead of one fault at a time.
// Hints only: where the system refuses them nothing changes.
void prepareForFilling(void* data, size_t bytes, size_t expected);

// At least count elements of elementBytes each, rounded up so that one allocation of them
// (with the 16 bytes that glibc's malloc keeps in front) fills whole 2 MiB pages: Linux maps
// such a block on a 2 MiB boundary, so prepareForFilling can give it huge pages from its first
// byte on. Counts below a huge page's worth are returned as they are.
size_t hugePageCount(size_t count, size_t elementBytes);

}  // namespace splicor
