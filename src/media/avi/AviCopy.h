// Writing an AVI's parts by copying its chunks as they lie: the chunk data goes from file to file
// inside the kernel (copy_file_range), and only the headers and indexes are composed here. It
// reads the source's own "idx1" or OpenDML indexes and needs no libav.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "media/MediaAnalysis.h"
#include "media/PartWriter.h"
#include "media/avi/AviFormat.h"
#include "planning/KeyFramePlan.h"
#include "planning/PartSizeModel.h"

namespace splicor::media {

// A RIFF list beyond this size is where OpenDML readers expect the next one (libavformat's
// muxer switches at the same size), so a larger part is written as OpenDML.
inline constexpr int64_t kAviRiffLimit = avi::kRiffLimit;

// The most a part's JUNK chunk takes in each RIFF list: it starts the copied chunks where a
// page starts in the source, so that the kernel copies whole pages (half again as fast).
inline constexpr int64_t kAviPadMost = avi::kPadMost;

// writeParts for an AVI with an "idx1" index of its one RIFF list, or OpenDML indexes, and only
// video and audio streams: video by frame number, audio by time (a chunk at or behind a part's
// first frame goes with that part), empty drop chunks kept. None, with nothing written, when
// the source is not such an AVI (no index, chunks not where the index says, headers the copy
// cannot read): the muxer writes it then, and `declined` gets the reason (empty for a file that
// is no AVI). Throws MediaError as writeParts does.
std::optional<std::vector<WrittenPart>> copyAviParts(
    const std::string& source, const std::vector<uint32_t>& cutFrames, const std::string& outputDir,
    const std::string& stem, bool force, const MediaProgress& progress, std::stop_token stop,
    int64_t riffLimit = kAviRiffLimit, std::string* declined = nullptr);
// The same through the source's open file.
std::optional<std::vector<WrittenPart>> copyAviParts(
    const SourceFile& source, const std::vector<uint32_t>& cutFrames, const std::string& outputDir,
    const std::string& stem, bool force, const MediaProgress& progress, std::stop_token stop,
    int64_t riffLimit = kAviRiffLimit, std::string* declined = nullptr);

// The chunks of an AVI that copyAviParts copies, video and audio in file order, as the part-size
// model takes them (an empty drop chunk is a frame of 0 bytes, an odd size counts its pad
// byte), and the key frames by the same numbering; with the exact bytes of the part of frames
// [first, end) as copyAviParts with riffLimit writes it, and a bound of them that never shrinks
// as the range grows (PartSizes). None for any other file.
struct AviChunkSizes {
    std::vector<PacketSize> packets;
    std::vector<uint32_t> keyFrames;
    PartSizePredictor exactBytes;
    PartSizePredictor boundBytes;
};
std::optional<AviChunkSizes> aviChunkSizes(const std::string& source,
                                           int64_t riffLimit = kAviRiffLimit);

// The plan's inputs with the copy's exact sizes, when the copy takes the source and numbers its
// frames as the analysis does (frameCount of them); none otherwise, and the model predicts.
std::optional<PartSizeInputs> aviPartSizeInputs(const std::string& source, uint32_t frameCount);

}  // namespace splicor::media
