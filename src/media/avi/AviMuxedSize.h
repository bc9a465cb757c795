// The size of an AVI part that libavformat's AVI muxer writes (the parts of a file the chunk copy
// declines), laid out as its avienc.c lays them out: the header it wrote for this source, each
// chunk's 8-byte head and pad byte, and the indexes. Up to 1 GiB a part is one RIFF list with an
// idx1 record of 16 bytes a chunk; beyond, the muxer starts an "AVIX" list after each GiB, each
// list holds an "ix##" chunk per stream (32 bytes and 8 an entry), and only the chunks of the
// first list have idx1 records. Plain C++.
#pragma once

#include <cstdint>
#include <vector>

#include "planning/PartSizeModel.h"

namespace splicor::media::avi {

// What the muxer writes the same in every part of a source.
struct MuxerLayout {
    int64_t headerBytes = 0;   // through the head of the "movi" list, as it wrote them
    int64_t streams = 0;       // streams it writes, each indexed in every RIFF list
    int64_t largestChunk = 0;  // the largest packet of the source, in bytes
};

// The bytes of the part of frames [first, end): exact for a part of one RIFF list, and for a
// larger one a bound that counts idx1 records for the chunks up to the first key frame ten
// seconds past the list's end (the muxer interleaves by time within its ten-second window, so
// its first list holds no chunk timed later). `measured` counts each chunk padded to even, and
// for every frame also its empty drop chunks; audio with the key frame it is routed to.
class MuxedPartSizes {
public:
    MuxedPartSizes(MeasuredFrames measured, std::vector<uint32_t> keyFrames, double frameRate,
                   MuxerLayout layout);

    int64_t bytes(uint32_t first, uint32_t end) const;

private:
    int64_t data(uint32_t first, uint32_t end) const;  // the chunks with their heads
    int64_t chunks(uint32_t first, uint32_t end) const;

    MeasuredFrames m_measured;
    std::vector<uint32_t> m_keyFrames;
    uint32_t m_marginFrames;
    MuxerLayout m_layout;
};

}  // namespace splicor::media::avi
