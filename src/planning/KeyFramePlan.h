// Cuts on key frames: parts that each start on a key frame, fit their capacity, and are as
// even as the key frames allow.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "planning/Plan.h"

namespace splicor {

// The predicted bytes of the part that holds frames [first, end). It must not shrink when the
// range grows (first earlier or end later); every PartSizeModel prediction is such.
using PartSizePredictor = std::function<int64_t(uint32_t first, uint32_t end)>;

// A second limit every part keeps beside its capacity, such as its running time.
struct PartLimit {
    PartSizePredictor measure;  // of frames [first, end); it must not shrink as the range grows
    int64_t most = 0;           // the largest measure a part may have
    std::string noun;           // what is measured, for the reasons: "running time"
    std::function<std::string(int64_t)> text;  // a measure in words: "2:20.000"
};

struct KeyFramePlan {
    bool fits = false;
    std::vector<uint32_t> cuts;      // the first frame of parts 2 … n; empty when it does not fit
    std::vector<int64_t> partBytes;  // the predicted bytes of every part, when it fits
    std::vector<int64_t> capacities;  // as asked for, one per part
    // When it does not fit: the fewest parts of the largest capacity that would, or none when
    // one stretch between two key frames alone is larger than that capacity.
    std::optional<size_t> partsThatFit;
    // When it does not fit but as many parts could: the smallest largest capacity at which they
    // would (the others in proportion, as asked).
    std::optional<int64_t> capacityThatFits;
    std::string reason;  // why it does not fit, in words
};

// Cuts frames [0, frameCount) into capacities.size() parts, part 1 from frame 0 and every other
// part from one of keyFrames (sorted ascending; 0 and frames at or beyond frameCount count for
// nothing), such that each part's predicted size is at most its capacity, and the largest ratio
// of size to capacity, counted in steps of 1 ÷ the largest capacity, is as small as it can be
// (with equal capacities: the largest part is as small as it can be). Among equally good cuts,
// each lies as near as allowed to where the sizes would split in proportion to the capacities.
// With `also`, every part keeps within it too (and the largest ratio is the smallest among such
// cuts).
KeyFramePlan planKeyFrameCuts(const PartSizePredictor& predict, uint32_t frameCount,
                              const std::vector<uint32_t>& keyFrames,
                              const std::vector<int64_t>& capacities,
                              const PartLimit* also = nullptr);

// The same with every frame as a possible start: the exact cuts of a plan.
KeyFramePlan planFrameCuts(const PartSizePredictor& predict, uint32_t frameCount,
                           const std::vector<int64_t>& capacities);

// The capacities of a part-size plan: as many parts of at most partBytes as the movie needs
// when any frame may start a part (at least one part); empty when a single frame is larger.
std::vector<int64_t> partSizeCapacities(const PartSizePredictor& predict, uint32_t frameCount,
                                        int64_t partBytes);

// The same when the parts start on key frames: as many as the key-frame cuts need, so that
// planKeyFrameCuts and planFrameCuts both fit with them (with `also`: as many as both limits
// need, so that planKeyFrameCuts with `also` fits).
std::vector<int64_t> partSizeCapacities(const PartSizePredictor& predict, uint32_t frameCount,
                                        int64_t partBytes, const std::vector<uint32_t>& keyFrames,
                                        const PartLimit* also = nullptr);

// Parts on key frames within a running time (`time`): as many as it needs, their running times
// as even as the key frames allow. With partBytes as well: as many as both limits need, every
// part within both, the largest in bytes as small as the key frames allow. partBytes are
// predicted by `predict`; capacities are partBytes each, or without it the whole movie's bytes
// (no capacity was asked).
KeyFramePlan planTimeLimitedCuts(const PartSizePredictor& predict, uint32_t frameCount,
                                 const std::vector<uint32_t>& keyFrames, const PartLimit& time,
                                 std::optional<int64_t> partBytes);

// Parts that start at the given cuts (key frames; 0 and frames at or beyond frameCount count for
// nothing, repeats once), each within partBytes when given (capacities: partBytes each, or the
// whole movie's bytes); when one is not, the reason names it.
KeyFramePlan planGivenCuts(const PartSizePredictor& predict, uint32_t frameCount,
                           std::vector<uint32_t> cuts, std::optional<int64_t> partBytes);

// The key-frame cuts of a CD plan: its parts (a CD each, half a CD for a half one) on key frames.
// A CD plan that does not fit or cannot be planned gives no cuts, with its reason.
KeyFramePlan planCdKeyFrameCuts(const PartSizePredictor& predict, uint32_t frameCount,
                                const std::vector<uint32_t>& keyFrames, const Plan& cdPlan,
                                int64_t cdSizeMB);

// The capacities of exactly `parts` parts as equal as possible: no limit but the whole movie.
std::vector<int64_t> equalPartCapacities(const PartSizePredictor& predict, uint32_t frameCount,
                                         size_t parts);

// The stretch between two neighbouring key frames (or the start or end of the movie) that is
// predicted largest: frames [first, end). Its bytes are the smallest part size a key-frame plan
// of the movie can fit.
struct KeyFrameStretch {
    uint32_t first = 0;
    uint32_t end = 0;
    int64_t bytes = 0;
};
KeyFrameStretch largestKeyFrameStretch(const PartSizePredictor& predict, uint32_t frameCount,
                                       const std::vector<uint32_t>& keyFrames);

}  // namespace splicor
