#include "media/avi/AviMuxedSize.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/avi/AviFormat.h"

namespace splicor::media::avi {
namespace {

// libavformat's interleaving window: no packet is written before one timed more than this
// earlier, in a source whose streams lie within it of each other.
constexpr double kInterleaveSeconds = 10;
// "RIFF", its size, "AVIX", and the same for its "movi" list.
constexpr int64_t kNextListHeads = 24;
constexpr int64_t kChunkHead = 8;

}  // namespace

MuxedPartSizes::MuxedPartSizes(MeasuredFrames measured, std::vector<uint32_t> keyFrames,
                               double frameRate, MuxerLayout layout)
    : m_measured(std::move(measured)),
      m_keyFrames(std::move(keyFrames)),
      m_marginFrames(frameRate > 0
                         ? static_cast<uint32_t>(std::ceil(kInterleaveSeconds * frameRate))
                         : std::numeric_limits<uint32_t>::max()),
      m_layout(layout) {}

int64_t MuxedPartSizes::chunks(uint32_t first, uint32_t end) const {
    const auto count = [&](const std::vector<int64_t>& before) {
        return before.empty() ? 0 : before[end] - before[first];
    };
    const int64_t video = m_measured.videoPacketsBefore.empty()
                              ? int64_t{end} - first
                              : count(m_measured.videoPacketsBefore);
    return video + count(m_measured.audioPacketsBefore);
}

int64_t MuxedPartSizes::data(uint32_t first, uint32_t end) const {
    return m_measured.bytesBefore[end] - m_measured.bytesBefore[first] +
           kChunkHead * chunks(first, end);
}

int64_t MuxedPartSizes::bytes(uint32_t first, uint32_t end) const {
    const int64_t header = m_layout.headerBytes;
    const int64_t all = chunks(first, end);
    const int64_t data = this->data(first, end);
    // The first list's data starts after "RIFF" and its size; a chunk that would start more
    // than kRiffLimit past that opens the next list.
    constexpr int64_t lastStart = kRiffLimit + 8;
    const int64_t oneList = header + data + kChunkHead + kIdx1Entry * all;
    if (header + data <= lastStart) return oneList;

    // Every chunk timed at or after key frame k starts beyond the first list once the chunks
    // timed before it fill it: at a key frame the measure holds exactly those.
    const auto keys = std::upper_bound(m_keyFrames.begin(), m_keyFrames.end(), first);
    const auto keysEnd = std::upper_bound(keys, m_keyFrames.end(), end);
    const auto full = std::partition_point(
        keys, keysEnd, [&](uint32_t key) { return header + this->data(first, key) <= lastStart; });
    const uint32_t filled = full == keysEnd ? end : *full;
    const uint32_t reach =
        static_cast<uint32_t>(std::min<int64_t>(end, int64_t{filled} + m_marginFrames));
    const auto beyond = std::lower_bound(keys, keysEnd, reach);
    const int64_t inFirst = chunks(first, beyond == keysEnd ? end : *beyond);

    const int64_t indexed =
        header + data + kChunkHead + kIdx1Entry * inFirst + kStdIndexEntry * all;
    int64_t lists = 2, total = 0;
    for (;;) {
        // Every list but the last holds more than kRiffLimit bytes.
        total = indexed + lists * m_layout.streams * kStdIndexHead + (lists - 1) * kNextListHeads;
        const int64_t most = 1 + total / kRiffLimit;
        if (most <= lists) break;
        lists = most;
    }
    // Unless the last chunk surely starts beyond the first list, it may all be one.
    const int64_t lastChunkStart = header + data - (kChunkHead + m_layout.largestChunk + 1);
    return lastChunkStart > lastStart ? total : std::max(total, oneList);
}

}  // namespace splicor::media::avi
