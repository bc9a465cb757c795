// splicor-cli: the window's analysis and plan for scripts, on one file.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "analysis/ActionThread.h"
#include "app/CliParts.h"
#include "app/CliReport.h"
#include "app/ConsoleProgress.h"
#include "app/Output.h"
#include "media/MediaAnalysis.h"
#include "planning/Parameters.h"
#include "planning/PartSize.h"

namespace {

constexpr int kExitAnalysed = 0;
constexpr int kExitNotAnalysed = 2;
constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;

// The job's owner on a console: it keeps the result and shows progress on a terminal.
class CliListener : public splicor::JobListener {
public:
    explicit CliListener(splicor::cli::ConsoleProgress& console) : m_console(console) {}
    void progress(int percent) override { m_console.show("reading", percent); }
    void mode(const std::string&) override {}
    void finished(splicor::JobResult finished) override { result = std::move(finished); }

    splicor::JobResult result;

private:
    splicor::cli::ConsoleProgress& m_console;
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
    bool keyFrames = false;
    std::string partSize;
    std::string parts;
    bool write = false;
    std::string outputDir;
    bool force = false;
    std::string reader = "auto";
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

// Ctrl-C and SIGTERM while parts are written: a thread of its own turns them into a stop
// request, so that the writer removes what it began.
class InterruptToStop {
public:
    InterruptToStop() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        std::thread([signals, this] {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0) m_stop.request_stop();
        }).detach();
    }
    std::stop_token token() const { return m_stop.get_token(); }

private:
    std::stop_source m_stop;
};

