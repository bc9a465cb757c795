// splicor-cli's command line: the options, their help text and their checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/CliParts.h"
#include "planning/Parameters.h"

namespace splicor::cli {

enum class CutListFormat { Mkvmerge, Ffmpeg, Csv };

// What one run does, checked: every value is one the plan takes.
struct CliSettings {
    std::vector<std::string> files;
    PlanParameters chosen;  // the user's values, before a file's own facts replace some
    bool audioGiven = false;  // --audio given: written parts count it too
    PartsRequest request;
    std::string reader = "auto";
    bool json = false;
    bool positions = false;
    bool quiet = false;  // no progress and no text report
    std::optional<CutListFormat> cutList;
    int jobs = 1;      // files planned at once
    std::string plot;  // the chart's SVG file, "" for none (one file only)
    std::string recover;  // --recover: the folder whose half-named sets are taken back, alone
};

// The settings, or what to print and the exit code when the run ends here (help, version, a
// usage error).
struct ParsedCommandLine {
    std::optional<CliSettings> settings;
    int exitCode = 0;
    std::string out;
    std::string err;
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace splicor::cli
