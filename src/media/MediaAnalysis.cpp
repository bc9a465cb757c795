// analyseWithLibav: readMediaIndex's packet list turned into frame positions, key frames and the
// measured sizes per frame.
#include "media/MediaAnalysis.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "analysis/NumberText.h"
#include "media/ContainerOverheads.h"
#include "media/FallbackNote.h"
#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/avi/AviCopy.h"

namespace splicor::media {
namespace {

PartSizeInputs partSizeInputsFromPositions(const Analysis& analysis, int64_t fileBytes) {
    PartSizeInputs inputs;
    if (!isAviMode(analysis.mode) || analysis.mode == InputMode::aviUnknownChunks) {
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

PartSizePredictor muxedAviPartSizes(const std::string& fileName, const MediaIndex& index,
                                    const MediaAnalysis& media) {
    avi::MuxerLayout layout;
    try {
        layout = aviMuxerLayout(SourceFile(fileName), index);
    } catch (const MediaError& error) {
        throw AnalysisError(error.what());
    }
    const auto sizes = std::make_shared<const avi::MuxedPartSizes>(
        media.sizes.measured, media.analysis.keyFrames.value_or(std::vector<uint32_t>{}),
        media.analysis.FrameRate.value_or(0), layout);
    return [sizes](uint32_t first, uint32_t end) { return sizes->bytes(first, end); };
}

}  // namespace

MediaAnalysis analyseWithLibav(const std::string& fileName, const Progress& progress,
                               std::stop_token stop) {
    if (std::optional<MediaAnalysis> own = analyseWithOwnReaders(fileName, progress, stop))
        return std::move(*own);
    MediaIndex index;
    try {
        index = readMediaIndex(fileName, progress, stop);
    } catch (const Stopped&) {
        throw JobStopped();
    } catch (const MediaError& error) {
        throwIfStopped(stop);
        throw AnalysisError(error.what());
    }
    throwIfStopped(stop);
    MediaAnalysis result = analysisFromIndex(index);
    result.note = index.note;
    // An AVI the copy takes (one above 2 GB, one whose chunks the AVI readers do not know) is
    // planned with the sizes it will be written at.
    // Another is written by libavformat's muxer, whose layout bounds its parts' sizes.
    if (isAviMode(result.analysis.mode)) {
        if (std::optional<PartSizeInputs> exact =
                aviPartSizeInputs(fileName, result.analysis.FrameCount))
            result.sizes = std::move(*exact);
        else
            result.sizes.exactBound = muxedAviPartSizes(fileName, index, result);
    }
    return result;
}

PartSizeInputs libavPartSizeInputs(const std::string& fileName, const Analysis& analysis,
                                   const Progress& progress, std::stop_token stop) {
    if (analysis.mode != InputMode::encoderLog) {
        try {
            MediaAnalysis media = analyseWithLibav(fileName, progress, stop);
            if (media.analysis.FrameCount == analysis.FrameCount) {
                media.sizes.keyFrames = std::move(media.analysis.keyFrames);
                return std::move(media.sizes);
            }
            noteFallback(fileName,
                         "libavformat counts " + std::to_string(media.analysis.FrameCount) +
                             " frames where the analysis counted " +
                             std::to_string(analysis.FrameCount) +
                             ": the parts are predicted from the frame positions",
                         NoteFrom::libav);
        } catch (const AnalysisError& error) {
            // libavformat reads the file otherwise, or not at all: the positions still tell.
            noteFallback(fileName,
                         std::string("libavformat cannot read it (") + error.what() +
                             "): the parts are predicted from the frame positions",
                         NoteFrom::libav);
        }
    }
    std::error_code error;
    const auto bytes = std::filesystem::file_size(fileName, error);
    return partSizeInputsFromPositions(analysis, error ? 0 : static_cast<int64_t>(bytes));
}

}  // namespace splicor::media
