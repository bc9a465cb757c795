// What splicor-cli prints: the analysis and the plan as JSON or as text for a person.
#pragma once

#include <optional>
#include <string>

#include "analysis/Analysis.h"
#include "planning/Parameters.h"
#include "planning/Plan.h"

namespace splicor::cli {

struct Report {
    std::string file;
    const Analysis* analysis = nullptr;
    PlanParameters parameters;  // those in use, with the file's own facts
    bool withPositions = false;
    std::optional<Plan> plan;  // none when nothing was analysed or the frame rate is 0
};

std::string toJson(const Report& report);
std::string toText(const Report& report);

}  // namespace splicor::cli
