// The layout of a Matroska part, one function that the plan's prediction and the copy both
// follow: which blocks a part holds (video by frame, the rest by time), its clusters, its
// chapters and the bytes of every element before its clusters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/SharedExtents.h"
#include "media/matroska/Ebml.h"
#include "media/matroska/MatroskaReader.h"

namespace splicor::media::matroska {

struct ChapterList;

inline constexpr uint32_t kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7,
                          kCueTrack = 0xF7, kCueClusterPosition = 0xF1;
inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kAlways = std::numeric_limits<int64_t>::min();

// The bytes a part's new elements take: a cluster's head with its timestamp, a cue point, a
// SeekHead entry, Info's duration.
inline const int64_t kClusterBytes =
    static_cast<int64_t>(masterBytes(kCluster) + uintBytes(kTimestamp));
inline const int64_t kCuePointBytes = static_cast<int64_t>(
    masterBytes(kCuePoint) + uintBytes(kCueTime) + masterBytes(kCueTrackPositions) +
    uintBytes(kCueTrack) + uintBytes(kCueClusterPosition));
inline const int64_t kSeekBytes =
    static_cast<int64_t>(masterBytes(kSeek) + idLength(kSeekId) + 1 + 4 + uintBytes(kSeekPosition));
inline const int64_t kDurationBytes = static_cast<int64_t>(idLength(kDuration) + 1 + 8);

// A Void element before a cluster puts its first copied block where the source has it within a
// block, so that a file system can share the cluster's blocks: 0 or kLeastVoid to kMostVoid
// bytes, for a cluster of kVoidWorth block bytes at least.
inline constexpr int64_t kLeastVoid = 1 + static_cast<int64_t>(kSizeBytes);
inline constexpr int64_t kMostVoid = kShareBlock + kLeastVoid - 1;
inline constexpr int64_t kVoidWorth = 16 * kShareBlock;

inline void putVoid(Bytes& out, int64_t bytes) {
    if (bytes <= 0) return;
    putId(out, kVoid);
    putSize(out, static_cast<uint64_t>(bytes - kLeastVoid));
    out.resize(out.size() + static_cast<size_t>(bytes - kLeastVoid), 0);
}

inline int64_t rangeBytes(const ElementRange& range) {
    return range.id ? range.end - range.start : 0;
}
inline int64_t segmentHead() { return static_cast<int64_t>(masterBytes(kSegment)); }

// The elements each part carries before its clusters, as the SeekHead lists them.
struct Heads {
    Bytes info;  // without its Duration
    Bytes tags;
    int64_t seekHeadBytes = 0;
    int64_t infoBytes = 0;
    int64_t beforeClusters = 0;  // from the segment's data
};
Heads headsOf(const Source& source);

// What every part's layout is computed from, built once from the source: prefix sums, so that a
// part's size costs O(log n).
class PartSizes {
public:
    ~PartSizes();
    explicit PartSizes(const Source& source);
    // The bytes of the part of frames [first, end) as copyParts writes it, but for the Void
    // elements before its clusters (exactPartBytes counts them).
    int64_t bytes(uint32_t first, uint32_t end) const;
    // At least exactPartBytes, never less for a larger range: every Void at its most.
    int64_t bound(uint32_t first, uint32_t end) const;
    // Where audio and subtitles are cut: a part from `first` on holds the non-video blocks from
    // this time on (ticks). The latest frame time up to `first`, so that it grows with the frame.
    int64_t boundary(uint32_t first) const;
    const ChapterList& chapters() const { return *m_chapters; }

private:
    const Source& m_source;
    int64_t m_fixed = 0;  // every part's headers but its chapters
    // Before each frame: the video blocks' bytes and those of the other blocks before its
    // boundary, which the part from there on does not hold. Per frame, not per block: a movie
    // has many more audio blocks than frames.
    std::vector<int64_t> m_bytesBefore;
    std::vector<uint32_t> m_keys;   // the key frames
    std::vector<int64_t> m_latest;  // latest frame time up to each frame
    std::unique_ptr<ChapterList> m_chapters;
};

// The bytes that Info, the kept Tags and the SeekHead take in every part (the Cues and
// clusters aside).
int64_t fixedPartBytes(const Source& source);

// Why copyParts would not take this source, or "" when it does.
std::string declineReason(const Source& source);

// A tag that the parts keep: not the source's duration or the statistics mkvmerge wrote (a
// part's would differ); `statistics` is the tag's _STATISTICS_TAGS list, "" when it has none.
bool tagKeptInParts(std::string_view name, std::string_view statistics);

struct PartCluster {
    uint32_t source = 0;
    int64_t timestamp = 0;
    int64_t blockBytes = 0;
    int64_t firstBlockAt = -1;  // in the source
    int64_t voidBytes = 0;      // of the Void before it
    int64_t at = 0;             // from the segment's data
};

struct PartLayout {
    int64_t firstFrame = 0, endFrame = 0;
    int64_t shift = 0;  // ticks taken off every time
    double duration = 0;
    // Every block of the part lies in [firstBlock, endBlock); which of them are its, and in
    // which of its clusters, the walk over them (eachBlock) tells again while writing.
    uint32_t firstBlock = UINT32_MAX, endBlock = 0;
    std::vector<PartCluster> clusters;
    int64_t chapterFrom = 0, chapterTo = 0;  // nanoseconds of the source the part shows
    int64_t chapterBytes = 0;                // with its SeekHead entry
    int64_t cuesAt = 0;
    int64_t keyFrames = 0;
    int64_t bytes = 0;
};

// Raised where a part cannot be laid out: the copy then leaves the file to libavformat.
struct LayoutDeclined {
    std::string why;
};

// Which part each block goes to: video by frame, the rest by time.
class PartOfBlock {
public:
    PartOfBlock(const Source& source, const PartSizes& sizes,
                const std::vector<int64_t>& firstFrames)
        : m_source(source), m_firstFrames(firstFrames), m_lower(firstFrames.size() + 1) {
        for (size_t p = 0; p < firstFrames.size(); ++p)
            m_lower[p] = sizes.boundary(static_cast<uint32_t>(firstFrames[p]));
        m_lower.back() = kNever;
    }

