// The rules for the plan's parameters, and the one place that builds a plan's inputs from an
// analysis and the parameters; the window and splicor-cli both use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/Analysis.h"
#include "planning/Plan.h"

namespace splicor {

// The CD sizes in MB as the list shows them; the second is chosen at start-up.
inline constexpr std::array<std::string_view, 4> kCdSizeTexts = {"650", "700", "800", "900"};
inline constexpr int kDefaultCdSizeIndex = 1;
bool isListedCdSize(std::string_view text);

// A frame rate above 0 and below 500 frames per second.
inline constexpr double kFrameRateAbove = 0;
inline constexpr double kFrameRateBelow = 500;
std::optional<double> frameRateFromText(std::string_view text);

// An accumulated audio bitrate from 0 to 2000 kbps.
inline constexpr int32_t kAudioKbpsMax = 2000;
std::optional<int32_t> audioKbpsFromText(std::string_view text);

// kbps × 1000 in bits per second, or none when that does not fit 32 bits (a value from a
// settings file or the command line is not range-checked).
std::optional<int32_t> audioBitsPerSecond(int64_t kbps);

// What the user chose.
struct PlanParameters {
    double FrameRate = 0;      // the rate in use: an AVI's own, or the user's for a log
    int32_t AudioBitrate = 0;  // bits per second; 0 when the AVI holds its audio
    int64_t CdSizeMB = 0;
    bool halfAllowed = false;
    bool firstHalf = false;
};

// The plan's inputs; positions are referred to, not copied.
PlanInputs planInputs(const std::vector<int64_t>& framePositions, uint32_t frameCount,
                      int64_t movieBytes, const PlanParameters& parameters);
inline PlanInputs planInputs(const Analysis& analysis, const PlanParameters& parameters) {
    return planInputs(analysis.FramePositions, analysis.FrameCount, analysis.MovieBytes,
                      parameters);
}

// The parameters once a file is analysed: an AVI brings its frame rate, and an AVI with its
// own audio counts no audio beside it.
PlanParameters withFileFacts(PlanParameters parameters, const Analysis& analysis);

// computePlan needs frames and a frame rate other than 0.
inline bool canPlan(const PlanInputs& inputs) {
    return inputs.FrameCount > 0 && inputs.FrameRate != 0;
}

}  // namespace splicor
