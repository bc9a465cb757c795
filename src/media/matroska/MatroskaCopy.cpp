// The copy of a Matroska file's parts: each written as its layout (MatroskaLayout) says, the
// blocks copied in the kernel; and the analysis that keeps the source read for the copy.
#include "media/matroska/MatroskaCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <tuple>

#include "media/ContainerOverheads.h"
#include "media/FallbackNote.h"
#include "media/PartFiles.h"
#include "media/PartSink.h"
#include "media/matroska/Ebml.h"
#include "media/matroska/MatroskaChapters.h"

namespace splicor::media::matroska {

namespace {

// Returns no predictor, with `declined` set, when declineReason gives a reason. Otherwise it
// builds the sizes once and hands them back through `sizes`, so the caller can also make the bound
// and remember them. The predictor's lambda captures both shared pointers by value, so the source
// and sizes live as long as any copy of the predictor does.
std::optional<PartSizePredictor> predictorOf(const std::shared_ptr<const Source>& source,
                                             std::string& declined,
                                             std::shared_ptr<const PartSizes>& sizes) {
    declined = declineReason(*source);
    if (!declined.empty()) return std::nullopt;
    // Built only after the source is accepted, since the sizes are worth their cost only when the
    // exact predictor will use them.
    sizes = std::make_shared<const PartSizes>(*source);
    return PartSizePredictor([source, sizes](uint32_t first, uint32_t end) {
        return exactPartBytes(*source, *sizes, first, end);
    });
}

// What the plan searches with, as the sizes' Voids come and go with the cut.
PartSizePredictor boundOf(const std::shared_ptr<const PartSizes>& sizes) {
    // Captures the sizes by value, so a bound outlives the call that made it just as the exact
    // predictor does.
    return [sizes](uint32_t first, uint32_t end) { return sizes->bound(first, end); };
}

}  // namespace

std::optional<PartSizePredictor> partSizePredictor(std::shared_ptr<const Source> source,
                                                   std::string& declined) {
    // The sizes are dropped here; the returned predictor is then their only owner.
    std::shared_ptr<const PartSizes> sizes;
    return predictorOf(source, declined, sizes);
}

namespace {

// The source last read for an analysis and its sizes, while its predictor keeps them: the copy
// of the same, unchanged file takes them rather than reading (and holding) it a second time.
struct Remembered {
    // Guards all three fields together, so a recall never pairs one file's stat with another
    // file's source.
    std::mutex lock;
    // Weak pointers, so remembering never keeps a source alive: once every predictor and caller
    // has let go, recall finds nothing and the file is read again.
    std::weak_ptr<const Source> source;
    std::weak_ptr<const PartSizes> sizes;
    // The file's stat when the remembered source was read, matched against the file being copied.
    struct stat info {};
};

Remembered& remembered() {
    // A function-local static, built once on first use; C++ makes that first initialisation
    // thread-safe.
    static Remembered one;
    return one;
}

// Two stats match only when device, inode, size, and both modification and change times agree to
// the nanosecond.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Overwrites whatever was remembered: at most one file is remembered at a time.
void remember(const struct stat& info, const std::shared_ptr<const Source>& source,
              const std::shared_ptr<const PartSizes>& sizes) {
    Remembered& last = remembered();
    const std::lock_guard<std::mutex> hold(last.lock);
    last.source = source;
    last.sizes = sizes;
    last.info = info;
}

// The source, and its sizes when they are still kept too.
std::pair<std::shared_ptr<const Source>, std::shared_ptr<const PartSizes>> recall(
    const SourceFile& file) {
    Remembered& last = remembered();
    const std::lock_guard<std::mutex> hold(last.lock);
    std::shared_ptr<const Source> source = last.source.lock();
    // An expired source or a file whose stat differs gives an empty pair, and the caller reads the
    // file anew.
    if (!source || !sameFile(last.info, file.info())) return {};
    // The sizes may have expired while the source is still held, so the second pointer can be null
    // even when the first is not.
    return {source, last.sizes.lock()};
}

// Our reader's packets are not kept: what needs them takes them as they come.
void ignorePacket(const MediaPacket&, StreamKind) {}

std::shared_ptr<const Source> readShared(const SourceFile& file, const MediaProgress& progress,
                                         const std::stop_token& stop, const PacketVisitor& visit,
                                         const FramesExpected& expect = nullptr) {
    std::string declined;
    std::optional<Source> read = readSource(file, declined, stop, progress, visit, expect);
    // A note is written only when the reader gives a reason; a source missing without a reason
    // gets no note.
    if (!read && !declined.empty())
        noteFallback(file.path(), "our Matroska reader leaves it to libavformat (" + declined + ")",
                     NoteFrom::ownReaders);
    return read ? std::make_shared<const Source>(std::move(*read)) : nullptr;
}

}  // namespace

std::shared_ptr<const Source> readShared(const std::string& fileName, const MediaProgress& progress,
                                         const std::stop_token& stop) {
    const SourceFile file(fileName);
    // No packet visitor is passed here.
    return readShared(file, progress, stop, nullptr);
}

std::optional<MediaAnalysis> analyse(const std::string& fileName, const Progress& progress,
                                     const std::stop_token& stop) {
    std::shared_ptr<const Source> source;
    struct stat info {};
    // The frames' times are the blocks', which the source keeps anyway.
    PacketAnalysis packets(false);
    // Reading and measuring happen in one pass: every packet the reader meets is added to the
    // analysis as it comes.
    try {
        const SourceFile file(fileName);
        source = readShared(
            file, progress ? MediaProgress(progress) : MediaProgress(), stop,
            [&](const MediaPacket& packet, StreamKind kind) {
                // Flags passed to add are, in order: is video, is video or audio, is audio.
                packets.add(packet, kind == StreamKind::video, kind != StreamKind::other,
                            kind == StreamKind::audio);
            },
            // With some room: a list that outgrows its room is copied into one twice its size.
            [&](uint64_t frames) {
                // For example, 1000 announced frames reserve 1000 + 125 + 64 = 1189 entries; the
                // sum is capped at UINT32_MAX to fit the count.
                packets.reserve(static_cast<uint32_t>(
                    std::min<uint64_t>(frames + frames / 8 + 64, UINT32_MAX)));
            });
        info = file.info();
    } catch (const Stopped&) {
        // A stop from the reader leaves as the job's stop, not as an analysis error.
        throw JobStopped();
    } catch (const MediaError& error) {
        // Checked first, so an error raised while a stop was under way is reported as the stop.
        throwIfStopped(stop);
        throw AnalysisError(error.what());
    }
    // No source means our reader did not take the file, and the caller is told so by an empty
    // result.
    if (!source) return std::nullopt;
    int64_t delay = 0;
    // With no video track the delay stays 0; otherwise the video track's codecDelay is taken off
    // every frame's time.
    if (source->videoTrack >= 0) delay = source->trackList[source->videoTrack].codecDelay;
    MediaAnalysis result = packets.finish(
        source->index, [&](uint32_t frame) { return source->frameTime(frame) - delay; });
    // Built once the analysis is done: its passing tables are gone by then.
    std::string declined;
    std::shared_ptr<const PartSizes> sizes;
    // The exact sizes and their bound are set together, or neither is, and a note says why.
    if (std::optional<PartSizePredictor> exact = predictorOf(source, declined, sizes)) {
        result.sizes.exactBytes = std::move(*exact);
        result.sizes.exactBound = boundOf(sizes);
    } else {
        noteFallback(
            fileName,
            "no exact part sizes (" + declined + "): the parts are predicted from the packets",
            NoteFrom::ownReaders);
    }
    // Remembered even when declined; then nothing in the result holds the source, so the weak
    // pointers lapse once this returns.
    remember(info, source, sizes);
    return result;
}

std::optional<PartSizeInputs> partSizeInputs(const std::string& fileName,
                                             const Analysis& analysis) {
    std::shared_ptr<const Source> source;
    std::optional<PartSizePredictor> predictor;
    std::shared_ptr<const PartSizes> sizes;
    PacketMeasure measure;
    std::vector<uint32_t> keys;
    try {
        const SourceFile file(fileName);
        // An empty stop token and no progress: this read cannot be stopped. Packets of other kinds
        // are neither measured nor counted.
        source = readShared(file, nullptr, {}, [&](const MediaPacket& packet, StreamKind kind) {
            const bool video = kind == StreamKind::video;
            if (kind == StreamKind::other) return;
            measure.add(packet.size, video);
            // Key frames are collected by their frame numbers.
            if (video && packet.key) keys.push_back(static_cast<uint32_t>(packet.frame));
        });
        if (!source) return std::nullopt;
        std::string declined;
        predictor = predictorOf(source, declined, sizes);
        if (!predictor)
            noteFallback(
                fileName,
                "no exact part sizes (" + declined + "): the parts are predicted from the packets",
                NoteFrom::ownReaders);
        // Remembered before the frame counts are compared, so a later copy of the same file can
        // still take this source.
        remember(file.info(), source, sizes);
    } catch (const MediaError& error) {
        noteFallback(fileName,
                     std::string("our Matroska reader cannot read it (") + error.what() +
                         "): libavformat reads it for the part sizes",
                     NoteFrom::ownReaders);
        return std::nullopt;
    }
    // The declined case was already noted above, so it returns without a second note.
    if (!predictor) return std::nullopt;
    // The reader's frames and the analysis's must agree in number, or the predictor's frame ranges
    // would not be the analysis's frames.
    if (source->index.videoFrameCount != analysis.FrameCount) {
        noteFallback(fileName,
                     "our Matroska reader counts " + std::to_string(source->index.videoFrameCount) +
                         " frames where the analysis counted " +
                         std::to_string(analysis.FrameCount) +
                         ": libavformat reads it for the part sizes",
                     NoteFrom::ownReaders);
        return std::nullopt;
    }
    PartSizeInputs inputs;
    inputs.measured = measure.finish();
    inputs.overhead = overheadFor("matroska");
    inputs.keyFrames = std::move(keys);
    inputs.exactBytes = std::move(*predictor);
    inputs.exactBound = boundOf(sizes);
    return inputs;
}

namespace {

// The SeekID is always written as 4 bytes (size marker 0x84), whatever the ID's own length. With
// the 8-byte position and the 8-byte size, a Seek's length never depends on its values.
void putSeek(Bytes& out, uint32_t id, int64_t position) {
    const size_t at = beginMaster(out, kSeek);
    putId(out, kSeekId);
    out.push_back(0x84);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(id >> (8 * i)));
    putUint(out, kSeekPosition, static_cast<uint64_t>(position));
    endMaster(out, at);
}

// Writes part p in file order: EBML header, Segment header, SeekHead, Info, Tracks, Chapters,
// Attachments, Tags, the clusters with their blocks, and the Cues last. The positions used must
// match what the layout reckoned.
void writePart(const Source& source, const Heads& heads, const ChapterList& chapters,
               const PartOfBlock& partOf, size_t p, const PartLayout& layout, PartSink& sink) {
    Bytes& out = sink.buffer();
    sink.copy(source.ebmlHeader.start, rangeBytes(source.ebmlHeader));
    putId(out, kSegment);
    // The Segment's size is the part's whole size less the EBML header and the Segment's own
    // header.
    putSize(out,
            static_cast<uint64_t>(layout.bytes - rangeBytes(source.ebmlHeader) - segmentHead()));
    // SeekHead, then Info, Tracks, Chapters, Attachments and Tags in that order.
    const bool hasChapters = layout.chapterBytes > 0;
    // Positions count from the Segment's data. The chapters' Seek is not in seekHeadBytes, so it
    // is added when chapters are shown.
    const int64_t infoAt = heads.seekHeadBytes + (hasChapters ? kSeekBytes : 0);
    const int64_t tracksAt = infoAt + heads.infoBytes;
    const int64_t chaptersAt = tracksAt + rangeBytes(source.tracks);
    // layout.chapterBytes counts that extra Seek as well as the Chapters element, so the Seek's
    // bytes are taken back out here.
    const int64_t attachmentsAt = chaptersAt + (hasChapters ? layout.chapterBytes - kSeekBytes : 0);
    const int64_t tagsAt = attachmentsAt + rangeBytes(source.attachments);
    const size_t seekHead = beginMaster(out, kSeekHead);
    putSeek(out, kInfo, infoAt);
    putSeek(out, kTracks, tracksAt);
    if (hasChapters) putSeek(out, kChapters, chaptersAt);
    // Seeks are written in the same order the offsets were summed. Attachments get a Seek only
    // when the source has them, and Tags only when the heads keep some. Cues always get one.
    if (source.attachments.id) putSeek(out, kAttachments, attachmentsAt);
    if (!heads.tags.empty()) putSeek(out, kTags, tagsAt);
    putSeek(out, kCues, layout.cuesAt);
    endMaster(out, seekHead);
    const size_t info = beginMaster(out, kInfo);
    out.insert(out.end(), heads.info.begin(), heads.info.end());
    // The Info body comes from the heads, and the Duration is appended as the part's own.
    putFloat(out, kDuration, layout.duration);
    endMaster(out, info);
    sink.copy(source.tracks.start, rangeBytes(source.tracks));
    // Writes exactly chapterBytes − kSeekBytes bytes, as the walk that sized it is the same walk
    // that writes it.
    if (hasChapters) putChapters(&out, chapters, layout.chapterFrom, layout.chapterTo);
    sink.copy(source.attachments.start, rangeBytes(source.attachments));
    out.insert(out.end(), heads.tags.begin(), heads.tags.end());

    // The Cues are gathered in their own buffer while the blocks are written and appended after
    // the last cluster, at layout.cuesAt.
    Bytes cues;
    const size_t cuesAt = beginMaster(cues, kCues);
    // Indexed by videoTrack, so a part is written only for a source that has a video track.
    const uint64_t videoNumber = source.trackList[static_cast<size_t>(source.videoTrack)].number;
    // Blocks that keep their bytes and lie back to back go in one copy.
    int64_t runFrom = 0, runEnd = -1;
    size_t open = 0;  // the clusters whose header is written
    // A pending run must be flushed before a cluster header, since that header follows those
    // blocks in the part. Each cluster is preceded by the Void the layout gave it, and its size is
    // its Timestamp element plus its blocks.
    const auto openTo = [&](size_t slot) {
        for (; open <= slot; ++open) {
            sink.copy(runFrom, runEnd - runFrom);
            runFrom = 0, runEnd = -1;
            const PartCluster& cluster = layout.clusters[open];
            putVoid(out, cluster.voidBytes);
            putId(out, kCluster);
            putSize(out, static_cast<uint64_t>(static_cast<int64_t>(uintBytes(kTimestamp)) +
                                               cluster.blockBytes));
            putUint(out, kTimestamp, static_cast<uint64_t>(cluster.timestamp));
        }
    };
    // Each block of part p arrives with its source cluster c and the part's cluster slot that
    // takes it.
    eachBlock(source, partOf, p, layout, [&](uint32_t b, uint32_t c, uint32_t slot) {
        openTo(slot);
        const PartCluster& cluster = layout.clusters[slot];
        const Block& block = source.blocks[b];
        const int64_t start = source.clusters[c].range.start + block.offset;
        const int64_t end = start + block.size;
        // The block's time in the part, shifted so that the part starts near 0.
        const int64_t time = source.clusters[c].timestamp + block.timecode - layout.shift;
        // Each key video block gets a CuePoint. Its time is clamped at 0, and it points at its
        // cluster's position in the part.
        if (static_cast<int32_t>(block.track()) == source.videoTrack && block.key()) {
            const size_t point = beginMaster(cues, kCuePoint);
            putUint(cues, kCueTime, static_cast<uint64_t>(std::max<int64_t>(0, time)));
            const size_t positions = beginMaster(cues, kCueTrackPositions);
            putUint(cues, kCueTrack, videoNumber);
            putUint(cues, kCueClusterPosition, static_cast<uint64_t>(cluster.at));
            endMaster(cues, positions);
            endMaster(cues, point);
        }
        const int64_t relative = time - cluster.timestamp;
        // The block keeps its bytes and directly follows the run, so the run just grows and no
        // copy is made yet.
        if (relative == block.timecode && start == runEnd) {
            runEnd = end;
            return;
        }
        sink.copy(runFrom, runEnd - runFrom);
        if (relative == block.timecode) {
            runFrom = start;
            runEnd = end;
            return;
        }
        // Re-timed: the header through memory up to its timestamp, the rest copied.
        const int64_t head = block.timecodeAt + 2;
        sink.read(start, head);
        out[out.size() - 2] = static_cast<unsigned char>(static_cast<uint16_t>(relative) >> 8);
        out[out.size() - 1] = static_cast<unsigned char>(relative & 0xFF);
        runFrom = start + head;
        runEnd = end;
    });
    // Clusters after the last block still need their headers.
    if (!layout.clusters.empty()) openTo(layout.clusters.size() - 1);
    // Flushes whatever run is still pending.
    sink.copy(runFrom, runEnd - runFrom);
    endMaster(cues, cuesAt);
    out.insert(out.end(), cues.begin(), cues.end());
    sink.flush();
}

}  // namespace

