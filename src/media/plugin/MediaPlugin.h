// The table of entry points that splicor-cli finds in the media module it loads on demand, so
// that reading a log or planning an AVI starts without loading libav's libraries.
#pragma once

#include <string>
#include <vector>

#include "media/MediaAnalysis.h"
#include "media/PartWriter.h"

namespace splicor::media::plugin {

// An entry point reports its failure in this value rather than by an exception, so that the
// table stays a plain boundary between the two.
struct Failure {
    enum class Kind { none, analysis, stopped, media };
    Kind kind = Kind::none;
    std::string message;
};

// Raised whenever an entry point's types or meaning change; the program refuses another number.
inline constexpr int kApiVersion = 5;

struct Api {
    int version = kApiVersion;
    Failure (*analyseWithLibav)(const std::string& fileName, const Progress& progress,
                                std::stop_token stop, MediaAnalysis& result) = nullptr;
    Failure (*libavPartSizeInputs)(const std::string& fileName, const Analysis& analysis,
                                   const Progress& progress, std::stop_token stop,
                                   PartSizeInputs& result) = nullptr;
    Failure (*muxParts)(const SourceFile& source, const std::vector<uint32_t>& cutFrames,
                        const std::vector<int64_t>& maxBytes, const std::string& outputDir, const std::string& stem, bool force,
                        const MediaProgress& progress, std::stop_token stop,
                        std::vector<WrittenPart>& result) = nullptr;
};

// The module's one exported symbol: extern "C" const Api* splicorMediaPlugin().
inline constexpr const char* kEntryName = "splicorMediaPlugin";
using Entry = const Api* (*)();

}  // namespace splicor::media::plugin
