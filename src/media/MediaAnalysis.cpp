// analyseWithLibav: readMediaIndex's packet list turned into frame positions, key frames and the
// measured sizes per frame.
#include "media/MediaAnalysis.h"

#include <algorithm>
#include <filesystem>

#include "analysis/NumberText.h"
#include "media/ContainerOverheads.h"
#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/matroska/MatroskaCopy.h"

namespace splicor::media {
namespace {

// The mode a user sees: the container as its files are usually named.
std::string modeOf(const std::string& container) {
    return container == "matroska" ? "mkv" : container;
}

MediaAnalysis fromIndex(const MediaIndex& index) {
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

PartSizeInputs partSizeInputsFromPositions(const Analysis& analysis, int64_t fileBytes) {
    PartSizeInputs inputs;
    if (analysis.mode != "idx1" && analysis.mode != "avi") {
        inputs.measured = measureFromPositions(analysis.FramePositions, analysis.FrameCount,
                                               PositionsMark::FrameEnds);
        return inputs;
    }
    // The file's end stands for the end of the last frame: the last part is then predicted with
    // the source's idx1 in it, 16 bytes per chunk too many.
    inputs.measured = measureFromPositions(analysis.FramePositions, analysis.FrameCount,
                                           PositionsMark::FrameStarts, fileBytes);
    inputs.overhead = overheadFor("avi");
    inputs.overhead.bytesPerVideoPacket = 16;
    // Audio chunks lie inside the positions but are not counted one by one: their idx1 records
    // are what these sizes cannot give.
    inputs.overhead.bytesPerAudioPacket = 0;
    return inputs;
}

}  // namespace

MediaAnalysis analyseWithLibav(const std::string& fileName, const Progress& progress,
                               std::stop_token stop) {
    MediaIndex index;
    std::shared_ptr<const matroska::Source> own;
    try {
        own = matroska::readShared(fileName, progress, stop);
        index = own ? own->index : readMediaIndex(fileName, progress, stop);
    } catch (const MediaError& error) {
        throwIfStopped(stop);
        throw AnalysisError(error.what());
    }
    throwIfStopped(stop);
    MediaAnalysis result = fromIndex(index);
    // A Matroska file our copy writes: the plan takes its exact part sizes.
    std::string declined;
    if (own)
        if (std::optional<PartSizePredictor> exact = matroska::partSizePredictor(own, declined))
            result.sizes.exactBytes = std::move(*exact);
    return result;
}

PartSizeInputs libavPartSizeInputs(const std::string& fileName, const Analysis& analysis,
                                   const Progress& progress, std::stop_token stop) {
    if (analysis.mode != "log") {
        try {
            MediaAnalysis media = analyseWithLibav(fileName, progress, stop);
            if (media.analysis.FrameCount == analysis.FrameCount) {
                media.sizes.keyFrames = std::move(media.analysis.keyFrames);
                return std::move(media.sizes);
            }
        } catch (const AnalysisError&) {
            // libavformat reads the file otherwise, or not at all: the positions still tell.
        }
    }
    std::error_code error;
    const auto bytes = std::filesystem::file_size(fileName, error);
    return partSizeInputsFromPositions(analysis, error ? 0 : static_cast<int64_t>(bytes));
}

}  // namespace splicor::media
