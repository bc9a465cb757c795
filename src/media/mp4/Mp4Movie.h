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
// the file is no MP4/MOV at all). Reads only the boxes' headers, ftyp and moov.
std::optional<Movie> readMovie(int fd, int64_t fileSize, std::string& declined);

// A sample's place: its track and its number there.
struct SampleRef {
    uint32_t track = 0;
    uint32_t sample = 0;
};

// Whether every track's samples lie in the file in decode order (Track::inFileOrder).
bool tracksInFileOrder(const Movie& movie);

// A stretch of one track's samples that come next in file order: from `at` (moved on as they
// are taken) while each lies before `bound` and up to sample `end`; at least one.
struct Stretch {
    struct Cursor {
        uint32_t sample = 0;
        int64_t offset = 0;
        size_t chunk = 0;  // the sample's chunk
    };
    Cursor& at;
    int64_t bound;
    uint32_t end;

    // each(sample, offset) for every sample of the stretch of `track`.
    template <typename Each>
    void forEach(const Track& track, Each&& each) {
        do {
            each(at.sample, at.offset);
            at.offset = track.offsetAfter(at.sample, at.offset, at.chunk);
            ++at.sample;
        } while (at.sample < end && at.offset < bound);
    }
};

// Every sample in file order (by offset; in track then sample order where they share one), in
// stretches of one track each: visit(uint32_t track, Stretch&). A reader that does the same
// for a whole stretch decides it once a stretch, not a sample. `sorted`:
// tracksInFileOrder(movie), where the caller has it already.
template <typename Visit>
void visitStretchesInFileOrder(const Movie& movie, Visit&& visit,
                               std::optional<bool> sorted = {}) {
    const size_t tracks = movie.tracks.size();
    if (sorted ? *sorted : tracksInFileOrder(movie)) {
        // A merge of the tracks by place, the earlier track first at one place: as a stable sort
        // of them all, without a list of them all.
        std::vector<Stretch::Cursor> at(tracks);
        std::vector<uint32_t> count(tracks, 0);
        for (size_t t = 0; t < tracks; ++t) {
            count[t] = static_cast<uint32_t>(movie.tracks[t].samples.size());
            if (count[t] > 0) at[t].offset = movie.tracks[t].offset(0);
        }
        while (true) {
            size_t best = tracks;
            for (size_t t = 0; t < tracks; ++t) {
                if (at[t].sample >= count[t]) continue;
                if (best == tracks || at[t].offset < at[best].offset) best = t;
            }
            if (best == tracks) return;
            // Its samples that still come first go in one stretch: while each lies before every
            // other track's next one (at it, for a later track).
            int64_t bound = INT64_MAX;
            for (size_t t = 0; t < tracks; ++t)
                if (t != best && at[t].sample < count[t])
                    bound = std::min(bound, t < best ? at[t].offset : at[t].offset + 1);
            Stretch stretch{at[best], bound, count[best]};
            visit(static_cast<uint32_t>(best), stretch);
        }
    }
    std::vector<SampleRef> order;
    for (uint32_t t = 0; t < tracks; ++t)
        for (uint32_t i = 0; i < movie.tracks[t].samples.size(); ++i) order.push_back({t, i});
    std::stable_sort(order.begin(), order.end(), [&](const SampleRef& a, const SampleRef& b) {
        return movie.tracks[a.track].offset(a.sample) < movie.tracks[b.track].offset(b.sample);
    });
    for (const SampleRef& r : order) {
        const Track& track = movie.tracks[r.track];
        Stretch::Cursor at{r.sample, track.offset(r.sample), track.chunkOf(r.sample)};
        Stretch stretch{at, INT64_MAX, r.sample + 1};
        visit(r.track, stretch);
    }
}

// Every sample in file order, with its offset: visit(const SampleRef&, int64_t offset).
template <typename Visit>
void visitInFileOrder(const Movie& movie, Visit&& visit, std::optional<bool> sorted = {}) {
    visitStretchesInFileOrder(
        movie,
        [&](uint32_t track, Stretch& stretch) {
            stretch.forEach(movie.tracks[track], [&](uint32_t sample, int64_t offset) {
                visit(SampleRef{track, sample}, offset);
            });
        },
        sorted);
}

// How the samples lie, told one by one in file order: whether two share bytes, and whether a
// track's runs (samples back to back in the file) come out of its decode order. The copy takes
// only a movie with neither; the walk that lists the packets can tell it on the way.
class FileOrderCheck {
public:
    explicit FileOrderCheck(size_t tracks) : m_lastRun(tracks, -1) {}
    void see(const SampleRef& r, int64_t offset, int64_t size) {
        if (m_overlap) return;
        if (m_seen && m_previousEnd > offset) {
            m_overlap = true;
            return;
        }
        const bool continues = m_seen && m_previous.track == r.track &&
                               m_previous.sample + 1 == r.sample && m_previousEnd == offset;
        m_previousEnd = offset + size;
        if (!continues) {
            int64_t& last = m_lastRun[r.track];
            if (last < 0 ? r.sample > 0 : r.sample <= last) m_outOfOrder = true;
            last = r.sample;
        }
        m_previous = r;
        m_seen = true;
    }
    bool overlap() const { return m_overlap; }
    bool outOfOrder() const { return m_outOfOrder; }

private:
    SampleRef m_previous;
    bool m_seen = false;
    int64_t m_previousEnd = 0;
    std::vector<int64_t> m_lastRun;
    bool m_overlap = false;
    bool m_outOfOrder = false;
};

