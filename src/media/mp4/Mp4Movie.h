// An MP4 or QuickTime movie read from its boxes alone (ftyp, moov and its sample tables): every
// sample's place, size, key flag and times, as libavformat's mov demuxer gives them, without
// libav. Fragmented movies (moof) and layouts the reader cannot vouch for are declined with the
// reason, and libavformat reads them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/MediaIndex.h"

namespace splicor::media::mp4 {

using Bytes = std::vector<unsigned char>;

// A sample in 4 bytes (a long movie has millions): its size, where it lies and when it is
// decoded are its track's to tell (Track::size, offset, dts), from the byte sums and the chunks
// and runs the source lists.
struct Sample {
    int32_t compositionOffset : 31 = 0;  // ctts: presentation minus decode time, never negative
    bool key : 1 = false;
};
static_assert(sizeof(Sample) == 4);

struct Track {
    uint32_t id = 0;
    StreamKind kind = StreamKind::other;
    std::string codecName;  // libavcodec's short name
    uint32_t timescale = 0;
    int64_t lastDelta = 0;  // the last sample's stts duration
    // The media time where the one edit starts less a leading empty edit (in the track's
    // timescale), 0 without an edit list; libav shifts the track's times back by it.
    int64_t editMediaTime = 0;
    int64_t emptyEdit = 0;  // the leading empty edit's duration in the movie's timescale, or 0
    bool hasEditList = false;
    bool hasCompositionOffsets = false;
    bool hasSyncTable = false;
    bool chapters = false;     // QuickTime's chapter track, named by another track's tref/chap
    uint32_t uniformSize = 0;  // stsz's one size of every sample, or 0
    // The track's boxes as the source holds them, each whole, for the parts' own moov.
    Bytes tkhd, mdhd, hdlr, mediaHeader, dinf, stsd;
    Bytes otherTrackBoxes;        // tref, udta, ... of the trak, kept as they are
    std::vector<Sample> samples;  // decode order

    // A chunk: its first sample and the low 32 bits of where it starts (the high ones change
    // seldom: highChanges); a run of stts: its first sample, the duration of each of its
    // samples and the decode time of the first.
    struct Chunk {
        uint32_t first = 0;
        uint32_t offsetLow = 0;
    };
    struct HighChange {
        uint32_t chunk = 0;  // from this chunk on
        uint32_t high = 0;
    };
    struct TimeRun {
        uint32_t first = 0;
        uint32_t delta = 0;
        int64_t dts = 0;
    };
    std::vector<Chunk> chunks;  // a movie interleaved sample by sample has one a sample
    std::vector<HighChange> highChanges;
    // The runs; or, where they are short (durations that alternate, as a remux of millisecond
    // times gives), each sample's duration with the decode time of every 32nd sample.
    std::vector<TimeRun> timeRuns;
    std::vector<uint32_t> deltas;
    std::vector<int64_t> dtsEvery32;
    // The samples' bytes before each, modulo 2^32, with the whole sum before every 64th: a
    // stretch of 64 samples is below 4 GiB (the reader declines a movie where it is not).
    std::vector<uint32_t> byteSums;
    std::vector<int64_t> byteSumsEvery64;

    // Whether the samples lie in the file in decode order (each at or after the one before).
    bool inFileOrder() const;

    // Where sample i lies in the file; its decode time in the track's timescale, as stored (no
    // edit applied).
    int64_t offset(uint32_t i) const;
    int64_t dts(uint32_t i) const;
    // Sample i's duration: to the next sample's decode time, the last one's as stts lists it.
    int64_t delta(uint32_t i) const;
    // The first sample that ends beyond a file of fileSize bytes, or none.
    std::optional<uint32_t> firstBeyond(int64_t fileSize) const;
    // The stts run that holds sample i (where durations come in runs: deltas empty).
    size_t runOf(uint32_t i) const;
    // each(i, delta(i)) for every sample in decode order, without a search a sample.
    template <typename Each>
    void eachDelta(Each each) const {
        const auto count = static_cast<uint32_t>(samples.size());
        for (size_t r = 0; r < timeRuns.size(); ++r) {
            const uint32_t end = r + 1 < timeRuns.size() ? timeRuns[r + 1].first : count;
            for (uint32_t i = timeRuns[r].first; i < end; ++i)
                each(i, i + 1 < count ? int64_t{timeRuns[r].delta} : lastDelta);
        }
        if (timeRuns.empty())
            for (uint32_t i = 0; i < count; ++i) each(i, i + 1 < count ? int64_t{deltas[i]} : lastDelta);
    }

