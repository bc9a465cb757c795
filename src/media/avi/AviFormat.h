// The AVI format as the copy reads and writes it: fourccs, flags, where the fields of the
// headers lie, and the layouts of the OpenDML indexes (as FFmpeg's avi.h serves its demuxer and
// muxer alike). Plain C++.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace splicor::media::avi {

using Bytes = std::vector<unsigned char>;
__extension__ using Wide = __int128;

// A RIFF list beyond this size is where OpenDML readers expect the next one (libavformat's
// muxer switches at the same size), so a larger part is written as OpenDML.
inline constexpr int64_t kRiffLimit = int64_t{1} << 30;

// A header that announces up to this many frames more than the index lists is a writer's count
// of what it planned (FFmpeg's OpenDML muxer often counts one frame more), not a file cut short:
// the index counts. A file cut short loses its index with its end, and seconds of frames.
inline constexpr int64_t kHeaderFramesAhead = 3;

// idx1's entries: 16 bytes, the chunk's fourcc, flags, offset (from "movi" or from the file's
// start) and size.
inline constexpr int64_t kIdx1Entry = 16;
inline constexpr uint32_t kKeyFrame = 0x10;   // AVIIF_KEYFRAME
inline constexpr uint32_t kListEntry = 0x01;  // AVIIF_LIST: an entry of a "rec " list

// "avih" (AVIMAINHEADER, 56 bytes): where its fields lie.
inline constexpr int64_t kAvihBytes = 56;
inline constexpr size_t kAvihFlags = 12;
inline constexpr size_t kAvihTotalFrames = 16;
inline constexpr size_t kAvihStreams = 24;
inline constexpr uint32_t kHasIndex = 0x10;  // AVIF_HASINDEX

// "strh" (AVISTREAMHEADER, 56 bytes; old writers leave out rcFrame: 48).
inline constexpr int64_t kStrhBytes = 56;
inline constexpr uint32_t kStrhLeast = 48;
inline constexpr size_t kStrhScale = 20;
inline constexpr size_t kStrhRate = 24;
inline constexpr size_t kStrhStart = 28;
inline constexpr size_t kStrhLength = 32;
inline constexpr size_t kStrhSampleSize = 44;

// OpenDML: each stream's "indx" (an index of indexes: a 24-byte head, then 16 bytes an entry:
// the offset of an "ix##", its size, the stream's length in it) and "ix##" (an index of chunks:
// a 32-byte chunk with its head, then 8 bytes an entry: the data's offset from the list's base,
// its size with kNotKey for a non-key chunk); "odml" holds "dmlh", the total frames.
inline constexpr int64_t kSuperIndexHead = 24;
inline constexpr int64_t kSuperIndexEntry = 16;
inline constexpr int64_t kStdIndexHead = 32;
inline constexpr int64_t kStdIndexEntry = 8;
inline constexpr uint8_t kIndexOfIndexes = 0;
inline constexpr uint8_t kIndexOfChunks = 1;
inline constexpr uint32_t kNotKey = 0x80000000u;
inline constexpr int64_t kDmlhBytes = 248;
inline constexpr int64_t kOdmlListBytes = 12 + 8 + kDmlhBytes;

// The kernel copies whole pages from one file's cache to the other's when the source and the
// part agree on where a page begins, and half a page at a time (about 45 % slower) when they do
// not: in each RIFF list a JUNK chunk shifts the first long stretch of copied chunks onto the
// source's page boundaries. That costs 8 to 4,103 bytes a list.
inline constexpr int64_t kPage = 4096;
inline constexpr int64_t kPadMost = kPage + 7;
inline constexpr int64_t kAlignedStretch = 1 << 20;

inline uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

inline uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t le64(const unsigned char* p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }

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

inline bool hasTag(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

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

// A chunk's data with the pad byte that keeps the next chunk at an even place.
inline int64_t padded(int64_t size) { return size + (size & 1); }
inline int64_t ixBytes(int64_t entries) { return kStdIndexHead + kStdIndexEntry * entries; }

// "ix01": the stream's two digits behind "ix".
inline uint32_t ixTag(size_t stream) {
    const char tag[5] = {'i', 'x', static_cast<char>('0' + stream / 10),
                         static_cast<char>('0' + stream % 10), 0};
    return fourcc(tag);
}

}  // namespace splicor::media::avi
