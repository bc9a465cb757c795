// How an MP4 part is laid out: ftyp as the source's, a moov built for the part, then mdat with
// the part's samples in the source's order. A part's size follows from counts the tables below
// give in O(log n) (prefix sums built once), so the plan asks it for every candidate cut and the
// writer lays out the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/SharedExtents.h"
#include "media/mp4/Mp4Chapters.h"
#include "media/mp4/Mp4Walk.h"

namespace splicor::media::mp4 {

// One track's samples [begin, end) in a part and what its tables hold for them.
struct TrackPart {
    uint32_t begin = 0, end = 0;
    uint32_t timeRuns = 0;    // stts entries
    uint32_t offsetRuns = 0;  // ctts entries
    uint32_t keys = 0;        // stss entries
    uint32_t chunks = 0;      // stco entries: runs of samples that lie together in the source
    uint32_t chunkRuns = 0;   // stsc entries
    uint32_t edits = 0;       // elst entries
    // A chapter track's part of its time, in its ticks: its samples are clipped to it.
    int64_t clipFrom = 0, clipTo = 0;
    int64_t bytes = 0;  // the samples' bytes
    int64_t trakBytes = 0;
};

inline constexpr int64_t kMostFree = kShareBlock + 7;

struct PartLayout {
    uint32_t firstFrame = 0, endFrame = 0;
    std::vector<TrackPart> tracks;
    bool wideOffsets = false;  // co64 rather than stco
    // The source's time the part shows, in chpl's units.
    int64_t chapterFrom = 0, chapterTo = 0;
    int64_t moovBytes = 0;
    // The free box before mdat, 0 or 8 to kMostFree bytes: it puts the samples where the source
    // has them within a block, so that a file system can share their blocks.
    int64_t freeBytes = 0;
    int64_t mdatHeader = 8;
    int64_t mdatBytes = 0;
    int64_t bytes = 0;  // the whole part
    int64_t dataStart() const;
};

class Mp4Parts {
public:
    // The tables of a movie whose parts this writer can lay out, or none with the reason.
    // `seen`: the movie's file order as a walk of it already told it.
    static std::optional<Mp4Parts> of(Movie movie, std::string& declined,
                                      const FileOrderCheck* seen = nullptr);

    const Movie& movie() const { return m_movie; }
    size_t videoTrack() const { return m_video; }
    uint32_t frames() const;
    bool isKey(uint32_t frame) const;

    // The part of frames [first, end): video by frame, every other track by presentation time
    // (a sample goes with the part whose frames' time range holds it; before frame 0: part 1).
    PartLayout layOut(uint32_t first, uint32_t end) const;

    // The part's moov, exactly layout.moovBytes long, at the end of `out`; throws MediaError if
    // it is not. With `flush`, which takes what `out` holds, the moov goes to it a track at a
    // time: a long part's tables are never all in memory.
    void composeMoov(const PartLayout& layout, Bytes& out,
                     const std::function<void()>& flush = nullptr) const;

    // The part's samples in the order mdat holds them (the source's), one at a time.
    void eachSampleInOrder(const PartLayout& layout,
                           const std::function<void(const SampleRef&, int64_t offset)>& visit) const;

private:
    // Per sample only the sums of bytes; what changes seldom is listed where it changes, and
    // counted up to a sample by a binary search.
    struct Tables {
        std::vector<uint32_t> deltaChangeAt;   // samples whose duration differs from the last
        std::vector<uint32_t> offsetChangeAt;  // samples whose composition offset does
        std::vector<uint32_t> keyAt;           // the key samples, unless every sample is one
        bool allKeys = false;
        std::vector<uint32_t> runLengthChangeAt;  // runs whose length differs from the last
        int32_t maxOffset = 0;

        // Listed samples in 1..i, key samples before i.
        static uint32_t upTo(const std::vector<uint32_t>& at, uint32_t i);
        uint32_t keysBefore(uint32_t i) const;
    };
    // Runs of samples together in the source: the track's chunks, joined where they lie back
    // to back (of() makes them so). A run's first sample (the count past the last), the run of
    // sample i.
    uint32_t runStart(size_t track, size_t run) const;
    uint32_t runOf(size_t track, uint32_t i) const;
    explicit Mp4Parts(Movie movie)
        : m_movie(std::move(movie)), m_chapters(m_movie.otherMoovBoxes) {}
    void build();
    int64_t delta(size_t track, uint32_t i) const;
    // A sample's duration in the part: a chapter track's clipped to the part's time.
    int64_t partDelta(size_t track, const TrackPart& part, uint32_t i) const;
    // Presentation time of a sample as a fraction of a second: value / timescale.
    int64_t presentation(size_t track, uint32_t i) const;
    uint32_t firstAtOrAfter(size_t track, int64_t time, uint32_t timescale) const;
    uint32_t editsOf(size_t track, const TrackPart& part, uint32_t firstFrame) const;
    int64_t trakBytes(size_t track, const TrackPart& part, bool wideOffsets) const;
    int64_t freeBytes(const PartLayout& layout, int64_t dataStart) const;
    Bytes composeTrak(size_t track, const TrackPart& part, const PartLayout& layout) const;
    // The track's trak in the part, checked against the layout, and the duration its tkhd tells.
    Bytes trakOf(const PartLayout& layout, size_t track, int64_t& duration) const;

    Movie m_movie;
    NeroChapters m_chapters;
    size_t m_video = 0;
    bool m_wideEdits = false;
    std::vector<Tables> m_tables;
};

}  // namespace splicor::media::mp4
