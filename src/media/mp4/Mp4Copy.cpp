// The MP4 copy: every part laid out first (Mp4Parts), then written as its headers and runs of
// the source's bytes, all under unnamed files that are named together at the end.
#include "media/mp4/Mp4Copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "media/FallbackNote.h"
#include "media/MediaAnalysis.h"
#include "media/PartFiles.h"
#include "media/PartSink.h"
#include "media/mp4/Mp4Boxes.h"
#include "media/mp4/Mp4Layout.h"
#include "media/mp4/Mp4Walk.h"

namespace splicor::media::mp4 {

namespace {

// Writes one part as ftyp, moov, an optional free box and an mdat header, all built in the sink's
// buffer. Then it copies the samples from the source in the order eachSampleInOrder gives them.
void writePart(const Mp4Parts& parts, const PartLayout& layout, PartSink& out) {
    const Movie& movie = parts.movie();
    Bytes& head = out.buffer();
    head = movie.ftyp;
    parts.composeMoov(layout, head, [&out] { out.flush(); });
    // freeBytes counts the free box's own 8-byte header, so only the rest is zero-filled.
    if (layout.freeBytes > 0) {
        put32(head, static_cast<uint32_t>(layout.freeBytes));
        put32(head, tagOf("free"));
        head.resize(head.size() + static_cast<size_t>(layout.freeBytes - 8), 0);
    }
    const int64_t mdat = layout.mdatHeader + layout.mdatBytes;
    // A 16-byte header is the 64-bit form: size 1, then the type, then the real size. Either way
    // the mdat's size counts its own header.
    if (layout.mdatHeader == 16) {
        put32(head, 1);
        put32(head, tagOf("mdat"));
        put64(head, static_cast<uint64_t>(mdat));
    } else {
        put32(head, static_cast<uint32_t>(mdat));
        put32(head, tagOf("mdat"));
    }
    // Samples that lie back to back in the source go in one copy.
    int64_t from = 0;
    int64_t length = 0;
    // Worked: samples at 100 (50 bytes), 150 (30) and 400 (20) give one copy of 80 bytes at 100
    // when the third breaks the run. The last run, 20 bytes at 400, is copied after the walk.
    parts.eachSampleInOrder(layout, [&](const SampleRef& r, int64_t offset) {
        const uint32_t size = movie.tracks[r.track].size(r.sample);
        if (length > 0 && from + length == offset) {
            length += size;
            return;
        }
        out.copy(from, length);
        from = offset;
        length = size;
    });
    out.copy(from, length);
    out.close();
}

// Declines, with why set, when the movie can't be read, when a track has a sample past the file's
// end, or when Mp4Parts won't take it.
std::optional<Mp4Parts> partsOf(int fd, int64_t size, std::string& why) {
    std::optional<Movie> movie = readMovie(fd, size, why);
    if (!movie) return std::nullopt;
    for (const Track& track : movie->tracks)
        if (track.firstBeyond(size)) {
            why = "a sample lies beyond the end of the file";
            return std::nullopt;
        }
    return Mp4Parts::of(std::move(*movie), why);
}

// The tables last built for an analysis, while its predictor keeps them: the copy of the same,
// unchanged file takes them rather than reading (and holding) the movie a second time.
struct Remembered {
    std::mutex lock;
    // Weak, so remembering never keeps the tables alive itself. They last only while an analysis's
    // size closures hold them.
    std::weak_ptr<const Mp4Parts> parts;
    struct stat info {};
};

Remembered& remembered() {
    static Remembered one;
    return one;
}

void remember(const struct stat& info, const std::shared_ptr<const Mp4Parts>& parts) {
    Remembered& last = remembered();
    const std::lock_guard<std::mutex> hold(last.lock);
    last.parts = parts;
    last.info = info;
}

// Counts as the same file only when device, inode, size, and both mtime and ctime to the
// nanosecond agree. Otherwise, or once the tables are gone, it returns null and the caller reads
// the movie again.
std::shared_ptr<const Mp4Parts> recall(const SourceFile& file) {
    Remembered& last = remembered();
    const std::lock_guard<std::mutex> hold(last.lock);
    const struct stat& a = last.info;
    const struct stat& b = file.info();
    const bool same =
        a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
        a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
        a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    return same ? last.parts.lock() : nullptr;
}

}  // namespace

std::optional<std::vector<WrittenPart>> copyMp4Parts(const SourceFile& file,
                                                     const std::vector<uint32_t>& cutFrames,
                                                     const std::string& outputDir,
                                                     const std::string& stem, bool force,
                                                     const MediaProgress& progress,
                                                     std::stop_token stop, std::string* declined) {
    std::string why;
    // Tables left by an analysis of this unchanged file are reused; otherwise the movie is read
    // now.
    std::shared_ptr<const Mp4Parts> parts = recall(file);
    if (!parts) {
        std::optional<Mp4Parts> read = partsOf(file.fd(), file.info().st_size, why);
        if (!read) {
            if (declined) *declined = why;
            return std::nullopt;
        }
        parts = std::make_shared<const Mp4Parts>(std::move(*read));
    }
    PartsLaidOut laidOut{parts->movie().container.c_str(), {}, parts->frames(), {}};
    // partStarts turns the cut frames into each part's first frame, given which frames are key
    // frames. Part i then runs to the next part's first frame, and the last part runs to the final
    // frame.
    laidOut.firstFrames =
        partStarts(cutFrames, parts->frames(),
                   [&](int64_t frame) { return parts->isKey(static_cast<uint32_t>(frame)); });
    const std::vector<int64_t>& firstFrames = laidOut.firstFrames;
    std::vector<PartLayout> layouts;
    for (size_t i = 0; i < firstFrames.size(); ++i) {
        const auto end = i + 1 < firstFrames.size() ? static_cast<uint32_t>(firstFrames[i + 1])
                                                    : parts->frames();
        layouts.push_back(parts->layOut(static_cast<uint32_t>(firstFrames[i]), end));
        // laidOut carries every part's size to writeLaidOutParts before any part is written.
        laidOut.bytes.push_back(layouts.back().bytes);
    }
    return writeLaidOutParts(
        file, laidOut, outputDir, stem, force, progress, stop,
        [&](size_t i, PartSink& sink) { writePart(*parts, layouts[i], sink); });
}

// A file that can't be opened returns none without a note, leaving libavformat to report it. A
// read error becomes an AnalysisError. A movie the reader declines returns none, with a fallback
// note when a reason was given.
std::optional<MediaAnalysis> analyseMp4(const std::string& sourcePath) {
    std::optional<SourceFile> file;
    try {
        file.emplace(sourcePath);
    } catch (const MediaError&) {
        return std::nullopt;  // libavformat says why
    }
    std::string why;
    std::optional<Movie> movie;
    try {
        movie = readMovie(file->fd(), file->info().st_size, why);
    } catch (const MediaError& error) {
        throw AnalysisError(error.what());
    }
    if (!movie) {
        if (!why.empty())
            noteFallback(sourcePath, "our MP4 reader leaves it to libavformat (" + why + ")",
                         NoteFrom::ownReaders);
        return std::nullopt;
    }
    std::optional<MediaAnalysis> result;
    // The packets go to the analysis as they come, never all listed at once.
    int32_t video = -1;
    // With several video tracks, the last one is taken.
    for (size_t t = 0; t < movie->tracks.size(); ++t)
        if (movie->tracks[t].kind == StreamKind::video) video = static_cast<int32_t>(t);
    // Frames are numbered in file order: the video's samples in order where they lie so, and
    // their times are then the samples' (not kept a second time: 8 bytes a frame). Each track's
    // order is found once, for the walk too.
    bool sorted = true;
    bool framesAreSamples = false;
    // sorted holds only when every track lies in file order; framesAreSamples holds only when the
    // video track does.
    for (size_t t = 0; t < movie->tracks.size(); ++t) {
        const bool ordered = movie->tracks[t].inFileOrder();
        sorted = sorted && ordered;
        if (static_cast<int32_t>(t) == video) framesAreSamples = ordered;
    }
    PacketAnalysis packets(!framesAreSamples);
    if (video >= 0)
        packets.reserve(
            static_cast<uint32_t>(movie->tracks[static_cast<size_t>(video)].samples.size()));
    // order is filled during the walk and then handed to Mp4Parts::of.
    FileOrderCheck order(movie->tracks.size());
    std::vector<StreamKind> kinds;
    for (const Track& track : movie->tracks) kinds.push_back(track.kind);
    try {
        const MediaIndex index = visitFramesAndRuns(
            *movie, [&](const MediaPacket& packet) { packets.add(packet, true, false, false); },
            [&](uint32_t track, int64_t bytes, int64_t count) {
                // Runs the walk passes on in bulk count only for video and audio tracks; the last
                // argument tells whether the track is audio.
                if (kinds[track] != StreamKind::other)
                    packets.addCarried(bytes, count, kinds[track] == StreamKind::audio);
            },
            &order, sorted);
        const Track* frames = framesAreSamples ? &movie->tracks[video] : nullptr;
        // A frame's start is its decode time from the walk, less the edit's media time, plus the
        // sample's composition offset. When frames are not samples, an empty FrameStart is given.
        result =
            packets.finish(index, frames ? PacketAnalysis::FrameStart(
                                               [frames, walk = Track::DtsWalk(*frames)](
                                                   uint32_t frame) mutable {
                                                   return walk.at(frame) - frames->editMediaTime +
                                                          frames->samples[frame].compositionOffset;
                                               })
                                         : PacketAnalysis::FrameStart());
    } catch (const MediaError& error) {
        throw AnalysisError(error.what());
    }
    // Mp4Parts takes the movie and the order found in the walk. On success its tables are shared
    // by the size closures and remembered for a later copy.
    if (std::optional<Mp4Parts> parts = Mp4Parts::of(std::move(*movie), why, &order)) {
        auto shared = std::make_shared<const Mp4Parts>(std::move(*parts));
        remember(file->info(), shared);
        result->sizes.exactBytes = [shared](uint32_t first, uint32_t end) {
            return shared->layOut(first, end).bytes;
        };
        // The free box comes and goes with the cut: searched with its most.
        result->sizes.exactBound = [shared](uint32_t first, uint32_t end) {
            const PartLayout layout = shared->layOut(first, end);
            return layout.bytes - layout.freeBytes + kMostFree;
        };
    } else {
        noteFallback(sourcePath,
                     "no exact part sizes (" + why + "): the parts are predicted from the packets",
                     NoteFrom::ownReaders);
    }
    return result;
}

// Returns none when our reader can't read the file (with a note), declines it, or gives no exact
// sizes. Otherwise it returns the sizes, with the analysis's key frames moved into them.
std::optional<PartSizeInputs> mp4PartSizeInputs(const std::string& sourcePath) {
    std::optional<MediaAnalysis> media;
    try {
        media = analyseMp4(sourcePath);
    } catch (const AnalysisError& error) {
        noteFallback(sourcePath,
                     std::string("our MP4 reader cannot read it (") + error.what() +
                         "): libavformat reads it for the part sizes",
                     NoteFrom::ownReaders);
        return std::nullopt;
    }
    if (!media || !media->sizes.exactBytes) return std::nullopt;
    media->sizes.keyFrames = std::move(media->analysis.keyFrames);
    return std::move(media->sizes);
}

}  // namespace splicor::media::mp4
