// The XviD two-pass statistics file (xvidcore's first pass, ffmpeg's libxvid with
// -passlogfile): one text line per frame, its 6th field the frame's size in bytes.
#pragma once

#include <stop_token>
#include <string>

#include "analysis/Analysis.h"
#include "analysis/InputFile.h"

namespace splicor {

// True when the file's first line that is neither a "#" comment nor empty is a well-formed
// frame line "type quant kblks mblks ublks length hlength", within its first 64 KiB. Only a
// quick look to choose the reader; the reader checks every line. A file that cannot be
// opened or read throws AnalysisError.
bool looksLikeXvidStats(const std::string& fileName);

// Positions as the DivX log gives them, so that both logs plan alike: entry i is the frame
// sizes through frame i, in bits, × 1.005. Mode "log"; no frame rate; the key frames are the
// "i" frames. Throws AnalysisError with the line number and the reason for the first line
// that is not a comment, an empty line or a frame line; JobStopped once stop is requested.
Analysis readXvidStats(InputFile& file, const Progress& progress, std::stop_token stop);

}  // namespace splicor