// The movie as readMediaIndex gives it: packets in file order, times in each track's timescale
// shifted back by its edit's media time. With `visit` the packets go to it one by one in that
// order and the index lists none. Throws MediaError for a sample beyond the file's end.
MediaIndex mediaIndexOf(const Movie& movie,
                        const std::function<void(const MediaPacket&)>& visit = nullptr,
                        FileOrderCheck* check = nullptr);

// The index's streams, without packets.
MediaIndex streamsOf(const Movie& movie);
// The frame count, rates and durations once `frames` video packets went by; throws MediaError
// when `end` (where the last-ending sample ends) is beyond the file's end.
void finishIndex(const Movie& movie, int64_t frames, int64_t end, MediaIndex& index);

// Sample r's packet, found at offset with size bytes, as libav's index tells it: times in the
// track's timescale shifted back by its edit, the duration up to the next sample (the last as
// long as the one before). `walk` is the track's, asked in decode order.
inline MediaPacket packetOf(const Track& track, Track::DtsWalk& walk, const SampleRef& r,
                            int64_t offset, uint32_t size) {
    const uint32_t i = r.sample;
    const Sample& sample = track.samples[i];
    MediaPacket packet;
    packet.stream = static_cast<int32_t>(r.track);
    packet.position = offset;
    packet.size = static_cast<int32_t>(size);
    packet.key = sample.key;
    const int64_t dts = walk.at(i);
    packet.dts = dts - track.editMediaTime;
    packet.pts = packet.dts + sample.compositionOffset;
    if (i + 1 < track.samples.size())
        packet.duration = walk.next() - dts;
    else if (i > 0)
        packet.duration = track.delta(i - 1);
    return packet;
}

// mediaIndexOf with `visit` called directly for each packet (visit(const MediaPacket&)), for a
// reader that takes every packet of a long movie. `sorted`: tracksInFileOrder(movie).
template <typename Visit>
MediaIndex visitPackets(const Movie& movie, Visit&& visit, FileOrderCheck* check, bool sorted) {
    MediaIndex index = streamsOf(movie);
    int64_t frame = 0;
    int64_t end = 0;
    std::vector<Track::DtsWalk> times;
    for (const Track& track : movie.tracks) times.emplace_back(track);
    visitInFileOrder(
        movie,
        [&](const SampleRef& r, int64_t offset) {
            const Track& track = movie.tracks[r.track];
            const uint32_t size = track.size(r.sample);
            end = std::max(end, offset + size);
            if (check) check->see(r, offset, size);
            if (track.chapters) return;  // libav reads them as chapters, never as packets
            MediaPacket packet = packetOf(track, times[r.track], r, offset, size);
            if (packet.stream == index.videoStream) packet.frame = frame++;
            visit(packet);
        },
        sorted);
    finishIndex(movie, frame, end, index);
    return index;
}

// visitPackets for a reader that needs the times of the video's packets alone: those go to
// visit(const MediaPacket&) one by one, every other track's to carried(uint32_t track, int64_t
// bytes, int64_t packets) in stretches, one for each run of that track's packets in file order.
template <typename Visit, typename Carried>
MediaIndex visitFramesAndRuns(const Movie& movie, Visit&& visit, Carried&& carried,
                              FileOrderCheck* check, bool sorted) {
    MediaIndex index = streamsOf(movie);
    if (index.videoStream < 0) return visitPackets(movie, [](const MediaPacket&) {}, check, sorted);
    const auto video = static_cast<uint32_t>(index.videoStream);
    Track::DtsWalk walk(movie.tracks[video]);
    int64_t frame = 0;
    int64_t end = 0;
    visitStretchesInFileOrder(
        movie,
        [&](uint32_t t, Stretch& stretch) {
            const Track& track = movie.tracks[t];
            // The size of each sample, seen by the check; the end where the last-ending ends.
            const auto sizeOf = [&](uint32_t sample, int64_t offset) {
                const uint32_t size = track.size(sample);
                end = std::max(end, offset + size);
                if (check) check->see(SampleRef{t, sample}, offset, size);
                return size;
            };
            if (t == video) {
                stretch.forEach(track, [&](uint32_t sample, int64_t offset) {
                    const uint32_t size = sizeOf(sample, offset);
                    MediaPacket packet = packetOf(track, walk, SampleRef{t, sample}, offset, size);
                    packet.frame = frame++;
                    visit(packet);
                });
                return;
            }
            int64_t bytes = 0;
            const uint32_t first = stretch.at.sample;
            stretch.forEach(track, [&](uint32_t sample, int64_t offset) {
                bytes += sizeOf(sample, offset);
            });
            // libav reads a chapter track as chapters, never as packets.
            if (!track.chapters) carried(t, bytes, stretch.at.sample - first);
        },
        sorted);
    finishIndex(movie, frame, end, index);
    return index;
}

// readMediaIndex by this reader, or none with `declined` saying why.
std::optional<MediaIndex> readMp4Index(int fd, int64_t fileSize, std::string& declined);

}  // namespace splicor::media::mp4
