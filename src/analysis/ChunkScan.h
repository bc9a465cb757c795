// The AVI chunk scan: reads the file from its start and takes every "00dc" as a frame.
#pragma once

#include <stop_token>

#include "analysis/Analysis.h"
#include "analysis/InputFile.h"

namespace splicor {

// Mode "avi", or "idx1" when an index met on the way lists exactly the header's frame count
// (its positions are taken then, with the key frames of its flags). Scanned MPEG-4 Part 2
// video gets its key frames from the VOP coding types (VopKeyFrames); other video none. Throws AnalysisError
// when fewer chunks than the header's count are found, JobStopped.
Analysis ScanMovieChunks(InputFile& file, const Progress& progress, std::stop_token stop);

}  // namespace splicor
