// What splicor-cli's --key-frames, --part-size, --parts and --write ask for; media/PartsPlan
// plans and writes the parts.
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
    bool write = false;
    std::string outputDir;  // "" for the source's own folder
    bool force = false;
    // The subtitle files cut with the parts: those beside the movie (auto), none, or the files
    // named (subtitleFiles).
    bool subtitlesAuto = true;
    std::vector<std::string> subtitleFiles;

    bool any() const { return keyFrames || partSize || partCount || write; }
    media::PartsAsked asked() const { return {partSize, partCount}; }
};

}  // namespace splicor::cli
