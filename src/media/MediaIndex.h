// What libavformat tells about a movie without decoding it: the container, its streams and every
// packet in file order, in plain types so that no libav header leaves src/media.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace splicor::media {

// A file libavformat cannot open or read, or a request to stop; the text says why.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request to stop, met while reading or writing: a MediaError, so that what cleans up after
// a failure cleans up after it too, told from a failure by its type (the text is "stopped").
class Stopped : public MediaError {
public:
    Stopped() : MediaError("stopped") {}
};

// Percent done, 0 to 100; called from the reading thread.
using MediaProgress = std::function<void(int percent)>;

inline constexpr int64_t kNoTimestamp = std::numeric_limits<int64_t>::min();

// Subtitles go into the parts by time, as audio does; other streams (cover pictures, data,
// attachments) carry no packets a part needs.
enum class StreamKind { video, audio, subtitle, other };

struct MediaStream {
    StreamKind kind = StreamKind::other;
    std::string codecName;  // libavcodec's short name: "mpeg4", "h264", "mp3", "aac", ...
    int32_t timeBaseNum = 0;
    int32_t timeBaseDen = 1;
};

struct MediaPacket {
    int32_t stream = 0;
    int64_t position = -1;  // where libavformat says the packet lies (AVI: its data), or -1
    int32_t size = 0;
    bool key = false;
    int64_t pts = kNoTimestamp;  // in the stream's time base
    int64_t dts = kNoTimestamp;
    int64_t duration = 0;
    int64_t frame = -1;  // video: the frame number (AVI counts empty drop chunks); else -1
};

struct MediaIndex {
    std::string container;  // short: "avi", "matroska", "mp4", "mov", ...
    std::vector<MediaStream> streams;
    std::vector<MediaPacket> packets;  // file order; empty drop chunks are not packets
    int32_t videoStream = -1;          // the stream whose packets are the frames, or -1
    int64_t videoFrameCount = 0;       // frame numbers run from 0 to this, exclusive
    long double frameRate = 0;         // frames per second, 0 when unknown
    long double durationSeconds = 0;
    bool fromContainerIndex = false;  // sizes from the container's index, not by reading packets
    // What every part carries beside its packets and the container's own headers: attachments,
    // chapters and tags, counted generously so that a part is never above its prediction.
    int64_t extraBytesPerPart = 0;
    // What the reading met that the user should hear of, though it read on: "" or a sentence.
    std::string note;
};

// Reads the container's index where it has one (MP4, AVI idx1 or OpenDML) and every packet
// header otherwise (Matroska). Throws MediaError for anything it cannot read, and when stopped.
MediaIndex readMediaIndex(const std::string& path, const MediaProgress& progress,
                          std::stop_token stop);
class SourceFile;
// The same through the open file, which every read goes through. A Matroska file that our own
// reader takes (src/media/matroska) is read by it; any other through libavformat.
MediaIndex readMediaIndex(const SourceFile& source, const MediaProgress& progress,
                          std::stop_token stop);
// The same through libavformat alone, also for a file a reader of our own takes.
MediaIndex readMediaIndexWithLibav(const SourceFile& source, const MediaProgress& progress,
                                   std::stop_token stop);

}  // namespace splicor::media
