// splicor-cli's key-frame plan and the writing of its parts: what --key-frames, --part-size,
// --parts and --write ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "analysis/Analysis.h"
#include "app/CliReport.h"
#include "media/MediaAnalysis.h"
#include "planning/Parameters.h"
#include "planning/Plan.h"

namespace splicor::cli {

struct PartsRequest {
    bool keyFrames = false;
    std::optional<int64_t> partSize;   // bytes
    std::optional<int64_t> partCount;  // parts
    bool write = false;
    std::string outputDir;  // "" for the source's own folder
    bool force = false;

    bool any() const { return keyFrames || partSize || partCount || write; }
};

// The key-frame plan the request asks for: parts of the part size, the number of parts, or the
// CD plan's parts (cdPlan none when the movie has nothing to plan).
KeyFrameReport planKeyFrames(const Analysis& analysis, const media::PartSizeInputs& sizes,
                             const PlanParameters& parameters, const std::optional<Plan>& cdPlan,
                             const PartsRequest& request);

// Writes the plan's parts (it must fit) beside the source or into the request's folder. Throws
// AnalysisError with the reason, or JobStopped.
std::vector<WrittenPartReport> writePlannedParts(const std::string& source,
                                                 const KeyFramePlan& plan,
                                                 const PartsRequest& request,
                                                 const Progress& progress, std::stop_token stop);

}  // namespace splicor::cli
