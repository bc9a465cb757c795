// Parts as the copy lays them out: the chunks by time, the bytes by list.
#include "media/avi/AviLayout.h"

#include <algorithm>
#include <cmath>

#include "media/SharedExtents.h"

namespace splicor::media::avi {

namespace {

int64_t headerBytes(const Source& source, int64_t indexEntries, bool openDml) {
    int64_t bytes = 12 + 12 + 8 + 56;
    for (const Stream& stream : source.streams) {
        bytes += 12 + 8 + 56 + static_cast<int64_t>(stream.others.size());
        if (openDml) bytes += 8 + 24 + 16 * indexEntries;
    }
    if (openDml) bytes += 12 + 8 + 248;
    return bytes + static_cast<int64_t>(source.info.size()) + 12;
}

// Splits the chunks into RIFF lists of at most the limit, each as full as it goes.
std::vector<RiffSpan> packRiffs(const Source& source, const Part& part, int64_t header,
                                int64_t limit) {
    const size_t streams = source.streams.size();
    std::vector<RiffSpan> riffs;
    size_t i = 0;
    while (i < part.chunks.size() || riffs.empty()) {
        RiffSpan riff;
        riff.firstChunk = i;
        riff.counts.assign(streams, 0);
        const bool first = riffs.empty();
        int64_t used = (first ? header + 8 : 24) + kPadMost;  // the first also holds idx1
        for (; i < part.chunks.size(); ++i) {
            const Chunk& chunk = part.chunks[i];
            const int64_t add =
                chunkBytes(chunk) + 8 + (riff.counts[chunk.stream] ? 0 : 32) + (first ? 16 : 0);
            if (used + add > limit && i > riff.firstChunk) break;
            used += add;
            ++riff.counts[chunk.stream];
        }
        riff.endChunk = i;
        riffs.push_back(std::move(riff));
    }
    return riffs;
}

// The end of the stretch from chunk i on in which each chunk follows the one before in the
// source, and the bytes it spans.
size_t stretchFrom(const Part& part, size_t i, size_t end, int64_t& bytes) {
    const int64_t start = part.chunks[i].source;
    bytes = 0;
    for (; i < end && part.chunks[i].source == start + bytes; ++i)
        bytes += chunkBytes(part.chunks[i]);
    return i;
}

// The JUNK chunk in front of a list's "movi" that puts the header of its first long stretch
// of chunks (the list's chunks starting at `at`) where the source has it in its page; 0 for none.
// A chunk at an odd place (a source that leaves out pad bytes) cannot be matched: the part's
// chunks lie at even places.
int64_t alignmentPad(const Part& part, const RiffSpan& riff, int64_t at) {
    for (size_t i = riff.firstChunk; i < riff.endChunk;) {
        int64_t stretch = 0;
        const size_t end = stretchFrom(part, i, riff.endChunk, stretch);
        const int64_t from = part.chunks[i].source;
        if (stretch >= kAlignedStretch && from % 2 == 0) {
            // Already in place: no JUNK; closer than a chunk header: a page more.
            return sharingPad(from, at, 8);
        }
        at += stretch;
        i = end;
    }
    return 0;
}

}  // namespace

PartLayout layOut(const Source& source, const Part& part, int64_t limit) {
    PartLayout layout;
    const size_t streams = source.streams.size();
    int64_t dataBytes = 0;
    for (const Chunk& chunk : part.chunks) dataBytes += chunkBytes(chunk);
    const int64_t chunks = static_cast<int64_t>(part.chunks.size());
    layout.headerBytes = headerBytes(source, 0, false);
    if (layout.headerBytes + dataBytes + 8 + 16 * chunks + kPadMost <= limit) {
        RiffSpan riff;
        riff.endChunk = part.chunks.size();
        riff.counts.assign(streams, 0);
        for (const Chunk& chunk : part.chunks) ++riff.counts[chunk.stream];
        layout.riffs.push_back(std::move(riff));
    } else {
        // The indexes of indexes need room for an entry per list, and that room can push a
        // chunk into one more list: settle on a count that holds.
        layout.openDml = true;
        layout.indexEntries = 1;
        for (;;) {
            layout.headerBytes = headerBytes(source, layout.indexEntries, true);
            layout.riffs = packRiffs(source, part, layout.headerBytes, limit);
            const int64_t needed = static_cast<int64_t>(layout.riffs.size());
            if (needed <= layout.indexEntries) break;
            layout.indexEntries = needed;
        }
    }
    layout.lengths.assign(streams, 0);
    int64_t at = 0;
    for (size_t r = 0; r < layout.riffs.size(); ++r) {
        RiffSpan& riff = layout.riffs[r];
        riff.start = at;
        // The JUNK chunk goes in front of "LIST movi", so that the first chunk starts the list
        // as every reader expects: MPlayer and GStreamer take idx1's offsets as absolute when
        // the first one lies beyond where "movi" does.
        at += r == 0 ? layout.headerBytes - 12 : 12;
        riff.padBytes = alignmentPad(part, riff, at + 12);
        at += riff.padBytes + 12;
        riff.moviTag = at - 4;
        std::vector<int64_t> bytes(streams, 0);
        for (size_t i = riff.firstChunk; i < riff.endChunk; ++i) {
            bytes[part.chunks[i].stream] += part.chunks[i].size;
            at += chunkBytes(part.chunks[i]);
        }
        riff.lengths.assign(streams, 0);
        riff.ixAt.assign(streams, -1);
        for (size_t s = 0; s < streams; ++s) {
            riff.lengths[s] = lengthOf(source.streams[s], riff.counts[s], bytes[s]);
            layout.lengths[s] += riff.lengths[s];
            if (layout.openDml && riff.counts[s]) {
                riff.ixAt[s] = at;
                at += ixBytes(riff.counts[s]);
            }
        }
        riff.moviEnd = at;
        if (r == 0) at += 8 + 16 * static_cast<int64_t>(riff.endChunk - riff.firstChunk);
        riff.end = at;
    }
    layout.bytes = at;
    return layout;
}

StreamClock::StreamClock(const Source& source)
    : m_source(source),
      m_index(source.streams.size()),
      m_units(source.streams.size()),
      m_bytes(source.streams.size(), std::vector<int64_t>{0}) {
    std::vector<int64_t> bytes(source.streams.size(), 0);
    for (size_t i = 0; i < source.chunks.size(); ++i) {
        const Chunk& chunk = source.chunks[i];
        const Stream& stream = source.streams[chunk.stream];
        // Its start, units × scale ÷ rate, counted from the stream's dwStart.
        m_units[chunk.stream].push_back(
            stream.start + lengthOf(stream, static_cast<int64_t>(m_index[chunk.stream].size()),
                                    bytes[chunk.stream]));
        m_index[chunk.stream].push_back(i);
        bytes[chunk.stream] += chunk.size;
        m_bytes[chunk.stream].push_back(m_bytes[chunk.stream].back() + avi::chunkBytes(chunk));
        m_largest = std::max(m_largest, avi::chunkBytes(chunk));
    }
}

int64_t StreamClock::firstChunkAt(size_t s, int64_t frame) const {
    if (s == m_source.video) return frame;
    const std::vector<int64_t>& units = m_units[s];
    if (frame <= 0) return 0;
    if (frame >= m_source.frames) return static_cast<int64_t>(units.size());
    const Stream& stream = m_source.streams[s];
    const Stream& video = m_source.streams[m_source.video];
    const Wide at = Wide{video.start + frame} * video.scale * stream.rate;
    return std::partition_point(
               units.begin(), units.end(),
               [&](int64_t u) { return Wide{u} * stream.scale * video.rate < at; }) -
           units.begin();
}

std::vector<Part> distribute(const Source& source, const StreamClock& clock,
                             const std::vector<int64_t>& firstFrames) {
    const size_t streams = source.streams.size();
    std::vector<Part> parts(firstFrames.size());
    std::vector<uint32_t> partOf(source.chunks.size(), 0);
    for (size_t p = 0; p < parts.size(); ++p) {
        const int64_t end = p + 1 < parts.size() ? firstFrames[p + 1] : source.frames;
        parts[p].frames = end - firstFrames[p];
        parts[p].starts.assign(streams, -1);
        for (size_t s = 0; s < streams; ++s) {
            const int64_t from = clock.firstChunkAt(s, firstFrames[p]);
            const int64_t to = clock.firstChunkAt(s, end);
            if (from < to) parts[p].starts[s] = clock.units(s, from);
            for (int64_t i = from; i < to; ++i)
                partOf[clock.chunkIndex(s, i)] = static_cast<uint32_t>(p);
        }
    }
    for (size_t i = 0; i < source.chunks.size(); ++i)
        parts[partOf[i]].chunks.push_back(source.chunks[i]);
    return parts;
}

std::vector<uint32_t> streamStarts(const Source& source, const Part& part) {
    const auto seconds = [&](size_t s) {
        const Stream& stream = source.streams[s];
        return static_cast<long double>(part.starts[s]) * stream.scale / stream.rate;
    };
    long double earliest = -1;
    for (size_t s = 0; s < source.streams.size(); ++s)
        if (part.starts[s] >= 0 && (earliest < 0 || seconds(s) < earliest)) earliest = seconds(s);
    std::vector<uint32_t> starts(source.streams.size(), 0);
    for (size_t s = 0; s < source.streams.size(); ++s) {
        if (part.starts[s] < 0) continue;
        const Stream& stream = source.streams[s];
        starts[s] = static_cast<uint32_t>(
            std::llround((seconds(s) - earliest) * stream.rate / stream.scale));
    }
    return starts;
}

PartSizes::PartSizes(Source source, int64_t riffLimit)
    : m_source(std::move(source)), m_clock(m_source), m_limit(riffLimit) {}

Part PartSizes::part(int64_t first, int64_t end) const {
    Part part;
    part.frames = end - first;
    part.starts.assign(m_source.streams.size(), -1);
    std::vector<size_t> chunks;
    for (size_t s = 0; s < m_source.streams.size(); ++s) {
        const int64_t from = m_clock.firstChunkAt(s, first);
        const int64_t to = m_clock.firstChunkAt(s, end);
        if (from < to) part.starts[s] = m_clock.units(s, from);
        for (int64_t i = from; i < to; ++i) chunks.push_back(m_clock.chunkIndex(s, i));
    }
    std::sort(chunks.begin(), chunks.end());
    part.chunks.reserve(chunks.size());
    for (const size_t i : chunks) part.chunks.push_back(m_source.chunks[i]);
    return part;
}

int64_t PartSizes::exact(int64_t first, int64_t end) const {
    return layOut(m_source, part(first, end), m_limit).bytes;
}

int64_t PartSizes::bound(int64_t first, int64_t end) const {
    const int64_t streams = static_cast<int64_t>(m_source.streams.size());
    int64_t count = 0, data = 0;
    for (size_t s = 0; s < m_source.streams.size(); ++s) {
        const int64_t from = m_clock.firstChunkAt(s, first);
        const int64_t to = m_clock.firstChunkAt(s, end);
        count += to - from;
        data += m_clock.chunkBytes(s, from, to);
    }
    const int64_t plain =
        headerBytes(m_source, 0, false) + data + 8 + kIdx1Entry * count + kPadMost;
    if (plain <= m_limit) return plain;
    // Every list but the last is filled to more than `room` by its chunks' own bytes (each
    // chunk with its ix## entry and, in the first, its idx1 entry), so the lists number at most
    // 1 + those bytes ÷ room; each indx reserves an entry a list, which takes room from the
    // first: settle on a count that holds.
    const int64_t content = data + (kStdIndexEntry + kIdx1Entry) * count;
    const int64_t largestAdd = m_clock.largestChunk() + kStdIndexEntry + kStdIndexHead + kIdx1Entry;
    int64_t lists = 1;
    for (;;) {
        const int64_t room = m_limit - headerBytes(m_source, lists, true) - 8 - kPadMost -
                             kStdIndexHead * streams - largestAdd;
        const int64_t needed =
            std::max<int64_t>(1, room > 0 ? std::min(count, content / room + 1) : count);
        if (needed <= lists) break;
        lists = needed;
    }
    return headerBytes(m_source, lists, true) + data + (kStdIndexEntry + kIdx1Entry) * count + 8 +
           lists * (24 + kPadMost + kStdIndexHead * streams) - 24;
}

}  // namespace splicor::media::avi
