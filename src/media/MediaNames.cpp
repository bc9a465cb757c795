// Which file names go to libavformat, the container of a mode, and the AVI readers' fallback:
// free of libav, so splicor-cli can decide before loading it.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "analysis/NumberText.h"
#include "media/ContainerOverheads.h"
#include "media/MediaAnalysis.h"
#include "media/MediaIndex.h"

namespace splicor::media {

namespace {

// The mode a user sees: the container as its files are usually named.
std::string modeOf(const std::string& container) {
    return container == "matroska" ? "mkv" : container;
}

}  // namespace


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

MediaAnalysis analysisFromIndex(const MediaIndex& index) {
    if (index.videoStream < 0) throw AnalysisError("the file has no video stream");
    if (index.videoFrameCount > UINT32_MAX)
        throw AnalysisError("more than 4,294,967,295 video frames");
    MediaAnalysis result;
    Analysis& analysis = result.analysis;
    analysis.mode = modeOf(index.container);
    analysis.FrameCount = static_cast<uint32_t>(index.videoFrameCount);
    if (index.frameRate > 0)
        analysis.FrameRate = static_cast<double>(
            static_cast<long double>(roundHalfEven(index.frameRate * 1000)) / 1000.0L);
    analysis.FramePositions.reserve(analysis.FrameCount);
    std::vector<uint32_t> keyFrames;
    std::vector<PacketSize> sizes;
    sizes.reserve(index.packets.size() + 1);
    int64_t bytes = 0;
    for (const MediaPacket& packet : index.packets) {
        const StreamKind kind = index.streams[packet.stream].kind;
        if (packet.stream == index.videoStream) {
            // AVI's empty drop chunks are frames without a packet: each one still a chunk.
            while (static_cast<int64_t>(analysis.FramePositions.size()) < packet.frame) {
                analysis.FramePositions.push_back(bytes * 8);
                sizes.push_back({0, true});
            }
            analysis.FramePositions.push_back(bytes * 8);
            if (packet.key) keyFrames.push_back(static_cast<uint32_t>(packet.frame));
            sizes.push_back({packet.size, true});
        } else if (kind != StreamKind::other) {
            // Audio, subtitles or another video stream: the parts carry it beside the frames.
            analysis.audioInFile = analysis.audioInFile || kind == StreamKind::audio;
            sizes.push_back({packet.size, false});
        } else {
            continue;
        }
        bytes += packet.size;
    }
    analysis.MovieBytes = bytes;
    analysis.keyFrames = std::move(keyFrames);
    result.sizes.measured = measureFromPackets(sizes);
    result.sizes.overhead = overheadFor(index.container);
    result.sizes.overhead.fixedBytes += index.extraBytesPerPart;
    return result;
}

}  // namespace splicor::media
