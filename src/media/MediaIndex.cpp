// readMediaIndex: every packet's place, size and key flag, from the container's index where it
// has one and from the packet headers otherwise; nothing is decoded.
#include "media/MediaIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "media/LibAv.h"
#include "media/avi/AviFormat.h"
#include "media/matroska/MatroskaReader.h"
#include "media/mp4/Mp4Walk.h"

namespace splicor::media {

using namespace detail;

namespace {

// Only AVI (idx1, OpenDML) and the MOV family list every packet in their index; Matroska's cues
// hold key frames only.
bool indexListsEveryPacket(const std::string& container) {
    return container == "avi" || container == "mp4" || container == "mov";
}

// Raw elementary streams (what a RIFF header gone bad is often probed as) are no movie to cut.
bool isMovieContainer(const std::string& container) {
    return indexListsEveryPacket(container) || container == "matroska";
}

int percentOf(int64_t done, int64_t total) {
    return total > 0 ? static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100)) : 0;
}

bool readFromIndex(AVFormatContext& context, MediaIndex& index, int64_t size,
                   const std::stop_token& stop) {
    std::vector<MediaPacket> packets;
    size_t listed = 0;  // the index tells the count: one allocation, no regrowth
    for (unsigned s = 0; s < context.nb_streams; ++s)
        if (index.streams[s].kind != StreamKind::other)
            listed += static_cast<size_t>(
                std::max(0, avformat_index_get_entries_count(context.streams[s])));
    packets.reserve(listed);
    for (unsigned s = 0; s < context.nb_streams; ++s) {
        AVStream* stream = context.streams[s];
        if (index.streams[s].kind == StreamKind::other) continue;
        const int count = avformat_index_get_entries_count(stream);
        if (count <= 0) return false;
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!entry) return false;
            // Not pos + size: a place near 2^63 would overflow past the check.
            if (entry->pos < 0 || entry->size < 0 || entry->pos > size - entry->size)
                throw MediaError("truncated: a packet of stream " + std::to_string(s) +
                                 " at byte " + std::to_string(entry->pos) +
                                 " ends beyond the end of the file (" + std::to_string(size) +
                                 " bytes)");
            MediaPacket packet;
            packet.stream = static_cast<int32_t>(s);
            // AVI's index points at the chunk header; packets read begin behind it.
            packet.position = entry->pos + (index.container == "avi" ? 8 : 0);
            packet.size = entry->size;
            packet.key = (entry->flags & AVINDEX_KEYFRAME) != 0;
            packet.dts = entry->timestamp;
            // AVI has no reordering in its timestamps; MOV's composition offsets stay inside it.
            if (index.container == "avi") packet.pts = entry->timestamp;
            if (i + 1 < count) {
                packet.duration =
                    avformat_index_get_entry(stream, i + 1)->timestamp - entry->timestamp;
            } else if (!packets.empty() && packets.back().stream == packet.stream) {
                packet.duration = packets.back().duration;
            }
            packets.push_back(packet);
        }
        throwIfStopped(stop);
    }
    std::stable_sort(
        packets.begin(), packets.end(),
        [](const MediaPacket& a, const MediaPacket& b) { return a.position < b.position; });
    index.packets = std::move(packets);
    return true;
}

// How many packets the streams' rates promise over the duration. Reserving them spares the
// list's regrowth while hundreds of thousands of packets are read (a tenth of a Matroska read).
size_t expectedPackets(const AVFormatContext& context, const MediaIndex& index, int64_t size) {
    if (index.durationSeconds <= 0) return 0;
    long double perSecond = 0;
    for (unsigned s = 0; s < context.nb_streams; ++s) {
        const AVStream& stream = *context.streams[s];
        if (index.streams[s].kind == StreamKind::video && stream.avg_frame_rate.num > 0 &&
            stream.avg_frame_rate.den > 0)
            perSecond += static_cast<long double>(av_q2d(stream.avg_frame_rate));
        if (index.streams[s].kind == StreamKind::audio && stream.codecpar->frame_size > 0)
            perSecond += static_cast<long double>(stream.codecpar->sample_rate) /
                         stream.codecpar->frame_size;
    }
    // A header's word is bounded by what the file can hold (a movie's packets average far
    // above 64 bytes) and by 4 million packets (256 MB of list); beyond it the list grows.
    const long double bound = std::min<long double>(static_cast<long double>(size) / 64, 4e6L);
    return static_cast<size_t>(std::clamp(perSecond * index.durationSeconds * 1.01L, 0.0L, bound));
}

