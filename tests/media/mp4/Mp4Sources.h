// MP4 and QuickTime movies made in the test run by several writers (ffmpeg, GStreamer's mp4mux,
// HandBrakeCLI), kept in the build tree's clip folder for the tests that share them.
#pragma once

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace splicor::testing {

struct Mp4Source {
    const char* name;     // the file's name in the clip folder
    const char* command;  // a shell command writing OUT (made of other sources named IN_<name>)
    const char* needs;    // a program or encoder that must be there, or ""
};

// The source's name as a test's name takes it: letters and digits, the rest '_'.
inline std::string testNameOf(const Mp4Source& source) {
    std::string name = source.name;
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)))) c = '_';
    return name;
}

inline void PrintTo(const Mp4Source& source, std::ostream* out) { *out << source.name; }

// H.264 with B-frames and AAC (ffmpeg, mp4 and mov), HEVC with AC-3, MPEG-4 Part 2 with MP3,
// audio that starts late, chapters, a variable frame rate, GStreamer's mp4mux and HandBrakeCLI's
// output.
const std::vector<Mp4Source>& mp4Sources();

// The source's path, made once; "" when it cannot be made (say why in skipReason).
std::string mp4Source(const Mp4Source& source, std::string& skipReason);

}  // namespace splicor::testing
