// What a log reader's job must hand over, checked against a plain reference reading of the same
// bytes: shared by the fuzz targets of the log readers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "analysis/Analysis.h"
#include "support/RecordingListener.h"

namespace splicor::fuzz {

// A refused file gives no analysis; a reading the reference fails (no positions) gives a reason
// and no analysis; otherwise exactly the reference's positions with the counts that follow from
// them, in mode "log" without a frame rate, never falling where the sizes cannot be negative.
// Returns the analysis when there is one.
inline const Analysis* checkLogJob(const testing::JobRun& run, bool accepted,
                                   const std::optional<std::vector<int64_t>>& positions,
                                   bool nonDecreasing) {
    using Outcome = TActionThread::Outcome;
    FUZZ_CHECK(!run.listener.calls.empty() && run.listener.calls.back() == "finished");
    if (!accepted) {
        FUZZ_CHECK(run.outcome == Outcome::InvalidLog && !run.result().analysis);
        return nullptr;
    }
    if (!positions) {
        FUZZ_CHECK(run.outcome == Outcome::Failed);
        FUZZ_CHECK(!run.result().reason.empty() && !run.result().analysis);
        return nullptr;
    }
    FUZZ_CHECK(run.outcome == Outcome::Analysed);
    const Analysis& results = run.analysis();
    FUZZ_CHECK(results.FramePositions == *positions);
    FUZZ_CHECK(results.FrameCount == results.FramePositions.size());
    FUZZ_CHECK(results.MovieBytes == results.FramePositions.back() / 8);
    FUZZ_CHECK(results.mode == splicor::InputMode::encoderLog && run.listener.lastMode == "log" &&
               !results.FrameRate);
    if (nonDecreasing)
        for (size_t i = 1; i < results.FramePositions.size(); ++i)
            FUZZ_CHECK(results.FramePositions[i - 1] <= results.FramePositions[i]);
    return &results;
}

}  // namespace splicor::fuzz
