// The DivX 5 two-pass log: the quick validity test and the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "analysis/Analysis.h"
#include "analysis/InputFile.h"

namespace splicor {

// True for a file of at least 100 bytes without a bare LF among bytes 1 to 99. A file that
// cannot be opened or read throws AnalysisError.
bool IsValidEncoderLog(const std::string& FileName);

// One frame per line, its 4th TAB field the frame's bits; positions are the running sums
// × 1.005. Mode "log"; no frame rate and no key frames (the log does not say). Throws
// AnalysisError with the line and the reason, JobStopped once stop is requested.
Analysis ReadEncoderLog(InputFile& file, const Progress& progress, std::stop_token stop);

// A log's running size × 1.005, rounded to nearest, ties to even (exactly: × 201 ÷ 200): a log
// counts the frames alone, the 0.5 % stands for what the movie file adds around them. Throws
// AnalysisError naming the line when the result leaves the 64-bit range.
int64_t scaleByOnePointZeroZeroFive(int64_t value, size_t line);

}  // namespace splicor
