// What the AVI copy writes with: the format's constants and readers (analysis/AviFormat.h,
// shared with the analysis's AVI readers), the writers of its fields and lists, and the page
// alignment of the copied chunks. Plain C++.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/AviFormat.h"
#include "media/SharedExtents.h"

namespace splicor::media::avi {

using namespace splicor::avi;

using Bytes = std::vector<unsigned char>;
__extension__ using Wide = __int128;

// The kernel copies whole pages from one file's cache to the other's when the source and the
// part agree on where a page begins, and half a page at a time (about 45 % slower) when they do
// not; XFS and btrfs share such blocks rather than copy them: in each RIFF list a JUNK chunk
// shifts the first long stretch of copied chunks onto the source's block boundaries. That costs
// 8 to 4,103 bytes a list.
inline constexpr int64_t kPage = kShareBlock;
inline constexpr int64_t kPadMost = kPage + 7;
inline constexpr int64_t kAlignedStretch = 1 << 20;

inline void setLe32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t fourcc(const char* tag) {
    return le32(reinterpret_cast<const unsigned char*>(tag));
}

inline void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
inline void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
inline void put64(Bytes& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}
inline void putTag(Bytes& out, const char* tag) { put32(out, fourcc(tag)); }

// A LIST of the given type whose size is filled in by endList once its body is written.
inline size_t beginList(Bytes& out, const char* type) {
    putTag(out, "LIST");
    const size_t sizeAt = out.size();
    put32(out, 0);
    putTag(out, type);
    return sizeAt;
}
inline void endList(Bytes& out, size_t sizeAt) {
    setLe32(&out[sizeAt], static_cast<uint32_t>(out.size() - sizeAt - 4));
}

inline int64_t ixBytes(int64_t entries) { return kStdIndexHead + kStdIndexEntry * entries; }

// "ix01": the stream's two digits behind "ix".
inline uint32_t ixTag(size_t stream) {
    const char tag[5] = {'i', 'x', static_cast<char>('0' + stream / 10),
                         static_cast<char>('0' + stream % 10), 0};
    return fourcc(tag);
}

}  // namespace splicor::media::avi
