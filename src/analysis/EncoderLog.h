// The DivX 5 two-pass log: the quick validity test. ReadEncoderLog is a method of the job.
#pragma once

#include <string>

namespace splicor {

// True for a file of at least 100 bytes without a bare LF among bytes 1 to 99. A file that
// cannot be opened or read throws AnalysisError.
bool IsValidEncoderLog(const std::string& FileName);

}  // namespace splicor
