/*
 * Computes how the parts of a Matroska file cut at video frames are laid out and how many bytes
 * each takes. headsOf builds the Info and Tags every part carries and sums the bytes before its
 * clusters. PartSizes turns the blocks into per-frame prefix sums once, so a part's predicted size
 * takes a few binary searches. layOut walks every block with PartOfBlock, places each part's
 * clusters, Voids and Cues, and throws MediaError when a total differs from the prediction plus
 * its Voids. exactPartBytes lays out one part alone and falls back to the prediction on
 * LayoutDeclined.
 */
#include "media/matroska/MatroskaLayout.h"

#include <cctype>
#include <tuple>

#include "media/matroska/MatroskaChapters.h"

namespace splicor::media::matroska {

namespace {

// IDs of the Tag children that keptTags reads and copies.
constexpr uint32_t kTag = 0x7373, kTargets = 0x63C0, kSimpleTag = 0x67C8, kTagName = 0x45A3,
                   kTagString = 0x4487;

// Info's children that a part keeps: not the source's duration, identity or links to others.
bool infoChildKept(uint32_t id) {
    switch (id) {
        // Each part writes its own duration after the kept children, which kDurationBytes counts
        // in headsOf.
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
                  // Kept children are copied whole, with their own headers, in source order.
                  if (infoChildKept(id)) append(kept, whole);
              });
    return kept;
}

bool sameName(std::string_view a, std::string_view b) {
    // Compares ASCII case-insensitively, so "Duration" matches "DURATION"; the cast to unsigned
    // char keeps tolower's argument in range.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The source's Tags with only what tagKeptInParts keeps; empty when nothing is.
Bytes keptTags(const Source& source) {
    Bytes out;
    if (source.tagsBody.empty()) return out;
    // The header begun here is completed by endMaster once the kept Tag elements are known.
    const size_t tagsAt = beginMaster(out, kTags);
    bool any = false;
    // Each Tag is walked twice: first for its _STATISTICS_TAGS list, then to keep its Targets and
    // every SimpleTag that tagKeptInParts allows.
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
                  // A Tag whose SimpleTags were all dropped is left out even though its Targets
                  // were gathered.
                  if (!keptOne) return;
                  const size_t at = beginMaster(out, kTag);
                  out.insert(out.end(), kept.begin(), kept.end());
                  endMaster(out, at);
                  any = true;
              });
    // Nothing kept drops the begun Tags header too, so headsOf counts no SeekHead entry for Tags.
    if (!any) return {};
    endMaster(out, tagsAt);
    return out;
}

// The bytes of a part's Chapters over [from, to) with its SeekHead entry; 0 when no chapter is
// shown then.
int64_t chapterBytes(const ChapterList& list, int64_t from, int64_t to) {
    // putChapters gets no output here; only its byte count is used.
    const int64_t bytes = putChapters(nullptr, list, from, to);
    // The SeekHead entry is counted only when a Chapters element is written.
    return bytes > 0 ? bytes + kSeekBytes : 0;
}

int64_t nanoseconds(const Source& source, int64_t ticks) {
    // kNever passes through unscaled, so the last part's open end stays open instead of
    // overflowing.
    if (ticks == kNever) return kNever;
    // With a timestampScale of 1,000,000, 40 ticks become 40,000,000 ns.
    return ticks * static_cast<int64_t>(source.timestampScale);
}

// A part's chapters are those of its time on the movie's clock, which starts with the first
// frame (as a cut's time is its frame over the rate): a chapter that mkvmerge put at the cut
// goes with the part that starts there even when the frames lag it by the encoder's delay.
std::pair<int64_t, int64_t> chapterWindow(const Source& source, int64_t shift, int64_t to) {
    const int64_t start = source.frameTime(0);
    // The first part starts at 0 so it shows chapters before the first frame; e.g. with the first
    // frame at 80 ticks and a shift of 10080, the window starts at 10000 ticks.
    return {shift == 0 ? 0 : nanoseconds(source, shift - start),
            to == kNever ? kNever : nanoseconds(source, to - start)};
}

}  // namespace

Heads headsOf(const Source& source) {
    Heads heads;
    heads.info = keptInfo(source);
    heads.tags = keptTags(source);
    // Three fixed entries, one for Attachments when the source has them and one for kept Tags; the
    // Chapters entry is counted per part in chapterBytes.
    const int64_t entries = 3 + (source.attachments.id ? 1 : 0) + (heads.tags.empty() ? 0 : 1);
    heads.seekHeadBytes = static_cast<int64_t>(masterBytes(kSeekHead)) + entries * kSeekBytes;
    heads.infoBytes = static_cast<int64_t>(masterBytes(kInfo) + heads.info.size()) + kDurationBytes;
    // Counted from the segment's data: SeekHead, Info, the copied Tracks and Attachments ranges
    // and kept Tags; chapters vary per part and are added later.
    heads.beforeClusters = heads.seekHeadBytes + heads.infoBytes + rangeBytes(source.tracks) +
                           rangeBytes(source.attachments) + static_cast<int64_t>(heads.tags.size());
    return heads;
}

