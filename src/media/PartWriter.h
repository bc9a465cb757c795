// Writing a movie's parts by stream copy: video and audio packets unchanged (no re-encoding),
// each part in the source's own container, starting on a key frame at timestamp 0.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "media/MediaIndex.h"
#include "media/avi/AviMuxedSize.h"

namespace splicor::media {

struct WrittenPart {
    std::string path;
    int64_t bytes = 0;
    int64_t frames = 0;  // frame numbers firstFrame .. firstFrame + frames - 1 of the source
    int64_t firstFrame = 0;
    std::string writer;  // "avi-copy" (the AVI chunk copy) or "libavformat" (its muxers)
    // Its bytes in blocks shared with the source (or others), by the file system's extent map
    // after the flush; none where the file system keeps none. The muxers' parts share nothing.
    std::optional<int64_t> sharedBytes;
};

// A file that goes with the parts (a subtitle file cut beside them): written without a name
// like the parts, flushed and named in the same commit, taken back with them.
struct CompanionFile {
    std::string path;
    std::string bytes;
};

// The source of one write, opened once: its index is read and its parts are copied through this
// descriptor, so that a file renamed over the name meanwhile is not cut by the old plan.
class SourceFile {
public:
    // Throws MediaError when the file cannot be opened or is no regular file.
    explicit SourceFile(const std::string& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const std::string& path() const { return m_path; }
    int fd() const { return m_fd; }
    const struct stat& info() const { return m_info; }  // as opened
    // Throws MediaError when the file's size or modification time is no longer the one it had
    // when opened: bytes rewritten in place would leave parts that mix two files.
    void checkUnchanged() const;

    // The files that go with this source's parts; checked and named with them.
    const std::vector<CompanionFile>& companions() const { return m_companions; }
    void setCompanions(std::vector<CompanionFile> companions) {
        m_companions = std::move(companions);
    }

private:
    std::string m_path;
    int m_fd = -1;
    struct stat m_info {};
    std::vector<CompanionFile> m_companions;
};

// The extension (without its dot) of the parts of `source`: the source's own, as it is spelt,
// where it is a name of the container ("webm", "m4v", "mov", "MP4"), else the container's own
// ("avi", "mkv", "mp4", "mov"). Throws MediaError for a container parts cannot be written in.
std::string partExtension(const std::string& container, const std::string& source);

// "<stem>.partN.<ext>" in outputDir for parts 1..count, N zero-padded to the width of count
// ("part01" of 12), the extension partExtension gives. Throws MediaError for a container parts
// cannot be written in.
std::vector<std::string> partPaths(const std::string& container, const std::string& source,
                                   const std::string& outputDir, const std::string& stem,
                                   size_t count);

// Cuts the source before each frame of `cutFrames` (sorted, each a key frame), so that there are
// cutFrames.size() + 1 parts: an AVI by copying its chunks where it allows (src/media/AviCopy),
// anything else through libavformat's muxers. Every part is built without a name in outputDir and
// all are named only when all are complete and on disk: a failure, a stop request or a crash
// leaves no part (and no temporary file) behind and the source untouched. Without `force` an
// existing part name is an error before anything is written; with it, a name that is a folder or
// the source itself is. Throws MediaError with the reason. copyDeclined
// gets why the chunk copy left an AVI to the muxers. The copies lay parts out at their planned
// sizes; the muxers' parts must not come out above maxBytes. The companions are written and named
// with the parts (an existing one is kept unless force, as a part is).
std::vector<WrittenPart> writeParts(const std::string& source,
                                    const std::vector<uint32_t>& cutFrames,
                                    const std::string& outputDir, const std::string& stem,
                                    bool force, const MediaProgress& progress, std::stop_token stop,
                                    std::string* copyDeclined = nullptr,
                                    const std::vector<int64_t>& maxBytes = {},
                                    std::vector<CompanionFile> companions = {});

// writeParts through libavformat's muxers, for any container it reads. Their sizes are known
// only once written: a part above its entry of maxBytes (where there is one) fails the write
// before any part is named.
std::vector<WrittenPart> muxParts(const SourceFile& source, const std::vector<uint32_t>& cutFrames,
                                  const std::vector<int64_t>& maxBytes,
                                  const std::string& outputDir, const std::string& stem, bool force,
                                  const MediaProgress& progress, std::stop_token stop);

// What libavformat's AVI muxer writes the same into every part of this AVI (its header, measured
// by writing it for this source into memory, and the streams it indexes), with the source's
// largest packet. Throws MediaError.
avi::MuxerLayout aviMuxerLayout(const SourceFile& source, const MediaIndex& index);

}  // namespace splicor::media
