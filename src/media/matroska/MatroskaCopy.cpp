// The part layout (one function, used by the plan's prediction and the writer alike) and the
// writer that follows it.
#include "media/matroska/MatroskaCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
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
    const int64_t start = source.blocks[source.videoBlocks.front()].time;
    return {shift == 0 ? 0 : nanoseconds(source, shift - start),
            to == kNever ? kNever : nanoseconds(source, to - start)};
}

// One cluster of a part: the source cluster it stands for and its blocks, in order.
struct PartCluster {
    uint32_t source = 0;
    int64_t timestamp = 0;
    std::vector<uint32_t> blocks;
    int64_t at = 0;  // from the segment's data
};

struct PartLayout {
    int64_t firstFrame = 0, endFrame = 0;
    int64_t shift = 0;  // ticks taken off every time
    double duration = 0;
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
    m_videoBytes.resize(frames + 1);
    m_keys.resize(frames + 1);
    m_latest.resize(frames);
    int64_t latest = kAlways;
    for (size_t f = 0; f < frames; ++f) {
        const Block& block = source.blocks[source.videoBlocks[f]];
        m_videoBytes[f + 1] = m_videoBytes[f] + (block.end - block.start);
        m_keys[f + 1] = m_keys[f] + (block.key ? 1 : 0);
        m_latest[f] = latest = std::max(latest, block.time);
    }
    std::vector<std::pair<int64_t, int64_t>> others;
    for (const Block& block : source.blocks)
        if (static_cast<int32_t>(block.track) != source.videoTrack)
            others.emplace_back(block.time, block.end - block.start);
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_otherTimes.reserve(others.size());
    m_otherBytes.assign(1, 0);
    for (const auto& [time, bytes] : others) {
        m_otherTimes.push_back(time);
        m_otherBytes.push_back(m_otherBytes.back() + bytes);
    }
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
    const auto lower = std::lower_bound(m_otherTimes.begin(), m_otherTimes.end(), boundary(first));
    const auto upper = std::lower_bound(m_otherTimes.begin(), m_otherTimes.end(), boundary(end));
    const int64_t others = m_otherBytes[static_cast<size_t>(upper - m_otherTimes.begin())] -
                           m_otherBytes[static_cast<size_t>(lower - m_otherTimes.begin())];
    const uint32_t firstCluster = m_source.blocks[m_source.videoBlocks[first]].cluster;
    const uint32_t lastCluster = m_source.blocks[m_source.videoBlocks[end - 1]].cluster;
    const int64_t shift = first == 0 ? 0 : m_source.blocks[m_source.videoBlocks[first]].time;
    const auto [from, to] = chapterWindow(m_source, shift, boundary(end));
    const int64_t chapters = chapterBytes(*m_chapters, from, to);
    return m_fixed + chapters + m_videoBytes[end] - m_videoBytes[first] + others +
           (lastCluster - firstCluster + 1) * kClusterBytes +
           static_cast<int64_t>(m_keys[end] - m_keys[first]) * kCuePointBytes;
}

std::string declineReason(const Source& source) {
    if (source.videoTrack < 0 || source.videoBlocks.empty()) return "no video frames";
    if (source.index.videoFrameCount > UINT32_MAX) return "more than 4,294,967,295 video frames";
    if (!source.blocks[source.videoBlocks[0]].key) return "the first video frame is no key frame";
    return {};
}

std::optional<PartSizePredictor> partSizePredictor(std::shared_ptr<const Source> source,
                                                   std::string& declined) {
    declined = declineReason(*source);
    if (!declined.empty()) return std::nullopt;
    auto sizes = std::make_shared<const PartSizes>(*source);
    return PartSizePredictor(
        [source, sizes](uint32_t first, uint32_t end) { return sizes->bytes(first, end); });
}

std::shared_ptr<const Source> readShared(const std::string& fileName, const MediaProgress& progress,
                                         const std::stop_token& stop) {
    const SourceFile file(fileName);
    std::string declined;
    std::optional<Source> read = readSource(file, declined, stop, progress);
    return read ? std::make_shared<const Source>(std::move(*read)) : nullptr;
}

std::optional<MediaAnalysis> analyse(const std::string& fileName, const Progress& progress,
                                     const std::stop_token& stop) {
    std::shared_ptr<const Source> source;
    try {
        source = readShared(fileName, progress ? MediaProgress(progress) : MediaProgress(), stop);
    } catch (const MediaError& error) {
        throwIfStopped(stop);
        throw AnalysisError(error.what());
    }
    if (!source) return std::nullopt;
    MediaAnalysis result = analysisFromIndex(source->index);
    std::string declined;
    if (std::optional<PartSizePredictor> exact = partSizePredictor(source, declined))
        result.sizes.exactBytes = std::move(*exact);
    return result;
}