bool tagKeptInParts(std::string_view name, std::string_view statistics) {
    if (sameName(name, "DURATION") || name.starts_with("_STATISTICS_")) return false;
    // statistics is space-separated; with "BPS DURATION NUMBER_OF_FRAMES", name "number_of_frames"
    // matches the third token and is dropped.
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
    // The Cues header is fixed; its cue points depend on the part's key frames.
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
        // A running maximum keeps m_latest non-decreasing for upper_bound even when frame times go
        // out of order: times 0, 120, 40, 80 give 0, 120, 120, 120.
        m_latest[f] = latest = std::max(latest, source.frameTime(f));
    }
    // What each frame adds to the sums, then summed: its own block, and every other block
    // whose time lies before the first frame time after it (a part from there on holds it).
    m_bytesBefore.assign(frames + 1, 0);
    uint32_t cluster = 0;
    size_t frame = 0;
    for (uint32_t b = 0; b < source.blocks.size(); ++b) {
        // Follows the block's cluster as b grows, relying on clusters' firstBlock rising.
        while (cluster + 1 < source.clusters.size() && source.clusters[cluster + 1].firstBlock <= b)
            ++cluster;
        const Block& block = source.blocks[b];
        if (static_cast<int32_t>(block.track()) == source.videoTrack) {
            // The k-th video block lands in slot k+1, so frame f's bytes count for parts whose
            // first frame is at most f.
            m_bytesBefore[++frame] += block.size;
            continue;
        }
        if (frames == 0) continue;
        const int64_t time = source.clusters[cluster].timestamp + block.timecode;
        // from is the first frame whose latest time exceeds the block's; the part from frame first
        // to end holds it exactly when from lies in (first, end]. With latest 0, 120, 120, 120, an
        // audio block at 100 gets slot 1.
        const size_t from = static_cast<size_t>(
            std::upper_bound(m_latest.begin(), m_latest.end(), time) - m_latest.begin());
        // Blocks earlier than frame 0's time get slot 1, so only a part starting at frame 0 holds
        // them.
        m_bytesBefore[std::max<size_t>(from, 1)] += block.size;
    }
    // Turns per-slot amounts into prefix sums, so a range costs two lookups.
    for (size_t f = 1; f <= frames; ++f) m_bytesBefore[f] += m_bytesBefore[f - 1];
}

int64_t PartSizes::boundary(uint32_t first) const {
    if (first == 0) return kAlways;
    // At or past the last frame the part runs to the end: kNever.
    if (first >= m_latest.size()) return kNever;
    return m_latest[first];
}

int64_t PartSizes::bytes(uint32_t first, uint32_t end) const {
    const size_t frames = m_latest.size();
    // end is clamped to the frame count; an empty range is 0 bytes.
    end = static_cast<uint32_t>(std::min<size_t>(end, frames));
    if (first >= end) return 0;
    const uint32_t firstCluster = m_source.frameCluster(first);
    const uint32_t lastCluster = m_source.frameCluster(end - 1);
    const int64_t shift = first == 0 ? 0 : m_source.frameTime(first);
    const auto [from, to] = chapterWindow(m_source, shift, boundary(end));
    const int64_t chapters = chapterBytes(*m_chapters, from, to);
    // Key frames in [first, end): with keys at 0, 12, 24 and frames 10 to 20, the two lower_bounds
    // give indices 2 and 1, one cue point.
    const int64_t keys = std::lower_bound(m_keys.begin(), m_keys.end(), end) -
                         std::lower_bound(m_keys.begin(), m_keys.end(), first);
    // One cluster head per source cluster spanned by the part's frames; Voids are not counted
    // here.
    return m_fixed + chapters + m_bytesBefore[end] - m_bytesBefore[first] +
           (lastCluster - firstCluster + 1) * kClusterBytes + keys * kCuePointBytes;
}

int64_t PartSizes::bound(uint32_t first, uint32_t end) const {
    end = static_cast<uint32_t>(std::min<size_t>(end, m_latest.size()));
    if (first >= end) return 0;
    const int64_t clusters = m_source.frameCluster(end - 1) - m_source.frameCluster(first) + 1;
    // kMostVoid per cluster is the largest Void layOut can place, so this bound is never below the
    // exact size.
    return bytes(first, end) + clusters * kMostVoid;
}

int64_t exactPartBytes(const Source& source, const PartSizes& sizes, uint32_t first, uint32_t end) {
    const auto frames = static_cast<uint32_t>(source.videoBlocks.size());
    end = std::min(end, frames);
    if (first >= end) return 0;
    std::vector<int64_t> firstFrames;
    // A leading part from frame 0 and a trailing one from end take the blocks outside the range;
    // for first 100 and end 200 of 500 frames the parts start at 0, 100 and 200, and index 1 is
    // read.
    if (first > 0) firstFrames.push_back(0);
    firstFrames.push_back(first);
    if (end < frames) firstFrames.push_back(end);
    const PartOfBlock partOf(source, sizes, firstFrames);
    try {
        return layOut(source, sizes, partOf, firstFrames)[first > 0 ? 1 : 0].bytes;
    } catch (const LayoutDeclined&) {
        // A declined layout falls back to the prediction without Voids.
        return sizes.bytes(first, end);
    }
}

