/*
 * Counts the bytes of an open file that lie in extents shared with other files, by asking FIEMAP
 * for up to 256 extents at a time. Each batch starts where the previous one ended, until the file
 * size is covered, the kernel reports no more extents, or it marks the last one. Only the first
 * request syncs the file. Any failed stat or ioctl gives no answer.
 */
#include "media/SharedExtents.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace splicor::media {

std::optional<int64_t> sharedBytes(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    constexpr uint32_t kExtents = 256;  // asked for at a time
    std::vector<unsigned char> memory(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(memory.data());
    int64_t shared = 0;
    uint64_t from = 0;
    uint32_t flags = FIEMAP_FLAG_SYNC;
    while (from < size) {
        std::fill(memory.begin(), memory.end(), 0);
        map->fm_start = from;
        map->fm_length = size - from;
        map->fm_flags = flags;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        flags = 0;  // flushed once is enough
        if (map->fm_mapped_extents == 0) break;
        bool last = false;
        for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            const uint64_t extentEnd = extent.fe_logical + extent.fe_length;
            // An extent is clipped to the range from `from` up to the file size. An extent from 0
            // to 8192 in a 5000-byte file counts 5000 bytes.
            const uint64_t start = std::max<uint64_t>(extent.fe_logical, from);
            const uint64_t end = std::min<uint64_t>(extentEnd, size);
            if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) && end > start)
                shared += static_cast<int64_t>(end - start);
            // The next request starts past the end of the furthest extent seen.
            from = std::max<uint64_t>(from, extentEnd);
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last) break;
    }
    return shared;
}

}  // namespace splicor::media
