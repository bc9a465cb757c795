// What both AVI readers share: the header frame count, the kinds of index records, the search
// for "00dc" and "idx1" in a buffer, and the reading of an "idx1" index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis/AviFormat.h"
#include "analysis/InputFile.h"

namespace splicor::avi {

inline constexpr size_t kHeaderBytes = kFirstStrhLengthAt + 4;
inline constexpr size_t kNotFound = static_cast<size_t>(-1);
// Room reserved ahead for the positions: the header's count, but no more than a movie of
// eleven hours at 25 frames per second needs, whatever the header claims.
inline constexpr size_t kReserveLimit = size_t{1} << 20;

// A buffer of bytes that are about to be read into, left uninitialised.
class ByteBuffer {
public:
    explicit ByteBuffer(size_t size) : m_bytes(new unsigned char[size]), m_size(size) {}
    unsigned char* data() { return m_bytes.get(); }
    size_t size() const { return m_size; }
    unsigned char& operator[](size_t i) { return m_bytes[i]; }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    size_t m_size;
};

// "00dc" is video; "0?wb" is audio of any stream; everything else ends an index.
enum class RecordKind { Video, Audio, Other };
inline RecordKind recordKind(const unsigned char* id) {
    if (hasTag(id, "00dc")) return RecordKind::Video;
    if (id[0] == '0' && id[2] == 'w' && id[3] == 'b') return RecordKind::Audio;
    return RecordKind::Other;
}

// The identifiers findTag looks for.
inline constexpr unsigned kVideoTag = 1;  // "00dc"
inline constexpr unsigned kIndexTag = 2;  // "idx1"

// How findTag compares: the widest vectors the processor has, or a given way (for tests).
enum class TagSearch { Fastest, Avx2, Sse2, Plain };

// The smallest offset j in [from, last] at which one of the wanted identifiers begins, or
// kNotFound. data must hold at least last + 4 bytes.
size_t findTag(const unsigned char* data, size_t from, size_t last, unsigned wanted,
               TagSearch search = TagSearch::Fastest);

// Appends the offset of every wanted identifier wholly inside [data, data + size) to marks,
// in order.
void findAllTags(const unsigned char* data, size_t size, unsigned wanted,
                 std::vector<uint32_t>& marks);

// The unsigned 32-bit number at byte 140; a file shorter than the 144 header bytes fails,
// and so does a count of 0.
uint32_t readHeaderFrameCount(InputFile& file);

// Reads 16-byte index records from firstRecord on and appends 8 × the position of every video
// record to entries: video records are always taken, audio records only while entries holds
// fewer than headerFrameCount, any other record or the end of the file ends the reading.
// Offsets beyond comparePosition lose (headerFrameCount + 1) × 16 bytes, the size of the
// index in front of them. beforeVideo(n) runs before the video record that makes entry n
// whenever n is a multiple of 100; beforeRead() before every read of the buffer.
// keyFrames, when given, gets the entry number of every video record flagged AVIIF_KEYFRAME.
// Returns the position behind the last record read, the one that ended the index included.
int64_t readIndexRecords(InputFile& file, int64_t firstRecord, uint32_t headerFrameCount,
                         int64_t comparePosition, std::vector<int64_t>& entries, ByteBuffer& buffer,
                         const std::function<void(size_t)>& beforeVideo,
                         const std::function<void()>& beforeRead,
                         std::vector<uint32_t>* keyFrames = nullptr);

}  // namespace splicor::avi
