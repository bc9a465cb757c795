// The identifier search and the index reading shared by the AVI index reader and chunk scan.
#include "analysis/AviChunks.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace splicor::avi {
namespace {

bool isWanted(const unsigned char* p, unsigned wanted) {
    return ((wanted & kVideoTag) && hasTag(p, "00dc")) ||
           ((wanted & kIndexTag) && hasTag(p, "idx1"));
}

}  // namespace

size_t findTag(const unsigned char* data, size_t from, size_t last, unsigned wanted) {
    if (wanted == 0 || from > last) return kNotFound;
    size_t j = from;
#if defined(__SSE2__)
    // Candidates are positions whose first and fourth bytes fit one of the identifiers; they
    // are rare in movie data, so the full compare hardly ever runs. With one identifier
    // wanted, both pairs hold it.
    const char first1 = (wanted & kVideoTag) ? '0' : 'i';
    const char fourth1 = (wanted & kVideoTag) ? 'c' : '1';
    const char first2 = (wanted & kIndexTag) ? 'i' : '0';
    const char fourth2 = (wanted & kIndexTag) ? '1' : 'c';
    const __m128i f1 = _mm_set1_epi8(first1), l1 = _mm_set1_epi8(fourth1);
    const __m128i f2 = _mm_set1_epi8(first2), l2 = _mm_set1_epi8(fourth2);
    auto candidates = [&](const unsigned char* p) -> uint64_t {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
        const __m128i hit =
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, f1), _mm_cmpeq_epi8(d, l1)),
                         _mm_and_si128(_mm_cmpeq_epi8(a, f2), _mm_cmpeq_epi8(d, l2)));
        return static_cast<uint32_t>(_mm_movemask_epi8(hit));
    };
    // 64 start positions per round; the loads reach 3 bytes beyond the last start.
    while (last >= 63 && j <= last - 63) {
        const unsigned char* p = data + j;
        uint64_t mask = candidates(p) | candidates(p + 16) << 16 | candidates(p + 32) << 32 |
                        candidates(p + 48) << 48;
        while (mask != 0) {
            const size_t k = j + static_cast<size_t>(__builtin_ctzll(mask));
            if (isWanted(data + k, wanted)) return k;
            mask &= mask - 1;
        }
        j += 64;
    }
#endif
    for (; j <= last; ++j)
        if (isWanted(data + j, wanted)) return j;
    return kNotFound;
}

uint32_t readHeaderFrameCount(InputFile& file) {
    unsigned char header[kHeaderBytes];
    file.readExactly(0, header, sizeof header, "AVI header");
    const uint32_t count = littleEndian32(header + kFrameCountOffset);
    // Nothing could be planned for such a file, whichever reader goes on.
    if (count == 0) throw AnalysisError("the AVI header announces no frames: frame count 0 at byte 140");
    return count;
}

int64_t readIndexRecords(InputFile& file, int64_t firstRecord, uint32_t headerFrameCount,
                         int64_t comparePosition, std::vector<int64_t>& entries, ByteBuffer& buffer,
                         const std::function<void(size_t)>& beforeVideo,
                         const std::function<void()>& beforeRead) {
    // Records are read many at a time, in pieces that stay in the cache; which of them count
    // is decided one by one.
    const size_t capacity = std::min<size_t>(buffer.size(), 1 << 16) / kRecordBytes * kRecordBytes;
    const int64_t behindIndex = (static_cast<int64_t>(headerFrameCount) + 1) * 16;
    int64_t position = firstRecord;
    entries.reserve(std::min<size_t>(headerFrameCount, kReserveLimit));
    for (;;) {
        if (beforeRead) beforeRead();
        const size_t got = file.readAt(position, buffer.data(), capacity);
        const size_t records = got / kRecordBytes;
        for (size_t r = 0; r < records; ++r) {
            const unsigned char* record = buffer.data() + r * kRecordBytes;
            const RecordKind kind = recordKind(record);
            if (kind == RecordKind::Video) {
                if (entries.size() % 100 == 0 && beforeVideo) beforeVideo(entries.size());
                int64_t offset = littleEndian32(record + 8);
                if (comparePosition < offset) offset -= behindIndex;
                entries.push_back(offset * 8);
            } else if (kind != RecordKind::Audio || entries.size() >= headerFrameCount) {
                return position + static_cast<int64_t>((r + 1) * kRecordBytes);  // it was read too
            }
        }
        position += static_cast<int64_t>(records * kRecordBytes);
        if (got < capacity) return position;  // the file ends here, perhaps inside a record
    }
}

}  // namespace splicor::avi
