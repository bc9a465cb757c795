// Reading a file's bytes at an offset whole: a short read is retried, an interrupted one too.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace splicor::media {

// The size bytes at offset into `into`; false when the file ends first or cannot be read.
inline bool readFully(int fd, int64_t offset, unsigned char* into, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace splicor::media
