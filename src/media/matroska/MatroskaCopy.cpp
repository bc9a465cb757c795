// The part layout (one function, used by the plan's prediction and the writer alike) and the
// writer that follows it.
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
#include "media/PartFiles.h"
#include "media/PartSink.h"
#include "media/matroska/Ebml.h"
#include "media/matroska/MatroskaChapters.h"

namespace splicor::media::matroska {

namespace {

constexpr uint32_t kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7, kCueTrack = 0xF7,
                   kCueClusterPosition = 0xF1, kTag = 0x7373, kTargets = 0x63C0,
                   kSimpleTag = 0x67C8, kTagName = 0x45A3, kTagString = 0x4487;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kAlways = std::numeric_limits<int64_t>::min();

const int64_t kClusterBytes = static_cast<int64_t>(masterBytes(kCluster) + uintBytes(kTimestamp));
const int64_t kCuePointBytes = static_cast<int64_t>(
    masterBytes(kCuePoint) + uintBytes(kCueTime) + masterBytes(kCueTrackPositions) +
    uintBytes(kCueTrack) + uintBytes(kCueClusterPosition));
const int64_t kSeekBytes =
    static_cast<int64_t>(masterBytes(kSeek) + idLength(kSeekId) + 1 + 4 + uintBytes(kSeekPosition));
const int64_t kDurationBytes = static_cast<int64_t>(idLength(kDuration) + 1 + 8);

int64_t rangeBytes(const ElementRange& range) { return range.id ? range.end - range.start : 0; }

// Info's children that a part keeps: not the source's duration, identity or links to others.
bool infoChildKept(uint32_t id) {
    switch (id) {
        case kDuration:
        case kCrc32:
        case kVoid:
        case 0x73A4:    // SegmentUUID
        case 0x3CB923:  // PrevUUID
        case 0x3EB923:  // NextUUID
        case 0x3C83AB:  // PrevFilename
        case 0x3E83BB:  // NextFilename
        case 0x4444:    // SegmentFamily
        case 0x6924:    // ChapterTranslate
        case 0x7384:    // SegmentFilename
            return false;
        default:
            return true;
    }
}

// Info without its duration, which each part puts after these children.
Bytes keptInfo(const Source& source) {
    Bytes kept;
    eachChild(Span{source.infoBody.data(), source.infoBody.size()},
              [&](uint32_t id, Span whole, Span) {
                  if (infoChildKept(id)) append(kept, whole);
              });
    return kept;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The source's Tags with only what tagKeptInParts keeps; empty when nothing is.
Bytes keptTags(const Source& source) {
    Bytes out;
    if (source.tagsBody.empty()) return out;
    const size_t tagsAt = beginMaster(out, kTags);
    bool any = false;
    eachChild(Span{source.tagsBody.data(), source.tagsBody.size()},
              [&](uint32_t id, Span, Span tag) {
                  if (id != kTag) return;
                  std::string statistics;
                  eachChild(tag, [&](uint32_t child, Span, Span simple) {
                      if (child != kSimpleTag) return;
                      std::string name, value;
                      eachChild(simple, [&](uint32_t field, Span, Span data) {
                          if (field == kTagName) name = data.text();
                          if (field == kTagString) value = data.text();
                      });
                      if (name == "_STATISTICS_TAGS") statistics = value;
                  });
                  Bytes kept;
                  bool keptOne = false;
                  eachChild(tag, [&](uint32_t child, Span whole, Span simple) {
                      if (child == kTargets) append(kept, whole);
                      if (child != kSimpleTag) return;
                      std::string name;
                      eachChild(simple, [&](uint32_t field, Span, Span data) {
                          if (field == kTagName) name = data.text();
                      });
                      if (!tagKeptInParts(name, statistics)) return;
                      append(kept, whole);
                      keptOne = true;
                  });
                  if (!keptOne) return;
                  const size_t at = beginMaster(out, kTag);
                  out.insert(out.end(), kept.begin(), kept.end());
                  endMaster(out, at);
                  any = true;
              });
    if (!any) return {};
    endMaster(out, tagsAt);
    return out;
}

// The elements each part carries before its clusters, as the SeekHead lists them.
struct Heads {
    Bytes info;  // without its Duration
    Bytes tags;
    int64_t seekHeadBytes = 0;
    int64_t infoBytes = 0;
    int64_t beforeClusters = 0;  // from the segment's data
};

Heads headsOf(const Source& source) {
    Heads heads;
    heads.info = keptInfo(source);
    heads.tags = keptTags(source);
    const int64_t entries = 3 + (source.attachments.id ? 1 : 0) + (heads.tags.empty() ? 0 : 1);
    heads.seekHeadBytes = static_cast<int64_t>(masterBytes(kSeekHead)) + entries * kSeekBytes;
    heads.infoBytes = static_cast<int64_t>(masterBytes(kInfo) + heads.info.size()) + kDurationBytes;
    heads.beforeClusters = heads.seekHeadBytes + heads.infoBytes + rangeBytes(source.tracks) +
                           rangeBytes(source.attachments) + static_cast<int64_t>(heads.tags.size());
    return heads;
}

int64_t segmentHead() { return static_cast<int64_t>(masterBytes(kSegment)); }

// The bytes of a part's Chapters over [from, to) with its SeekHead entry; 0 when no chapter is
// shown then.
int64_t chapterBytes(const ChapterList& list, int64_t from, int64_t to) {
    const int64_t bytes = putChapters(nullptr, list, from, to);
    return bytes > 0 ? bytes + kSeekBytes : 0;
}

int64_t nanoseconds(const Source& source, int64_t ticks) {
    if (ticks == kNever) return kNever;
    return ticks * static_cast<int64_t>(source.timestampScale);
}

// A part's chapters are those of its time on the movie's clock, which starts with the first
// frame (as a cut's time is its frame over the rate): a chapter that mkvmerge put at the cut
// goes with the part that starts there even when the frames lag it by the encoder's delay.
std::pair<int64_t, int64_t> chapterWindow(const Source& source, int64_t shift, int64_t to) {
    const int64_t start = source.frameTime(0);
    return {shift == 0 ? 0 : nanoseconds(source, shift - start),
            to == kNever ? kNever : nanoseconds(source, to - start)};
}

// One cluster of a part: the source cluster it stands for and the bytes of its blocks.
struct PartCluster {
    uint32_t source = 0;
    int64_t timestamp = 0;
    int64_t blockBytes = 0;
    int64_t at = 0;  // from the segment's data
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

struct Declined {
    std::string why;
};

}  // namespace

bool tagKeptInParts(std::string_view name, std::string_view statistics) {
    if (sameName(name, "DURATION") || name.starts_with("_STATISTICS_")) return false;
    while (!statistics.empty()) {
        const size_t end = statistics.find(' ');
        if (sameName(statistics.substr(0, end), name)) return false;
        statistics =
            end == std::string_view::npos ? std::string_view() : statistics.substr(end + 1);
    }
    return true;
}

int64_t fixedPartBytes(const Source& source) {
    const Heads heads = headsOf(source);
    return rangeBytes(source.ebmlHeader) + segmentHead() + heads.beforeClusters +
           static_cast<int64_t>(masterBytes(kCues));
}

PartSizes::~PartSizes() = default;

PartSizes::PartSizes(const Source& source)
    : m_source(source),
      m_fixed(fixedPartBytes(source)),
      m_chapters(std::make_unique<ChapterList>(
          chapterList(Span{source.chaptersBody.data(), source.chaptersBody.size()}))) {
    const size_t frames = source.videoBlocks.size();
    m_latest.resize(frames);
    int64_t latest = kAlways;
    for (size_t f = 0; f < frames; ++f) {
        if (source.frameBlock(f).key()) m_keys.push_back(static_cast<uint32_t>(f));
        m_latest[f] = latest = std::max(latest, source.frameTime(f));
    }
    // What each frame adds to the sums, then summed: its own block, and every other block
    // whose time lies before the first frame time after it (a part from there on holds it).
    m_bytesBefore.assign(frames + 1, 0);
    uint32_t cluster = 0;
    size_t frame = 0;
    for (uint32_t b = 0; b < source.blocks.size(); ++b) {
        while (cluster + 1 < source.clusters.size() && source.clusters[cluster + 1].firstBlock <= b)
            ++cluster;
        const Block& block = source.blocks[b];
        if (static_cast<int32_t>(block.track()) == source.videoTrack) {
            m_bytesBefore[++frame] += block.size;
            continue;
        }
        if (frames == 0) continue;
        const int64_t time = source.clusters[cluster].timestamp + block.timecode;
        const size_t from = static_cast<size_t>(
            std::upper_bound(m_latest.begin(), m_latest.end(), time) - m_latest.begin());
        m_bytesBefore[std::max<size_t>(from, 1)] += block.size;
    }
    for (size_t f = 1; f <= frames; ++f) m_bytesBefore[f] += m_bytesBefore[f - 1];
}

int64_t PartSizes::boundary(uint32_t first) const {
    if (first == 0) return kAlways;
    if (first >= m_latest.size()) return kNever;
    return m_latest[first];
}

int64_t PartSizes::bytes(uint32_t first, uint32_t end) const {
    const size_t frames = m_latest.size();
    end = static_cast<uint32_t>(std::min<size_t>(end, frames));
    if (first >= end) return 0;
    const uint32_t firstCluster = m_source.frameCluster(first);
    const uint32_t lastCluster = m_source.frameCluster(end - 1);
    const int64_t shift = first == 0 ? 0 : m_source.frameTime(first);
    const auto [from, to] = chapterWindow(m_source, shift, boundary(end));
    const int64_t chapters = chapterBytes(*m_chapters, from, to);
    const int64_t keys = std::lower_bound(m_keys.begin(), m_keys.end(), end) -
                         std::lower_bound(m_keys.begin(), m_keys.end(), first);
    return m_fixed + chapters + m_bytesBefore[end] - m_bytesBefore[first] +
           (lastCluster - firstCluster + 1) * kClusterBytes + keys * kCuePointBytes;
}

std::string declineReason(const Source& source) {
    if (source.videoTrack < 0 || source.videoBlocks.empty()) return "no video frames";
    if (source.index.videoFrameCount > UINT32_MAX) return "more than 4,294,967,295 video frames";
    if (!source.frameBlock(0).key()) return "the first video frame is no key frame";
    return {};
}

namespace {

std::optional<PartSizePredictor> predictorOf(const std::shared_ptr<const Source>& source,
                                             std::string& declined,
                                             std::shared_ptr<const PartSizes>& sizes) {
    declined = declineReason(*source);
    if (!declined.empty()) return std::nullopt;
    sizes = std::make_shared<const PartSizes>(*source);
    return PartSizePredictor(
        [source, sizes](uint32_t first, uint32_t end) { return sizes->bytes(first, end); });
}

}  // namespace

std::optional<PartSizePredictor> partSizePredictor(std::shared_ptr<const Source> source,
                                                   std::string& declined) {
    std::shared_ptr<const PartSizes> sizes;
    return predictorOf(source, declined, sizes);
}

namespace {

// The source last read for an analysis and its sizes, while its predictor keeps them: the copy
// of the same, unchanged file takes them rather than reading (and holding) it a second time.
struct Remembered {
    std::mutex lock;
    std::weak_ptr<const Source> source;
    std::weak_ptr<const PartSizes> sizes;
    struct stat info {};
};

Remembered& remembered() {
    static Remembered one;
    return one;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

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
    if (!source || !sameFile(last.info, file.info())) return {};
    return {source, last.sizes.lock()};
}

// Our reader's packets are not kept: what needs them takes them as they come.
void ignorePacket(const MediaPacket&, StreamKind) {}

std::shared_ptr<const Source> readShared(const SourceFile& file, const MediaProgress& progress,
                                         const std::stop_token& stop,
                                         const PacketVisitor& visit) {
    std::string declined;
    std::optional<Source> read = readSource(file, declined, stop, progress, visit);
    return read ? std::make_shared<const Source>(std::move(*read)) : nullptr;
}

}  // namespace

std::shared_ptr<const Source> readShared(const std::string& fileName, const MediaProgress& progress,
                                         const std::stop_token& stop) {
    const SourceFile file(fileName);
    return readShared(file, progress, stop, nullptr);
}

std::optional<MediaAnalysis> analyse(const std::string& fileName, const Progress& progress,
                                     const std::stop_token& stop) {
    std::shared_ptr<const Source> source;
    struct stat info {};
    // The frames' times are the blocks', which the source keeps anyway.
    PacketAnalysis packets(false);
    try {
        const SourceFile file(fileName);
        source = readShared(file, progress ? MediaProgress(progress) : MediaProgress(), stop,
                            [&](const MediaPacket& packet, StreamKind kind) {
                                packets.add(packet, kind == StreamKind::video,
                                            kind != StreamKind::other, kind == StreamKind::audio);
                            });
        info = file.info();
    } catch (const MediaError& error) {
        throwIfStopped(stop);
        throw AnalysisError(error.what());
    }
    if (!source) return std::nullopt;
    int64_t delay = 0;
    if (source->videoTrack >= 0) delay = source->trackList[source->videoTrack].codecDelay;
    MediaAnalysis result = packets.finish(
        source->index, [&](uint32_t frame) { return source->frameTime(frame) - delay; });
    // Built once the analysis is done: its passing tables are gone by then.
    std::string declined;
    std::shared_ptr<const PartSizes> sizes;
    if (std::optional<PartSizePredictor> exact = predictorOf(source, declined, sizes))
        result.sizes.exactBytes = std::move(*exact);
    remember(info, source, sizes);
    return result;
}

std::optional<PartSizeInputs> partSizeInputs(const std::string& fileName,
                                             const Analysis& analysis) {
    std::shared_ptr<const Source> source;
    std::optional<PartSizePredictor> predictor;
    PacketMeasure measure;
    std::vector<uint32_t> keys;
    try {
        const SourceFile file(fileName);
        source = readShared(file, nullptr, {}, [&](const MediaPacket& packet, StreamKind kind) {
            const bool video = kind == StreamKind::video;
            if (kind == StreamKind::other) return;
            measure.add(packet.size, video);
            if (video && packet.key) keys.push_back(static_cast<uint32_t>(packet.frame));
        });
        if (!source) return std::nullopt;
        std::string declined;
        std::shared_ptr<const PartSizes> sizes;
        predictor = predictorOf(source, declined, sizes);
        remember(file.info(), source, sizes);
    } catch (const MediaError&) {
        return std::nullopt;
    }
    if (!predictor || source->index.videoFrameCount != analysis.FrameCount) return std::nullopt;
    PartSizeInputs inputs;
    inputs.measured = measure.finish();
    inputs.overhead = overheadFor("matroska");
    inputs.keyFrames = std::move(keys);
    inputs.exactBytes = std::move(*predictor);
    return inputs;
}

namespace {

// Which part each block goes to: video by frame, the rest by time.
class PartOfBlock {
public:
    PartOfBlock(const Source& source, const PartSizes& sizes, const std::vector<int64_t>& firstFrames)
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
            std::upper_bound(m_lower.begin(), m_lower.begin() + static_cast<int64_t>(count),
                             time) -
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
    int64_t frame = std::lower_bound(source.videoBlocks.begin(), source.videoBlocks.end(),
                                     layout.firstBlock) -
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
std::vector<PartLayout> layOut(const Source& source, const PartSizes& sizes,
                               const PartOfBlock& partOf, const std::vector<int64_t>& firstFrames) {
    const int64_t frames = static_cast<int64_t>(source.videoBlocks.size());
    const size_t count = firstFrames.size();
    std::vector<PartLayout> layouts(count);
    {
        int64_t frame = 0;
        uint32_t cluster = 0;
        for (uint32_t b = 0; b < source.blocks.size(); ++b) {
            while (cluster + 1 < source.clusters.size() &&
                   source.clusters[cluster + 1].firstBlock <= b)
                ++cluster;
            PartLayout& layout = layouts[partOf(b, cluster, frame)];
            layout.firstBlock = std::min(layout.firstBlock, b);
            layout.endBlock = b + 1;
        }
    }
    const Heads heads = headsOf(source);
    for (size_t p = 0; p < count; ++p) {
        PartLayout& layout = layouts[p];
        layout.firstFrame = firstFrames[p];
        layout.endFrame = p + 1 < count ? firstFrames[p + 1] : frames;
        const uint32_t firstCluster = source.frameCluster(static_cast<size_t>(layout.firstFrame));
        const uint32_t lastCluster = source.frameCluster(static_cast<size_t>(layout.endFrame - 1));
        layout.shift = p == 0 ? 0 : source.frameTime(static_cast<size_t>(layout.firstFrame));
        for (uint32_t c = firstCluster; c <= lastCluster; ++c) {
            PartCluster cluster;
            cluster.source = c;
            cluster.timestamp = std::max<int64_t>(0, source.clusters[c].timestamp - layout.shift);
            layout.clusters.push_back(cluster);
        }
        eachBlock(source, partOf, p, layout, [&](uint32_t b, uint32_t c, uint32_t slot) {
            const Block& block = source.blocks[b];
            PartCluster& cluster = layout.clusters[slot];
            const int64_t relative = source.clusters[c].timestamp + block.timecode -
                                     layout.shift - cluster.timestamp;
            if (relative < std::numeric_limits<int16_t>::min() ||
                relative > std::numeric_limits<int16_t>::max())
                throw Declined{"a block lies too far from its new cluster's timestamp"};
            if (static_cast<int32_t>(block.track()) == source.videoTrack && block.key())
                ++layout.keyFrames;
            cluster.blockBytes += block.size;
        });

        std::tie(layout.chapterFrom, layout.chapterTo) =
            chapterWindow(source, layout.shift, p + 1 < count ? partOf.lower(p + 1) : kNever);
        layout.chapterBytes = chapterBytes(sizes.chapters(), layout.chapterFrom, layout.chapterTo);
        int64_t at = heads.beforeClusters + layout.chapterBytes;
        for (PartCluster& cluster : layout.clusters) {
            cluster.at = at;
            at += kClusterBytes + cluster.blockBytes;
        }
        layout.cuesAt = at;
        const int64_t end = p + 1 < count
                                ? source.frameTime(static_cast<size_t>(layout.endFrame))
                                : static_cast<int64_t>(source.duration);
        layout.duration = static_cast<double>(std::max<int64_t>(0, end - layout.shift));
        layout.bytes = rangeBytes(source.ebmlHeader) + segmentHead() + at +
                       static_cast<int64_t>(masterBytes(kCues)) + layout.keyFrames * kCuePointBytes;
        const int64_t predicted = sizes.bytes(static_cast<uint32_t>(layout.firstFrame),
                                              static_cast<uint32_t>(layout.endFrame));
        if (predicted != layout.bytes)
            throw MediaError("part " + std::to_string(p + 1) + " is laid out at " +
                             std::to_string(layout.bytes) + " bytes, predicted at " +
                             std::to_string(predicted));
    }
    return layouts;
}

void putSeek(Bytes& out, uint32_t id, int64_t position) {
    const size_t at = beginMaster(out, kSeek);
    putId(out, kSeekId);
    out.push_back(0x84);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(id >> (8 * i)));
    putUint(out, kSeekPosition, static_cast<uint64_t>(position));
    endMaster(out, at);
}

void writePart(const Source& source, const Heads& heads, const ChapterList& chapters,
               const PartOfBlock& partOf, size_t p, const PartLayout& layout, PartSink& sink) {
    Bytes& out = sink.buffer();
    sink.copy(source.ebmlHeader.start, rangeBytes(source.ebmlHeader));
    putId(out, kSegment);
    putSize(out,
            static_cast<uint64_t>(layout.bytes - rangeBytes(source.ebmlHeader) - segmentHead()));
    // SeekHead, then Info, Tracks, Chapters, Attachments and Tags in that order.
    const bool hasChapters = layout.chapterBytes > 0;
    const int64_t infoAt = heads.seekHeadBytes + (hasChapters ? kSeekBytes : 0);
    const int64_t tracksAt = infoAt + heads.infoBytes;
    const int64_t chaptersAt = tracksAt + rangeBytes(source.tracks);
    const int64_t attachmentsAt = chaptersAt + (hasChapters ? layout.chapterBytes - kSeekBytes : 0);
    const int64_t tagsAt = attachmentsAt + rangeBytes(source.attachments);
    const size_t seekHead = beginMaster(out, kSeekHead);
    putSeek(out, kInfo, infoAt);
    putSeek(out, kTracks, tracksAt);
    if (hasChapters) putSeek(out, kChapters, chaptersAt);
    if (source.attachments.id) putSeek(out, kAttachments, attachmentsAt);
    if (!heads.tags.empty()) putSeek(out, kTags, tagsAt);
    putSeek(out, kCues, layout.cuesAt);
    endMaster(out, seekHead);
    const size_t info = beginMaster(out, kInfo);
    out.insert(out.end(), heads.info.begin(), heads.info.end());
    putFloat(out, kDuration, layout.duration);
    endMaster(out, info);
    sink.copy(source.tracks.start, rangeBytes(source.tracks));
    if (hasChapters) putChapters(&out, chapters, layout.chapterFrom, layout.chapterTo);
    sink.copy(source.attachments.start, rangeBytes(source.attachments));
    out.insert(out.end(), heads.tags.begin(), heads.tags.end());

    Bytes cues;
    const size_t cuesAt = beginMaster(cues, kCues);
    const uint64_t videoNumber = source.trackList[static_cast<size_t>(source.videoTrack)].number;
    // Blocks that keep their bytes and lie back to back go in one copy.
    int64_t runFrom = 0, runEnd = -1;
    size_t open = 0;  // the clusters whose header is written
    const auto openTo = [&](size_t slot) {
        for (; open <= slot; ++open) {
            sink.copy(runFrom, runEnd - runFrom);
            runFrom = 0, runEnd = -1;
            const PartCluster& cluster = layout.clusters[open];
            putId(out, kCluster);
            putSize(out,
                    static_cast<uint64_t>(static_cast<int64_t>(uintBytes(kTimestamp)) +
                                          cluster.blockBytes));
            putUint(out, kTimestamp, static_cast<uint64_t>(cluster.timestamp));
        }
    };
    eachBlock(source, partOf, p, layout, [&](uint32_t b, uint32_t c, uint32_t slot) {
        openTo(slot);
        const PartCluster& cluster = layout.clusters[slot];
        const Block& block = source.blocks[b];
        const int64_t start = source.clusters[c].range.start + block.offset;
        const int64_t end = start + block.size;
        const int64_t time = source.clusters[c].timestamp + block.timecode - layout.shift;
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
    if (!layout.clusters.empty()) openTo(layout.clusters.size() - 1);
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
    auto [source, sizes] = recall(file);
    if (!source) {
        std::optional<Source> read = readSource(file, why, stop, nullptr, ignorePacket);
        if (read) source = std::make_shared<const Source>(std::move(*read));
    }
    if (source) why = declineReason(*source);
    if (!source || !why.empty()) {
        if (declined) *declined = why;
        return std::nullopt;
    }
    const int64_t frames = static_cast<int64_t>(source->videoBlocks.size());
    PartsLaidOut laidOut{"matroska", {}, frames, {}};
    laidOut.firstFrames = partStarts(cutFrames, frames, [&](int64_t frame) {
        return source->frameBlock(static_cast<size_t>(frame)).key();
    });
    if (!sizes) sizes = std::make_shared<const PartSizes>(*source);
    const PartOfBlock partOf(*source, *sizes, laidOut.firstFrames);
    std::vector<PartLayout> layouts;
    try {
        layouts = layOut(*source, *sizes, partOf, laidOut.firstFrames);
    } catch (const Declined& reason) {
        if (declined) *declined = reason.why;
        return std::nullopt;
    }
    for (const PartLayout& layout : layouts) laidOut.bytes.push_back(layout.bytes);
    const Heads heads = headsOf(*source);
    return writeLaidOutParts(file, laidOut, outputDir, stem, force, progress, stop,
                             [&](size_t i, PartSink& sink) {
                                 writePart(*source, heads, sizes->chapters(), partOf, i,
                                           layouts[i], sink);
                             });
}

}  // namespace splicor::media::matroska
