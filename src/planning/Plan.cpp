// The split plan: overall size, CD count on the rungs of half CDs, cuts by halving search.
#include "planning/Plan.h"

#include "analysis/NumberText.h"

namespace splicor {

int64_t getOvrBits(uint32_t frames, int32_t audioBitsPerSecond, int64_t dataBits,
                   double frameRate) {
    const long double seconds = static_cast<long double>(frames) / frameRate;
    return roundHalfEven(seconds * audioBitsPerSecond + static_cast<long double>(dataBits));
}

uint32_t getFrame(int64_t targetBits, const std::vector<int64_t>& framePositions,
                  int32_t audioBitsPerSecond, double frameRate) {
    size_t step = framePositions.size() / 2;
    size_t index = step;
    if (step <= 1) return static_cast<uint32_t>(index);
    do {
        step /= 2;
        const int64_t overall = getOvrBits(static_cast<uint32_t>(index), audioBitsPerSecond,
                                           framePositions[index], frameRate);
        if (overall > targetBits)
            index -= step;
        else
            index += step;
    } while (step > 1);
    return static_cast<uint32_t>(index);
}

std::optional<uint32_t> getFrame(int64_t targetBits, const std::vector<int64_t>& framePositions,
                                 int32_t audioBitsPerSecond, double frameRate,
                                 uint32_t frameCount) {
    const uint32_t frame = getFrame(targetBits, framePositions, audioBitsPerSecond, frameRate);
    if (frame >= frameCount) return std::nullopt;
    return frame;
}

int64_t cdSizeFromText(std::string_view text) {
    int64_t size = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || size > INT64_MAX / 10 - 9) break;
        size = size * 10 + (c - '0');
    }
    return size;
}

namespace {

// The number of half CDs the movie needs: 1 … 8, or 0 when it does not fit on four CDs.
// Every rung is strict: exactly k CDs' worth of bytes does not fit on k CDs.
int halfCdsNeeded(int64_t totalBytes, int64_t cdSizeMB, bool halfAllowed) {
    const Int128 cdBytes = static_cast<Int128>(cdSizeMB) * 1048576;
    for (int halves = 1; halves <= 8; ++halves) {
        if (halves % 2 == 1 && !halfAllowed) continue;
        if (static_cast<Int128>(totalBytes) * 2 < cdBytes * halves) return halves;
    }
    return 0;
}

}  // namespace

Plan computePlan(const PlanInputs& in) {
    Plan plan;
    const long double seconds = static_cast<long double>(in.FrameCount) / in.FrameRate;
    plan.VideoKbps = roundHalfEven(static_cast<long double>(in.MovieBytes) * 8 / seconds / 1000);
    plan.runningTime = timeText(in.FrameCount, in.FrameRate);
    const int64_t dataBits = static_cast<int64_t>(static_cast<uint64_t>(in.MovieBytes) * 8);
    const int64_t overallBits = getOvrBits(in.FrameCount, in.AudioBitrate, dataBits, in.FrameRate);
    plan.TotalBytes = roundHalfEven(static_cast<long double>(overallBits) / 8);
    plan.HalfFirstLayout = in.halfAllowed && in.firstHalf;

    const int halves = halfCdsNeeded(plan.TotalBytes, in.CdSizeMB, in.halfAllowed);
    plan.CdCount = halves / 2.0;
    if (halves == 0) return plan;

    plan.PartBytes = roundHalfEven(static_cast<long double>(plan.TotalBytes) / plan.CdCount);
    plan.SizePerCdMB =
        halves == 1 ? roundHalfEven(static_cast<long double>(plan.PartBytes) / 2 / 1024 / 1024)
                    : bytesToMB(plan.PartBytes);

    // Cuts at whole parts, or at ½, 1½, 2½ parts in the half-first layout (but whole ones for
    // four CDs), each strictly below the CD count. Targets are counted in half parts.
    const bool halfSteps = plan.HalfFirstLayout && halves < 8;
    size_t cut = 0;
    for (int target = halfSteps ? 1 : 2; target < halves && cut < 3; target += 2) {
        const int64_t targetBits = plan.PartBytes * 4 * target;
        if (!in.FramePositions) {
            plan.cuts[cut++] = 0;
            continue;
        }
        const std::optional<uint32_t> frame =
            getFrame(targetBits, *in.FramePositions, in.AudioBitrate, in.FrameRate, in.FrameCount);
        if (!frame) {
            plan.cuts = {};
            plan.cannotPlan =
                "cut " + std::to_string(cut + 1) + " would fall beyond the last frame (" +
                std::to_string(in.FrameCount - 1) +
                "): " + std::to_string(in.FramePositions->size()) +
                " frame positions for a movie of " + std::to_string(in.FrameCount) + " frames";
            return plan;
        }
        plan.cuts[cut++] = *frame;
    }
    return plan;
}

}  // namespace splicor
