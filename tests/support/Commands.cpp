// Running the independent tools (ffmpeg, ffprobe) that the media tests check results with.
#include "support/Commands.h"

#include <cstdio>
#include <cstdlib>

namespace splicor::testing {

bool haveFfmpeg() {
    static const bool found =
        std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
    return found;
}

std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

}  // namespace splicor::testing
