// The part layout. Every count that sizes a part's tables only grows when its range of frames
// grows (stsc gets an entry of its own for the first and the last chunk, which a cut clips, and
// merges only the runs between), so a larger range is never laid out smaller.
#include "media/mp4/Mp4Layout.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "media/mp4/Mp4Boxes.h"

namespace splicor::media::mp4 {

namespace {

__extension__ using Wide = __int128;

// value × to / from, rounded up (durations) or to the nearest (offsets).
int64_t rescaleUp(int64_t value, int64_t to, int64_t from) {
    if (value <= 0) return 0;
    return static_cast<int64_t>((Wide{value} * to + from - 1) / from);
}
int64_t rescaleNear(Wide numerator, Wide denominator) {
    if (numerator <= 0) return 0;
    return static_cast<int64_t>((numerator + denominator / 2) / denominator);
}

size_t headerOf(const Bytes& box) { return be32(box.data()) == 1 ? 16 : 8; }

void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

size_t beginBox(Bytes& out, const char (&type)[5]) {
    const size_t at = out.size();
    put32(out, 0);
    put32(out, tagOf(type));
    return at;
}
void endBox(Bytes& out, size_t at) {
    setBe32(out.data() + at, static_cast<uint32_t>(out.size() - at));
}
size_t beginFullBox(Bytes& out, const char (&type)[5], uint32_t version = 0) {
    const size_t at = beginBox(out, type);
    put32(out, version << 24);
    return at;
}

// A copied header box with its duration field (behind `at32` in version 0, `at64` in version 1
// of the body) set.
Bytes withDuration(const Bytes& box, size_t at32, size_t at64, int64_t duration) {
    Bytes out = box;
    unsigned char* body = out.data() + headerOf(box);
    if (body[0] == 1)
        setBe64(body + at64, static_cast<uint64_t>(duration));
    else
        setBe32(body + at32, static_cast<uint32_t>(std::min<int64_t>(duration, UINT32_MAX)));
    return out;
}

}  // namespace

int64_t PartLayout::dataStart() const { return bytes - mdatBytes; }

std::optional<Mp4Parts> Mp4Parts::of(Movie movie, std::string& declined,
                                     const FileOrderCheck* seen) {
    size_t videos = 0;
    size_t video = 0;
    for (size_t t = 0; t < movie.tracks.size(); ++t)
        if (movie.tracks[t].kind == StreamKind::video) ++videos, video = t;
    if (videos != 1) {
        declined = "no video track";
        return std::nullopt;
    }
    for (const Track& track : movie.tracks) {
        if (track.kind != StreamKind::video && track.hasCompositionOffsets) {
            declined = "composition offsets in a track other than the video";
            return std::nullopt;
        }
        if (track.samples.size() >= UINT32_MAX) {
            declined = "a track of more than 4,294,967,294 samples";
            return std::nullopt;
        }
    }
    Mp4Parts parts(std::move(movie));
    parts.m_video = video;
    // Frames are numbered in file order: the video's samples must lie in decode order. (A walk
    // that saw them all in file order tells it below: they would overlap or come out of order.)
    const Track& videoTrack = parts.m_movie.tracks[video];
    const std::vector<Sample>& frames = videoTrack.samples;
    if (!seen) {
        size_t chunk = videoTrack.chunkOf(0);
        int64_t at = videoTrack.offset(0);
        for (uint32_t i = 1; i < frames.size(); ++i) {
            const int64_t next = videoTrack.offsetAfter(i - 1, at, chunk);
            if (next <= at) {
                declined = "video samples stored out of their decode order";
                return std::nullopt;
            }
            at = next;
        }
    }
    if (!frames.front().key) {
        declined = "the first video sample is no key frame";
        return std::nullopt;
    }
    parts.build();
    // A part's chapter track plays from its start, without an edit.
    for (size_t t = 0; t < parts.m_movie.tracks.size(); ++t)
        if (parts.m_movie.tracks[t].chapters && parts.presentation(t, 0) > 0) {
            declined = "a chapter track that starts after the movie";
            return std::nullopt;
        }
    // Samples that share bytes cannot each be copied once. Runs: samples of one track that
    // follow each other in the file with nothing between; each must start after the last.
    std::optional<FileOrderCheck> own;
    if (!seen) {
        own.emplace(parts.m_movie.tracks.size());
        visitInFileOrder(parts.m_movie, [&](const SampleRef& r, int64_t offset) {
            own->see(r, offset, parts.m_movie.tracks[r.track].size(r.sample));
        });
        seen = &*own;
    }
    if (seen->overlap()) {
        declined = "samples that overlap in the file";
        return std::nullopt;
    }
    if (seen->outOfOrder()) {
        declined = "a track's samples stored out of their decode order";
        return std::nullopt;
    }
    // The runs are then the chunks, with those that lie back to back joined: in place of them.
    for (size_t t = 0; t < parts.m_tables.size(); ++t) {
        Track& track = parts.m_movie.tracks[t];
        std::vector<Track::Chunk> runs;
        std::vector<Track::HighChange> highs;
        int64_t end = -1;
        size_t kept = 0;
        const size_t chunks = track.chunks.size();
        int64_t firstBefore = chunks ? track.bytesBefore(track.chunks[0].first) : 0;
        for (size_t c = 0; c < chunks; ++c) {
            const int64_t at = track.chunkOffset(c);
            const uint32_t first = track.chunks[c].first;
            const uint32_t next = c + 1 < chunks ? track.chunks[c + 1].first
                                                 : static_cast<uint32_t>(track.samples.size());
            if (at != end) {
                const auto high = static_cast<uint32_t>(at >> 32);
                if (highs.empty() ? high != 0 : highs.back().high != high)
                    highs.push_back({static_cast<uint32_t>(kept), high});
                track.chunks[kept++] = {first, static_cast<uint32_t>(at)};
            }
            const int64_t nextBefore = track.bytesBefore(next);
            end = at + nextBefore - firstBefore;
            firstBefore = nextBefore;
        }
        track.chunks.resize(kept);
        track.highChanges = std::move(highs);
        Tables& tables = parts.m_tables[t];
        uint32_t length = kept ? parts.runStart(t, 1) - parts.runStart(t, 0) : 0;
        for (uint32_t j = 1; j < kept; ++j) {
            const uint32_t next = parts.runStart(t, j + 1) - track.chunks[j].first;
            if (next != length) tables.runLengthChangeAt.push_back(j);
            length = next;
        }
    }
    return parts;
}

uint32_t Mp4Parts::runStart(size_t track, size_t run) const {
    const Track& t = m_movie.tracks[track];
    return run < t.chunks.size() ? t.chunks[run].first : static_cast<uint32_t>(t.samples.size());
}

uint32_t Mp4Parts::runOf(size_t track, uint32_t i) const {
    const std::vector<Track::Chunk>& runs = m_movie.tracks[track].chunks;
    return static_cast<uint32_t>(
               std::upper_bound(runs.begin(), runs.end(), i,
                                [](uint32_t n, const Track::Chunk& c) { return n < c.first; }) -
               runs.begin()) -
           1;
}

uint32_t Mp4Parts::Tables::upTo(const std::vector<uint32_t>& at, uint32_t i) {
    return static_cast<uint32_t>(std::upper_bound(at.begin(), at.end(), i) - at.begin());
}

uint32_t Mp4Parts::Tables::keysBefore(uint32_t i) const {
    return allKeys ? i
                   : static_cast<uint32_t>(std::lower_bound(keyAt.begin(), keyAt.end(), i) -
                                           keyAt.begin());
}

void Mp4Parts::build() {
    int64_t longest = 0;
    for (size_t t = 0; t < m_movie.tracks.size(); ++t) {
        const Track& track = m_movie.tracks[t];
        const std::vector<Sample>& s = track.samples;
        Tables tables;
        const size_t n = s.size();
        tables.allKeys = std::all_of(s.begin(), s.end(), [](const Sample& x) { return x.key; });
        // Without ctts every offset is 0: a track of every sample a key (audio) needs no look.
        if (!tables.allKeys || track.hasCompositionOffsets)
            for (size_t i = 0; i < n; ++i) {
                const auto at = static_cast<uint32_t>(i);
                if (!tables.allKeys && s[i].key) tables.keyAt.push_back(at);
                tables.maxOffset = std::max(tables.maxOffset, s[i].compositionOffset);
                if (i > 0 && s[i].compositionOffset != s[i - 1].compositionOffset)
                    tables.offsetChangeAt.push_back(at);
            }
        m_tables.push_back(std::move(tables));
        int64_t previous = 0;
        const auto see = [&](uint32_t i, int64_t delta) {
            if (i > 0 && delta != previous) m_tables[t].deltaChangeAt.push_back(i);
            previous = delta;
        };
        if (track.deltas.empty()) {
            // Within a run only its last sample can differ (the track's last, of lastDelta).
            const auto count = static_cast<uint32_t>(n);
            for (size_t r = 0; r < track.timeRuns.size(); ++r) {
                const uint32_t first = track.timeRuns[r].first;
                const uint32_t end = r + 1 < track.timeRuns.size() ? track.timeRuns[r + 1].first : count;
                const int64_t delta = track.timeRuns[r].delta;
                see(first, first + 1 < count ? delta : track.lastDelta);
                if (end - 1 > first) see(end - 1, end < count ? delta : track.lastDelta);
            }
        } else {
            track.eachDelta(see);
        }
        const int64_t span =
            track.dts(static_cast<uint32_t>(n - 1)) + track.lastDelta + m_tables[t].maxOffset;
        longest = std::max({longest, rescaleUp(span, m_movie.timescale, track.timescale),
                            track.editMediaTime, span});
    }
    m_wideEdits = longest > INT32_MAX;
}

uint32_t Mp4Parts::frames() const {
    return static_cast<uint32_t>(m_movie.tracks[m_video].samples.size());
}

bool Mp4Parts::isKey(uint32_t frame) const {
    return frame < frames() && m_movie.tracks[m_video].samples[frame].key;
}

int64_t Mp4Parts::delta(size_t track, uint32_t i) const {
    const Track& t = m_movie.tracks[track];
    return t.delta(i);
}

int64_t Mp4Parts::partDelta(size_t track, const TrackPart& part, uint32_t i) const {
    if (!m_movie.tracks[track].chapters) return delta(track, i);
    const int64_t start = presentation(track, i);
    return std::min(start + delta(track, i), part.clipTo) - std::max(start, part.clipFrom);
}

int64_t Mp4Parts::presentation(size_t track, uint32_t i) const {
    const Track& t = m_movie.tracks[track];
    return t.dts(i) + t.samples[i].compositionOffset - t.editMediaTime;
}

// The first sample of the track presented at or after time / timescale.
uint32_t Mp4Parts::firstAtOrAfter(size_t track, int64_t time, uint32_t timescale) const {
    const Track& t = m_movie.tracks[track];
    uint32_t low = 0;
    auto high = static_cast<uint32_t>(t.samples.size());
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (Wide{presentation(track, mid)} * timescale < Wide{time} * t.timescale)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

uint32_t Mp4Parts::editsOf(size_t track, const TrackPart& part, uint32_t firstFrame) const {
    const Track& t = m_movie.tracks[track];
    if (track == m_video) return t.hasEditList || t.hasCompositionOffsets ? 1 : 0;
    if (t.chapters) return 0;
    if (part.begin == part.end) return 0;
    if (firstFrame > 0) return 2;
    // Part 1 starts where the source starts: one edit unless the track starts after the video.
    const Track& v = m_movie.tracks[m_video];
    return Wide{presentation(track, part.begin)} * v.timescale <=
                   Wide{presentation(m_video, 0)} * t.timescale
               ? 1
               : 2;
}

int64_t Mp4Parts::trakBytes(size_t track, const TrackPart& p, bool wideOffsets) const {
    const Track& t = m_movie.tracks[track];
    const int64_t n = p.end - p.begin;
    int64_t stbl = 8 + static_cast<int64_t>(t.stsd.size()) + 16 + 8 * int64_t{p.timeRuns} +
                   (t.uniformSize ? 20 : 20 + 4 * n) + 16 + 12 * int64_t{p.chunkRuns} + 16 +
                   (wideOffsets ? 8 : 4) * int64_t{p.chunks};
    if (t.hasCompositionOffsets) stbl += 16 + 8 * int64_t{p.offsetRuns};
    if (t.hasSyncTable) stbl += 16 + 4 * int64_t{p.keys};
    const int64_t minf = 8 + static_cast<int64_t>(t.mediaHeader.size() + t.dinf.size()) + stbl;
    const int64_t mdia = 8 + static_cast<int64_t>(t.mdhd.size() + t.hdlr.size()) + minf;
    const int64_t edts = p.edits ? 8 + 16 + (m_wideEdits ? 20 : 12) * int64_t{p.edits} : 0;
    return 8 + static_cast<int64_t>(t.tkhd.size() + t.otherTrackBoxes.size()) + edts + mdia;
}

PartLayout Mp4Parts::layOut(uint32_t first, uint32_t end) const {
    PartLayout layout;
    layout.firstFrame = first;
    layout.endFrame = end;
    const Track& video = m_movie.tracks[m_video];
    const int64_t startTime = presentation(m_video, first);
    const bool last = end >= frames();
    const int64_t endTime = last ? 0 : presentation(m_video, end);
    for (size_t t = 0; t < m_movie.tracks.size(); ++t) {
        const Track& track = m_movie.tracks[t];
        const Tables& tables = m_tables[t];
        TrackPart p;
        if (t == m_video) {
            p.begin = first;
            p.end = end;
        } else if (track.chapters) {
            // The chapter running at the cut opens the part; every one is clipped to its time.
            const auto count = static_cast<uint32_t>(track.samples.size());
            p.clipFrom =
                first == 0 ? 0 : rescaleNear(Wide{startTime} * track.timescale, video.timescale);
            p.clipTo = last ? std::numeric_limits<int64_t>::max()
                            : rescaleNear(Wide{endTime} * track.timescale, video.timescale);
            const uint32_t after = firstAtOrAfter(t, p.clipFrom + 1, track.timescale);
            p.begin = after > 0 ? after - 1 : 0;
            while (p.begin < count && presentation(t, p.begin) + delta(t, p.begin) <= p.clipFrom)
                ++p.begin;
            p.end = last ? count : firstAtOrAfter(t, p.clipTo, track.timescale);
            p.end = std::max(p.begin, p.end);
        } else {
            const auto count = static_cast<uint32_t>(track.samples.size());
            // A subtitle track opens every part, the first too, with its first sample shown at
            // or after the video's start: libavformat reads an edit into a subtitle sample
            // (HandBrake's empty first one) from the next sample, early by the whole. Audio is
            // trimmed within a sample by every reader, so part 1 keeps all of the others.
            p.begin = first == 0 && track.kind != StreamKind::subtitle
                          ? 0
                          : firstAtOrAfter(t, startTime, video.timescale);
            p.end = last ? count : firstAtOrAfter(t, endTime, video.timescale);
            p.end = std::max(p.begin, p.end);
        }
        if (p.end > p.begin) {
            const uint32_t b = p.begin;
            const uint32_t e = p.end;
            p.timeRuns = 1 + Tables::upTo(tables.deltaChangeAt, e - 1) -
                         Tables::upTo(tables.deltaChangeAt, b);
            p.offsetRuns = 1 + Tables::upTo(tables.offsetChangeAt, e - 1) -
                           Tables::upTo(tables.offsetChangeAt, b);
            p.keys = tables.keysBefore(e) - tables.keysBefore(b);
            const uint32_t j0 = runOf(t, b);
            const uint32_t j1 = runOf(t, e - 1);
            p.chunks = j1 - j0 + 1;
            // The clipped first and last chunks have entries of their own; the runs between
            // share entries by length.
            p.chunkRuns = j1 == j0       ? 1
                          : j1 == j0 + 1 ? 2
                                         : 3 + Tables::upTo(tables.runLengthChangeAt, j1 - 1) -
                                               Tables::upTo(tables.runLengthChangeAt, j0 + 1);
            p.bytes = track.bytesBefore(e) - track.bytesBefore(b);
            // A chapter track's first and last samples, which the cuts clip, have stts entries
            // of their own (so that a larger range never has fewer); those between share them.
            if (track.chapters)
                p.timeRuns = e - b == 1   ? 1
                             : e - b == 2 ? 2
                                          : 3 + Tables::upTo(tables.deltaChangeAt, e - 2) -
                                                Tables::upTo(tables.deltaChangeAt, b + 1);
        }
        p.edits = editsOf(t, p, first);
        layout.mdatBytes += p.bytes;
        layout.tracks.push_back(p);
    }
    // Chapters are on the movie's clock, where the part's first frame shows.
    auto chapterTime = [&](uint32_t frame) {
        return rescaleNear(Wide{presentation(m_video, frame)} * kChapterTimescale, video.timescale);
    };
    layout.chapterFrom = first == 0 ? 0 : chapterTime(first);
    layout.chapterTo = last ? std::numeric_limits<int64_t>::max() : chapterTime(end);
    const int64_t moovOthers = m_chapters.put(nullptr, layout.chapterFrom, layout.chapterTo);
    const int64_t ftyp = static_cast<int64_t>(m_movie.ftyp.size());
    layout.mdatHeader = layout.mdatBytes + 8 > UINT32_MAX ? 16 : 8;
    for (const bool wide : {false, true}) {
        layout.wideOffsets = wide;
        layout.moovBytes = 8 + static_cast<int64_t>(m_movie.mvhd.size()) + moovOthers;
        for (size_t t = 0; t < layout.tracks.size(); ++t) {
            layout.tracks[t].trakBytes = trakBytes(t, layout.tracks[t], wide);
            layout.moovBytes += layout.tracks[t].trakBytes;
        }
        const int64_t dataStart = ftyp + layout.moovBytes + layout.mdatHeader;
        layout.freeBytes = freeBytes(layout, dataStart);
        layout.bytes = dataStart + layout.freeBytes + layout.mdatBytes;
        if (layout.bytes <= UINT32_MAX) break;
    }
    return layout;
}

// The part's middle frame is where the source has it within a block when its samples start at
// dataStart + the free box: the samples around it lie back to back in the source as in mdat, so
// the stretch they make goes to the kernel in whole blocks. The samples before it in mdat are
// each track's that lie before it in the file (every track's samples lie in decode order).
int64_t Mp4Parts::freeBytes(const PartLayout& layout, int64_t dataStart) const {
    const TrackPart& video = layout.tracks[m_video];
    if (video.end <= video.begin) return 0;
    const int64_t anchor =
        m_movie.tracks[m_video].offset(video.begin + (video.end - video.begin) / 2);
    int64_t before = 0;
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        const TrackPart& p = layout.tracks[t];
        const Track& track = m_movie.tracks[t];
        uint32_t low = p.begin, high = p.end;  // the first sample at or behind the anchor
        while (low < high) {
            const uint32_t mid = low + (high - low) / 2;
            if (track.offset(mid) < anchor)
                low = mid + 1;
            else
                high = mid;
        }
        before += track.bytesBefore(low) - track.bytesBefore(p.begin);
    }
    return sharingPad(anchor, dataStart + before, 8);
}

void Mp4Parts::eachSampleInOrder(
    const PartLayout& layout,
    const std::function<void(const SampleRef&, int64_t offset)>& visit) const {
    std::vector<uint32_t> next;
    std::vector<int64_t> at;  // where each track's next sample lies
    std::vector<size_t> chunk;
    size_t total = 0;
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        const TrackPart& p = layout.tracks[t];
        next.push_back(p.begin);
        const bool any = p.end > p.begin;
        at.push_back(any ? m_movie.tracks[t].offset(p.begin) : 0);
        chunk.push_back(any ? m_movie.tracks[t].chunkOf(p.begin) : 0);
        total += p.end - p.begin;
    }
    // A merge of the tracks' ranges by place in the file: few tracks, so a scan of them each step.
    for (size_t done = 0; done < total; ++done) {
        size_t best = layout.tracks.size();
        for (size_t t = 0; t < layout.tracks.size(); ++t) {
            if (next[t] >= layout.tracks[t].end) continue;
            if (best == layout.tracks.size() || at[t] < at[best]) best = t;
        }
        visit({static_cast<uint32_t>(best), next[best]}, at[best]);
        at[best] = m_movie.tracks[best].offsetAfter(next[best], at[best], chunk[best]);
        ++next[best];
    }
}