std::optional<PartSizeInputs> partSizeInputs(const std::string& fileName,
                                             const Analysis& analysis) {
    std::shared_ptr<const Source> source;
    try {
        source = readShared(fileName, nullptr, {});
    } catch (const MediaError&) {
        return std::nullopt;
    }
    if (!source) return std::nullopt;
    std::string declined;
    std::optional<PartSizePredictor> predictor = partSizePredictor(source, declined);
    if (!predictor || source->index.videoFrameCount != analysis.FrameCount) return std::nullopt;
    PartSizeInputs inputs;
    std::vector<PacketSize> packets;
    packets.reserve(source->index.packets.size());
    std::vector<uint32_t> keys;
    for (const MediaPacket& packet : source->index.packets) {
        const bool video = packet.stream == source->index.videoStream;
        if (source->index.streams[static_cast<size_t>(packet.stream)].kind == StreamKind::other)
            continue;
        packets.push_back({packet.size, video});
        if (video && packet.key) keys.push_back(static_cast<uint32_t>(packet.frame));
    }
    inputs.measured = measureFromPackets(packets);
    inputs.overhead = overheadFor("matroska");
    inputs.keyFrames = std::move(keys);
    inputs.exactBytes = std::move(*predictor);
    return inputs;
}

namespace {

// Every part laid out: which blocks go where, each cluster's timestamp and place, the Cues'.
std::vector<PartLayout> layOut(const Source& source, const PartSizes& sizes,
                               const std::vector<int64_t>& firstFrames) {
    const int64_t frames = static_cast<int64_t>(source.videoBlocks.size());
    const size_t count = firstFrames.size();
    std::vector<int64_t> lower(count + 1);
    for (size_t p = 0; p < count; ++p)
        lower[p] = sizes.boundary(static_cast<uint32_t>(firstFrames[p]));
    lower[count] = kNever;
    // Each block's part: video by frame, the rest by time.
    std::vector<std::vector<uint32_t>> partBlocks(count);
    int64_t frame = 0;
    for (uint32_t b = 0; b < source.blocks.size(); ++b) {
        const Block& block = source.blocks[b];
        size_t part = 0;
        if (static_cast<int32_t>(block.track) == source.videoTrack) {
            part = static_cast<size_t>(
                std::upper_bound(firstFrames.begin(), firstFrames.end(), frame) -
                firstFrames.begin() - 1);
            ++frame;
        } else {
            part = static_cast<size_t>(std::upper_bound(lower.begin(),
                                                        lower.begin() + static_cast<int64_t>(count),
                                                        block.time) -
                                       lower.begin());
            part = part == 0 ? 0 : part - 1;
        }
        partBlocks[part].push_back(b);
    }
    const Heads heads = headsOf(source);
    std::vector<PartLayout> layouts(count);
    for (size_t p = 0; p < count; ++p) {
        PartLayout& layout = layouts[p];
        layout.firstFrame = firstFrames[p];
        layout.endFrame = p + 1 < count ? firstFrames[p + 1] : frames;
        const Block& first =
            source.blocks[source.videoBlocks[static_cast<size_t>(layout.firstFrame)]];
        const uint32_t firstCluster = first.cluster;
        const uint32_t lastCluster =
            source.blocks[source.videoBlocks[static_cast<size_t>(layout.endFrame - 1)]].cluster;
        layout.shift = p == 0 ? 0 : first.time;
        for (uint32_t c = firstCluster; c <= lastCluster; ++c) {
            PartCluster cluster;
            cluster.source = c;
            cluster.timestamp = std::max<int64_t>(0, source.clusters[c].timestamp - layout.shift);
            layout.clusters.push_back(cluster);
        }
        std::vector<uint32_t> late;
        for (uint32_t b : partBlocks[p]) {
            const uint32_t c = source.blocks[b].cluster;
            if (c < firstCluster)
                layout.clusters.front().blocks.push_back(b);
            else if (c > lastCluster)
                late.push_back(b);
            else
                layout.clusters[c - firstCluster].blocks.push_back(b);
        }
        layout.clusters.back().blocks.insert(layout.clusters.back().blocks.end(), late.begin(),
                                             late.end());

        std::tie(layout.chapterFrom, layout.chapterTo) =
            chapterWindow(source, layout.shift, p + 1 < count ? lower[p + 1] : kNever);
        layout.chapterBytes = chapterBytes(sizes.chapters(), layout.chapterFrom, layout.chapterTo);
        int64_t at = heads.beforeClusters + layout.chapterBytes;
        for (PartCluster& cluster : layout.clusters) {
            cluster.at = at;
            at += kClusterBytes;
            for (uint32_t b : cluster.blocks) {
                const Block& block = source.blocks[b];
                const int64_t relative = block.time - layout.shift - cluster.timestamp;
                if (relative < std::numeric_limits<int16_t>::min() ||
                    relative > std::numeric_limits<int16_t>::max())
                    throw Declined{"a block lies too far from its new cluster's timestamp"};
                if (static_cast<int32_t>(block.track) == source.videoTrack && block.key)
                    ++layout.keyFrames;
                at += block.end - block.start;
            }
        }
        layout.cuesAt = at;
        const int64_t end =
            p + 1 < count
                ? source.blocks[source.videoBlocks[static_cast<size_t>(layout.endFrame)]].time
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
               const PartLayout& layout, PartSink& sink) {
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
    for (const PartCluster& cluster : layout.clusters) {
        int64_t bytes = static_cast<int64_t>(uintBytes(kTimestamp));
        for (uint32_t b : cluster.blocks) bytes += source.blocks[b].end - source.blocks[b].start;
        putId(out, kCluster);
        putSize(out, static_cast<uint64_t>(bytes));
        putUint(out, kTimestamp, static_cast<uint64_t>(cluster.timestamp));
        // Blocks that keep their bytes and lie back to back go in one copy.
        int64_t runFrom = 0, runEnd = -1;
        for (uint32_t b : cluster.blocks) {
            const Block& block = source.blocks[b];
            const int64_t time = block.time - layout.shift;
            if (static_cast<int32_t>(block.track) == source.videoTrack && block.key) {
                const size_t point = beginMaster(cues, kCuePoint);
                putUint(cues, kCueTime, static_cast<uint64_t>(std::max<int64_t>(0, time)));
                const size_t positions = beginMaster(cues, kCueTrackPositions);
                putUint(cues, kCueTrack, videoNumber);
                putUint(cues, kCueClusterPosition, static_cast<uint64_t>(cluster.at));
                endMaster(cues, positions);
                endMaster(cues, point);
            }
            const int64_t relative = time - cluster.timestamp;
            if (relative == block.timecode && block.start == runEnd) {
                runEnd = block.end;
                continue;
            }
            sink.copy(runFrom, runEnd - runFrom);
            if (relative == block.timecode) {
                runFrom = block.start;
                runEnd = block.end;
                continue;
            }
            // Re-timed: the header through memory up to its timestamp, the rest copied.
            const int64_t head = block.timecodeAt + 2;
            sink.read(block.start, head);
            out[out.size() - 2] = static_cast<unsigned char>(static_cast<uint16_t>(relative) >> 8);
            out[out.size() - 1] = static_cast<unsigned char>(relative & 0xFF);
            runFrom = block.start + head;
            runEnd = block.end;
        }
        sink.copy(runFrom, runEnd - runFrom);
    }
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
    std::optional<Source> source = readSource(file, why, stop);
    if (source) why = declineReason(*source);
    if (!source || !why.empty()) {
        if (declined) *declined = why;
        return std::nullopt;
    }
    const int64_t frames = static_cast<int64_t>(source->videoBlocks.size());
    PartsLaidOut laidOut{"matroska", {}, frames, {}};
    laidOut.firstFrames = partStarts(cutFrames, frames, [&](int64_t frame) {
        return source->blocks[source->videoBlocks[static_cast<size_t>(frame)]].key;
    });
    const PartSizes sizes(*source);
    std::vector<PartLayout> layouts;
    try {
        layouts = layOut(*source, sizes, laidOut.firstFrames);
    } catch (const Declined& reason) {
        if (declined) *declined = reason.why;
        return std::nullopt;
    }
    for (const PartLayout& layout : layouts) laidOut.bytes.push_back(layout.bytes);
    const Heads heads = headsOf(*source);
    return writeLaidOutParts(file, laidOut, outputDir, stem, force, progress, stop,
                             [&](size_t i, PartSink& sink) {
                                 writePart(*source, heads, sizes.chapters(), layouts[i], sink);
                             });
}

}  // namespace splicor::media::matroska
