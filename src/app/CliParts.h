// What splicor-cli's --key-frames, --part-size, --part-time, --parts and --write ask for; media/PartsPlan
// plans and writes the parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/PartsPlan.h"

namespace splicor::cli {

struct PartsRequest {
    bool keyFrames = false;
    std::optional<int64_t> partSize;   // bytes
    std::optional<int64_t> partCount;  // parts
    std::optional<double> partSeconds;  // running time per part
    bool write = false;
    std::string outputDir;  // "" for the source's own folder
    bool force = false;

    bool any() const { return keyFrames || partSize || partCount || partSeconds || write; }
    // A plan of its own rather than the CD plan's parts.
    bool ownPlan() const { return partSize || partCount || partSeconds; }
    media::PartsAsked asked() const { return {partSize, partCount, partSeconds}; }
};

}  // namespace splicor::cli
