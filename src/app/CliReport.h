// What splicor-cli prints: the analysis and the plan as JSON or as text for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "planning/KeyFramePlan.h"
#include "planning/Parameters.h"
#include "planning/Plan.h"

namespace splicor::cli {

// One part that --write wrote.
struct WrittenPartReport {
    std::string file;
    int64_t bytes = 0;
    int64_t frames = 0;
    int64_t firstFrame = 0;
    int64_t predictedBytes = 0;
};

// The key-frame plan of --key-frames, --part-size, --parts and --write.
struct KeyFrameReport {
    bool keyFramesKnown = false;
    std::optional<KeyFramePlan> plan;  // none when the key frames are unknown or nothing is planned
    bool capacityAsked = true;         // --parts asks for a count, not for a capacity
    std::optional<std::vector<WrittenPartReport>> parts;  // with --write
};

struct Report {
    std::string file;
    const Analysis* analysis = nullptr;
    PlanParameters parameters;  // those in use, with the file's own facts
    bool withPositions = false;
    std::optional<Plan> plan;  // none when nothing was analysed or the frame rate is 0
    std::optional<KeyFrameReport> keyFrames;  // with the options that ask for it
};

std::string toJson(const Report& report);
std::string toText(const Report& report);

}  // namespace splicor::cli
