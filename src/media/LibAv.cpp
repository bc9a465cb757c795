// Owners, error texts and the opening of inputs shared by the media readers and writers.
#include "media/LibAv.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace splicor::media::detail {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Packet makePacket() {
    Packet packet(av_packet_alloc());
    if (!packet) throw MediaError("out of memory for a packet");
    return packet;
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw MediaError("stopped");
}

namespace {

int interrupted(void* opaque) {
    return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
}

}  // namespace

InputContext openInput(const std::string& path, const std::stop_token* stop, int extraFlags) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw MediaError("cannot open the file: " + std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) throw MediaError("not a regular file");
    if (info.st_size == 0) throw MediaError("the file is empty");

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw MediaError("out of memory for the input");
    raw->flags |= extraFlags;
    if (stop) raw->interrupt_callback = {interrupted, const_cast<std::stop_token*>(stop)};
    // libav logs its complaints to standard error; ours travel as exceptions.
    av_log_set_level(AV_LOG_QUIET);
    int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        if (stop && stop->stop_requested()) throw MediaError("stopped");
        throw MediaError("not a media file libavformat can open: " + errorText(result));
    }
    InputContext context(raw);
    result = avformat_find_stream_info(context.get(), nullptr);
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

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool tagKeptInParts(const char* key, const AVDictionary* tags) {
    const std::string_view name = bareName(key);
    if (sameName(name, "duration") || name.starts_with("_STATISTICS_")) return false;
    // mkvmerge lists the statistics it wrote in _STATISTICS_TAGS ("BPS DURATION ...").
    const AVDictionaryEntry* listed = av_dict_get(tags, "_STATISTICS_TAGS", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!listed) return true;
    std::string_view rest = listed->value;
    while (!rest.empty()) {
        const size_t end = rest.find(' ');
        if (sameName(rest.substr(0, end), name)) return false;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return true;
}

int64_t keptTagBytes(const AVDictionary* tags) {
    int64_t bytes = 0;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (tagKeptInParts(entry->key, tags))
            bytes += 48 + static_cast<int64_t>(std::strlen(entry->key) + std::strlen(entry->value));
    return bytes;
}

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
