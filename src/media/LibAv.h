// The libav pieces src/media's readers and writers share: owners of libav objects, error texts
// and an input opened with a stop request wired into libavformat's interrupt callback.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <memory>
#include <stop_token>
#include <string>

#include "media/MediaIndex.h"
#include "media/PartWriter.h"

namespace splicor::media::detail {

std::string errorText(int code);

// I/O through a descriptor the caller keeps open: reads or writes at the context's own
// position (pread, pwrite), seeks within it, and AVSEEK_SIZE from fstat.
struct FileIoFreer {
    void operator()(AVIOContext* io) const;
};
using FileIo = std::unique_ptr<AVIOContext, FileIoFreer>;
FileIo fileIo(int fd, bool write);

// Closes the input and the I/O it reads through.
struct InputCloser {
    void operator()(AVFormatContext* context) const;
};
using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
Packet makePacket();

// Opens and probes the source through its descriptor, which must outlive the context, as must
// `stop` (libavformat polls it while reading). Throws MediaError with the file's reason.
InputContext openInput(const SourceFile& source, const std::stop_token* stop, int extraFlags = 0);

// Throws Stopped once a stop is requested.
void throwIfStopped(const std::stop_token& stop);

StreamKind kindOf(const AVStream& stream);

// Whether a tag of `tags` goes into the parts: not a duration or the statistics a writer such
// as mkvmerge keeps of the whole file (they would be wrong for a part). One rule for the writer
// and for the bytes the plan reserves for it.
bool tagKeptInParts(const char* key, const AVDictionary* tags);

// The bytes the kept tags of `tags` take in a part, counted generously.
int64_t keptTagBytes(const AVDictionary* tags);

// Whether parts in `muxer` carry the stream: video, audio, subtitles the muxer can store, and
// Matroska's attachments.
bool streamKeptInParts(const AVStream& stream, const AVOutputFormat& muxer);

// The name callers see: the first of libavformat's comma-separated names, "mp4" for the MOV
// family when the brand says so.
std::string containerName(const AVFormatContext& context);

// Frames are the video packets in order; in AVI each chunk, empty or not, is one unit of the
// stream's time base, so a packet's timestamp is its frame number and drop chunks count.
class FrameCounter {
public:
    FrameCounter(bool byTimestamp) : m_byTimestamp(byTimestamp) {}
    int64_t next(int64_t timestamp) {
        int64_t frame = m_next;
        if (m_byTimestamp && timestamp != AV_NOPTS_VALUE && timestamp >= m_next) frame = timestamp;
        m_next = frame + 1;
        return frame;
    }
    int64_t reached() const { return m_next; }  // the number after the last frame seen

private:
    bool m_byTimestamp;
    int64_t m_next = 0;
};

}  // namespace splicor::media::detail
