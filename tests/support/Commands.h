// Running the independent tools (ffmpeg, ffprobe) that the media tests check results with.
#pragma once

#include <string>

namespace splicor::testing {

bool haveFfmpeg();  // ffmpeg and ffprobe both on the PATH
std::string commandOutput(
    const std::string& command);  // its standard output; "" when it cannot run

}  // namespace splicor::testing
