// The walks of an MP4 movie's samples in file order, and the packets and index they give as
// libavformat's mov demuxer lists them: one walk for every reader of the movie (the index, the
// analysis, the copy's checks).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/MediaIndex.h"
#include "media/mp4/Mp4Movie.h"

namespace splicor::media::mp4 {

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
// stretches of one track each: visit(uint32_t track, Stretch&), which takes the stretch's
// samples with Stretch::forEach. A reader that does the same for a whole stretch decides it
// once a stretch, not a sample. `sorted`: tracksInFileOrder(movie), where the caller has it.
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
