// splicor-cli: the window's analysis and plan for scripts, on one file.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "analysis/ActionThread.h"
#include "analysis/NumberText.h"
#include "app/CliReport.h"
#include "app/Output.h"

namespace {

constexpr int kExitAnalysed = 0;
constexpr int kExitNotAnalysed = 2;
constexpr int kExitUsage = 64;

// The job's window, as far as a command line has one: it remembers the mode and puts the
// job's messages on standard error.
class CliView : public splicor::SilentJobView {
public:
    using SilentJobView::SilentJobView;

    splicor::JobWindowState windowState() override { return {mode, "", "", "", "", true}; }
    void restoreWindowState(const splicor::JobWindowState& state) override { mode = state.modeCaption; }
    void setModeCaption(const std::string& caption) override { mode = caption; }
    void showMessage(const std::string& title, const std::string& text) override {
        std::cerr << "splicor-cli: " << title << ": " << text << '\n';
    }
    void showFailure(const std::string& fileName, const std::string& reason) override {
        std::cerr << "splicor-cli: cannot read " << fileName << ": " << reason << '\n';
    }

    std::string mode;
};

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
    app.add_option("--cd-size", options.cdSize, "CD size in MB: 650, 700, 800 or 900")->capture_default_str();
    app.add_option("--fps", options.fps, "frame rate of a log (an AVI brings its own), 0 < RATE < 500")
        ->capture_default_str();
    app.add_option("--audio", options.audio, "accumulated audio bitrate in kbps, 0 to 2000")
        ->capture_default_str();
    app.add_flag("--half", options.half, "half-filled CDs allowed");
    app.add_flag("--half-first", options.halfFirst, "first CD filled 50% (only with --half)");
    app.add_flag("--json", options.json, "print one JSON object");
    app.add_flag("--positions", options.positions, "include every frame position (with --json)");
    app.add_option("FILE", options.file, "the log or AVI file")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return writeOutput(app.help(), 0);
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }

    // The CD sizes are the four entries of the window's list, taken as they are written.
    const auto cdSizes = {"650", "700", "800", "900"};
    if (std::find(cdSizes.begin(), cdSizes.end(), options.cdSize) == cdSizes.end())
        return usageError("--cd-size must be 650, 700, 800 or 900, not \"" + options.cdSize + "\"");
    const int64_t cdSize = splicor::cdSizeFromText(options.cdSize);
    const std::optional<double> fps = splicor::parseReal(options.fps);
    if (!fps || !(*fps > 0 && *fps < 500))
        return usageError("--fps must be a number above 0 and below 500, not \"" + options.fps + "\"");
    const std::optional<int32_t> audio = splicor::parseInt32(options.audio);
    if (!audio || *audio < 0 || *audio > 2000)
        return usageError("--audio must be a whole number from 0 to 2000, not \"" + options.audio + "\"");

    splicor::AnalysisResults results;
    results.FrameRate = *fps;
    results.AudioBitrate = *audio * 1000;
    CliView view(options.file);
    splicor::TActionThread job(results, view);
    job.Execute();

    using Outcome = splicor::TActionThread::Outcome;
    switch (job.outcome()) {
        case Outcome::NoSuchFile: {
            std::error_code error;
            const bool exists = std::filesystem::exists(options.file, error);
            std::cerr << "splicor-cli: " << options.file
                      << (!exists                                            ? ": no such file\n"
                          : std::filesystem::is_directory(options.file, error) ? ": is a directory\n"
                                                                             : ": not a regular file\n");
            return kExitNotAnalysed;
        }
        case Outcome::Analysed:
            break;
        default:  // the job has said why on standard error
            return kExitNotAnalysed;
    }

    splicor::cli::Report report;
    report.file = options.file;
    report.mode = view.mode;
    report.results = &results;
    report.audioInFile = job.audioInFile();
    report.cdSizeMB = cdSize;
    report.withPositions = options.positions;
    if (results.FrameCount > 0 && results.FrameRate != 0) {
        splicor::PlanInputs in;
        in.FrameCount = results.FrameCount;
        in.FrameRate = results.FrameRate;
        in.MovieBytes = results.MovieBytes;
        in.AudioBitrate = results.AudioBitrate;
        in.FramePositions = &results.FramePositions;
        in.CdSizeMB = cdSize;
        in.halfAllowed = options.half;
        in.firstHalf = options.halfFirst;
        report.plan = splicor::computePlan(in);
        if (!report.plan->cannotPlan.empty()) {
            std::cerr << "splicor-cli: cannot plan " << options.file << ": " << report.plan->cannotPlan << '\n';
            return kExitNotAnalysed;
        }
    }
    const std::string text = options.json ? splicor::cli::toJson(report) : splicor::cli::toText(report);
    return writeOutput(text, kExitAnalysed);
}
