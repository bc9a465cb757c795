// The MP4 copy: every part laid out first (Mp4Parts), then written as its headers and runs of
// the source's bytes, all under unnamed files that are named together at the end.
#include "media/mp4/Mp4Copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "media/MediaAnalysis.h"
#include "media/PartFiles.h"
#include "media/PartSink.h"
#include "media/mp4/Mp4Boxes.h"
#include "media/mp4/Mp4Layout.h"

namespace splicor::media::mp4 {

namespace {

void writePart(const Mp4Parts& parts, const PartLayout& layout, PartSink& out) {
    const Movie& movie = parts.movie();
    Bytes& head = out.buffer();
    head = movie.ftyp;
    const Bytes moov = parts.composeMoov(layout);
    head.insert(head.end(), moov.begin(), moov.end());
    const int64_t mdat = layout.mdatHeader + layout.mdatBytes;
    if (layout.mdatHeader == 16) {
        put32(head, 1);
        put32(head, tagOf("mdat"));
        put64(head, static_cast<uint64_t>(mdat));
    } else {
        put32(head, static_cast<uint32_t>(mdat));
        put32(head, tagOf("mdat"));
    }
    // Samples that lie back to back in the source go in one copy.
    int64_t from = 0;
    int64_t length = 0;
    for (const SampleRef& r : parts.samplesInOrder(layout)) {
        const Sample& sample = movie.tracks[r.track].samples[r.sample];
        if (length > 0 && from + length == sample.offset) {
            length += sample.size;
            continue;
        }
        out.copy(from, length);
        from = sample.offset;
        length = sample.size;
    }
    out.copy(from, length);
    out.close();
}

std::optional<Mp4Parts> partsOf(int fd, int64_t size, std::string& why) {
    std::optional<Movie> movie = readMovie(fd, size, why);
    if (!movie) return std::nullopt;
    for (const Track& track : movie->tracks)
        for (const Sample& sample : track.samples)
            if (sample.offset < 0 || sample.offset + sample.size > size) {
                why = "a sample lies beyond the end of the file";
                return std::nullopt;
            }
    return Mp4Parts::of(std::move(*movie), why);
}

}  // namespace

std::optional<std::vector<WrittenPart>> copyMp4Parts(const SourceFile& file,
                                                     const std::vector<uint32_t>& cutFrames,
                                                     const std::string& outputDir,
                                                     const std::string& stem, bool force,
                                                     const MediaProgress& progress,
                                                     std::stop_token stop, std::string* declined) {
    std::string why;
    std::optional<Mp4Parts> parts = partsOf(file.fd(), file.info().st_size, why);
    if (!parts) {
        if (declined) *declined = why;
        return std::nullopt;
    }
    PartsLaidOut laidOut{parts->movie().container.c_str(), {}, parts->frames(), {}};
    laidOut.firstFrames =
        partStarts(cutFrames, parts->frames(),
                   [&](int64_t frame) { return parts->isKey(static_cast<uint32_t>(frame)); });
    const std::vector<int64_t>& firstFrames = laidOut.firstFrames;
    std::vector<PartLayout> layouts;
    for (size_t i = 0; i < firstFrames.size(); ++i) {
        const auto end = i + 1 < firstFrames.size() ? static_cast<uint32_t>(firstFrames[i + 1])
                                                    : parts->frames();
        layouts.push_back(parts->layOut(static_cast<uint32_t>(firstFrames[i]), end));
        laidOut.bytes.push_back(layouts.back().bytes);
    }
    return writeLaidOutParts(
        file, laidOut, outputDir, stem, force, progress, stop,
        [&](size_t i, PartSink& sink) { writePart(*parts, layouts[i], sink); });
}

std::optional<MediaAnalysis> analyseMp4(const std::string& sourcePath) {
    std::optional<SourceFile> file;
    try {
        file.emplace(sourcePath);
    } catch (const MediaError&) {
        return std::nullopt;  // libavformat says why
    }
    std::string why;
    std::optional<Movie> movie = readMovie(file->fd(), file->info().st_size, why);
    if (!movie) return std::nullopt;
    std::optional<MediaAnalysis> result;
    try {
        result = analysisFromIndex(mediaIndexOf(*movie));
    } catch (const MediaError& error) {
        throw AnalysisError(error.what());
    }
    if (std::optional<Mp4Parts> parts = Mp4Parts::of(std::move(*movie), why)) {
        auto shared = std::make_shared<const Mp4Parts>(std::move(*parts));
        result->sizes.exactBytes = [shared](uint32_t first, uint32_t end) {
            return shared->layOut(first, end).bytes;
        };
    }
    return result;
}

std::optional<PartSizeInputs> mp4PartSizeInputs(const std::string& sourcePath) {
    std::optional<MediaAnalysis> media;
    try {
        media = analyseMp4(sourcePath);
    } catch (const AnalysisError&) {
        return std::nullopt;
    }
    if (!media || !media->sizes.exactBytes) return std::nullopt;
    media->sizes.keyFrames = std::move(media->analysis.keyFrames);
    return std::move(media->sizes);
}

}  // namespace splicor::media::mp4
