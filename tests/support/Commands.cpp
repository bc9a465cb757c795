// Running the independent tools (ffmpeg, ffprobe, gst-discoverer-1.0) that the media tests check
// results with.
#include "support/Commands.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/TempDir.h"

namespace splicor::testing {

// The shell sends standard error to errFile, quoted in single quotes so a path with spaces stays
// one word, and only standard output comes back through the pipe; when popen fails, run keeps
// exitCode -1 and empty texts.
CommandRun runCommand(const std::string& command, const std::string& errFile) {
    CommandRun run;
    FILE* pipe = ::popen((command + " 2>'" + errFile + "'").c_str(), "r");
    if (!pipe) return run;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    const int status = ::pclose(pipe);
    // A normal exit gives its own status; a signal gives 128 plus its number, so a run killed by
    // SIGKILL (9) reports 137, as shells do.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = fileBytes(errFile);
    // Only the file made for the run goes: an errFile of /dev/null stays what it is.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(errFile, ignored))
        std::filesystem::remove(errFile, ignored);
    return run;
}

bool haveFfmpeg() {
    // Looked up once per process: both tools must answer -version with status 0, or every later
    // call reports false.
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

std::string discovererComplaints(const std::string& path) {
    // Standard error is merged into the text and the discoverer's own status is appended as
    // "exit=N", since popen output alone does not carry it; the text is returned when that status
    // is not 0 or when the output contains "rror", which matches both "Error" and "error".
    const std::string out = commandOutput("gst-discoverer-1.0 '" + path + "' 2>&1; echo exit=$?");
    return out.find("exit=0") == std::string::npos || out.find("rror") != std::string::npos
               ? out
               : std::string();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n', keeps a last line that has none, and adds no empty line after a
    // final '\n'; a '\r' before it stays in the line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace splicor::testing