// The file and how it is read: the readers its name picks, or libavformat.
struct Analysed {
    splicor::Analysis analysis;
    splicor::media::PartSizeInputs sizes;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Analyses a DivX 5 two-pass log, an AVI, Matroska, MP4 or QuickTime file and tells at\n"
        "which frames to cut it into parts of equal size for CDs, as the Splicor window does; on\n"
        "key frames, for any part size, and writes the parts when asked.",
        "splicor-cli"};
    app.add_option("--cd-size", options.cdSize, "CD size in MB: 650, 700, 800 or 900")
        ->capture_default_str();
    app.add_option("--fps", options.fps,
                   "frame rate of a log (a movie brings its own), 0 < RATE < 500")
        ->capture_default_str();
    auto* audioOption =
        app.add_option("--audio", options.audio,
                       "accumulated audio bitrate in kbps, 0 to 2000; with --write counted in\n"
                       "the parts' sizes only when given (the parts hold only the movie's audio)")
            ->capture_default_str();
    app.add_flag("--half", options.half, "half-filled CDs allowed");
    app.add_flag("--half-first", options.halfFirst, "first CD filled 50% (only with --half)");
    app.add_flag("--json", options.json, "print one JSON object");
    app.add_flag("--positions", options.positions, "include every frame position (with --json)");
    app.add_flag("--key-frames", options.keyFrames,
                 "also plan the CD plan's parts on key frames, with predicted sizes");
    auto* partSize = app.add_option(
        "--part-size", options.partSize,
        "plan equal parts of at most SIZE bytes on key frames, as many as needed: a number with\n"
        "K, M or G (1024-based), or cd650, cd700, cd800, cd900, dvd, fat32");
    auto* parts =
        app.add_option("--parts", options.parts, "plan exactly N equal parts on key frames");
    partSize->excludes(parts);
    auto* write = app.add_flag("--write", options.write,
                               "write the key-frame plan's parts by stream copy (a movie only):\n"
                               "STEM.part1.EXT, STEM.part2.EXT, ... beside the file");
    app.add_option("--output-dir", options.outputDir, "write the parts into DIR")->needs(write);
    app.add_flag("--force", options.force, "overwrite existing parts")->needs(write);
    app.add_option("--reader", options.reader,
                   "auto: by the name (.avi the AVI readers, .mkv .mp4 .m4v .mov .webm\n"
                   "libavformat, anything else a log); lavf: libavformat for any file")
        ->check(CLI::IsMember({"auto", "lavf"}))
        ->capture_default_str();
    app.add_option("FILE", options.file, "the log or movie file")->required();
    app.set_version_flag("--version", "splicor-cli " SPLICOR_VERSION, "print the version and exit");
    app.footer(
        "With --key-frames, --part-size, --parts or --write the JSON object also has\n"
        "key_frames_known (whether the file tells its key frames), key_frame_cuts (the first "
        "frame\n"
        "of parts 2 ... n, each a key frame; null when unknown or nothing fits), part_capacity\n"
        "(bytes allowed per part; null with --parts), predicted_part_bytes (each part's predicted\n"
        "size), audio_counted_in_parts (whether the predictions hold the --audio bitrate for\n"
        "audio the movie does not hold; with --write only when --audio is given) and, with\n"
        "--write, parts (file, bytes, frames, first_frame, predicted_bytes, writer: avi-copy or\n"
        "libavformat).\n"
        "An AVI above 2 GB is read through libavformat in these modes.\n\n"
        "Exit codes: 0 analysed (also when the movie does not fit on four CDs or on key frames);\n"
        "2 the file could not be analysed, the frame rate is 0 (an AVI whose frame duration\n"
        "rounds to 0 frames per second), or the parts could not be written (none is left\n"
        "behind), with the reason on standard error; 64 a usage error; 130 interrupted while\n"
        "writing.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return writeOutput(app.help(), 0);
    } catch (const CLI::CallForVersion& version) {
        return writeOutput(std::string(version.what()) + "\n", 0);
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
    splicor::cli::PartsRequest request;
    request.keyFrames = options.keyFrames;
    if (partSize->count() > 0) {
        const splicor::ParsedNumber size = splicor::parsePartSize(options.partSize);
        if (!size.value) return usageError(size.error);
        request.partSize = size.value;
    }
    if (parts->count() > 0) {
        const splicor::ParsedNumber count = splicor::parsePartCount(options.parts);
        if (!count.value) return usageError(count.error);
        request.partCount = count.value;
    }
    request.write = options.write;
    request.outputDir = options.outputDir;
    request.force = options.force;

    // libavformat reads what the AVI and log readers do not take; the AVI size limit stays for
    // the plan alone.
    const bool aviName = splicor::isAviName(options.file);
    const bool throughLibav =
        options.reader == "lavf" || splicor::media::readsThroughLibav(options.file) ||
        (aviName && request.any() && splicor::GetFileSize64(options.file) > splicor::kAviSizeLimit);
    if (request.write && !throughLibav && !aviName)
        return usageError("--write cuts a movie, and " + options.file +
                          " is read as a two-pass log, which names no movie to cut");

    std::optional<Analysed> analysed;
    {
        splicor::cli::ConsoleProgress console;
        if (throughLibav) {
            if (const auto why = splicor::whyNotARegularFile(options.file)) {
                std::cerr << "splicor-cli: " << options.file << ": " << *why << '\n';
                return kExitNotAnalysed;
            }
            try {
                auto media = splicor::media::analyseWithLibav(
                    options.file, [&console](int percent) { console.show("reading", percent); },
                    {});
                analysed = Analysed{std::move(media.analysis), std::move(media.sizes)};
            } catch (const splicor::AnalysisError& error) {
                console.clear();
                std::cerr << "splicor-cli: " << options.file
                          << ": cannot read the file: " << error.what() << '\n';
                return kExitNotAnalysed;
            }
        } else {
            CliListener listener(console);
            splicor::TActionThread job(options.file, listener,
                                       splicor::media::analyseFileOrWithLibav);
            job.Execute();
            console.clear();
            if (!listener.result.analysis) {
                std::cerr << "splicor-cli: " << options.file << ": "
                          << whyNotAnalysed(listener.result) << '\n';
                return kExitNotAnalysed;
            }
            analysed = Analysed{std::move(*listener.result.analysis), {}};
            if (request.any()) {
                try {
                    analysed->sizes = splicor::media::partSizeInputsFor(
                        options.file, analysed->analysis,
                        [&console](int percent) { console.show("reading the packets", percent); },
                        {});
                } catch (const splicor::AnalysisError& error) {
                    // Only when the media module cannot be loaded.
                    console.clear();
                    std::cerr << "splicor-cli: " << options.file << ": " << error.what() << '\n';
                    return kExitNotAnalysed;
                }
            }
        }
    }
    const splicor::Analysis& analysis = analysed->analysis;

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
            std::cerr << "splicor-cli: cannot plan " << options.file << ": "
                      << report.plan->cannotPlan << '\n';
            return kExitNotAnalysed;
        }
    }
    if (request.any()) {
        // Written parts hold only the movie's own audio: a bitrate for other audio counts in
        // their sizes only when the user gives it.
        splicor::PlanParameters keyFrameParameters = parameters;
        if (request.write && audioOption->count() == 0) keyFrameParameters.AudioBitrate = 0;
        report.keyFrames = splicor::media::planKeyFrames(
            analysis, analysed->sizes, keyFrameParameters, report.plan, request.asked());
        const splicor::cli::KeyFrameReport& keyFrames = *report.keyFrames;
        std::string trouble;
        if (!keyFrames.keyFramesKnown)
            trouble = "the key frames are unknown (" + analysis.mode +
                      " input does not tell them); no key-frame plan";
        else if (keyFrames.plan && !keyFrames.plan->fits)
            trouble = "no key-frame cuts fit: " + keyFrames.plan->reason;
        else if (request.write && !keyFrames.plan)
            trouble = "there are no frames to write";
        if (!trouble.empty()) {
            std::cerr << "splicor-cli: " << options.file << ": " << trouble << '\n';
            if (request.write) return kExitNotAnalysed;
        }
        if (request.write) {
            InterruptToStop interrupt;
            // Past a file-size limit a write then fails (EFBIG) and the parts are removed,
            // rather than the process being killed with its temporary files left behind.
            ::signal(SIGXFSZ, SIG_IGN);
            splicor::cli::ConsoleProgress console;
            const std::string what =
                "writing " + std::to_string(keyFrames.plan->cuts.size() + 1) + " parts";
            std::string copyDeclined;
            try {
                report.keyFrames->parts = splicor::media::writePlannedParts(
                    options.file, *keyFrames.plan, request.outputDir, request.force,
                    [&](int percent) { console.show(what, percent); }, interrupt.token(),
                    &copyDeclined);
            } catch (const splicor::AnalysisError& error) {
                console.clear();
                std::cerr << "splicor-cli: " << options.file
                          << ": cannot write the parts, none was written: " << error.what() << '\n';
                return kExitNotAnalysed;
            } catch (const splicor::JobStopped&) {
                console.clear();
                std::cerr << "splicor-cli: interrupted; no part was left behind\n";
                return kExitInterrupted;
            }
            if (!copyDeclined.empty())
                std::cerr << "splicor-cli: " << options.file
                          << ": the AVI chunk copy does not take it (" << copyDeclined
                          << "); libavformat wrote the parts\n";
        }
    }
    const std::string text =
        options.json ? splicor::cli::toJson(report) : splicor::cli::toText(report);
    // Ends without freeing what main holds: the memory goes with the process at once, while
    // giving back the positions' mapping first costs a page-table flush of its own.
    std::exit(writeOutput(text, kExitAnalysed));
}
