// splicor-cli: the window's analysis and plan for scripts, on one file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "analysis/ActionThread.h"
#include "app/CliReport.h"
#include "app/Output.h"
#include "planning/Parameters.h"

namespace {

constexpr int kExitAnalysed = 0;
constexpr int kExitNotAnalysed = 2;
constexpr int kExitUsage = 64;

// The job's owner on a console: it keeps the result and shows no progress.
class CliListener : public splicor::JobListener {
public:
    void progress(int) override {}
    void mode(const std::string&) override {}
    void finished(splicor::JobResult finished) override { result = std::move(finished); }

    splicor::JobResult result;
};

// What a job that analysed nothing says on standard error.
std::string whyNotAnalysed(const splicor::JobResult& result) {
    using Outcome = splicor::JobResult::Outcome;
    switch (result.outcome) {
        case Outcome::NoSuchFile:
            return result.reason;
        case Outcome::InvalidLog:
            return "No Valid Log File: not a valid DivX 5.0.3+ log file; load the AVI file "
                   "instead";
        case Outcome::TooBig:
            return "AVI file too big: the AVI file is larger than 2 GB; load its DivX 5.0.3+ log "
                   "file instead";
        default:
            return "cannot read the file: " + result.reason;
    }
}

struct Options {
    std::string cdSize = "700";
    std::string fps = "25";
    std::string audio = "128";
    bool half = false;
    bool halfFirst = false;
    bool json = false;
    bool positions = false;
    std::string file;
};

// Every byte of the output, or exit 2 with the reason.
int writeOutput(const std::string& text, int exitCode) {
    const std::string failure = splicor::cli::writeAll(text);
    if (failure.empty()) return exitCode;
    std::cerr << splicor::cli::outputFailure(failure);
    return kExitNotAnalysed;
}

int usageError(const std::string& message) {
    std::cerr << "splicor-cli: " << message << "\nRun 'splicor-cli --help' for the options.\n";
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Analyses a DivX 5 two-pass log or an AVI file and tells at which frames to cut it into\n"
        "parts of equal size for CDs, as the Splicor window does.",
        "splicor-cli"};
    app.add_option("--cd-size", options.cdSize, "CD size in MB: 650, 700, 800 or 900")
        ->capture_default_str();
    app.add_option("--fps", options.fps,
                   "frame rate of a log (an AVI brings its own), 0 < RATE < 500")
        ->capture_default_str();
    app.add_option("--audio", options.audio, "accumulated audio bitrate in kbps, 0 to 2000")
        ->capture_default_str();
    app.add_flag("--half", options.half, "half-filled CDs allowed");
    app.add_flag("--half-first", options.halfFirst, "first CD filled 50% (only with --half)");
    app.add_flag("--json", options.json, "print one JSON object");
    app.add_flag("--positions", options.positions, "include every frame position (with --json)");
    app.add_option("FILE", options.file, "the log or AVI file")->required();
    app.footer(
        "Exit codes: 0 analysed (also when the movie does not fit on four CDs); 2 the file could\n"
        "not be analysed, or the frame rate is 0 (an AVI whose frame duration rounds to 0 frames\n"
        "per second), with the reason on standard error; 64 a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return writeOutput(app.help(), 0);
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }

    if (!splicor::isListedCdSize(options.cdSize))
        return usageError("--cd-size must be 650, 700, 800 or 900, not \"" + options.cdSize + "\"");
    const std::optional<double> fps = splicor::frameRateFromText(options.fps);
    if (!fps)
        return usageError("--fps must be a number above 0 and below 500, not \"" + options.fps +
                          "\"");
    const std::optional<int32_t> audio = splicor::audioKbpsFromText(options.audio);
    if (!audio)
        return usageError("--audio must be a whole number from 0 to 2000, not \"" + options.audio +
                          "\"");

    CliListener listener;
    splicor::TActionThread job(options.file, listener);
    job.Execute();
    if (!listener.result.analysis) {
        std::cerr << "splicor-cli: " << options.file << ": " << whyNotAnalysed(listener.result)
                  << '\n';
        return kExitNotAnalysed;
    }
    const splicor::Analysis& analysis = *listener.result.analysis;

    splicor::PlanParameters chosen;
    chosen.FrameRate = *fps;
    chosen.AudioBitrate = *audio * 1000;
    chosen.CdSizeMB = splicor::cdSizeFromText(options.cdSize);
    chosen.halfAllowed = options.half;
    chosen.firstHalf = options.halfFirst;
    const splicor::PlanParameters parameters = splicor::withFileFacts(chosen, analysis);
    const splicor::PlanInputs inputs = splicor::planInputs(analysis, parameters);
    if (inputs.FrameRate == 0) {
        // An AVI whose frame duration is over 2000 s: its rate rounds to 0 frames per second.
        std::cerr << "splicor-cli: " << options.file
                  << ": the frame rate is 0 (the AVI header's frame duration rounds to 0 frames "
                     "per second); nothing can be planned\n";
        return kExitNotAnalysed;
    }

    splicor::cli::Report report;
    report.file = options.file;
    report.analysis = &analysis;
    report.parameters = parameters;
    report.withPositions = options.positions;
    if (splicor::canPlan(inputs)) {
        report.plan = splicor::computePlan(inputs);
        if (!report.plan->cannotPlan.empty()) {
            std::cerr << "splicor-cli: cannot plan " << options.file << ": " << report.plan->cannotPlan
                      << '\n';
            return kExitNotAnalysed;
        }
    }
    const std::string text = options.json ? splicor::cli::toJson(report) : splicor::cli::toText(report);
    return writeOutput(text, kExitAnalysed);
}