Bytes Mp4Parts::composeTrak(size_t t, const TrackPart& p, const PartLayout& layout) const {
    const Track& track = m_movie.tracks[t];
    const Tables& tables = m_tables[t];
    const std::vector<Sample>& s = track.samples;
    const int64_t mts = m_movie.timescale;
    int64_t mediaDuration = 0;
    for (uint32_t i = p.begin; i < p.end; ++i) mediaDuration += partDelta(t, p, i);

    // Edits: the video's first frame presents at 0, every other track as far from it as in the
    // source.
    struct Edit {
        int64_t duration, mediaTime;
    };
    std::vector<Edit> edits;
    int64_t trackDuration = rescaleUp(mediaDuration, mts, track.timescale);
    if (p.edits > 0) {
        if (t == m_video) {
            const int64_t start = s[p.begin].compositionOffset;
            edits.push_back(
                {rescaleUp(mediaDuration + tables.maxOffset - start, mts, track.timescale), start});
        } else {
            const Track& video = m_movie.tracks[m_video];
            // (track's start - video's start) × track timescale × video timescale
            const Wide late = Wide{presentation(t, p.begin)} * video.timescale -
                              Wide{presentation(m_video, layout.firstFrame)} * track.timescale;
            const Wide scale = Wide{video.timescale} * track.timescale;
            if (p.edits == 1) {
                const int64_t mediaTime = rescaleNear(-late, video.timescale);
                edits.push_back(
                    {rescaleUp(mediaDuration - mediaTime, mts, track.timescale), mediaTime});
            } else {
                edits.push_back({rescaleNear(late * mts, scale), -1});
                edits.push_back({rescaleUp(mediaDuration, mts, track.timescale), 0});
            }
        }
        trackDuration = 0;
        for (const Edit& edit : edits) trackDuration += edit.duration;
    }

    Bytes out;
    out.reserve(static_cast<size_t>(p.trakBytes));
    const size_t trak = beginBox(out, "trak");
    append(out, withDuration(track.tkhd, 20, 28, trackDuration));
    if (!edits.empty()) {
        const size_t edts = beginBox(out, "edts");
        const size_t elst = beginFullBox(out, "elst", m_wideEdits ? 1 : 0);
        put32(out, static_cast<uint32_t>(edits.size()));
        for (const Edit& edit : edits) {
            if (m_wideEdits) {
                put64(out, static_cast<uint64_t>(edit.duration));
                put64(out, static_cast<uint64_t>(edit.mediaTime));
            } else {
                put32(out, static_cast<uint32_t>(std::min<int64_t>(edit.duration, UINT32_MAX)));
                put32(out, static_cast<uint32_t>(edit.mediaTime));
            }
            put32(out, 0x10000);
        }
        endBox(out, elst);
        endBox(out, edts);
    }
    append(out, track.otherTrackBoxes);
    const size_t mdia = beginBox(out, "mdia");
    append(out, withDuration(track.mdhd, 16, 24, mediaDuration));
    append(out, track.hdlr);
    const size_t minf = beginBox(out, "minf");
    append(out, track.mediaHeader);
    append(out, track.dinf);
    const size_t stbl = beginBox(out, "stbl");
    append(out, track.stsd);

    size_t box = beginFullBox(out, "stts");
    put32(out, p.timeRuns);
    for (uint32_t i = p.begin; i < p.end;) {
        uint32_t j = i + 1;
        while (j < p.end && partDelta(t, p, j) == partDelta(t, p, i) &&
               !(track.chapters && (j == p.begin + 1 || j == p.end - 1)))
            ++j;
        put32(out, j - i);
        put32(out, static_cast<uint32_t>(partDelta(t, p, i)));
        i = j;
    }
    endBox(out, box);
    if (track.hasCompositionOffsets) {
        box = beginFullBox(out, "ctts");
        put32(out, p.offsetRuns);
        for (uint32_t i = p.begin; i < p.end;) {
            uint32_t j = i + 1;
            while (j < p.end && s[j].compositionOffset == s[i].compositionOffset) ++j;
            put32(out, j - i);
            put32(out, static_cast<uint32_t>(s[i].compositionOffset));
            i = j;
        }
        endBox(out, box);
    }
    if (track.hasSyncTable) {
        box = beginFullBox(out, "stss");
        put32(out, p.keys);
        for (uint32_t i = p.begin; i < p.end; ++i)
            if (s[i].key) put32(out, i - p.begin + 1);
        endBox(out, box);
    }
    box = beginFullBox(out, "stsz");
    put32(out, track.uniformSize);
    put32(out, p.end - p.begin);
    if (!track.uniformSize)
        for (uint32_t i = p.begin; i < p.end; ++i) put32(out, track.size(i));
    endBox(out, box);

    box = beginFullBox(out, "stsc");
    put32(out, p.chunkRuns);
    if (p.end > p.begin) {
        const uint32_t j0 = runOf(t, p.begin);
        const uint32_t j1 = runOf(t, p.end - 1);
        auto entry = [&](uint32_t chunk, uint32_t samples) {
            put32(out, chunk);
            put32(out, samples);
            put32(out, 1);
        };
        entry(1, std::min(runStart(t, j0 + 1), p.end) - p.begin);
        uint32_t previous = 0;
        for (uint32_t j = j0 + 1; j < j1; ++j) {
            const uint32_t length = runStart(t, j + 1) - runStart(t, j);
            if (j == j0 + 1 || length != previous) entry(j - j0 + 1, length);
            previous = length;
        }
        if (j1 > j0) entry(j1 - j0 + 1, p.end - runStart(t, j1));
    }
    endBox(out, box);
    // Where each chunk starts in the part: the samples in mdat's order, as they come (a long
    // part's list of them is never held).
    box = beginFullBox(out, layout.wideOffsets ? "co64" : "stco");
    const size_t countAt = out.size();
    put32(out, 0);
    uint32_t chunks = 0;
    int64_t at = layout.dataStart();
    eachSampleInOrder(layout, [&](const SampleRef& r, int64_t) {
        if (r.track == t && (r.sample == p.begin || runStart(t, runOf(t, r.sample)) == r.sample)) {
            if (layout.wideOffsets)
                put64(out, static_cast<uint64_t>(at));
            else
                put32(out, static_cast<uint32_t>(at));
            ++chunks;
        }
        at += m_movie.tracks[r.track].size(r.sample);
    });
    setBe32(out.data() + countAt, chunks);
    endBox(out, box);
    endBox(out, stbl);
    endBox(out, minf);
    endBox(out, mdia);
    endBox(out, trak);
    return out;
}

