// The index of an MP4 movie read by our own reader: streams, packets in file order, durations.
#include "media/mp4/Mp4Walk.h"

namespace splicor::media::mp4 {

// A movie is in file order only if every one of its tracks is; an empty track list gives true.
bool tracksInFileOrder(const Movie& movie) {
    return std::all_of(movie.tracks.begin(), movie.tracks.end(),
                       [](const Track& track) { return track.inFileOrder(); });
}

MediaIndex streamsOf(const Movie& movie) {
    MediaIndex index;
    index.container = movie.container;
    index.fromContainerIndex = true;
    for (size_t s = 0; s < movie.tracks.size(); ++s) {
        const Track& track = movie.tracks[s];
        MediaStream stream;
        stream.kind = track.kind;
        stream.codecName = track.codecName;
        stream.timeBaseNum = 1;
        // A timescale above INT32_MAX is clamped, so 3,000,000,000 becomes 2,147,483,647.
        stream.timeBaseDen = static_cast<int32_t>(std::min<uint32_t>(track.timescale, INT32_MAX));
        index.streams.push_back(stream);
        // Each video track overwrites the choice, so the last video track is the index's video
        // stream.
        if (track.kind == StreamKind::video) index.videoStream = static_cast<int32_t>(s);
    }
    return index;
}

void finishIndex(const Movie& movie, int64_t frames, int64_t end, MediaIndex& index) {
    // The first sample beyond, of the first track that has one: found only when one is.
    if (end > movie.fileSize)
        for (size_t s = 0; s < movie.tracks.size(); ++s)
            if (const std::optional<uint32_t> beyond = movie.tracks[s].firstBeyond(movie.fileSize))
                throw MediaError("truncated: a packet of stream " + std::to_string(s) +
                                 " at byte " + std::to_string(movie.tracks[s].offset(*beyond)) +
                                 " ends beyond the end of the file (" +
                                 std::to_string(movie.fileSize) + " bytes)");
    if (index.videoStream >= 0) {
        index.videoFrameCount = frames;
        const Track& video = movie.tracks[static_cast<size_t>(index.videoStream)];
        // The span is the last sample's decode time plus its stts duration, and the rate is
        // samples per second over it: 250 samples with timescale 12800 and span 128000 give 25
        // fps.
        const int64_t span =
            video.dts(static_cast<uint32_t>(video.samples.size() - 1)) + video.lastDelta;
        if (span > 0)
            index.frameRate = static_cast<long double>(video.samples.size()) * video.timescale /
                              static_cast<long double>(span);
    }
    // Each track's end is shifted back by its edit's media time, and the longest track sets the
    // duration: last dts 93000 plus 3000, less 6000, at timescale 90000 gives 1 second.
    for (const Track& track : movie.tracks)
        index.durationSeconds = std::max(
            index.durationSeconds,
            static_cast<long double>(track.dts(static_cast<uint32_t>(track.samples.size() - 1)) +
                                     track.lastDelta - track.editMediaTime) /
                track.timescale);
    // These boxes are kept whole for each part's own moov, so their sizes add to every part.
    for (const Track& track : movie.tracks)
        index.extraBytesPerPart += static_cast<int64_t>(track.otherTrackBoxes.size());
    index.extraBytesPerPart += static_cast<int64_t>(movie.otherMoovBoxes.size());
}

MediaIndex mediaIndexOf(const Movie& movie, const std::function<void(const MediaPacket&)>& visit,
                        FileOrderCheck* check) {
    // Tested once here and passed down, so the walk does not test the tracks again.
    const bool sorted = tracksInFileOrder(movie);
    if (visit) return visitPackets(movie, visit, check, sorted);
    // This reserves one slot per sample, which is more than needed when a chapter track's samples
    // are skipped.
    size_t total = 0;
    for (const Track& track : movie.tracks) total += track.samples.size();
    std::vector<MediaPacket> packets;
    packets.reserve(total);
    MediaIndex index = visitPackets(
        movie, [&packets](const MediaPacket& packet) { packets.push_back(packet); }, check, sorted);
    index.packets = std::move(packets);
    return index;
}

std::optional<MediaIndex> readMp4Index(int fd, int64_t fileSize, std::string& declined) {
    std::optional<Movie> movie = readMovie(fd, fileSize, declined);
    // `declined` already holds readMovie's reason, or stays empty for a file that is not MP4 or
    // MOV.
    if (!movie) return std::nullopt;
    return mediaIndexOf(*movie);
}

}  // namespace splicor::media::mp4
