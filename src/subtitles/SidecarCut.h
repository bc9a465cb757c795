// Cutting subtitle files beside a movie with its parts: SubRip, ASS/SSA, MicroDVD and VobSub, each
// part's cues shifted to its start, those that span a cut kept in both parts, clipped.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "subtitles/SidecarText.h"

namespace splicor::subtitles {

enum class SidecarFormat { Srt, Ass, MicroDvd, VobSub };

// One part of the movie as its subtitles see it: [startMs, endMs) of the movie's time and
// [firstFrame, endFrame) of its frames; the last part reaches to the end of every cue.
struct PartSpan {
    static constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();
    int64_t startMs = 0;
    int64_t endMs = kOpen;
    int64_t firstFrame = 0;
    int64_t endFrame = kOpen;
};

// Each part's file (empty when no cue shows in the part), in the source's encoding and line
// ends. movieFrameRate converts a MicroDVD file's frames only when the file names another rate.
// Throws SidecarError when the bytes are not of the format.
std::vector<std::string> cutSubtitleText(SidecarFormat format, const std::string& bytes,
                                         const std::vector<PartSpan>& parts,
                                         double movieFrameRate = 0);

// A VobSub part: the .idx rewritten (times shifted, file positions into the part's .sub) and
// the stretch of the source .sub's packs that the part's subpictures lie in. Both empty when no
// subpicture starts in the part.
struct VobSubPart {
    std::string idx;
    int64_t subFrom = 0;  // the part's .sub is the source's bytes [subFrom, subTo)
    int64_t subTo = 0;
};
// subBytes is the size of the source .sub. Throws SidecarError.
std::vector<VobSubPart> cutVobSub(const std::string& idxBytes, int64_t subBytes,
                                  const std::vector<PartSpan>& parts);

}  // namespace splicor::subtitles
