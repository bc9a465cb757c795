// Which reader gave an analysis its frames. The window's mode caption, the report's "File
// format" and the JSON's "mode" are its text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace splicor {

enum class InputMode : uint8_t {
    none,        // before the first analysis
    encoderLog,  // "log": a DivX two-pass log or XviD statistics
    aviIndex,    // "idx1": an AVI's own index
    aviScan,     // "avi": an AVI scanned chunk by chunk
    aviLibav,    // "avi" too: an AVI libavformat reads (beyond 2 GB, or when asked to)
    aviUnknownChunks,  // an AVI whose video chunks only libavformat knows
    matroska,    // Matroska or WebM, by our reader or libavformat's
    mp4,
    mov,
};

// "", "log", "idx1", "avi", "avi", "avi (libavformat)", "mkv", "mp4", "mov".
std::string_view modeText(InputMode mode);

// Read by one of the AVI readers or by libavformat from an AVI.
constexpr bool isAviMode(InputMode mode) {
    return mode == InputMode::aviIndex || mode == InputMode::aviScan ||
           mode == InputMode::aviLibav || mode == InputMode::aviUnknownChunks;
}

std::ostream& operator<<(std::ostream& out, InputMode mode);  // its text, for messages and tests

}  // namespace splicor
