// How many of a file's bytes lie in blocks it shares with other files (reflinks, snapshots), as
// the file system's extent map (FIEMAP) tells.
#pragma once

#include <cstdint>
#include <optional>

namespace splicor::media {

// The bytes of the open file `fd` within its size that lie in shared extents; none where the file
// system keeps no extent map (tmpfs, FAT, FUSE, NFS). The file's pending writes are flushed
// first, so that extents the kernel still holds back are counted as they will lie.
std::optional<int64_t> sharedBytes(int fd);

}  // namespace splicor::media
