// Which file names go to libavformat, the container of a mode, and the AVI readers' fallback:
// free of libav, so splicor-cli can decide before loading it.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "media/MediaAnalysis.h"

namespace splicor::media {

bool readsThroughLibav(const std::string& fileName) {
    static constexpr std::array<std::string_view, 5> kExtensions = {".mkv", ".mp4", ".m4v", ".mov",
                                                                    ".webm"};
    std::string extension = std::filesystem::path(fileName).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::string containerOfMode(const std::string& mode) {
    if (mode == "mkv") return "matroska";
    if (mode == kAviThroughLibavMode) return "avi";
    return mode == "idx1" ? "avi" : mode;
}

Analysis analyseFileOrWithLibav(const std::string& fileName, const AnalysisReports& reports,
                                std::stop_token stop) {
    try {
        return AnalyseFile(fileName, reports, stop);
    } catch (const UnknownVideoChunks&) {
        if (reports.mode) reports.mode(kAviThroughLibavMode);
        Analysis analysis = analyseWithLibav(fileName, reports.progress, stop).analysis;
        analysis.mode = kAviThroughLibavMode;
        return analysis;
    }
}

}  // namespace splicor::media