std::string declineReason(const Source& source) {
    if (source.videoTrack < 0 || source.videoBlocks.empty()) return "no video frames";
    // Frame indices are uint32_t throughout.
    if (source.index.videoFrameCount > UINT32_MAX) return "more than 4,294,967,295 video frames";
    if (!source.frameBlock(0).key()) return "the first video frame is no key frame";
    return {};
}

std::vector<PartLayout> layOut(const Source& source, const PartSizes& sizes,
                               const PartOfBlock& partOf, const std::vector<int64_t>& firstFrames) {
    const int64_t frames = static_cast<int64_t>(source.videoBlocks.size());
    const size_t count = firstFrames.size();
    std::vector<PartLayout> layouts(count);
    {
        int64_t frame = 0;
        uint32_t cluster = 0;
        // The first pass assigns every block to a part; partOf counts the frames itself, so it
        // must see every block in order.
        for (uint32_t b = 0; b < source.blocks.size(); ++b) {
            while (cluster + 1 < source.clusters.size() &&
                   source.clusters[cluster + 1].firstBlock <= b)
                ++cluster;
            PartLayout& layout = layouts[partOf(b, cluster, frame)];
            // Parts' blocks can interleave, so this range may hold others' blocks, which eachBlock
            // filters out.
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
            // Cluster timestamps are moved back by the part's shift and clamped at 0; a cluster at
            // 10000 in a part shifted by 10080 gets 0.
            cluster.timestamp = std::max<int64_t>(0, source.clusters[c].timestamp - layout.shift);
            layout.clusters.push_back(cluster);
        }
        eachBlock(source, partOf, p, layout, [&](uint32_t b, uint32_t c, uint32_t slot) {
            const Block& block = source.blocks[b];
            PartCluster& cluster = layout.clusters[slot];
            const int64_t relative =
                source.clusters[c].timestamp + block.timecode - layout.shift - cluster.timestamp;
            if (relative < std::numeric_limits<int16_t>::min() ||
                relative > std::numeric_limits<int16_t>::max())
                throw LayoutDeclined{"a block lies too far from its new cluster's timestamp"};
            if (static_cast<int32_t>(block.track()) == source.videoTrack && block.key())
                ++layout.keyFrames;
            if (cluster.firstBlockAt < 0)
                cluster.firstBlockAt = source.clusters[c].range.start + block.offset;
            cluster.blockBytes += block.size;
        });

        std::tie(layout.chapterFrom, layout.chapterTo) =
            chapterWindow(source, layout.shift, p + 1 < count ? partOf.lower(p + 1) : kNever);
        layout.chapterBytes = chapterBytes(sizes.chapters(), layout.chapterFrom, layout.chapterTo);
        int64_t at = heads.beforeClusters + layout.chapterBytes;
        const int64_t segmentData = rangeBytes(source.ebmlHeader) + segmentHead();
        int64_t voids = 0;
        for (PartCluster& cluster : layout.clusters) {
            if (cluster.blockBytes >= kVoidWorth)
                cluster.voidBytes =
                    sharingPad(cluster.firstBlockAt, segmentData + at + kClusterBytes, kLeastVoid);
            voids += cluster.voidBytes;
            at += cluster.voidBytes;
            // at is the cluster's own start, after its Void.
            cluster.at = at;
            at += kClusterBytes + cluster.blockBytes;
        }
        layout.cuesAt = at;
        const int64_t end = p + 1 < count ? source.frameTime(static_cast<size_t>(layout.endFrame))
                                          : static_cast<int64_t>(source.duration);
        layout.duration = static_cast<double>(std::max<int64_t>(0, end - layout.shift));
        layout.bytes = rangeBytes(source.ebmlHeader) + segmentHead() + at +
                       static_cast<int64_t>(masterBytes(kCues)) + layout.keyFrames * kCuePointBytes;
        const int64_t predicted = sizes.bytes(static_cast<uint32_t>(layout.firstFrame),
                                              static_cast<uint32_t>(layout.endFrame));
        // The layout must match PartSizes::bytes plus its Voids exactly; any difference stops with
        // MediaError naming the part from 1.
        if (predicted + voids != layout.bytes)
            throw MediaError("part " + std::to_string(p + 1) + " is laid out at " +
                             std::to_string(layout.bytes) + " bytes, predicted at " +
                             std::to_string(predicted) + " and " + std::to_string(voids) +
                             " of Voids");
    }
    return layouts;
}

}  // namespace splicor::media::matroska
