// What splicor-cli prints: the analysis and the plan as JSON or as text for a person.
#pragma once

#include <optional>
#include <string>

#include "analysis/AnalysisResults.h"
#include "planning/Plan.h"

namespace splicor::cli {

struct Report {
    std::string file;
    std::string mode;  // "log", "idx1" or "avi"
    const AnalysisResults* results = nullptr;
    bool audioInFile = false;
    int64_t cdSizeMB = 0;
    bool withPositions = false;
    std::optional<Plan> plan;  // none when nothing was analysed or the frame rate is 0
};

std::string toJson(const Report& report);
std::string toText(const Report& report);

}  // namespace splicor::cli
