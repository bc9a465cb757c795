// AnalyseFile and the header probes.
#include "analysis/AnalyseFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "analysis/AviFormat.h"
#include "analysis/ChunkScan.h"
#include "analysis/EncoderLog.h"
#include "analysis/IndexReader.h"
#include "analysis/InputFile.h"
#include "analysis/NumberText.h"
#include "analysis/XvidStats.h"

namespace splicor {

void reportProgress(const Progress& progress, long double value) {
    if (!progress) return;
    // A NaN, such as 0 ÷ 0 when there is no position yet, shows 0. The clamp keeps the cast to int
    // defined: a wild 5e12 is reported as 1000000000.
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, -1e9L, 1e9L);
    // Ties go to the even neighbour, so 12.5 reports 12 and 13.5 reports 14.
    progress(static_cast<int>(roundHalfEven(value)));
}

double frameSeconds(const Analysis& analysis, double frameRate, uint32_t frame) {
    // frameTimes is either empty, so every frame takes frame ÷ frameRate, or holds FrameCount + 1
    // entries, so frame = FrameCount still finds the end time.
    if (frame < analysis.frameTimes.size()) return analysis.frameTimes[frame];
    return frame / frameRate;
}

int64_t GetFileSize64(const std::string& FileName) {
    std::error_code error;
    const auto size = std::filesystem::file_size(FileName, error);
    // A failed query and a size beyond INT64_MAX both give 0, the same as an empty file.
    if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) return 0;
    return static_cast<int64_t>(size);
}

bool isExistingFile(const std::string& fileName) { return !whyNotARegularFile(fileName); }

std::optional<std::string> whyNotARegularFile(const std::string& fileName) {
    struct stat status {};
    // An empty name is reported as missing without calling stat.
    if (fileName.empty()) return "no such file";
    if (::stat(fileName.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "no such file";
        // Any other stat error uses the C library's message with its first letter lowered, to fit
        // the lower-case reasons above.
        std::string reason = std::strerror(errno);
        if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
            reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        return reason;
    }
    if (S_ISREG(status.st_mode)) return std::nullopt;
    if (S_ISDIR(status.st_mode)) return "is a directory";
    return "not a regular file";
}

double ReadAviFrameRate(const std::string& FileName) {
    unsigned char header[144];
    {
        InputFile file(FileName);
        file.readExactly(0, header, sizeof header, "AVI header");
    }
    const uint32_t frameDuration = avi::le32(header + 32);
    if (frameDuration == 0)
        throw AnalysisError("the frame duration at byte 32 of the AVI header is 0");
    // The field at byte 32 is microseconds per frame, so the rate is 1e6 ÷ it, rounded to three
    // decimals. For example, 41708 gives 23.97621…, ×1000 = 23976.2, which rounds to 23976 and
    // returns 23.976.
    const double rate = 1000000.0 / frameDuration;
    return static_cast<double>(static_cast<long double>(roundHalfEven(rate * 1000.0L)) / 1000.0L);
}

bool HasNoAudioStream(const std::string& FileName) {
    unsigned char start[5000];
    size_t count = 0;
    {
        InputFile file(FileName);
        // readAt may return fewer than 5000 bytes for a short file; the search only covers the
        // bytes that came in.
        count = file.readAt(0, start, sizeof start);
    }
    static constexpr unsigned char kAuds[] = {'a', 'u', 'd', 's'};
    // Audio counts as present only when "auds" occurs within the first 5000 bytes.
    return std::search(start, start + count, kAuds, kAuds + 4) == start + count;
}

std::string UpperCaseText(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

bool isAviName(const std::string& FileName) {
    // Names shorter than three characters are compared whole, and no dot is needed, so "movieavi"
    // is read as an AVI.
    const std::string last3 =
        FileName.size() >= 3 ? FileName.substr(FileName.size() - 3) : FileName;
    return UpperCaseText(last3) == "AVI";
}

Analysis AnalyseFile(const std::string& FileName, const AnalysisReports& reports,
                     std::stop_token stop) {
    auto showMode = [&reports](InputMode mode) {
        if (reports.mode) reports.mode(mode);
    };
    if (!isAviName(FileName)) {
        // Whatever the DivX test takes stays the DivX log's. XviD statistics end their lines
        // in LF, which the DivX test refuses; those are tried as XviD statistics before the
        // file is refused.
        if (IsValidEncoderLog(FileName)) {
            InputFile file(FileName);
            showMode(InputMode::encoderLog);
            return ReadEncoderLog(file, reports.progress, stop);
        }
        if (!looksLikeXvidStats(FileName))
            throw FileRefused(FileRefused::Reason::InvalidLog, "not a valid DivX 5.0.3+ log file");
        InputFile file(FileName);
        showMode(InputMode::encoderLog);
        return readXvidStats(file, reports.progress, stop);
    }
    // GetFileSize64 gives 0 when it cannot learn the size, so such a file passes this limit and
    // fails at the header read instead.
    if (GetFileSize64(FileName) > kAviSizeLimit)
        throw FileRefused(FileRefused::Reason::TooBig, "the AVI file is larger than 2 GB");

    const double frameRate = ReadAviFrameRate(FileName);
    const bool audioInFile = !HasNoAudioStream(FileName);
    InputFile file(FileName);
    showMode(InputMode::aviIndex);
    // When no usable index is found, the chunk scan runs instead. It may meet an "idx1" that lists
    // every frame and switch its mode to aviIndex, which is then reported.
    std::optional<Analysis> analysis = ReadIndexChunk(file, reports.progress, stop);
    if (!analysis) {
        showMode(InputMode::aviScan);
        analysis = ScanMovieChunks(file, reports.progress, stop);
        if (analysis->mode != InputMode::aviScan) showMode(analysis->mode);  // it met an index and took it
    }
    // Set after either reader returns, so the index and scan results both carry the header rate
    // and the audio flag.
    analysis->FrameRate = frameRate;
    analysis->audioInFile = audioInFile;
    return std::move(*analysis);
}

}  // namespace splicor
