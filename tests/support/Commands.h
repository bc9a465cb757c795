// Running the independent tools (ffmpeg, ffprobe) that the media tests check results with.
#pragma once

#include <string>
#include <vector>

namespace splicor::testing {

struct CommandRun {
    int exitCode = -1;  // 128 + the signal when a signal ended it
    std::string out;
    std::string err;
};

// Runs the shell command with its standard error kept in errFile (removed afterwards when it is a
// regular file).
CommandRun runCommand(const std::string& command, const std::string& errFile);

// The text's lines, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

bool haveFfmpeg();  // ffmpeg and ffprobe both on the PATH
std::string commandOutput(
    const std::string& command);  // its standard output; "" when it cannot run

// What GStreamer's gst-discoverer-1.0 prints against the file when it fails or reports an
// error; empty when it takes the file.
std::string discovererComplaints(const std::string& path);

}  // namespace splicor::testing