std::optional<std::vector<WrittenPart>> copyParts(const SourceFile& file,
                                                  const std::vector<uint32_t>& cutFrames,
                                                  const std::string& outputDir,
                                                  const std::string& stem, bool force,
                                                  const MediaProgress& progress,
                                                  std::stop_token stop, std::string* declined) {
    std::string why;
    // Named, not bound: lambdas below capture them.
    std::shared_ptr<const Source> source;
    std::shared_ptr<const PartSizes> sizes;
    // A remembered source is taken only for an unchanged file; its sizes may come back null.
    std::tie(source, sizes) = recall(file);
    if (!source) {
        std::optional<Source> read = readSource(file, why, stop, nullptr, ignorePacket);
        if (read) source = std::make_shared<const Source>(std::move(*read));
    }
    // Checked for a remembered source as well as a fresh one.
    if (source) why = declineReason(*source);
    if (!source || !why.empty()) {
        if (declined) *declined = why;
        return std::nullopt;
    }
    // The frames are counted as the source's video blocks.
    const int64_t frames = static_cast<int64_t>(source->videoBlocks.size());
    PartsLaidOut laidOut{"matroska", {}, frames, {}};
    // Frames are tested for being key, so that each part's start can be placed.
    laidOut.firstFrames = partStarts(cutFrames, frames, [&](int64_t frame) {
        return source->frameBlock(static_cast<size_t>(frame)).key();
    });
    // Rebuilt only when the remembered sizes had lapsed.
    if (!sizes) sizes = std::make_shared<const PartSizes>(*source);
    const PartOfBlock partOf(*source, *sizes, laidOut.firstFrames);
    std::vector<PartLayout> layouts;
    try {
        layouts = layOut(*source, *sizes, partOf, laidOut.firstFrames);
    } catch (const LayoutDeclined& reason) {
        if (declined) *declined = reason.why;
        return std::nullopt;
    }
    // Every part's size is known before any part is written.
    for (const PartLayout& layout : layouts) laidOut.bytes.push_back(layout.bytes);
    // The heads are built once and shared by every part.
    const Heads heads = headsOf(*source);
    return writeLaidOutParts(
        file, laidOut, outputDir, stem, force, progress, stop, [&](size_t i, PartSink& sink) {
            // Captured by reference: the source, heads and layouts must outlive writeLaidOutParts,
            // which they do because it returns before this function does.
            writePart(*source, heads, sizes->chapters(), partOf, i, layouts[i], sink);
        });
}

}  // namespace splicor::media::matroska
