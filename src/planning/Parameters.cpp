// The parameter rules and the plan's inputs.
#include "planning/Parameters.h"

#include <algorithm>

#include "analysis/NumberText.h"

namespace splicor {

// Only an exact match counts, so " 700" or "0700" is not a listed size.
bool isListedCdSize(std::string_view text) {
    return std::find(kCdSizeTexts.begin(), kCdSizeTexts.end(), text) != kCdSizeTexts.end();
}

std::optional<double> frameRateFromText(std::string_view text) {
    const auto rate = parseReal(text);
    // Both bounds are strict, so 0 and 500 are refused, as is text that parseReal does not read.
    if (rate && *rate > kFrameRateAbove && *rate < kFrameRateBelow) return rate;
    return std::nullopt;
}

std::optional<int32_t> audioKbpsFromText(std::string_view text) {
    const auto kbps = parseInt32(text);
    if (kbps && *kbps >= 0 && *kbps <= kAudioKbpsMax) return kbps;
    return std::nullopt;
}

std::optional<int32_t> audioBitsPerSecond(int64_t kbps) {
    // The bounds are checked before multiplying, so kbps × 1000 never overflows 32 bits. For
    // example, 2,147,484 kbps is refused because INT32_MAX / 1000 is 2,147,483.
    if (kbps < INT32_MIN / 1000 || kbps > INT32_MAX / 1000) return std::nullopt;
    return static_cast<int32_t>(kbps * 1000);
}

PlanInputs planInputs(const std::vector<int64_t>& framePositions, uint32_t frameCount,
                      int64_t movieBytes, const PlanParameters& parameters) {
    PlanInputs in;
    in.FrameCount = frameCount;
    in.FrameRate = parameters.FrameRate;
    in.MovieBytes = movieBytes;
    in.AudioBitrate = parameters.AudioBitrate;
    // Only the address is kept, so the caller's vector must outlive the returned inputs.
    in.FramePositions = &framePositions;
    in.CdSizeMB = parameters.CdSizeMB;
    in.halfAllowed = parameters.halfAllowed;
    in.firstHalf = parameters.firstHalf;
    return in;
}

PlanParameters withFileFacts(PlanParameters parameters, const Analysis& analysis) {
    if (analysis.FrameRate) parameters.FrameRate = *analysis.FrameRate;
    // Audio held in the file is already inside its measured bytes, so no bitrate is added beside
    // it.
    if (analysis.audioInFile) parameters.AudioBitrate = 0;
    return parameters;
}

}  // namespace splicor
