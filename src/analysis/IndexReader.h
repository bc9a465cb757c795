// The AVI index reader: the "idx1" index near the end of the file (or below 1 GiB).
#pragma once

#include <optional>
#include <stop_token>

#include "analysis/Analysis.h"
#include "analysis/InputFile.h"

namespace splicor {

// The video chunk positions of the index, mode "idx1", the header's frame count, the file's
// size as MovieBytes and the key frames from the records' flags. None when no index is found
// or it lists fewer video records than the header announces: the chunk scan then reads the
// file. Throws AnalysisError (a short header, a frame count of 0, a failed read), JobStopped.
std::optional<Analysis> ReadIndexChunk(InputFile& file, const Progress& progress,
                                       std::stop_token stop);

}  // namespace splicor
