// Writing a Matroska file's parts by copying its blocks as they lie: each part is the source's
// EBML header and Tracks, a new SeekHead, Info (the part's duration), the chapters of its time,
// the source's attachments and kept tags, the part's clusters and new Cues of its key frames.
// Block payloads go from file to file in the kernel (copy_file_range); only element headers are
// composed here, and every part is laid out before its first byte is written, so its size is
// known in advance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "media/MediaAnalysis.h"
#include "media/PartWriter.h"
#include "media/matroska/MatroskaLayout.h"
#include "media/matroska/MatroskaReader.h"
#include "planning/PartSizeModel.h"

namespace splicor::media::matroska {

// The predictor of the planner for a source copyParts takes; none (with the reason) otherwise.
std::optional<PartSizePredictor> partSizePredictor(std::shared_ptr<const Source> source,
                                                   std::string& declined);

// The file read by our reader and kept for the predictor; none where it declines the file.
// Throws MediaError as readSource does.
std::shared_ptr<const Source> readShared(const std::string& fileName, const MediaProgress& progress,
                                         const std::stop_token& stop);

// The analysis of a Matroska file our reader takes, with the copy's exact part sizes when the
// copy takes it too; none for any other file. Throws AnalysisError, or JobStopped on a stop.
std::optional<MediaAnalysis> analyse(const std::string& fileName, const Progress& progress,
                                     const std::stop_token& stop);

// The plan's sizes of a Matroska file copyParts takes, with its exact predictor; none for any
// other file, or when our reader counts other frames than the analysis.
std::optional<PartSizeInputs> partSizeInputs(const std::string& fileName, const Analysis& analysis);

// writeParts for a Matroska file our reader takes: video by frame, audio and subtitles by time.
// None, with nothing written, when it does not take the file (declined gets the reason; empty
// for a file that is no Matroska). Throws MediaError as writeParts does.
std::optional<std::vector<WrittenPart>> copyParts(const SourceFile& source,
                                                  const std::vector<uint32_t>& cutFrames,
                                                  const std::string& outputDir,
                                                  const std::string& stem, bool force,
                                                  const MediaProgress& progress,
                                                  std::stop_token stop, std::string* declined);

}  // namespace splicor::media::matroska
