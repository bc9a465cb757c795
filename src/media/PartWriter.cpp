// muxParts: the source read packet by packet once and copied into its parts (the pattern of
// FFmpeg's doc/examples/remux.c), with every part unnamed until all are done.
#include "media/PartWriter.h"

extern "C" {
#include <libavcodec/bsf.h>
}

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>

#include "media/LibAv.h"
#include "media/PartFiles.h"

namespace splicor::media {

using namespace detail;

namespace {

struct BsfFreer {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};
using BitstreamFilter = std::unique_ptr<AVBSFContext, BsfFreer>;

int interrupted(void* opaque) {
    return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
}

// One part being written: its muxer, its file and the filter its video goes through.
class PartOutput {
public:
    // Writes into the open part file `fd` (not owned); path names it in messages. The part shows
    // the source's [offset, end) in the video stream's time base.
    PartOutput(const std::string& path, int fd, const OutputFormat& format,
               const AVFormatContext& input, const std::vector<int>& copied,
               const std::stop_token& stop, int64_t offset, int64_t end, int videoStream)
        : m_path(path), m_input(input), m_offset(offset), m_videoStream(videoStream) {
        AVFormatContext* raw = nullptr;
        int result = avformat_alloc_output_context2(&raw, nullptr, format.muxer, path.c_str());
        if (result < 0 || !raw) throw MediaError("cannot set up the muxer: " + errorText(result));
        m_output = raw;
        m_output->interrupt_callback = {interrupted, const_cast<std::stop_token*>(&stop)};
        m_map.assign(input.nb_streams, -1);
        const bool avi = std::string(format.muxer) == "avi";
        for (int s : copied) addStream(*input.streams[s], s, avi);
        copyTags(&m_output->metadata, input.metadata);
        addChapters(end);
        m_io = fileIo(fd, true);
        m_output->pb = m_io.get();
        m_output->flags |= AVFMT_FLAG_CUSTOM_IO;
        result = avformat_write_header(m_output, nullptr);
        if (result < 0) fail("cannot write the header", result);
        m_lastDts.assign(m_output->nb_streams, AV_NOPTS_VALUE);
    }
    ~PartOutput() {
        if (m_output) avformat_free_context(m_output);
    }
    PartOutput(const PartOutput&) = delete;
    PartOutput& operator=(const PartOutput&) = delete;

    // Takes the packet's data (the packet is left blank).
    void write(AVPacket& packet) {
        const int inputStream = packet.stream_index;
        const int out = m_map[inputStream];
        const AVStream& in = *m_input.streams[inputStream];
        const int64_t shift =
            av_rescale_q(m_offset, m_input.streams[m_videoStream]->time_base, in.time_base);
        if (packet.pts != AV_NOPTS_VALUE) packet.pts -= shift;
        if (packet.dts != AV_NOPTS_VALUE) packet.dts -= shift;
        packet.pos = -1;
        if (inputStream == m_videoStream && m_filter) {
            int result = av_bsf_send_packet(m_filter.get(), &packet);
            if (result < 0) fail("the video filter refused a packet", result);
            drainFilter();
            return;
        }
        packet.stream_index = out;
        av_packet_rescale_ts(&packet, in.time_base, m_output->streams[out]->time_base);
        // A muxer's coarser time base (AVI's one tick per MP3 frame) can round two packets
        // whose source times differ by less than a tick onto one: where the muxer wants rising
        // times, the later moves a tick on.
        int64_t& last = m_lastDts[static_cast<size_t>(out)];
        const int64_t least = last + ((m_output->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
        if (packet.dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE && packet.dts < least) {
            if (packet.pts != AV_NOPTS_VALUE) packet.pts += least - packet.dts;
            packet.dts = least;
        }
        if (packet.dts != AV_NOPTS_VALUE) last = packet.dts;
        int result = av_interleaved_write_frame(m_output, &packet);
        if (result < 0) fail("cannot write a packet", result);
    }

    void finish() {
        if (m_filter) {
            int result = av_bsf_send_packet(m_filter.get(), nullptr);
            if (result < 0) fail("cannot flush the video filter", result);
            drainFilter();
        }
        int result = av_write_trailer(m_output);
        if (result < 0) fail("cannot finish the part", result);
        avio_flush(m_output->pb);
        if (m_output->pb->error < 0) fail("cannot write", m_output->pb->error);
    }

    int64_t bytesWritten() const { return avio_tell(m_output->pb); }
    int streams() const { return static_cast<int>(m_output->nb_streams); }

private:
    static void copyTags(AVDictionary** to, const AVDictionary* from) {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)))
            if (tagKeptInParts(entry->key, from) && av_dict_set(to, entry->key, entry->value, 0) < 0)
                throw MediaError("out of memory for a tag");
    }

