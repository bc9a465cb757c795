// The AVI format as every AVI reader and writer of Splicor sees it: the fields' byte order, the
// identifiers, idx1's records and flags, where the fields of the headers lie and the layouts of
// the OpenDML indexes (as FFmpeg's avi.h serves its demuxer and muxer alike). Standard C++ only:
// the analysis's AVI readers and the media module's AVI copy both include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace splicor::avi {

inline uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

inline uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t le64(const unsigned char* p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }

// The four bytes at p are exactly the identifier tag.
inline bool hasTag(const unsigned char* p, std::string_view tag) {
    return p[0] == static_cast<unsigned char>(tag[0]) &&
           p[1] == static_cast<unsigned char>(tag[1]) &&
           p[2] == static_cast<unsigned char>(tag[2]) && p[3] == static_cast<unsigned char>(tag[3]);
}

// A chunk's data with the pad byte that keeps the next chunk at an even place.
inline int64_t padded(int64_t size) { return size + (size & 1); }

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

// The first stream's length (its frames, for the video that writers put first) in a file laid
// out as every writer does: RIFF, LIST hdrl, avih, LIST strl, strh. The analysis's AVI readers
// take the frame count from there.
inline constexpr size_t kFirstStrhLengthAt = 12 + 12 + 8 + kAvihBytes + 12 + 8 + kStrhLength;
static_assert(kFirstStrhLengthAt == 140);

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

}  // namespace splicor::avi
