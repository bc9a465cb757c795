// The identifier search and the index reading shared by the AVI index reader and chunk scan.
#include "analysis/AviChunks.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace splicor::avi {
namespace {

bool isWanted(const unsigned char* p, unsigned wanted) {
    return ((wanted & kVideoTag) && hasTag(p, "00dc")) ||
           ((wanted & kIndexTag) && hasTag(p, "idx1"));
}

// Candidates are positions whose first and fourth bytes fit one of the identifiers; they are
// rare in movie data, so the full compare hardly ever runs. With one identifier wanted, both
// pairs hold it.
struct CandidateBytes {
    explicit CandidateBytes(unsigned wanted)
        : first1((wanted & kVideoTag) ? '0' : 'i'),
          fourth1((wanted & kVideoTag) ? 'c' : '1'),
          first2((wanted & kIndexTag) ? 'i' : '0'),
          fourth2((wanted & kIndexTag) ? '1' : 'c') {}
    char first1, fourth1, first2, fourth2;
};

// The first wanted identifier among the start positions j + 0 … j + 63 whose bits are set.
size_t firstWanted(const unsigned char* data, size_t j, uint64_t mask, unsigned wanted) {
    for (; mask != 0; mask &= mask - 1) {
        const size_t k = j + static_cast<size_t>(__builtin_ctzll(mask));
        if (isWanted(data + k, wanted)) return k;
    }
    return kNotFound;
}

#if defined(__x86_64__)
// 64 start positions per round; the loads reach 3 bytes beyond the last start. *at is where
// the caller goes on when nothing was found.
size_t findTagSse2(const unsigned char* data, size_t* at, size_t last, unsigned wanted) {
    const CandidateBytes c(wanted);
    const __m128i f1 = _mm_set1_epi8(c.first1), l1 = _mm_set1_epi8(c.fourth1);
    const __m128i f2 = _mm_set1_epi8(c.first2), l2 = _mm_set1_epi8(c.fourth2);
    auto candidates = [&](const unsigned char* p) -> uint64_t {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
        const __m128i hit =
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, f1), _mm_cmpeq_epi8(d, l1)),
                         _mm_and_si128(_mm_cmpeq_epi8(a, f2), _mm_cmpeq_epi8(d, l2)));
        return static_cast<uint32_t>(_mm_movemask_epi8(hit));
    };
    size_t j = *at;
    for (; last >= 63 && j <= last - 63; j += 64) {
        const unsigned char* p = data + j;
        const uint64_t mask = candidates(p) | candidates(p + 16) << 16 | candidates(p + 32) << 32 |
                              candidates(p + 48) << 48;
        if (mask != 0) {
            const size_t k = firstWanted(data, j, mask, wanted);
            if (k != kNotFound) return k;
        }
    }
    *at = j;
    return kNotFound;
}

// The same with 32 bytes a compare, where the processor has AVX2.
__attribute__((target("avx2"))) size_t findTagAvx2(const unsigned char* data, size_t* at,
                                                   size_t last, unsigned wanted) {
    const CandidateBytes c(wanted);
    const __m256i f1 = _mm256_set1_epi8(c.first1), l1 = _mm256_set1_epi8(c.fourth1);
    const __m256i f2 = _mm256_set1_epi8(c.first2), l2 = _mm256_set1_epi8(c.fourth2);
    auto candidates = [&](const unsigned char* p) __attribute__((target("avx2")))->uint64_t {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
        const __m256i hit =
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, f1), _mm256_cmpeq_epi8(d, l1)),
                            _mm256_and_si256(_mm256_cmpeq_epi8(a, f2), _mm256_cmpeq_epi8(d, l2)));
        return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
    };
    size_t j = *at;
    for (; last >= 63 && j <= last - 63; j += 64) {
        const unsigned char* p = data + j;
        const uint64_t mask = candidates(p) | candidates(p + 32) << 32;
        if (mask != 0) {
            const size_t k = firstWanted(data, j, mask, wanted);
            if (k != kNotFound) return k;
        }
    }
    *at = j;
    return kNotFound;
}
#endif

}  // namespace

size_t findTag(const unsigned char* data, size_t from, size_t last, unsigned wanted,
               TagSearch search) {
    if (wanted == 0 || from > last) return kNotFound;
    size_t j = from;
#if defined(__x86_64__)
    if (search == TagSearch::Fastest)
        search = __builtin_cpu_supports("avx2") ? TagSearch::Avx2 : TagSearch::Sse2;
    if (search != TagSearch::Plain) {
        const size_t k = search == TagSearch::Avx2 ? findTagAvx2(data, &j, last, wanted)
                                                   : findTagSse2(data, &j, last, wanted);
        if (k != kNotFound) return k;
    }
#else
    (void)search;
#endif
    for (; j <= last; ++j)
        if (isWanted(data + j, wanted)) return j;
    return kNotFound;
}

void findAllTags(const unsigned char* data, size_t size, unsigned wanted,
                 std::vector<uint32_t>& marks) {
    if (size < 4) return;
    for (size_t j = findTag(data, 0, size - 4, wanted); j != kNotFound;
         j = findTag(data, j + 1, size - 4, wanted))
        marks.push_back(static_cast<uint32_t>(j));
}

uint32_t readHeaderFrameCount(InputFile& file) {
    unsigned char header[kHeaderBytes];
    file.readExactly(0, header, sizeof header, "AVI header");
    const uint32_t count = le32(header + kFirstStrhLengthAt);
    // Nothing could be planned for such a file, whichever reader goes on.
    if (count == 0)
        throw AnalysisError("the AVI header announces no frames: frame count 0 at byte 140");
    return count;
}

int64_t readIndexRecords(InputFile& file, int64_t firstRecord, uint32_t headerFrameCount,
                         int64_t comparePosition, std::vector<int64_t>& entries, ByteBuffer& buffer,
                         const std::function<void(size_t)>& beforeVideo,
                         const std::function<void()>& beforeRead,
                         std::vector<uint32_t>* keyFrames) {
    // Records are read many at a time, in pieces that stay in the cache; which of them count
    // is decided one by one.
    constexpr auto kRecordBytes = static_cast<size_t>(kIdx1Entry);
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
                int64_t offset = le32(record + 8);
                if (comparePosition < offset) offset -= behindIndex;
                if (keyFrames && (le32(record + 4) & kKeyFrame) &&
                    entries.size() <= UINT32_MAX)
                    keyFrames->push_back(static_cast<uint32_t>(entries.size()));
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
