// A packet list turned into frame positions, key frames and the measured sizes per frame.
#include "media/IndexAnalysis.h"

#include "analysis/NumberText.h"
#include "media/ContainerOverheads.h"

namespace splicor::media {
namespace {

// The mode a user sees: the container as its files are usually named.
std::string modeOf(const std::string& container) {
    return container == "matroska" ? "mkv" : container;
}

}  // namespace

MediaAnalysis analysisOfIndex(const MediaIndex& index) {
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
