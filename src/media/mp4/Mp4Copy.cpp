// The MP4 copy: every part laid out first (Mp4Parts), then written as its headers and runs of
// the source's bytes, all under unnamed files that are named together at the end.
#include "media/mp4/Mp4Copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "media/IndexAnalysis.h"
#include "media/PartFiles.h"
#include "media/mp4/Mp4Boxes.h"
#include "media/mp4/Mp4Layout.h"

namespace splicor::media::mp4 {

namespace {

constexpr int64_t kCopyStep = int64_t{64} << 20;  // bytes copied between looks at the stop request
constexpr int64_t kWriteBehindStep = int64_t{8} << 20;

// One part's file: bytes composed here and ranges of the source, counted as they go.
class PartOutput {
public:
    PartOutput(const std::string& path, int file, int source, int64_t total,
               const MediaProgress& progress, const std::stop_token& stop, int64_t& done)
        : m_path(path),
          m_file(file),
          m_source(source),
          m_total(std::max<int64_t>(total, 1)),
          m_progress(progress),
          m_stop(stop),
          m_done(done) {}

    int64_t written() const { return m_written; }

    void write(const Bytes& bytes) {
        const unsigned char* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(m_file, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot write");
            data += n;
            left -= static_cast<size_t>(n);
            advance(n);
        }
    }

    // The source's bytes [from, from + length) appended.
    void copy(int64_t from, int64_t length) {
        while (length > 0) {
            if (m_stop.stop_requested()) throw MediaError("stopped");
            const size_t step = static_cast<size_t>(std::min(length, kCopyStep));
            ssize_t n = -1;
            if (!m_throughMemory) {
                off64_t at = from;
                n = ::copy_file_range(m_source, &at, m_file, nullptr, step, 0);
                // Older kernels copy within one file system only: through memory, then.
                m_throughMemory = n < 0 && (errno == EXDEV || errno == ENOSYS ||
                                            errno == EOPNOTSUPP || errno == EINVAL);
            }
            if (m_throughMemory) n = copyThroughMemory(from, step);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot write");
            if (n == 0)
                throw MediaError("the source ended at byte " + std::to_string(from) +
                                 " while it was copied");
            from += n;
            length -= n;
            advance(n);
        }
    }

private:
    ssize_t copyThroughMemory(int64_t from, size_t size) {
        if (m_memory.empty()) m_memory.resize(1 << 20);
        size = std::min(size, m_memory.size());
        const ssize_t got = ::pread(m_source, m_memory.data(), size, from);
        if (got < 0)
            throw MediaError(std::string("cannot read the source: ") + std::strerror(errno));
        size_t left = static_cast<size_t>(got);
        const unsigned char* data = m_memory.data();
        while (left > 0) {
            const ssize_t n = ::write(m_file, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            data += n;
            left -= static_cast<size_t>(n);
        }
        return got;
    }

    void advance(int64_t bytes) {
        m_written += bytes;
        m_done += bytes;
        if (m_written - m_behind >= kWriteBehindStep) {
            writeBehind(m_file, m_behind, m_written);
            m_behind = m_written;
        }
        if (!m_progress) return;
        const int percent = static_cast<int>(std::min<int64_t>(99, m_done * 100 / m_total));
        if (percent != m_lastPercent) m_progress(m_lastPercent = percent);
    }

    [[noreturn]] void fail(const char* what) {
        const int error = errno;
        if (m_stop.stop_requested()) throw MediaError("stopped");
        throw MediaError(std::string(what) + " " + m_path + ": " + std::strerror(error));
    }

    std::string m_path;
    int m_file;
    int m_source;
    int64_t m_total;
    const MediaProgress& m_progress;
    const std::stop_token& m_stop;
    int64_t& m_done;
    int64_t m_written = 0;
    int64_t m_behind = 0;
    int m_lastPercent = -1;
    bool m_throughMemory = false;
    Bytes m_memory;
};

void writePart(const Mp4Parts& parts, const PartLayout& layout, PartOutput& out) {
    const Movie& movie = parts.movie();
    Bytes head = movie.ftyp;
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
    out.write(head);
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
    if (progress) progress(0);
    const std::vector<int64_t> firstFrames =
        partStarts(cutFrames, parts->frames(),
                   [&](int64_t frame) { return parts->isKey(static_cast<uint32_t>(frame)); });
    const std::vector<std::string> finals =
        partPaths(parts->movie().container, outputDir, stem, firstFrames.size());
    checkOutputs(outputDir, finals, force, file);

    std::vector<PartLayout> layouts;
    int64_t total = 0;
    for (size_t i = 0; i < firstFrames.size(); ++i) {
        const auto end = i + 1 < firstFrames.size() ? static_cast<uint32_t>(firstFrames[i + 1])
                                                    : parts->frames();
        layouts.push_back(parts->layOut(static_cast<uint32_t>(firstFrames[i]), end));
        total += layouts.back().bytes;
    }
    UnnamedParts unnamed(outputDir);
    int64_t done = 0;
    for (size_t i = 0; i < layouts.size(); ++i) {
        if (stop.stop_requested()) throw MediaError("stopped");
        PartOutput out(finals[i], unnamed.create(finals[i]), file.fd(), total, progress, stop,
                       done);
        writePart(*parts, layouts[i], out);
        if (out.written() != layouts[i].bytes)
            throw MediaError("part " + std::to_string(i + 1) + " came out at " +
                             std::to_string(out.written()) + " bytes, not the " +
                             std::to_string(layouts[i].bytes) + " laid out");
    }
    if (stop.stop_requested()) throw MediaError("stopped");
    file.checkUnchanged();
    unnamed.commit(finals, force);
    if (progress) progress(100);
    return writtenParts(finals, firstFrames, parts->frames());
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
        result = analysisOfIndex(mediaIndexOf(*movie));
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
