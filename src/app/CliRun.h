// One file through splicor-cli: read, planned, and (with --write) its parts written.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "app/CliOptions.h"
#include "app/CliReport.h"
#include "media/MediaAnalysis.h"

namespace splicor::cli {

class ConsoleProgress;

// The file and how it is read: the readers its name picks, or libavformat.
struct Analysed {
    Analysis analysis;
    media::PartSizeInputs sizes;
};

struct FileRun {
    std::string file;
    std::unique_ptr<Analysed> analysed;  // the report points into it
    Report report;
    bool reported = false;  // report holds the analysis and its plans
    std::string messages;   // for standard error, whole lines, in order
    std::string error;      // why the file failed, "" when it did not
    int exitCode = 0;
};

// Whether settings read `file` through libavformat.
bool readsThroughLibav(const std::string& file, const CliSettings& settings);

// Reads and plans the file; progress (may be null) shows the reading.
FileRun planFile(const std::string& file, const CliSettings& settings, ConsoleProgress* progress);

// Writes the key-frame plan's parts of a file planned without failure; on failure or stop
// nothing is left and run says why.
void writeParts(FileRun& run, const CliSettings& settings, std::stop_token stop,
                ConsoleProgress& progress);

// splicor-cli --recover DIR: what writes that died left in the folder taken back, said on
// standard error; the exit code.
int recoverFolder(const std::string& folder);

}  // namespace splicor::cli
