// Which file names go to libavformat, the container of a mode, and the AVI readers' fallback:
// free of libav, so splicor-cli can decide before loading it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "analysis/NumberText.h"
#include "media/ContainerOverheads.h"
#include "media/MediaAnalysis.h"
#include "media/MediaIndex.h"
#include "media/PacketTimes.h"
#include "media/matroska/MatroskaCopy.h"
#include "media/mp4/Mp4Copy.h"

namespace splicor::media {

namespace {


// Where each frame starts playing (FrameCount + 1 entries, the last the movie's end), from the
// video packets' timestamps, when they do not come at the movie's one rate: some picture more
// than half a frame away from where that rate puts it. Empty otherwise, and for frames without a
// timestamp or an AVI's drop chunks (AVI has one rate).
std::vector<double> variableFrameTimes(const MediaIndex& index, uint32_t frameCount) {
    if (index.frameRate <= 0 || frameCount == 0) return {};
    const MediaStream& video = index.streams[index.videoStream];
    if (video.timeBaseNum <= 0 || video.timeBaseDen <= 0) return {};
    const long double unit = static_cast<long double>(video.timeBaseNum) / video.timeBaseDen;
    std::vector<long double> starts;
    starts.reserve(frameCount);
    long double end = 0;
    for (const MediaPacket& packet : index.packets) {
        if (packet.stream != index.videoStream) continue;
        if (packet.pts == kNoTimestamp || packet.frame != static_cast<int64_t>(starts.size()))
            return {};
        starts.push_back(packet.pts * unit);
        end = std::max(end, (packet.pts + std::max<int64_t>(packet.duration, 0)) * unit);
    }
    if (starts.size() != frameCount) return {};
    std::vector<long double> shown = starts;
    std::sort(shown.begin(), shown.end());
    const long double first = shown.front();
    const long double frame = 1 / index.frameRate;
    bool steady = true;
    for (size_t i = 0; i < shown.size() && steady; ++i)
        steady = std::fabs(shown[i] - first - i * frame) <= frame / 2;
    if (steady) return {};
    std::vector<double> times;
    times.reserve(frameCount + 1);
    for (const long double start : starts) times.push_back(static_cast<double>(start - first));
    times.push_back(static_cast<double>(std::max(end, shown.back()) - first));
    return times;
}

}  // namespace

bool readsThroughLibav(const std::string& fileName) {
    static constexpr std::array<std::string_view, 5> kExtensions = {".mkv", ".mp4", ".m4v", ".mov",
                                                                    ".webm"};
    std::string extension = std::filesystem::path(fileName).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::string containerOfMode(InputMode mode) {
    if (isAviMode(mode)) return "avi";
    if (mode == InputMode::matroska) return "matroska";
    if (mode == InputMode::mp4) return "mp4";
    if (mode == InputMode::mov) return "mov";
    return "";
}

InputMode modeOfContainer(const std::string& container) {
    if (container == "avi") return InputMode::aviLibav;
    if (container == "matroska") return InputMode::matroska;
    if (container == "mp4") return InputMode::mp4;
    if (container == "mov") return InputMode::mov;
    return InputMode::none;
}

Analysis analyseFileOrWithLibav(const std::string& fileName, const AnalysisReports& reports,
                                std::stop_token stop) {
    try {
        return AnalyseFile(fileName, reports, stop);
    } catch (const UnknownVideoChunks&) {
        if (reports.mode) reports.mode(InputMode::aviUnknownChunks);
        Analysis analysis = analyseWithLibav(fileName, reports.progress, stop).analysis;
        analysis.mode = InputMode::aviUnknownChunks;
        return analysis;
    }
}

std::optional<MediaAnalysis> analyseWithOwnReaders(const std::string& fileName,
                                                   const Progress& progress,
                                                   std::stop_token stop) {
    if (std::optional<MediaAnalysis> own = matroska::analyse(fileName, progress, stop))
        return own;
    throwIfStopped(stop);
    return mp4::analyseMp4(fileName);
}

MediaAnalysis analysisFromIndex(const MediaIndex& index) {
    if (index.videoStream < 0) throw AnalysisError("the file has no video stream");
    if (index.videoFrameCount > UINT32_MAX)
        throw AnalysisError("more than 4,294,967,295 video frames");
    MediaAnalysis result;
    Analysis& analysis = result.analysis;
    analysis.mode = modeOfContainer(index.container);
    analysis.FrameCount = static_cast<uint32_t>(index.videoFrameCount);
    if (index.frameRate > 0)
        analysis.FrameRate = static_cast<double>(
            static_cast<long double>(roundHalfEven(index.frameRate * 1000)) / 1000.0L);
    analysis.FramePositions.reserve(analysis.FrameCount);
    std::vector<uint32_t> keyFrames;
    int64_t bytes = 0;
    for (const MediaPacket& packet : index.packets) {
        const StreamKind kind = index.streams[packet.stream].kind;
        if (packet.stream == index.videoStream) {
            // AVI's empty drop chunks are frames without a packet: each one still a chunk.
            while (static_cast<int64_t>(analysis.FramePositions.size()) < packet.frame)
                analysis.FramePositions.push_back(bytes * 8);
            analysis.FramePositions.push_back(bytes * 8);
            if (packet.key) keyFrames.push_back(static_cast<uint32_t>(packet.frame));
        } else if (kind != StreamKind::other) {
            // Audio, subtitles or another video stream: the parts carry it beside the frames.
            analysis.audioInFile = analysis.audioInFile || kind == StreamKind::audio;
        } else {
            continue;
        }
        bytes += packet.size;
    }
    analysis.MovieBytes = bytes;
    analysis.keyFrames = std::move(keyFrames);
    analysis.frameTimes = variableFrameTimes(index, analysis.FrameCount);
    result.sizes.measured = measureByTime(index, analysis.FrameCount);
    result.sizes.overhead = overheadFor(index.container);
    result.sizes.overhead.fixedBytes += index.extraBytesPerPart;
    return result;
}

}  // namespace splicor::media
