// How splicor-cli reaches the plot module, which it loads only for --plot: plain C types only,
// since the module brings Qt (and, with it, the shared C++ runtime).
#pragma once

#include <cstddef>
#include <cstdint>

namespace splicor::plot::module {

inline constexpr int kApiVersion = 1;
inline constexpr const char* kEntryName = "splicor_plot_write_svg";

struct Chart {
    int version = kApiVersion;
    const char* path = nullptr;               // the SVG file to write, in the system's bytes
    const char* title = nullptr;              // UTF-8
    const int64_t* framePositions = nullptr;  // bits before each frame
    size_t frameCount = 0;
    int64_t endBits = 0;  // where the data ends
    double frameRate = 0;
    const uint32_t* keyFrames = nullptr;
    size_t keyFrameCount = 0;
    const uint32_t* cuts = nullptr;
    size_t cutCount = 0;
    const int64_t* partBytes = nullptr;  // predicted, one per part; may be none
    size_t partCount = 0;
    int width = 0;  // pixels
    int height = 0;
};

// 0 when the file is written whole; otherwise nonzero, the reason in error (cut to errorSize)
// and no file left.
using WriteSvg = int (*)(const Chart* chart, char* error, size_t errorSize);

}  // namespace splicor::plot::module
