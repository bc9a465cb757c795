// What splicor-cli prints: the analysis and the plan as JSON or as text for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "media/PartsPlan.h"
#include "planning/KeyFramePlan.h"
#include "planning/Parameters.h"
#include "planning/Plan.h"

namespace splicor::cli {

// The key-frame plan of --key-frames, --part-size, --parts and --write, and the parts --write
// wrote.
using WrittenPartReport = media::WrittenPartReport;
using KeyFrameReport = media::KeyFrameReport;

struct Report {
    std::string file;
    const Analysis* analysis = nullptr;
    PlanParameters parameters;  // those in use, with the file's own facts
    bool withPositions = false;
    std::optional<Plan> plan;  // none when nothing was analysed or the frame rate is 0
    std::optional<KeyFrameReport> keyFrames;  // with the options that ask for it
    // The text shows the CD plan's rows; not when a plan of its own was asked for (--part-size,
    // --part-time, --parts), whose rows would otherwise read as the answer to it.
    bool cdPlanShown = true;
};

// The report as one JSON object: indented over many lines, or (oneLine, for JSON Lines) on one.
std::string toJson(const Report& report, bool oneLine = false);
// A file that failed, for JSON Lines: its name and the reason.
std::string errorJson(const std::string& file, const std::string& error);
// The report as captioned rows within 80 columns; a failed file's block names the reason.
std::string toText(const Report& report);
std::string errorText(const std::string& file, const std::string& error);

// The times the cuts start at, in seconds: frame ÷ frame rate, or the movie's own timestamps
// where its frame rate varies.
std::vector<double> cutTimes(const Analysis& analysis, const std::vector<uint32_t>& cuts,
                             double frameRate);

}  // namespace splicor::cli
