// Reading chpl (version, flags, in version 1 four reserved bytes, a count of one byte, then each
// chapter's 64-bit start and a title of up to 255 bytes) and writing a part's.
#include "media/mp4/Mp4Chapters.h"

#include <algorithm>
#include <limits>

#include "media/mp4/Mp4Boxes.h"

namespace splicor::media::mp4 {

// Looks for a chpl inside a udta among the moov's other boxes. The first chpl found decides: the
// constructor returns after it whether it parses or not. An overrunning box list, a version above
// 1, a short or overlong body, or starts out of order all leave m_found false, so put copies the
// boxes unchanged.
NeroChapters::NeroChapters(const Bytes& otherMoovBoxes) : m_boxes(otherMoovBoxes) {
    const std::optional<std::vector<Box>> top = boxesIn(m_boxes.data(), 0, m_boxes.size());
    if (!top) return;
    for (const Box& udta : *top) {
        if (udta.type != tagOf("udta")) continue;
        const std::optional<std::vector<Box>> inner =
            boxesIn(m_boxes.data(), udta.bodyStart(), udta.start + udta.size);
        if (!inner) return;
        for (const Box& chpl : *inner) {
            if (chpl.type != tagOf("chpl")) continue;
            const unsigned char* p = m_boxes.data() + chpl.bodyStart();
            const unsigned char* end = m_boxes.data() + chpl.start + chpl.size;
            // Five bytes: the version and flags, then the count byte that a version 0 box reads
            // next. Version 1 checks again for its four reserved bytes and the count.
            if (end - p < 5) return;
            const unsigned version = p[0];
            const uint32_t flags = be32(p) & 0xFFFFFF;
            p += 4;
            uint32_t reserved = 0;
            if (version > 1) return;
            if (version == 1) {
                if (end - p < 5) return;
                reserved = be32(p);
                p += 4;
            }
            const unsigned count = *p++;
            std::vector<Chapter> chapters;
            for (unsigned i = 0; i < count; ++i) {
                // Each chapter needs at least 9 bytes: its 8-byte start and the byte giving its
                // title's length.
                if (end - p < 9) return;
                const uint64_t start = be64(p);
                const size_t length = p[8];
                p += 9;
                // A start at or past INT64_MAX is refused, so the cast keeps it positive and below
                // the INT64_MAX that put gives the last chapter as its end.
                if (static_cast<size_t>(end - p) < length ||
                    start >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                    return;
                chapters.push_back({static_cast<int64_t>(start),
                                    std::string(reinterpret_cast<const char*>(p), length)});
                p += length;
            }
            // Bytes left after the last title reject the box, since put rebuilds chpl from the
            // parsed fields alone and would drop them.
            if (p != end) return;
            // Out of order, a chapter's end is not the next one's start: left as it is.
            if (!std::is_sorted(
                    chapters.begin(), chapters.end(),
                    [](const Chapter& a, const Chapter& b) { return a.start < b.start; }))
                return;
            m_found = true;
            m_udtaStart = udta.start, m_udtaBody = udta.bodyStart(),
            m_udtaEnd = udta.start + udta.size;
            m_chplStart = chpl.start, m_chplEnd = chpl.start + chpl.size;
            m_version = version, m_flags = flags, m_reserved = reserved;
            m_chapters = std::move(chapters);
            return;
        }
    }
}

int64_t NeroChapters::put(Bytes* out, int64_t from, int64_t to) const {
    if (!m_found) {
        if (out) out->insert(out->end(), m_boxes.begin(), m_boxes.end());
        return static_cast<int64_t>(m_boxes.size());
    }
    // A chapter runs to the next one's start, the last to the movie's end; a part keeps those
    // whose time overlaps its own, one that began earlier starting at the part's 0.
    std::vector<size_t> shown;
    // Worked: with chapters at 0, 600 and 1200 and a part of [500, 1000), the first (end 600 >
    // 500) and the second are kept, and the third (1200 is not < 1000) is not. They are written at
    // 0 and 100. The start + 1 keeps a chapter of no length, one followed by another at the same
    // start, when its start lies in the part.
    for (size_t i = 0; i < m_chapters.size(); ++i) {
        const int64_t end = i + 1 < m_chapters.size() ? m_chapters[i + 1].start
                                                      : std::numeric_limits<int64_t>::max();
        if (m_chapters[i].start < to && std::max(end, m_chapters[i].start + 1) > from)
            shown.push_back(i);
    }
    int64_t chpl = 0;
    if (!shown.empty()) {
        // Header 8, version and flags 4, reserved 4 in version 1, count 1, then 9 bytes plus the
        // title for each chapter. With no chapter shown the chpl is left out, but udta stays.
        chpl = 8 + 4 + (m_version == 1 ? 4 : 0) + 1;
        for (size_t i : shown) chpl += 9 + static_cast<int64_t>(m_chapters[i].title.size());
    }
    // rest is udta's other children. The total is the bytes before and after udta, its new 8-byte
    // header, rest and the chpl.
    const auto rest = static_cast<int64_t>((m_chplStart - m_udtaBody) + (m_udtaEnd - m_chplEnd));
    const int64_t bytes =
        static_cast<int64_t>(m_udtaStart + (m_boxes.size() - m_udtaEnd)) + 8 + rest + chpl;
    if (!out) return bytes;
    auto copy = [&](size_t begin, size_t end) {
        out->insert(out->end(), m_boxes.begin() + static_cast<std::ptrdiff_t>(begin),
                    m_boxes.begin() + static_cast<std::ptrdiff_t>(end));
    };
    // The udta box keeps its other children; its header is written anew, 8 bytes long.
    copy(0, m_udtaStart);
    const size_t udta = out->size();
    // Sizes start as 0 and are patched once the box's contents are written.
    put32(*out, 0);
    put32(*out, tagOf("udta"));
    copy(m_udtaBody, m_chplStart);
    if (!shown.empty()) {
        const size_t box = out->size();
        put32(*out, 0);
        put32(*out, tagOf("chpl"));
        put32(*out, m_version << 24 | m_flags);
        if (m_version == 1) put32(*out, m_reserved);
        // This fits one byte, since shown is drawn from chapters whose count was read from one.
        put8(*out, static_cast<uint32_t>(shown.size()));
        for (size_t i : shown) {
            put64(*out, static_cast<uint64_t>(std::max(m_chapters[i].start, from) - from));
            put8(*out, static_cast<uint32_t>(m_chapters[i].title.size()));
            out->insert(out->end(), m_chapters[i].title.begin(), m_chapters[i].title.end());
        }
        setBe32(out->data() + box, static_cast<uint32_t>(out->size() - box));
    }
    copy(m_chplEnd, m_udtaEnd);
    setBe32(out->data() + udta, static_cast<uint32_t>(out->size() - udta));
    copy(m_udtaEnd, m_boxes.size());
    return bytes;
}

}  // namespace splicor::media::mp4