void readPackets(AVFormatContext& context, MediaIndex& index, int64_t size,
                 const MediaProgress& progress, const std::stop_token& stop) {
    index.packets.reserve(expectedPackets(context, index, size));
    Packet packet = makePacket();
    int lastPercent = -1;
    for (;;) {
        throwIfStopped(stop);
        const int result = av_read_frame(&context, packet.get());
        if (result == AVERROR_EOF) break;
        throwIfStopped(stop);
        if (result < 0) throw MediaError("cannot read a packet: " + errorText(result));
        const AVPacket& p = *packet;
        if (p.flags & AV_PKT_FLAG_CORRUPT)
            throw MediaError("a damaged packet at byte " + std::to_string(p.pos) +
                             " (the file is truncated or corrupt)");
        if (p.stream_index >= 0 && static_cast<size_t>(p.stream_index) < index.streams.size() &&
            index.streams[p.stream_index].kind != StreamKind::other) {
            MediaPacket entry;
            entry.stream = p.stream_index;
            entry.position = p.pos;
            entry.size = p.size;
            entry.key = (p.flags & AV_PKT_FLAG_KEY) != 0;
            entry.pts = p.pts == AV_NOPTS_VALUE ? kNoTimestamp : p.pts;
            entry.dts = p.dts == AV_NOPTS_VALUE ? kNoTimestamp : p.dts;
            entry.duration = p.duration;
            index.packets.push_back(entry);
        }
        const int64_t position = p.pos;
        av_packet_unref(packet.get());
        if (progress && position > 0) {
            const int percent = percentOf(position, size);
            if (percent != lastPercent) progress(lastPercent = percent);
        }
    }
}

// What each part carries beside its packets: the kept tags, chapters, attachments, and the
// track entries of subtitles (the container's own bytes count video and audio tracks).
int64_t extraBytesPerPart(const AVFormatContext& context) {
    int64_t bytes = keptTagBytes(context.metadata);
    for (unsigned s = 0; s < context.nb_streams; ++s) {
        const AVStream& stream = *context.streams[s];
        bytes += keptTagBytes(stream.metadata);
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE ||
            stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
            bytes += 128 + stream.codecpar->extradata_size;
    }
    // MP4 keeps chapters in a text track of its own.
    if (context.nb_chapters > 0) bytes += 1024;
    if (std::string_view(context.iformat->name) == "avi") {
        // An AVI part that libavformat writes (one the chunk copy declines) has a larger header
        // than the copy's that the container's overhead counts: room for an OpenDML index of 256
        // entries in each stream's header, "vprp" for the video, "odml", "ISFT" and a 1 KiB JUNK
        // chunk; the copy's page-aligning JUNK counted there it has not.
        int64_t streams = 0;
        for (unsigned s = 0; s < context.nb_streams; ++s) {
            const AVMediaType type = context.streams[s]->codecpar->codec_type;
            streams += type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
        }
        bytes += std::max<int64_t>(0, streams * (8 + 24 + 16 * 256) + (8 + 68) + (12 + 8 + 248) +
                                          (12 + 8 + 32) + 1024 - avi::kPadMost);
    }
    for (unsigned c = 0; c < context.nb_chapters; ++c)
        bytes += 96 + keptTagBytes(context.chapters[c]->metadata);
    return bytes;
}

// How many frames more an AVI's header announces than its own index lists, where that is a
// writer's miscount (a few frames) rather than a file cut short; 0 for any other.
int64_t framesMiscounted(const AVFormatContext& context, const MediaIndex& index) {
    if (index.container != "avi" || index.videoStream < 0 || !index.fromContainerIndex) return 0;
    const int64_t ahead = context.streams[index.videoStream]->nb_frames - index.videoFrameCount;
    return ahead > 0 && ahead <= avi::kHeaderFramesAhead ? ahead : 0;
}

// A file cut short still opens: its packets end before what its headers announce.
void checkComplete(const AVFormatContext& context, MediaIndex& index) {
    if (index.videoStream < 0) return;
    const AVStream& video = *context.streams[index.videoStream];
    if (const int64_t ahead = framesMiscounted(context, index)) {
        index.note = "the header announces " + std::to_string(video.nb_frames) + " frames, " +
                     std::to_string(ahead) + " more than the " +
                     std::to_string(index.videoFrameCount) + " its index lists; the index counts";
        return;
    }
    if (index.container == "avi" && video.nb_frames > index.videoFrameCount)
        throw MediaError("truncated: the header announces " + std::to_string(video.nb_frames) +
                         " frames, " + std::to_string(index.videoFrameCount) + " found");
    if (index.container == "matroska" && context.duration > 0) {
        int64_t end = AV_NOPTS_VALUE;
        for (const MediaPacket& packet : index.packets)
            if (packet.stream == index.videoStream && packet.pts != kNoTimestamp)
                end = std::max(end, packet.pts + packet.duration);
        const double seconds =
            end == AV_NOPTS_VALUE ? 0 : static_cast<double>(end) * av_q2d(video.time_base);
        const double announced = static_cast<double>(index.durationSeconds);
        // A second of slack: the header's duration covers the audio too.
        if (seconds + 1 < announced) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "truncated: the video ends at %.3f s of the %.3f s the header announces",
                          seconds, announced);
            throw MediaError(text);
        }
    }
}

