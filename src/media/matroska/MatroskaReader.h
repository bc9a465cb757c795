// A Matroska/WebM file read from its element headers alone (block payloads are never read):
// the MediaIndex libavformat would give, and where every top-level element, cluster and block
// lies, which the chunk copy needs. Plain C++ and POSIX, no libav.
#pragma once

#include <cstdint>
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
};

// A SimpleBlock or BlockGroup as it lies in its cluster.
struct Block {
    int64_t start = 0;  // the element's ID
    int64_t end = 0;
    int32_t timecodeAt = 0;  // the int16 timestamp's offset from start
    int16_t timecode = 0;    // relative to the cluster's
    uint32_t cluster = 0;
    uint32_t track = 0;  // index into Source::trackList
    bool key = false;
    int64_t time = 0;  // the cluster's timestamp + timecode, in ticks
};

struct Cluster {
    ElementRange range;
    int64_t timestamp = 0;  // ticks of TimestampScale nanoseconds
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
    std::vector<Block> blocks;          // file order
    std::vector<uint32_t> videoBlocks;  // the video track's blocks, frame by frame
    int32_t videoTrack = -1;            // index into trackList
    MediaIndex index;
};

// The file read, or none with the reason in `declined` for anything this reader does not take
// (libavformat reads such a file as before). Throws MediaError when the file cannot be read or
// on a stop request.
std::optional<Source> readSource(const SourceFile& file, std::string& declined,
                                 const std::stop_token& stop = {},
                                 const MediaProgress& progress = nullptr);

// The libavcodec name of a Matroska CodecID, "" for one this reader does not take.
std::string codecName(const std::string& codecId);

}  // namespace splicor::media::matroska
