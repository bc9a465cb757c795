// How many of a file's bytes lie in blocks it shares with other files (reflinks, snapshots), as
// the file system's extent map (FIEMAP) tells.
#pragma once

#include <cstdint>
#include <optional>

namespace splicor::media {

// The block that layouts align copied stretches to: every common file system's, so that a part's
// layout (and size) does not depend on where it goes. A file system shares only whole blocks that
// lie at the same place within a block in the source and the part.
inline constexpr int64_t kShareBlock = 4096;

// The bytes of padding to put at `at` of a part so that what follows lies where the source has
// it (`from`) within its block: 0, or at least `least` (the padding's own header), and at most
// kShareBlock + least - 1.
constexpr int64_t sharingPad(int64_t from, int64_t at, int64_t least) {
    const int64_t pad = ((from - at) % kShareBlock + kShareBlock) % kShareBlock;
    return pad == 0 || pad >= least ? pad : pad + kShareBlock;
}

// The bytes of the open file `fd` within its size that lie in shared extents; none where the file
// system keeps no extent map (tmpfs, FAT, FUSE, NFS). The file's pending writes are flushed
// first, so that extents the kernel still holds back are counted as they will lie.
std::optional<int64_t> sharedBytes(int fd);

}  // namespace splicor::media