// An AVI's own index follows its last chunk, 16 bytes a packet in idx1 and fewer in OpenDML's:
// packets that end further before the file's end were indexed while probing, as when the writer
// stopped before its index (and its header's frame count, which mencoder leaves at 0).
bool indexEndsEarly(const MediaIndex& index, int64_t size) {
    int64_t end = 0;
    for (const MediaPacket& packet : index.packets)
        end = std::max(end, packet.position + packet.size);
    const int64_t indexBytes = 16 * static_cast<int64_t>(index.packets.size());
    return size - end > indexBytes + (int64_t{64} << 10);
}

void numberFrames(MediaIndex& index) {
    if (index.videoStream < 0) return;
    FrameCounter counter(index.container == "avi");
    for (MediaPacket& packet : index.packets) {
        if (packet.stream != index.videoStream) continue;
        packet.frame = counter.next(packet.dts == kNoTimestamp ? AV_NOPTS_VALUE : packet.dts);
        index.videoFrameCount = packet.frame + 1;
    }
}

}  // namespace

MediaIndex readMediaIndex(const std::string& path, const MediaProgress& progress,
                          std::stop_token stop) {
    const SourceFile source(path);
    return readMediaIndex(source, progress, stop);
}

MediaIndex readMediaIndex(const SourceFile& source, const MediaProgress& progress,
                          std::stop_token stop) {
    // A Matroska or MP4 file our own readers take is read without libav.
    throwIfStopped(stop);
    std::string declined;
    if (std::optional<matroska::Source> own = matroska::readSource(source, declined, stop, progress)) {
        if (progress) progress(100);
        return std::move(own->index);
    }
    if (std::optional<MediaIndex> index =
            mp4::readMp4Index(source.fd(), source.info().st_size, declined)) {
        if (progress) progress(100);
        return std::move(*index);
    }
    return readMediaIndexWithLibav(source, progress, stop);
}

MediaIndex readMediaIndexWithLibav(const SourceFile& source, const MediaProgress& progress,
                                   std::stop_token stop) {
    if (progress) progress(0);
    InputContext context = openInput(source, &stop);
    MediaIndex index;
    index.container = containerName(*context);
    if (!isMovieContainer(index.container))
        throw MediaError("not a movie container (libavformat reads it as a raw " + index.container +
                         " stream)");
    for (unsigned s = 0; s < context->nb_streams; ++s) {
        const AVStream& stream = *context->streams[s];
        MediaStream entry;
        entry.kind = kindOf(stream);
        entry.codecName = avcodec_get_name(stream.codecpar->codec_id);
        entry.timeBaseNum = stream.time_base.num;
        entry.timeBaseDen = stream.time_base.den;
        index.streams.push_back(entry);
    }
    const int best = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && index.streams[best].kind == StreamKind::video) {
        index.videoStream = best;
        const AVStream& video = *context->streams[best];
        AVRational rate = video.avg_frame_rate.num > 0 ? video.avg_frame_rate : video.r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            index.frameRate = static_cast<long double>(rate.num) / rate.den;
    }
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        index.durationSeconds = static_cast<long double>(context->duration) / AV_TIME_BASE;

    const int64_t size = source.info().st_size;
    index.fromContainerIndex =
        indexListsEveryPacket(index.container) && readFromIndex(*context, index, size, stop);
    if (!index.fromContainerIndex) {
        index.packets.clear();
        readPackets(*context, index, size, progress, stop);
    }
    numberFrames(index);
    if (index.fromContainerIndex && index.container == "avi" && index.videoStream >= 0 &&
        ((context->streams[index.videoStream]->nb_frames > index.videoFrameCount &&
          !framesMiscounted(*context, index)) ||
         indexEndsEarly(index, size))) {
        // An index built while probing (no idx1) lists only the first packets: read them all.
        index.packets.clear();
        index.fromContainerIndex = false;
        index.videoFrameCount = 0;
        context = openInput(source, &stop);
        readPackets(*context, index, size, progress, stop);
        numberFrames(index);
    }
    checkComplete(*context, index);
    index.extraBytesPerPart = extraBytesPerPart(*context);
    if (progress) progress(100);
    return index;
}

}  // namespace splicor::media