    // Decode times asked for in rising order, each without a search.
    class DtsWalk {
    public:
        explicit DtsWalk(const Track& track)
            : m_track(track),
              m_count(static_cast<uint32_t>(track.samples.size())),
              m_runs(track.deltas.empty()) {
            if (m_runs) m_runEnd = runEnd();
        }
        int64_t at(uint32_t i) {
            if (i != m_next) {
                m_dts = m_track.dts(i);
                if (m_runs) {
                    m_run = m_track.runOf(i);
                    m_runEnd = runEnd();
                }
            }
            const int64_t time = m_dts;
            if (i + 1 >= m_count) {
                m_dts += m_track.lastDelta;
            } else if (m_runs) {
                while (m_runEnd <= i) {
                    ++m_run;
                    m_runEnd = runEnd();
                }
                m_dts += m_track.timeRuns[m_run].delta;
            } else {
                m_dts += m_track.deltas[i];
            }
            m_next = i + 1;
            return time;
        }
        // The decode time of the sample after the last asked for.
        int64_t next() const { return m_dts; }

    private:
        // The first sample past run m_run.
        uint32_t runEnd() const {
            return m_run + 1 < m_track.timeRuns.size() ? m_track.timeRuns[m_run + 1].first
                                                       : UINT32_MAX;
        }

        const Track& m_track;
        uint32_t m_count;
        bool m_runs;
        uint32_t m_next = 0;
        int64_t m_dts = 0;
        size_t m_run = 0;
        uint32_t m_runEnd = UINT32_MAX;
    };
    uint32_t size(uint32_t i) const { return byteSums[i + 1] - byteSums[i]; }
    // The bytes of samples [0, i); i up to the sample count.
    int64_t bytesBefore(uint32_t i) const {
        return byteSumsEvery64[i / 64] + static_cast<uint32_t>(byteSums[i] - byteSums[i & ~63u]);
    }
    int64_t chunkOffset(size_t chunk) const {
        return highChanges.empty() ? int64_t{chunks[chunk].offsetLow} : wideChunkOffset(chunk);
    }
    size_t chunkOf(uint32_t i) const;
    int64_t wideChunkOffset(size_t chunk) const;  // where offsets pass 4 GiB
    // Where sample i + 1 lies, from where sample i does and its chunk (moved on to i + 1's):
    // a walk in decode order without a search a sample.
    int64_t offsetAfter(uint32_t i, int64_t at, size_t& chunk) const {
        if (chunk + 1 < chunks.size() && chunks[chunk + 1].first == i + 1)
            return chunkOffset(++chunk);
        return at + size(i);
    }
};

struct Movie {
    std::string container;  // "mp4" or "mov", as libavformat names it
    Bytes ftyp;             // the whole box, empty without one
    Bytes mvhd;             // the whole box
    Bytes otherMoovBoxes;   // udta, meta, ... of the moov, kept as they are
    uint32_t timescale = 0;
    int64_t fileSize = 0;
    std::vector<Track> tracks;
};

// The movie in the open file of fileSize bytes, or none with `declined` saying why (empty when
// the file is no MP4/MOV at all). Reads only the boxes' headers, ftyp and moov. Throws
// MediaError for a chunk at 2^62 bytes or beyond (one beyond the end, but below, is the
// caller's to find: Track::firstBeyond).
std::optional<Movie> readMovie(int fd, int64_t fileSize, std::string& declined);

}  // namespace splicor::media::mp4