    // The source's chapters that the part shows a frame of, clipped to it and timed from its
    // start (a chapter that begins just before the cut's key frame belongs to the next part).
    void addChapters(int64_t end) {
        const AVStream& video = *m_input.streams[m_videoStream];
        const AVRational base = video.time_base;
        const int64_t frame = video.avg_frame_rate.num > 0 && video.avg_frame_rate.den > 0
                                  ? av_rescale_q(1, av_inv_q(video.avg_frame_rate), base)
                                  : 1;
        for (unsigned c = 0; c < m_input.nb_chapters; ++c) {
            const AVChapter& in = *m_input.chapters[c];
            const int64_t start = std::max(av_rescale_q(in.start, in.time_base, base), m_offset);
            const int64_t stop = std::min(av_rescale_q(in.end, in.time_base, base), end);
            if (stop - start < std::max<int64_t>(frame, 1)) continue;
            auto* grown = static_cast<AVChapter**>(
                av_realloc_array(m_output->chapters, m_output->nb_chapters + 1, sizeof(AVChapter*)));
            if (!grown) throw MediaError("out of memory for a chapter");
            m_output->chapters = grown;
            auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!out) throw MediaError("out of memory for a chapter");
            m_output->chapters[m_output->nb_chapters++] = out;
            out->id = in.id;
            out->time_base = base;
            out->start = start - m_offset;
            out->end = stop - m_offset;
            copyTags(&out->metadata, in.metadata);
        }
    }

    void addStream(const AVStream& in, int index, bool avi) {
        AVStream* out = avformat_new_stream(m_output, nullptr);
        if (!out) throw MediaError("out of memory for an output stream");
        m_map[index] = out->index;
        copyTags(&out->metadata, in.metadata);
        out->disposition = in.disposition;
        if (in.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
            if (int result = avcodec_parameters_copy(out->codecpar, in.codecpar); result < 0)
                throw MediaError("cannot copy an attachment: " + errorText(result));
            return;
        }
        const AVCodecParameters* parameters = in.codecpar;
        if (index == m_videoStream && !avi && parameters->codec_id == AV_CODEC_ID_MPEG4) {
            // Packed B-frames (DivX, XviD) are an AVI habit that MP4 and Matroska cannot hold.
            const AVBitStreamFilter* unpack = av_bsf_get_by_name("mpeg4_unpack_bframes");
            AVBSFContext* filter = nullptr;
            if (!unpack || av_bsf_alloc(unpack, &filter) < 0)
                throw MediaError("the mpeg4_unpack_bframes filter is missing");
            m_filter.reset(filter);
            avcodec_parameters_copy(filter->par_in, parameters);
            filter->time_base_in = in.time_base;
            if (int result = av_bsf_init(filter); result < 0)
                throw MediaError("cannot start the video filter: " + errorText(result));
            parameters = filter->par_out;
        }
        if (int result = avcodec_parameters_copy(out->codecpar, parameters); result < 0)
            throw MediaError("cannot copy the stream parameters: " + errorText(result));
        // Keep the source's tag (XVID, DX50) where the muxer knows it for this codec.
        const unsigned tag = in.codecpar->codec_tag;
        out->codecpar->codec_tag =
            (tag && m_output->oformat->codec_tag &&
             av_codec_get_id(m_output->oformat->codec_tag, tag) == in.codecpar->codec_id)
                ? tag
                : 0;
        out->time_base = in.time_base;  // AVI takes its frame rate from it
        out->avg_frame_rate = in.avg_frame_rate;
        out->r_frame_rate = in.r_frame_rate;
    }

    void drainFilter() {
        AVPacket* packet = av_packet_alloc();
        if (!packet) throw MediaError("out of memory for a packet");
        Packet owner(packet);
        const int out = m_map[m_videoStream];
        for (;;) {
            int result = av_bsf_receive_packet(m_filter.get(), packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) fail("the video filter failed", result);
            packet->stream_index = out;
            av_packet_rescale_ts(packet, m_filter->time_base_out,
                                 m_output->streams[out]->time_base);
            result = av_interleaved_write_frame(m_output, packet);
            if (result < 0) fail("cannot write a packet", result);
        }
    }