Bytes Mp4Parts::trakOf(const PartLayout& layout, size_t t, int64_t& duration) const {
    const TrackPart& p = layout.tracks[t];
    Bytes trak = composeTrak(t, p, layout);
    if (static_cast<int64_t>(trak.size()) != p.trakBytes)
        throw MediaError("track " + std::to_string(t) + " of a part came out at " +
                         std::to_string(trak.size()) + " bytes, not the " +
                         std::to_string(p.trakBytes) + " laid out");
    // The track's duration as its header now tells it.
    const unsigned char* tkhd = trak.data() + 8;
    const unsigned char* body = tkhd + headerOf(m_movie.tracks[t].tkhd);
    duration = body[0] == 1 ? static_cast<int64_t>(be64(body + 28)) : be32(body + 20);
    return trak;
}

void Mp4Parts::composeMoov(const PartLayout& layout, Bytes& out,
                           const std::function<void()>& flush) const {
    // mvhd comes first with the longest track's duration: with `flush` each trak is made twice,
    // once for its duration and once to go out, rather than all held at once.
    int64_t movieDuration = 0;
    std::vector<Bytes> traks;
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        int64_t duration = 0;
        Bytes trak = trakOf(layout, t, duration);
        movieDuration = std::max(movieDuration, duration);
        if (!flush) traks.push_back(std::move(trak));
    }
    int64_t bytes = 0;
    const auto emit = [&](const Bytes& piece) {
        append(out, piece);
        bytes += static_cast<int64_t>(piece.size());
    };
    put32(out, static_cast<uint32_t>(layout.moovBytes));
    put32(out, tagOf("moov"));
    bytes += 8;
    emit(withDuration(m_movie.mvhd, 16, 24, movieDuration));
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        if (flush) {
            int64_t duration = 0;
            flush();
            out = Bytes();  // its room too, before the next trak takes its own
            Bytes trak = trakOf(layout, t, duration);
            bytes += static_cast<int64_t>(trak.size());
            out.swap(trak);  // out is empty: the trak's own buffer, not a copy of it
        } else {
            emit(traks[t]);
            traks[t] = {};
        }
    }
    // The movie's other boxes, with its chapter list clipped to the part.
    bytes += m_chapters.put(&out, layout.chapterFrom, layout.chapterTo);
    if (bytes != layout.moovBytes)
        throw MediaError("a part's moov came out at " + std::to_string(bytes) + " bytes, not the " +
                         std::to_string(layout.moovBytes) + " laid out");
}

}  // namespace splicor::media::mp4
