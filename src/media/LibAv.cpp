// Owners, error texts and the opening of inputs shared by the media readers and writers.
#include "media/LibAv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "media/matroska/MatroskaCopy.h"

namespace splicor::media::detail {

// Text for a libav error code, put after the messages of the MediaError exceptions below.
std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A failed av_packet_alloc becomes a MediaError, so callers never get an empty Packet.
Packet makePacket() {
    Packet packet(av_packet_alloc());
    if (!packet) throw MediaError("out of memory for a packet");
    return packet;
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Stopped();
}

namespace {

// libavformat polls this during blocking reads and gives up on a nonzero return; opaque is the
// stop_token that openInput installs, so that token must outlive the context.
int interrupted(void* opaque) {
    return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
}

// Not the fd's owner: FileIoFreer deletes this but never closes fd. The offset is kept here
// because pread and pwrite leave the descriptor's own file offset untouched.
struct FilePlace {
    int fd;
    int64_t at = 0;
};

// Retries on EINTR. A read of 0 bytes is reported as AVERROR_EOF, the end-of-file signal
// libavformat expects. A short read is returned as it is.
int readFile(void* opaque, uint8_t* into, int size) {
    auto* place = static_cast<FilePlace*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(place->fd, into, static_cast<size_t>(size), place->at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        place->at += n;
        return static_cast<int>(n);
    }
}

// libavformat 61 made the written bytes const.
#if LIBAVFORMAT_VERSION_MAJOR < 61
using WrittenBytes = uint8_t*;
#else
using WrittenBytes = const uint8_t*;
#endif

// Loops because pwrite may write fewer bytes than asked. On success it returns the whole size.
int writeFile(void* opaque, WrittenBytes data, int size) {
    auto* place = static_cast<FilePlace*>(opaque);
    int left = size;
    while (left > 0) {
        const ssize_t n = ::pwrite(place->fd, data, static_cast<size_t>(left), place->at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        data += n;
        left -= static_cast<int>(n);
        place->at += n;
    }
    return size;
}

// AVSEEK_FORCE is masked off. AVSEEK_SIZE reports the file's size without moving. Otherwise it
// returns the new position: at 1000, SEEK_CUR with -200 gives 800. A target below 0 is rejected
// and leaves the position as it was.
int64_t seekFile(void* opaque, int64_t offset, int whence) {
    auto* place = static_cast<FilePlace*>(opaque);
    struct stat info {};
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return ::fstat(place->fd, &info) == 0 ? info.st_size : AVERROR(errno);
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += place->at;
            break;
        case SEEK_END:
            if (::fstat(place->fd, &info) != 0) return AVERROR(errno);
            offset += info.st_size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    return place->at = offset;
}

}  // namespace

// Frees io->buffer, the context's current buffer, not the one fileIo allocated, then the
// FilePlace, then the context.
void FileIoFreer::operator()(AVIOContext* io) const {
    delete static_cast<FilePlace*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

// A read context gets only readFile and a write context only writeFile; both get seekFile. On any
// allocation failure, the buffer and place made so far are freed before throwing.
FileIo fileIo(int fd, bool write) {
    // As large as libavformat's own files use.
    constexpr int kBufferBytes = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    auto* place = new FilePlace{fd};
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kBufferBytes, write ? 1 : 0, place,
                                                  write ? nullptr : readFile,
                                                  write ? writeFile : nullptr, seekFile)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        delete place;
        throw MediaError("out of memory for a file's buffer");
    }
    return FileIo(io);
}

// With custom I/O, avformat_close_input leaves pb alone, so pb is taken before the close and freed
// after it.
void InputCloser::operator()(AVFormatContext* context) const {
    AVIOContext* io = (context->flags & AVFMT_FLAG_CUSTOM_IO) ? context->pb : nullptr;
    avformat_close_input(&context);
    if (io) FileIoFreer()(io);
}

// An empty file is refused before libavformat probes it. io owns the I/O until the open succeeds,
// and raw is freed by hand if fileIo throws.
InputContext openInput(const SourceFile& source, const std::stop_token* stop, int extraFlags) {
    if (source.info().st_size == 0) throw MediaError("the file is empty");

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw MediaError("out of memory for the input");
    raw->flags |= extraFlags;
    FileIo io;
    try {
        io = fileIo(source.fd(), false);
    } catch (...) {
        avformat_free_context(raw);
        throw;
    }
    raw->pb = io.get();
    if (stop) raw->interrupt_callback = {interrupted, const_cast<std::stop_token*>(stop)};
    // libav logs its complaints to standard error; ours travel as exceptions.
    av_log_set_level(AV_LOG_QUIET);
    // On failure it frees the context but not the I/O, which io still owns.
    int result = avformat_open_input(&raw, source.path().c_str(), nullptr, nullptr);
    if (result < 0) {
        // A failure after a stop request counts as Stopped, not as an unreadable file.
        if (stop && stop->stop_requested()) throw Stopped();
        throw MediaError("not a media file libavformat can open: " + errorText(result));
    }
    io.release();  // the context's now: InputCloser frees it
    InputContext context(raw);
    result = avformat_find_stream_info(context.get(), nullptr);
    // Checked before the result, so an interrupted stream probe ends as Stopped.
    if (stop) throwIfStopped(*stop);
    if (result < 0) throw MediaError("cannot read the streams' parameters: " + errorText(result));
    return context;
}

StreamKind kindOf(const AVStream& stream) {
    switch (stream.codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // Cover pictures are single images, not the movie's frames.
            return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ? StreamKind::other
                                                                      : StreamKind::video;
        case AVMEDIA_TYPE_AUDIO:
            return StreamKind::audio;
        case AVMEDIA_TYPE_SUBTITLE:
            return StreamKind::subtitle;
        default:
            return StreamKind::other;
    }
}

namespace {

// A tag's name without the language that Matroska's reader appends ("BPS-eng").
std::string_view bareName(std::string_view key) { return key.substr(0, key.find('-')); }

}  // namespace

// Keys are stripped of the language suffix ("BPS-eng" becomes "BPS"). When _STATISTICS_TAGS is
// absent, an empty list is passed.
bool tagKeptInParts(const char* key, const AVDictionary* tags) {
    // mkvmerge lists the statistics it wrote in _STATISTICS_TAGS ("BPS DURATION ...").
    const AVDictionaryEntry* listed =
        av_dict_get(tags, "_STATISTICS_TAGS", nullptr, AV_DICT_IGNORE_SUFFIX);
    return matroska::tagKeptInParts(bareName(key), listed ? listed->value : "");
}

// Walks every entry. Each kept tag adds 48 bytes plus its key and value lengths: TITLE=Movie adds
// 48+5+5=58.
int64_t keptTagBytes(const AVDictionary* tags) {
    int64_t bytes = 0;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (tagKeptInParts(entry->key, tags))
            bytes += 48 + static_cast<int64_t>(std::strlen(entry->key) + std::strlen(entry->value));
    return bytes;
}

// Video and audio are always kept. Subtitles are kept only when the muxer accepts their codec. Of
// the other streams, only attachments into matroska are kept, so cover pictures are dropped.
bool streamKeptInParts(const AVStream& stream, const AVOutputFormat& muxer) {
    switch (kindOf(stream)) {
        case StreamKind::video:
        case StreamKind::audio:
            return true;
        case StreamKind::subtitle:
            return avformat_query_codec(&muxer, stream.codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1;
        case StreamKind::other:
            return stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT &&
                   std::string_view(muxer.name) == "matroska";
    }
    return false;
}

// The reader's name may list several formats ("matroska,webm" gives "matroska", the key
// overheadFor uses). A mov-family file is "mov" only when its major_brand starts with "qt";
// otherwise it is "mp4".
std::string containerName(const AVFormatContext& context) {
    std::string names = context.iformat->name;
    std::string first = names.substr(0, names.find(','));
    if (first == "mov") {
        const AVDictionaryEntry* brand = av_dict_get(context.metadata, "major_brand", nullptr, 0);
        if (!brand || std::strncmp(brand->value, "qt", 2) != 0) return "mp4";
    }
    return first;
}

}  // namespace splicor::media::detail
