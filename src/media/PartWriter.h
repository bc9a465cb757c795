// Writing a movie's parts by stream copy: video and audio packets unchanged (no re-encoding),
// each part in the source's own container, starting on a key frame at timestamp 0.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "media/MediaIndex.h"

namespace splicor::media {

struct WrittenPart {
    std::string path;
    int64_t bytes = 0;
    int64_t frames = 0;  // frame numbers firstFrame .. firstFrame + frames - 1 of the source
    int64_t firstFrame = 0;
    std::string writer;  // "avi-copy" (the AVI chunk copy) or "libavformat" (its muxers)
};

// "<stem>.partN.<ext>" in outputDir for parts 1..count, the extension of the container's own kind
// ("avi", "mkv", "mp4", "mov"). Throws MediaError for a container parts cannot be written in.
std::vector<std::string> partPaths(const std::string& container, const std::string& outputDir,
                                   const std::string& stem, size_t count);

// Cuts the source before each frame of `cutFrames` (sorted, each a key frame), so that there are
// cutFrames.size() + 1 parts: an AVI by copying its chunks where it allows (src/media/AviCopy),
// anything else through libavformat's muxers. Every part is written under a temporary name beside
// its final one and all are renamed only when all are complete: a failure or a stop request leaves
// no part (and no temporary file) behind and the source untouched. Without `force` an existing part
// name is an error before anything is written. Throws MediaError with the reason. copyDeclined
// gets why the chunk copy left an AVI to the muxers.
std::vector<WrittenPart> writeParts(const std::string& source,
                                    const std::vector<uint32_t>& cutFrames,
                                    const std::string& outputDir, const std::string& stem,
                                    bool force, const MediaProgress& progress, std::stop_token stop,
                                    std::string* copyDeclined = nullptr);

// writeParts through libavformat's muxers, for any container it reads.
std::vector<WrittenPart> muxParts(const std::string& source, const std::vector<uint32_t>& cutFrames,
                                  const std::string& outputDir, const std::string& stem, bool force,
                                  const MediaProgress& progress, std::stop_token stop);

}  // namespace splicor::media