    // Where the part from `p` on stops holding non-video blocks.
    int64_t lower(size_t p) const { return m_lower[p]; }

    // Block b of cluster c, `frame` the video frames before it (counted on past a video block).
    size_t operator()(uint32_t b, uint32_t c, int64_t& frame) const {
        const Block& block = m_source.blocks[b];
        if (static_cast<int32_t>(block.track()) == m_source.videoTrack)
            return static_cast<size_t>(
                std::upper_bound(m_firstFrames.begin(), m_firstFrames.end(), frame++) -
                m_firstFrames.begin() - 1);
        const int64_t time = m_source.clusters[c].timestamp + block.timecode;
        const size_t count = m_firstFrames.size();
        const size_t part = static_cast<size_t>(
            std::upper_bound(m_lower.begin(), m_lower.begin() + static_cast<int64_t>(count), time) -
            m_lower.begin());
        return part == 0 ? 0 : part - 1;
    }

private:
    const Source& m_source;
    const std::vector<int64_t>& m_firstFrames;
    std::vector<int64_t> m_lower;
};

// Every block of part p in the order it is written, with the index of its cluster in the part:
// its own source cluster's, those before the part's first one going into its first, those after
// its last into its last.
template <typename Visit>
void eachBlock(const Source& source, const PartOfBlock& partOf, size_t p, const PartLayout& layout,
               Visit visit) {
    if (layout.firstBlock >= layout.endBlock) return;
    int64_t frame =
        std::lower_bound(source.videoBlocks.begin(), source.videoBlocks.end(), layout.firstBlock) -
        source.videoBlocks.begin();
    uint32_t cluster = source.clusterOf(layout.firstBlock);
    const uint32_t first = layout.clusters.front().source;
    const uint32_t last = layout.clusters.back().source;
    for (uint32_t b = layout.firstBlock; b < layout.endBlock; ++b) {
        while (cluster + 1 < source.clusters.size() && source.clusters[cluster + 1].firstBlock <= b)
            ++cluster;
        if (partOf(b, cluster, frame) != p) continue;
        visit(b, cluster, std::clamp(cluster, first, last) - first);
    }
}

// Every part laid out: which blocks go where, each cluster's timestamp and place, the Cues'.
// Throws LayoutDeclined.
std::vector<PartLayout> layOut(const Source& source, const PartSizes& sizes,
                               const PartOfBlock& partOf, const std::vector<int64_t>& firstFrames);

// The exact bytes of the part of frames [first, end), Voids and all: its layout's, found by a
// walk over the blocks. PartSizes::bytes where the copy declines the part.
int64_t exactPartBytes(const Source& source, const PartSizes& sizes, uint32_t first, uint32_t end);

}  // namespace splicor::media::matroska