    [[noreturn]] void fail(const char* what, int code) {
        const AVIOInterruptCB& callback = m_output->interrupt_callback;
        if (callback.callback && callback.callback(callback.opaque)) throw Stopped();
        throw MediaError(std::string(what) + " " + m_path + ": " + errorText(code));
    }

    std::string m_path;
    const AVFormatContext& m_input;
    FileIo m_io;  // outlives m_output, which writes through it
    AVFormatContext* m_output = nullptr;
    BitstreamFilter m_filter;
    std::vector<int> m_map;
    std::vector<int64_t> m_lastDts;  // per output stream, the last decoding time written
    // Subtracted from every timestamp, in the video stream's time base: the part's first key
    // frame is shown at 0 (a muxer that cannot store negative decoding times shifts them).
    int64_t m_offset;
    int m_videoStream;
};

int64_t timeOf(const AVPacket& packet) {
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

// The source's streams that the parts carry; the muxer is told to skip the others.
std::vector<int> copiedStreams(AVFormatContext& context, const AVOutputFormat& muxer) {
    std::vector<int> copied;
    for (unsigned s = 0; s < context.nb_streams; ++s) {
        if (streamKeptInParts(*context.streams[s], muxer))
            copied.push_back(static_cast<int>(s));
        else
            context.streams[s]->discard = AVDISCARD_ALL;
    }
    return copied;
}

const AVOutputFormat& muxerFor(const OutputFormat& format) {
    const AVOutputFormat* muxer = av_guess_format(format.muxer, nullptr, nullptr);
    if (!muxer) throw MediaError(std::string("libavformat has no ") + format.muxer + " muxer");
    return *muxer;
}

// The muxer of a source's parts: its container's, and WebM's for a ".webm" Matroska source whose
// streams WebM takes all, so that the parts keep its DocType as they keep its name.
OutputFormat muxedFormat(const std::string& container, const std::string& extension,
                         const AVFormatContext& context) {
    if (container != "matroska" || ::strcasecmp(extension.c_str(), "webm") != 0)
        return outputFormatFor(container);
    const OutputFormat webm{"webm", "webm"};
    const AVOutputFormat& muxer = muxerFor(webm);
    for (unsigned s = 0; s < context.nb_streams; ++s) {
        const AVStream& stream = *context.streams[s];
        if (kindOf(stream) != StreamKind::other &&
            avformat_query_codec(&muxer, stream.codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return outputFormatFor(container);
    }
    return webm;
}

// Muxes the parts through libavformat, packet by packet in the source's order.
void writeMuxed(const SourceFile& source, const MediaIndex& index,
                const std::vector<int64_t>& firstFrames, const std::vector<int64_t>& startDts,
                const std::vector<int64_t>& endPts, const std::vector<std::string>& finals,
                const std::vector<int>& files, const MediaProgress& progress,
                const std::stop_token& stop) {
    const size_t partCount = firstFrames.size();
    InputContext input = openInput(source, &stop, AVFMT_FLAG_GENPTS);
    AVFormatContext& context = *input;
    const OutputFormat format =
        muxedFormat(index.container,
                    std::filesystem::path(finals.front()).extension().string().substr(1), context);
    const int video = index.videoStream;
    const AVRational videoBase = context.streams[video]->time_base;
    const std::vector<int> copied = copiedStreams(context, muxerFor(format));
    std::vector<int> timed;  // the copied streams that have packets, each routed to its part
    for (int s : copied)
        if (index.streams[static_cast<size_t>(s)].kind != StreamKind::other) timed.push_back(s);
    std::vector<int> partOfStream(context.nb_streams, -1);  // the latest part each stream reached
    auto isTimed = [&](int stream) {
        return std::find(timed.begin(), timed.end(), stream) != timed.end();
    };

    std::vector<int64_t> startPts(partCount, 0);  // known once the key frame is read
    std::vector<std::unique_ptr<PartOutput>> outputs(partCount);
    std::vector<bool> finished(partCount, false);
    auto outputFor = [&](size_t part) -> PartOutput& {
        if (!outputs[part])
            outputs[part] =
                std::make_unique<PartOutput>(finals[part], files[part], format, context, copied,
                                             stop, startPts[part], endPts[part], video);
        return *outputs[part];
    };
    // A part is complete once every copied stream has gone past it.
    auto closeCompleted = [&]() {
        int lowest = static_cast<int>(partCount);
        for (int s : timed) lowest = std::min(lowest, partOfStream[s]);
        for (int part = 0; part < lowest; ++part)
            if (!finished[part]) {
                outputFor(part).finish();
                outputs[part].reset();
                finished[part] = true;
            }
    };

    // Audio at or after the next cut's lower bound waits until the cut's key frame tells its
    // presentation time, then goes with the part whose video time range holds it.
    size_t knownParts = 1;
    std::deque<Packet> waiting;
    auto partOfAudio = [&](const AVPacket& packet) -> std::optional<size_t> {
        const int64_t time = timeOf(packet);
        const AVRational base = context.streams[packet.stream_index]->time_base;
        if (time == AV_NOPTS_VALUE) return knownParts - 1;
        if (knownParts < partCount &&
            av_compare_ts(time, base, startDts[knownParts], videoBase) >= 0)
            return std::nullopt;
        size_t part = 0;
        while (part + 1 < knownParts &&
               av_compare_ts(time, base, startPts[part + 1], videoBase) >= 0)
            ++part;
        return part;
    };
    auto writeTo = [&](size_t part, AVPacket& packet) {
        const int s = packet.stream_index;
        // A subtitle stored after the streams moved on joins the next open part at its start.
        while (finished[part]) {
            ++part;
            const int64_t start =
                av_rescale_q(startPts[part], videoBase, context.streams[s]->time_base);
            if (packet.pts != AV_NOPTS_VALUE) packet.pts = std::max(packet.pts, start);
            if (packet.dts != AV_NOPTS_VALUE) packet.dts = std::max(packet.dts, start);
        }
        partOfStream[s] = std::max(partOfStream[s], static_cast<int>(part));
        outputFor(part).write(packet);
    };

    const int64_t sourceBytes = std::max<int64_t>(1, avio_size(context.pb));
    int lastPercent = 0;
    const bool avi = index.container == "avi";
    FrameCounter frames(avi);
    Packet packet = makePacket();
    for (;;) {
        throwIfStopped(stop);
        int result = av_read_frame(&context, packet.get());
        if (result == AVERROR_EOF) break;
        throwIfStopped(stop);
        if (result < 0) throw MediaError("cannot read the source: " + errorText(result));
        if (packet->pos > 0 && progress) {
            const int percent =
                static_cast<int>(std::min<int64_t>(99, packet->pos * 100 / sourceBytes));
            if (percent != lastPercent) progress(lastPercent = percent);
        }
        const int s = packet->stream_index;
        // A demuxer may hand over packets of a stream it was told to discard.
        if (!isTimed(s)) {
            av_packet_unref(packet.get());
            continue;
        }
        if (s == video) {
            const int64_t frame = frames.next(packet->dts);
            const size_t part = std::upper_bound(firstFrames.begin(), firstFrames.end(), frame) -
                                firstFrames.begin() - 1;
            if (part >= knownParts) {
                // AVI knows decode order only: a part's frames play from its key frame's
                // decoding time, and its audio is split and shifted by that time too.
                startPts[part] =
                    avi && packet->dts != AV_NOPTS_VALUE ? packet->dts : timeOf(*packet);
                knownParts = part + 1;
            }
            writeTo(part, *packet);
            for (size_t n = waiting.size(); n > 0; --n) {
                Packet held = std::move(waiting.front());
                waiting.pop_front();
                if (std::optional<size_t> target = partOfAudio(*held))
                    writeTo(*target, *held);
                else
                    waiting.push_back(std::move(held));
            }
        } else if (std::optional<size_t> target = partOfAudio(*packet)) {
            writeTo(*target, *packet);
        } else {
            waiting.push_back(std::move(packet));
            packet = makePacket();
        }
        av_packet_unref(packet.get());
        closeCompleted();
    }
    // A source cut short meanwhile ends early: its last part would miss frames.
    if (frames.reached() < index.videoFrameCount)
        throw MediaError("the source ended after " + std::to_string(frames.reached()) + " of its " +
                         std::to_string(index.videoFrameCount) + " frames while it was copied");
    for (Packet& held : waiting) writeTo(knownParts - 1, *held);
    for (size_t part = 0; part < partCount; ++part)
        if (!finished[part]) {
            outputFor(part).finish();
            outputs[part].reset();
        }
}

}  // namespace

avi::MuxerLayout aviMuxerLayout(const SourceFile& source, const MediaIndex& index) {
    const OutputFormat format = outputFormatFor("avi");
    InputContext input = openInput(source, nullptr);
    const std::vector<int> copied = copiedStreams(*input, muxerFor(format));
    // The header as a part's: written for this source, into memory.
    const int fd = ::memfd_create("splicor-avi-header", MFD_CLOEXEC);
    if (fd < 0) throw MediaError("cannot measure the AVI header: " + std::string(strerror(errno)));
    const std::stop_token never;
    avi::MuxerLayout layout;
    try {
        const PartOutput header(source.path(), fd, format, *input, copied, never, 0,
                                std::numeric_limits<int64_t>::max(), index.videoStream);
        layout.headerBytes = header.bytesWritten();
        layout.streams = header.streams();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    for (const MediaPacket& packet : index.packets)
        layout.largestChunk = std::max<int64_t>(layout.largestChunk, packet.size);
    return layout;
}

std::vector<WrittenPart> muxParts(const SourceFile& source, const std::vector<uint32_t>& cutFrames,
                                  const std::vector<int64_t>& maxBytes,
                                  const std::string& outputDir, const std::string& stem, bool force,
                                  const MediaProgress& progress, std::stop_token stop) {
    if (progress) progress(0);
    const MediaIndex index = readMediaIndex(source, nullptr, stop);
    if (index.videoStream < 0) throw MediaError("the file has no video stream to cut");

    // Each cut must be a key frame of the video; its dts bounds the part's start from below.
    std::vector<const MediaPacket*> cutPackets;
    {
        size_t next = 0;
        for (const MediaPacket& packet : index.packets) {
            if (next == cutFrames.size()) break;
            if (packet.stream != index.videoStream || packet.frame < cutFrames[next]) continue;
            cutPackets.push_back(packet.frame == cutFrames[next] ? &packet : nullptr);
            ++next;
        }
    }
    const std::vector<int64_t> firstFrames =
        partStarts(cutFrames, index.videoFrameCount, [&](int64_t frame) {
            for (size_t i = 0; i < cutFrames.size(); ++i)
                if (cutFrames[i] == frame)
                    return i < cutPackets.size() && cutPackets[i] && cutPackets[i]->key;
            return false;
        });
    std::vector<int64_t> startDts{0};
    std::vector<int64_t> endPts;  // where each part's chapters end: the next part's key frame
    for (const MediaPacket* packet : cutPackets) {
        startDts.push_back(packet->dts == kNoTimestamp ? packet->pts : packet->dts);
        endPts.push_back(packet->pts == kNoTimestamp ? packet->dts : packet->pts);
    }
    endPts.push_back(std::numeric_limits<int64_t>::max());
    const size_t partCount = firstFrames.size();
    const std::vector<std::string> finals =
        partPaths(index.container, source.path(), outputDir, stem, partCount);
    UnnamedParts unnamed(outputDir, stem);
    checkOutputs(outputDir, finals, force, source);

    std::vector<int> files;
    for (const std::string& path : finals) files.push_back(unnamed.create(path));
    writeMuxed(source, index, firstFrames, startDts, endPts, finals, files, progress, stop);
    throwIfStopped(stop);
    source.checkUnchanged();
    for (size_t part = 0; part < files.size() && part < maxBytes.size(); ++part) {
        struct stat written {};
        if (::fstat(files[part], &written) != 0)
            throw MediaError("cannot measure part " + std::to_string(part + 1));
        if (written.st_size > maxBytes[part])
            throw MediaError("libavformat wrote part " + std::to_string(part + 1) + " at " +
                             std::to_string(written.st_size) + " bytes, above the " +
                             std::to_string(maxBytes[part]) +
                             " it may hold; a smaller part size leaves it room");
    }
    unnamed.addCompanions(source.companions());
    unnamed.commit(force, stop);
    if (progress) progress(100);
    return writtenParts(finals, firstFrames, index.videoFrameCount);
}

}  // namespace splicor::media
