// A part's layout, pure (reads and writes nothing): which of the source's chunks it holds —
// video by frame, every other stream by time — and where every byte of it lies. The copy writes
// exactly this layout, and the plan's sizes come from the same code.
#pragma once

#include <cstdint>
#include <vector>

#include "media/avi/AviSource.h"

namespace splicor::media::avi {

struct Part {
    std::vector<Chunk> chunks;  // in file order
    int64_t frames = 0;
    std::vector<int64_t> starts;  // each stream's first chunk on the source's clock, its units
};

// Where everything of one RIFF list of a part lies.
struct RiffSpan {
    size_t firstChunk = 0, endChunk = 0;
    int64_t start = 0;    // of its "RIFF"
    int64_t moviTag = 0;  // of its "movi": idx1's offsets count from it
    int64_t moviEnd = 0;
    int64_t end = 0;                             // behind the list
    int64_t padBytes = 0;                        // of the JUNK chunk in front of its "LIST movi"
    std::vector<int64_t> counts, lengths, ixAt;  // per stream
};

struct PartLayout {
    bool openDml = false;
    int64_t indexEntries = 0;  // reserved in each indx
    int64_t headerBytes = 0;   // through the first "movi"
    std::vector<RiffSpan> riffs;
    std::vector<int64_t> lengths;  // per stream, in strh's units
    int64_t bytes = 0;
};

// Each stream's chunks with their times, to find by time which of them a part holds.
class StreamClock {
public:
    explicit StreamClock(const Source& source);

    // Audio by time, the one decision: the first of stream s's chunks (counted in the stream)
    // that belongs to a part starting at video frame `frame`, i.e. the first whose presentation
    // time is at or behind that frame's. Every chunk before the movie's first frame belongs to
    // part 1 and every chunk to the last part's end: frame 0 gives 0, the frame count the
    // stream's chunk count. For the video stream it is the frame itself.
    int64_t firstChunkAt(size_t s, int64_t frame) const;

    // Stream s's chunks [from, to) (counted in the stream): how many bytes they take as chunks
    // (headers and pad bytes included), and the largest such chunk of the whole source.
    int64_t chunkBytes(size_t s, int64_t from, int64_t to) const {
        return m_bytes[s][static_cast<size_t>(to)] - m_bytes[s][static_cast<size_t>(from)];
    }
    int64_t largestChunk() const { return m_largest; }
    // Where in source.chunks stream s's chunk i lies, and its time in the stream's units.
    size_t chunkIndex(size_t s, int64_t i) const { return m_index[s][static_cast<size_t>(i)]; }
    int64_t units(size_t s, int64_t i) const { return m_units[s][static_cast<size_t>(i)]; }
    int64_t chunkCount(size_t s) const { return static_cast<int64_t>(m_index[s].size()); }

private:
    const Source& m_source;
    std::vector<std::vector<size_t>> m_index;
    std::vector<std::vector<int64_t>> m_units;  // one more: the stream's end
    std::vector<std::vector<int64_t>> m_bytes;  // prefix sums of the chunks' bytes
    int64_t m_largest = 0;
};

// The parts' chunks for parts starting at firstFrames (the first one 0).
std::vector<Part> distribute(const Source& source, const StreamClock& clock,
                             const std::vector<int64_t>& firstFrames);

// Each stream's dwStart in a part: how far its first chunk lies behind the part's earliest one
// on the source's clock, so that audio keeps its distance from the video at every cut.
std::vector<uint32_t> streamStarts(const Source& source, const Part& part);

// Where every byte of the part lies, with RIFF lists of at most `limit` bytes.
PartLayout layOut(const Source& source, const Part& part, int64_t limit);

// The sizes of parts as the copy lays them out, for the plan.
class PartSizes {
public:
    PartSizes(Source source, int64_t riffLimit);
    PartSizes(const PartSizes&) = delete;
    PartSizes& operator=(const PartSizes&) = delete;

    const Source& source() const { return m_source; }
    // The part of frames [first, end) as the copy takes it.
    Part part(int64_t first, int64_t end) const;

    // The exact bytes of the part of frames [first, end): its layout's. Walks the part's chunks.
    int64_t exact(int64_t first, int64_t end) const;
    // An upper bound of exact() that never shrinks as the range grows, in O(streams · log n):
    // every JUNK chunk counted at its most, and OpenDML's RIFF lists at most as many as the
    // chunks can fill. Within 4 KB of exact() below kRiffLimit.
    int64_t bound(int64_t first, int64_t end) const;

private:
    const Source m_source;
    const StreamClock m_clock;
    const int64_t m_limit;
};

}  // namespace splicor::media::avi
