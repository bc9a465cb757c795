// The codec test of the AVI header and the VOP coding types behind the chunk scan.
#include "analysis/VopKeyFrames.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/AviChunks.h"

namespace splicor::avi {
namespace {

constexpr size_t kHeaderWindow = 16 << 10;  // the header list of any ordinary AVI fits

// The compressions that libavformat decodes as MPEG-4 Part 2, upper case. DivX 3 ("DIV3",
// "MP43") is an older codec and not among them.
constexpr std::array<std::string_view, 18> kMpeg4Part2 = {
    "XVID", "DIVX", "DX50", "FMP4", "MP4V", "MP4S", "M4S2", "3IV2", "DIV1",
    "UMP4", "RMP4", "SMP4", "BLZ0", "DXGM", "HDX4", "XVIX", "DREX", "FVFW"};

// The first 00 00 01 B6 wholly inside [data, data + size). Searching for its rare last byte with
// memchr is several times faster than memmem over chunks that hold no start code at all.
const unsigned char* findVopStartCode(const unsigned char* data, size_t size) {
    if (size < 4) return nullptr;
    const unsigned char* const end = data + size;
    for (const unsigned char* p = data + 3;
         (p = static_cast<const unsigned char*>(::memchr(p, 0xB6, static_cast<size_t>(end - p))));
         ++p)
        if (p[-1] == 0x01 && p[-2] == 0 && p[-3] == 0) return p - 3;
    return nullptr;
}

bool isMpeg4Part2Fourcc(const unsigned char* fourcc) {
    std::string upper(reinterpret_cast<const char*>(fourcc), 4);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::find(kMpeg4Part2.begin(), kMpeg4Part2.end(), upper) != kMpeg4Part2.end();
}

}  // namespace

bool isMpeg4Part2Video(InputFile& file) {
    std::array<unsigned char, kHeaderWindow> h;
    const int64_t n = static_cast<int64_t>(file.readAt(0, h.data(), h.size()));
    auto tagAt = [&](int64_t at, std::string_view id) { return at + 4 <= n && hasTag(&h[at], id); };
    auto sizeAt = [&](int64_t at) { return static_cast<int64_t>(le32(&h[at])); };
    if (!tagAt(0, "RIFF") || !tagAt(8, "AVI ") || !tagAt(12, "LIST") || !tagAt(20, "hdrl"))
        return false;
    const int64_t hdrlEnd = std::min(n, 20 + sizeAt(16));
    // The first "strl" list is stream 0, whose chunks are the "00dc" that the scan counts.
    for (int64_t p = 24; p + 12 <= hdrlEnd; p += 8 + sizeAt(p + 4) + (sizeAt(p + 4) & 1)) {
        if (!tagAt(p, "LIST") || !tagAt(p + 8, "strl")) continue;
        const int64_t strlEnd = std::min(hdrlEnd, p + 8 + sizeAt(p + 4));
        bool video = false;
        for (int64_t q = p + 12; q + 8 <= strlEnd; q += 8 + sizeAt(q + 4) + (sizeAt(q + 4) & 1)) {
            if (tagAt(q, "strh") && q + 12 <= strlEnd) video = tagAt(q + 8, "vids");
            // BITMAPINFOHEADER: the compression at byte 16.
            if (tagAt(q, "strf") && q + 8 + 20 <= strlEnd)
                return video && isMpeg4Part2Fourcc(&h[q + 8 + 16]);
        }
        return false;
    }
    return false;
}

void VopKeyFrames::bytes(int64_t start, const unsigned char* data, size_t count) {
    m_start = start;
    m_data = data;
    m_count = count;
    size_t kept = 0;
    for (Waiting& w : m_waiting) {
        const bool decided = (w.next < start && readOn(w, start)) || advance(w, start, data, count);
        if (!decided) m_waiting[kept++] = w;
    }
    m_waiting.resize(kept);
}

void VopKeyFrames::chunk(uint32_t frame, int64_t position) {
    Waiting w;
    w.frame = frame;
    w.next = position + 4;  // the size field
    if (!advance(w, m_start, m_data, m_count)) m_waiting.push_back(w);
}

std::optional<std::vector<uint32_t>> VopKeyFrames::finish() {
    for (Waiting& w : m_waiting) readOn(w, -1);
    m_waiting.clear();
    if (!m_anyVop) return std::nullopt;
    std::sort(m_keyFrames.begin(), m_keyFrames.end());
    return std::move(m_keyFrames);
}

bool VopKeyFrames::advance(Waiting& w, int64_t start, const unsigned char* data, size_t count) {
    static constexpr unsigned char kStartCode[] = {0x00, 0x00, 0x01, 0xB6};
    const int64_t stop = start + static_cast<int64_t>(count);
    while (w.next < stop) {
        if (w.sizeBytes == 4 && w.next >= w.end) return true;  // no start code in the search
        if (w.sizeBytes == 4 && w.matched == 0) {
            // Most of a search is plain data: a fast search, then the bytes one by one only
            // where a start code may go on beyond what is here.
            const int64_t limit = std::min(w.end, stop);
            const unsigned char* from = data + (w.next - start);
            const unsigned char* hit = findVopStartCode(from, static_cast<size_t>(limit - w.next));
            if (hit) {
                w.next = start + (hit - data) + 4;
                w.matched = 4;
                continue;
            }
            w.next = std::max(w.next, limit - 3);
        }
        const unsigned char b = data[w.next - start];
        ++w.next;
        if (w.sizeBytes < 4) {
            w.size |= static_cast<uint32_t>(b) << (8 * w.sizeBytes);
            if (++w.sizeBytes == 4) {
                if (w.size == 0) return true;  // an empty chunk: a dropped frame
                w.end = w.next + std::min<int64_t>(w.size, kSearchBytes);
            }
        } else if (w.matched == 4) {
            m_anyVop = true;
            if ((b >> 6) == 0) m_keyFrames.push_back(w.frame);  // vop_coding_type 0: I-VOP
            return true;
        } else if (b == kStartCode[w.matched]) {
            ++w.matched;
        } else {
            // Of 00 00 00 the last two still begin a start code; of 00 00 01 00, the last one.
            w.matched = b != 0 ? 0 : (w.matched == 2 ? 2 : 1);
        }
    }
    return w.sizeBytes == 4 && w.next >= w.end;
}

bool VopKeyFrames::readOn(Waiting& w, int64_t before) {
    std::array<unsigned char, kSearchBytes + 8> buffer;
    while (before < 0 || w.next < before) {
        size_t want = buffer.size();
        if (before >= 0) want = static_cast<size_t>(std::min<int64_t>(want, before - w.next));
        const size_t got = m_file.readAt(w.next, buffer.data(), want);
        if (got == 0) return true;  // the file ends before a start code
        if (advance(w, w.next, buffer.data(), got)) return true;
    }
    return false;
}

}  // namespace splicor::avi
