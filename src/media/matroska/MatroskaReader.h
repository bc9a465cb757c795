// A Matroska/WebM file read from its element headers alone (block payloads are never read):
// the MediaIndex libavformat would give, and where every top-level element, cluster and block
// lies, which the chunk copy needs. Plain C++ and POSIX, no libav.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "media/MediaIndex.h"

namespace splicor::media {
class SourceFile;
}

namespace splicor::media::matroska {

// Element IDs, with their length marker, as Matroska numbers them.
enum : uint32_t {
    kEbml = 0x1A45DFA3,
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kSeek = 0x4DBB,
    kSeekId = 0x53AB,
    kSeekPosition = 0x53AC,
    kInfo = 0x1549A966,
    kTimestampScale = 0x2AD7B1,
    kDuration = 0x4489,
    kTracks = 0x1654AE6B,
    kCues = 0x1C53BB6B,
    kChapters = 0x1043A770,
    kAttachments = 0x1941A469,
    kTags = 0x1254C367,
    kCluster = 0x1F43B675,
    kTimestamp = 0xE7,
    kSimpleBlock = 0xA3,
    kBlockGroup = 0xA0,
    kBlock = 0xA1,
    kVoid = 0xEC,
    kCrc32 = 0xBF,
};

// One element: where its ID starts, where its data starts and where it ends.
struct ElementRange {
    uint32_t id = 0;
    int64_t start = 0;
    int64_t data = 0;
    int64_t end = 0;
};

struct Track {
    uint64_t number = 0;
    int32_t stream = -1;  // its place in MediaIndex::streams
    StreamKind kind = StreamKind::other;
    uint64_t defaultDuration = 0;  // nanoseconds a frame, 0 when not said
    bool intraOnly = false;        // audio whose every frame decodes alone
    int64_t codecDelay = 0;        // ticks libavformat takes off every timestamp
};

// A SimpleBlock or BlockGroup as it lies in its cluster, in 12 bytes: a long movie has millions.
// Its cluster is the one whose blocks from firstBlock on it is among (Source::clusterOf), its
// time that cluster's timestamp + timecode (Source::time).
struct Block {
    uint32_t offset = 0;     // where the element's ID is, from its cluster's
    uint32_t size = 0;       // the whole element's bytes
    int16_t timecode = 0;    // relative to the cluster's
    uint8_t timecodeAt = 0;  // the int16 timestamp's offset from the element's start
    uint8_t trackAndKey = 0;  // the index into Source::trackList; the top bit: a key frame

    uint32_t track() const { return trackAndKey & 0x7Fu; }
    bool key() const { return (trackAndKey & 0x80u) != 0; }
};

struct Cluster {
    ElementRange range;
    int64_t timestamp = 0;     // ticks of TimestampScale nanoseconds
    uint32_t firstBlock = 0;   // index into Source::blocks
};

struct Source {
    int64_t fileSize = 0;
    ElementRange ebmlHeader;
    ElementRange segment;  // end: the file's end when its size is unknown
    uint64_t timestampScale = 1000000;
    double duration = 0;                 // ticks, 0 when Info does not say
    std::vector<ElementRange> topLevel;  // Segment's children other than clusters, in file order
    ElementRange info, tracks, chapters, attachments, tags;       // id 0 where absent
    std::vector<unsigned char> infoBody, tagsBody, chaptersBody;  // their children's bytes
    std::vector<Track> trackList;
    std::vector<Cluster> clusters;
    std::deque<Block> blocks;          // file order; a deque grows without a copy of them all
    std::deque<uint32_t> videoBlocks;  // the video track's blocks, frame by frame
    int32_t videoTrack = -1;           // index into trackList
    MediaIndex index;

    // The cluster a block lies in, where the block starts, and its time in ticks.
    uint32_t clusterOf(uint32_t block) const;
    int64_t start(uint32_t block) const {
        return clusters[clusterOf(block)].range.start + blocks[block].offset;
    }
    int64_t time(uint32_t block) const {
        return clusters[clusterOf(block)].timestamp + blocks[block].timecode;
    }
    // The same for the block of a video frame.
    uint32_t frameCluster(size_t frame) const { return clusterOf(videoBlocks[frame]); }
    int64_t frameTime(size_t frame) const { return time(videoBlocks[frame]); }
    const Block& frameBlock(size_t frame) const { return blocks[videoBlocks[frame]]; }
};

// Each packet as the walk finds it, in file order, in place of index.packets (which then stays
// empty): the packet and its track's kind.
using PacketVisitor = std::function<void(const MediaPacket& packet, StreamKind kind)>;
// Before the first packet: the video frames the headers promise (Info's duration over the video
// track's DefaultDuration), so that what is kept a frame is laid out once; told only where both
// are said and the count is one the file can hold.
using FramesExpected = std::function<void(uint64_t frames)>;

// The file read, or none with the reason in `declined` for anything this reader does not take
// (libavformat reads such a file as before). Throws MediaError when the file cannot be read or
// on a stop request.
std::optional<Source> readSource(const SourceFile& file, std::string& declined,
                                 const std::stop_token& stop = {},
                                 const MediaProgress& progress = nullptr,
                                 const PacketVisitor& visit = nullptr,
                                 const FramesExpected& expect = nullptr);

// The libavcodec name of a Matroska CodecID, "" for one this reader does not take.
std::string codecName(const std::string& codecId);

}  // namespace splicor::media::matroska
