// The texts of the input modes.
#include "analysis/InputMode.h"

#include <ostream>

namespace splicor {

std::string_view modeText(InputMode mode) {
    // aviScan and aviLibav share "avi", so the text cannot tell them apart; the return behind the
    // switch covers a value outside the enumerators.
    switch (mode) {
        case InputMode::none: return "";
        case InputMode::encoderLog: return "log";
        case InputMode::aviIndex: return "idx1";
        case InputMode::aviScan: return "avi";
        case InputMode::aviLibav: return "avi";
        case InputMode::aviUnknownChunks: return "avi (libavformat)";
        case InputMode::matroska: return "mkv";
        case InputMode::mp4: return "mp4";
        case InputMode::mov: return "mov";
    }
    return "";
}

std::ostream& operator<<(std::ostream& out, InputMode mode) { return out << modeText(mode); }

}  // namespace splicor
