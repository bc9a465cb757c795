// Which file names go to libavformat, and the container of a mode: free of libav, so
// splicor-cli can decide before loading it.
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
    return mode == "idx1" ? "avi" : mode;
}

}  // namespace splicor::media
