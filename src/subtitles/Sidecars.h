// The subtitle files that travel beside a movie (movie.srt, movie.en.srt, movie.ass, movie.sub,
// movie.idx with movie.sub) and their parts, cut with the movie's parts into files named after
// them: movie.part1.srt, movie.part1.en.srt, ...
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "subtitles/SidecarCut.h"

namespace splicor::subtitles {

struct Sidecar {
    SidecarFormat format = SidecarFormat::Srt;
    std::string path;     // the subtitle file; a VobSub pair's .idx
    std::string subPath;  // a VobSub pair's .sub
    std::string suffix;   // what a part's name ends with in place of its extension: ".en.srt"
};

// Sidecars found or named, and those left alone with the reason ("FILE: reason").
struct SidecarSearch {
    std::vector<Sidecar> sidecars;
    std::vector<std::string> warnings;
};

// The files beside the movie named by its stem, something or nothing, and a subtitle extension
// (.srt, .ass, .ssa, .sub, .idx), in name order. A .sub beside an .idx of its name is VobSub,
// otherwise MicroDVD. Parts written earlier (STEM.partN...) are not the movie's sidecars.
SidecarSearch findSidecars(const std::string& movie);

// The files named, each by its extension; a name that starts with the movie's stem keeps what
// follows it (".en.srt"), any other its extension alone.
SidecarSearch namedSidecars(const std::vector<std::string>& files, const std::string& movie);

// A file of a sidecar's part: its bytes, to be written with the movie's part number `part`.
struct SidecarFile {
    std::string path;
    std::string bytes;
    size_t part = 0;
};

struct SidecarParts {
    std::vector<SidecarFile> files;
    std::vector<std::string> warnings;  // sidecars left alone: "FILE: reason"
};

// Each sidecar cut with the movie's parts, named after partPaths (the movie parts' files): the
// part's name without its extension, then the sidecar's suffix. A part in which no cue shows
// gets no file. A sidecar that cannot be read or cut is left alone with a warning.
SidecarParts cutSidecars(const std::vector<Sidecar>& sidecars,
                         const std::vector<std::string>& partPaths,
                         const std::vector<PartSpan>& parts, double movieFrameRate);

}  // namespace splicor::subtitles
