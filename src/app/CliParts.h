// What splicor-cli's --key-frames, --part-size, --part-time, --parts and --write ask for;
// media/PartsPlan plans and writes the parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/PartsPlan.h"

namespace splicor::cli {

struct PartsRequest {
    bool keyFrames = false;
    std::optional<int64_t> partSize;   // bytes
    std::optional<int64_t> partCount;  // parts
    std::optional<double> partSeconds;  // running time per part
    std::vector<CutPoint> cutAt;        // where to cut, at the nearest key frames
    bool write = false;
    std::string outputDir;  // "" for the source's own folder
    bool force = false;
    // The subtitle files cut with the parts: those beside the movie (auto), none, or the files
    // named (subtitleFiles).
    bool subtitlesAuto = true;
    std::vector<std::string> subtitleFiles;

    bool any() const { return keyFrames || ownPlan() || write; }
    // A plan of its own rather than the CD plan's parts.
    bool ownPlan() const { return partSize || partCount || partSeconds || !cutAt.empty(); }
    media::PartsAsked asked() const { return {partSize, partCount, partSeconds, cutAt}; }
};

}  // namespace splicor::cli
