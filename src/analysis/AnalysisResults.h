// The window's working set under the names the window's code uses: the analysis it shows,
// the parameters in use and the cuts of the last plan.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"

namespace splicor {

struct AnalysisResults {
    // Of the last analysis that succeeded, replaced together by take().
    std::vector<int64_t> FramePositions;
    uint32_t FrameCount = 0;
    int64_t MovieBytes = 0;
    InputMode Mode = InputMode::none;
    std::optional<std::vector<uint32_t>> KeyFrames;
    // The parameters in use.
    double FrameRate = 0;
    int32_t AudioBitrate = 0;  // bits per second
    // The last plan.
    uint32_t CutFrame1 = 0;
    uint32_t CutFrame2 = 0;
    uint32_t CutFrame3 = 0;
    bool AutoCopyPending = true;

    std::array<uint32_t, 3> cutFrames() const { return {CutFrame1, CutFrame2, CutFrame3}; }

    // The frame data of an analysis as one set; the parameters are the caller's to change.
    void take(Analysis&& analysis) {
        FramePositions = std::move(analysis.FramePositions);
        FrameCount = analysis.FrameCount;
        MovieBytes = analysis.MovieBytes;
        Mode = analysis.mode;
        KeyFrames = std::move(analysis.keyFrames);
    }
};

}  // namespace splicor
