// --cut-list: a file's cuts in the words of other tools (mkvmerge, ffmpeg, a CSV table).
#pragma once

#include <string>

#include "app/CliOptions.h"
#include "app/CliReport.h"

namespace splicor::cli {

// What comes before the first file's list ("" but for the CSV header); withFile adds a file
// column to the CSV, for runs over several files.
std::string cutListHeader(CutListFormat format, bool withFile);

// The report's cuts: the key-frame plan's where it fits, else the CD plan's, else one part.
std::string cutList(const Report& report, CutListFormat format, bool withFile);

// text quoted for a POSIX shell.
std::string shellQuoted(const std::string& text);

}  // namespace splicor::cli
