// The split plan: how many CDs, how big a part, and where to cut.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splicor {

// Round(frames ÷ frameRate × audio bits per second + data bits), in extended precision.
int64_t getOvrBits(uint32_t frames, int32_t audioBitsPerSecond, int64_t dataBits, double frameRate);

// The halving search for the frame whose overall size reaches the target. Its result may lie
// a few frames off the exact crossing where the list's half is not a power of two; the plan
// uses it as it stands.
uint32_t getFrame(int64_t targetBits, const std::vector<int64_t>& framePositions,
                  int32_t audioBitsPerSecond, double frameRate);

// The same search for a cut, which must be a frame of the movie: none when it lands at or beyond
// frameCount (a list longer than the movie, such as an index with more records than frames).
std::optional<uint32_t> getFrame(int64_t targetBits, const std::vector<int64_t>& framePositions,
                                 int32_t audioBitsPerSecond, double frameRate, uint32_t frameCount);

// The whole number at the start of a CD-size text; 0 when it starts with no digit.
int64_t cdSizeFromText(std::string_view text);

struct PlanInputs {
    uint32_t FrameCount = 0;
    double FrameRate = 0;
    int64_t MovieBytes = 0;
    int32_t AudioBitrate = 0;  // bits per second
    const std::vector<int64_t>* FramePositions = nullptr;
    int64_t CdSizeMB = 0;
    bool halfAllowed = false;
    bool firstHalf = false;
};

struct Plan {
    int64_t VideoKbps = 0;
    std::string runningTime;  // "h:nn:ss" with ":" as separator
    int64_t TotalBytes = 0;
    double CdCount = 0;  // 0.5 … 4, or 0 when the movie does not fit on four CDs
    bool HalfFirstLayout = false;
    // The rest only when CdCount > 0.
    int64_t PartBytes = 0;
    int64_t SizePerCdMB = 0;
    std::array<uint32_t, 3> cuts{};  // CutFrame1 … CutFrame3, 0 = no cut
    // Why no cuts can be given although the movie fits (a cut would fall beyond the last
    // frame); empty when the plan stands. Such a plan shows as one that does not fit.
    std::string cannotPlan;

    bool fits() const { return CdCount > 0 && cannotPlan.empty(); }
};

// The plan for FrameRate ≠ 0 and FrameCount > 0.
Plan computePlan(const PlanInputs& inputs);

}  // namespace splicor
