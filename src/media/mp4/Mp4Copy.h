// Writing an MP4 or QuickTime movie's parts by copying its samples as they lie: each part is the
// source's ftyp, a moov built for the part ahead of the data (so that it plays while it loads),
// and mdat with the part's samples, copied from file to file inside the kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "media/MediaAnalysis.h"
#include "media/PartWriter.h"

namespace splicor::media::mp4 {

// writeParts for an MP4/MOV the MP4 reader takes (one video track, unfragmented). None, with
// nothing written, for any other file; `declined` then gets the reason (empty for no MP4).
// Throws MediaError as writeParts does.
std::optional<std::vector<WrittenPart>> copyMp4Parts(
    const SourceFile& source, const std::vector<uint32_t>& cutFrames, const std::string& outputDir,
    const std::string& stem, bool force, const MediaProgress& progress, std::stop_token stop,
    std::string* declined = nullptr);

// The analysis of an MP4/MOV the MP4 reader takes, with every part's exact size as copyMp4Parts
// lays it out where it takes the file; none for any other file. Throws AnalysisError for a
// movie whose samples lie beyond its end.
std::optional<MediaAnalysis> analyseMp4(const std::string& source);

// The sizes the plan takes for such a movie: its packets, and every part's exact size as
// copyMp4Parts lays it out; none for any other file.
std::optional<PartSizeInputs> mp4PartSizeInputs(const std::string& source);

}  // namespace splicor::media::mp4
