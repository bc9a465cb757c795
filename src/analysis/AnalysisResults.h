// The analysis results: what the readers found and what the plan decided, shared by the
// job, the plan and the display.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace splicor {

struct AnalysisResults {
    // Bit position recorded for each frame. Kept as numbers: every reader writes a 64-bit
    // integer and every user reads one back, so the decimal text would only be a detour.
    std::vector<int64_t> FramePositions;
    uint32_t FrameCount = 0;
    double FrameRate = 0;
    int64_t MovieBytes = 0;
    int32_t AudioBitrate = 0;  // bits per second
    uint32_t CutFrame1 = 0;
    uint32_t CutFrame2 = 0;
    uint32_t CutFrame3 = 0;
    bool AutoCopyPending = true;
    std::string ProgramDir;

    std::array<uint32_t, 3> cutFrames() const { return {CutFrame1, CutFrame2, CutFrame3}; }
};

}  // namespace splicor
