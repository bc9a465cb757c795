// The analysis of one file: the reader chosen by the name, the AVI size limit and the header
// probes, with one Analysis as the result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "analysis/Analysis.h"

namespace splicor {

inline constexpr int64_t kAviSizeLimit = 2147483648LL;  // 2^31 bytes

// A file that was read but is not one the readers take: no valid log, or an AVI above the
// size limit. Nothing was read into an analysis.
class FileRefused : public AnalysisError {
public:
    enum class Reason { InvalidLog, TooBig };
    FileRefused(Reason reason, const std::string& what) : AnalysisError(what), m_reason(reason) {}
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// What an analysis tells while it runs; either may be empty.
struct AnalysisReports {
    Progress progress;
    std::function<void(InputMode mode)> mode;  // the reader at work, as it decides
};

// A name ending in "AVI" (any case), with or without a dot: what AnalyseFile reads as an AVI.
bool isAviName(const std::string& FileName);

// A name ending in "AVI" (any case) is read as an AVI (index, else chunk scan), anything
// else as a two-pass log: a DivX log when IsValidEncoderLog takes it, else XviD statistics
// when looksLikeXvidStats does, else FileRefused (InvalidLog). Throws FileRefused, AnalysisError (the reason) or JobStopped.
Analysis AnalyseFile(const std::string& FileName, const AnalysisReports& reports,
                     std::stop_token stop);

// Why the path names no regular file ("no such file", "is a directory", "permission
// denied", ...), or none when it does. A pipe or a device would block or never end.
std::optional<std::string> whyNotARegularFile(const std::string& fileName);

// The probes and helpers of the analysis.
int64_t GetFileSize64(const std::string& FileName);  // 0 when there is no such file
double ReadAviFrameRate(const std::string& FileName);
bool HasNoAudioStream(const std::string& FileName);
std::string UpperCaseText(std::string Text);
bool isExistingFile(const std::string& fileName);  // a directory or a device does not count

}  // namespace splicor
