// The per-file pipeline of splicor-cli: the analysis, the CD plan, the key-frame plan and the
// written parts, with every failure turned into the file's own message and exit code.
#include "app/CliRun.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "analysis/ActionThread.h"
#include "analysis/AnalyseFile.h"
#include "app/CliExit.h"
#include "app/CliPlot.h"
#include "app/ConsoleProgress.h"
#include "app/TextColumns.h"
#include "media/PartFiles.h"
#include "media/PartsPlan.h"
#include "media/SetJournal.h"
#include "planning/PartSizeModel.h"
#include "subtitles/Sidecars.h"

namespace splicor::cli {
namespace {

// The job's owner on a console: it keeps the result and shows progress on a terminal.
class CliListener : public JobListener {
public:
    // console may be null; progress is then dropped.
    explicit CliListener(ConsoleProgress* console) : m_console(console) {}
    void progress(int percent) override {
        if (m_console) m_console->show("reading", percent);
    }
    void mode(InputMode) override {}
    // Kept for analyse, which reads it once job.Execute() has returned.
    void finished(JobResult finished) override { result = std::move(finished); }

    JobResult result;

private:
    ConsoleProgress* m_console;
};

// What a job that analysed nothing says.
std::string whyNotAnalysed(const JobResult& result) {
    using Outcome = JobResult::Outcome;
    // Only NoSuchFile passes its reason as is; the log and size outcomes give fixed advice; every
    // other outcome prefixes its reason.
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

// Appends the prefixed line to messages and records the error and exit code; callers clear
// run.reported themselves where the report must not be printed.
void fail(FileRun& run, const std::string& reason, int exitCode = kExitNotAnalysed) {
    run.messages += "splicor-cli: " + run.file + ": " + reason + "\n";
    run.error = reason;
    run.exitCode = exitCode;
}

// An empty Progress when there is no console, so readers report nothing.
Progress showing(ConsoleProgress* console, const std::string& what) {
    if (!console) return {};
    return [console, what](int percent) { console->show(what, percent); };
}

// Reads the file; false (and run says why) when it cannot be read.
bool analyse(FileRun& run, const CliSettings& settings, ConsoleProgress* console) {
    const std::string& file = run.file;
    // The libav branch checks for a regular file first, and gets the analysis and the part-size
    // inputs in one read.
    if (readsThroughLibav(file, settings)) {
        if (const auto why = whyNotARegularFile(file)) {
            fail(run, *why);
            return false;
        }
        try {
            auto media = media::analyseWithLibav(file, showing(console, "reading"), {});
            if (!media.note.empty())
                run.messages += "splicor-cli: " + file + ": note: " + media.note + "\n";
            run.analysed = std::make_unique<Analysed>(
                Analysed{std::move(media.analysis), std::move(media.sizes)});
        } catch (const AnalysisError& error) {
            // The progress line is cleared before the message, so the two do not share a terminal
            // line.
            if (console) console->clear();
            fail(run, std::string("cannot read the file: ") + error.what());
            return false;
        }
        return true;
    }
    CliListener listener(console);
    // The AVI and log readers run as a job; its listener receives the result.
    TActionThread job(file, listener, media::analyseFileOrWithLibav);
    job.Execute();
    if (console) console->clear();
    if (!listener.result.analysis) {
        fail(run, whyNotAnalysed(listener.result));
        return false;
    }
    run.analysed = std::make_unique<Analysed>(Analysed{std::move(*listener.result.analysis), {}});
    // The packet sizes are read only for a parts request; the CD plan needs none.
    if (!settings.request.any()) return true;
    try {
        run.analysed->sizes = media::partSizeInputsFor(file, run.analysed->analysis,
                                                       showing(console, "reading the packets"), {});
    } catch (const AnalysisError& error) {
        // Only when the media module cannot be loaded.
        if (console) console->clear();
        fail(run, error.what());
        return false;
    }
    return true;
}

// Why parts of at most partBytes cannot start on key frames: the stretch that is too large,
// where it lies, and the smallest part size that would do.
std::string tooSmallForKeyFrames(const Analysed& analysed, const PlanParameters& parameters,
                                 int64_t partBytes) {
    // Empty when the largest stretch fits, so the caller keeps the planner's own reason.
    // stretch.end is exclusive: first 100 and end 350 read "frames 100 to 349 (250 frames".
    const KeyFrameStretch stretch =
        media::largestKeyFrameStretch(analysed.analysis, analysed.sizes, parameters);
    if (stretch.bytes <= partBytes) return "";
    const double rate = parameters.FrameRate;
    return "the largest stretch between two key frames, frames " + std::to_string(stretch.first) +
           " to " + std::to_string(stretch.end - 1) + " (" +
           std::to_string(stretch.end - stretch.first) + " frames, " +
           clockTime(frameSeconds(analysed.analysis, rate, stretch.first)) + " to " +
           clockTime(frameSeconds(analysed.analysis, rate, stretch.end)) +
           "), is predicted at " + grouped(stretch.bytes) + " bytes, more than a part of " +
           grouped(partBytes) + " bytes; the smallest part size that fits is " +
           grouped(stretch.bytes) + " bytes";
}

}  // namespace

// Any of three conditions: --reader lavf, a file the media module routes to libav, or an AVI over
// the size limit when parts are requested.
bool readsThroughLibav(const std::string& file, const CliSettings& settings) {
    // libavformat reads what the AVI and log readers do not take; the AVI size limit stays for
    // the plan alone.
    return settings.reader == "lavf" || media::readsThroughLibav(file) ||
           (isAviName(file) && settings.request.any() && GetFileSize64(file) > kAviSizeLimit);
}

namespace {

// Analyses the file, builds the CD plan, then the key-frame plan. Each failure returns early, with
// run.reported saying whether the report is printed.
FileRun planned(const std::string& file, const CliSettings& settings, ConsoleProgress* progress) {
    FileRun run;
    run.file = file;
    if (!analyse(run, settings, progress)) return run;
    const Analysis& analysis = run.analysed->analysis;

    // The user's values, with those the file states replacing them.
    const PlanParameters parameters = withFileFacts(settings.chosen, analysis);
    const PlanInputs inputs = planInputs(analysis, parameters);
    // Checked before canPlan, because a zero rate would make every time and bitrate meaningless.
    if (inputs.FrameRate == 0) {
        // An AVI whose frame duration is over 2000 s: its rate rounds to 0 frames per second.
        fail(run,
             "the frame rate is 0 (the AVI header's frame duration rounds to 0 frames per "
             "second); nothing can be planned");
        return run;
    }
    Report& report = run.report;
    report.file = file;
    report.analysis = &analysis;
    report.parameters = parameters;
    report.withPositions = settings.positions;
    report.cdPlanShown = !settings.request.ownPlan();
    // canPlan false leaves report.plan empty, as for a movie with no frames; the report is still
    // printed.
    if (canPlan(inputs)) {
        report.plan = computePlan(inputs);
        // A plan that cannot be made ends the run before run.reported is set, so no report is
        // printed.
        if (!report.plan->cannotPlan.empty()) {
            run.messages +=
                "splicor-cli: cannot plan " + file + ": " + report.plan->cannotPlan + "\n";
            run.error = "cannot plan: " + report.plan->cannotPlan;
            run.exitCode = kExitNotAnalysed;
            return run;
        }
    }
    // From here the report is printed unless a later failure clears this.
    run.reported = true;
    const PartsRequest& request = settings.request;
    if (!request.any()) return run;
    // Written parts hold only the movie's own audio: a bitrate for other audio counts in their
    // sizes only when the user gives it.
    PlanParameters keyFrameParameters = parameters;
    // With --write and no --audio, audio is left out of the predicted part sizes.
    if (request.write && !settings.audioGiven) keyFrameParameters.AudioBitrate = 0;
    report.keyFrames = media::planKeyFrames(analysis, run.analysed->sizes, keyFrameParameters,
                                            report.plan, request.asked());
    KeyFrameReport& keyFrames = *report.keyFrames;
    // Only --part-size gets the stretch explanation, which names the smallest size that would fit.
    if (keyFrames.plan && !keyFrames.plan->fits && request.partSize) {
        const std::string why =
            tooSmallForKeyFrames(*run.analysed, keyFrameParameters, *request.partSize);
        if (!why.empty()) keyFrames.plan->reason = why;
    }
    std::string trouble;
    // The key-frame plan fits, or, with no plan of its own, the CD plan fits.
    const bool cutListFits = (keyFrames.plan && keyFrames.plan->fits) ||
                             (!request.ownPlan() && report.plan && report.plan->fits());
    if (settings.cutList && !cutListFits) {
        // A script would pipe an empty or whole-movie list into the next tool.
        const std::string why =
            !request.ownPlan() ? (report.plan ? "the movie does not fit on four CDs"
                                              : "there are no frames to cut")
            : !keyFrames.keyFramesKnown
                ? "the key frames are unknown (" + std::string(modeText(analysis.mode)) +
                      " input does not tell them)"
            : keyFrames.plan ? keyFrames.plan->reason
                             : "there are no frames to cut";
        fail(run, "no cut list, nothing fits: " + why);
        run.reported = false;
        return run;
    }
    // These problems fail the run only with --write; otherwise they are a note and the report
    // still prints.
    if (!keyFrames.keyFramesKnown)
        trouble = "the key frames are unknown (" + std::string(modeText(analysis.mode)) +
                  " input does not tell them); no key-frame plan";
    else if (keyFrames.plan && !keyFrames.plan->fits)
        trouble = "no key-frame cuts fit: " + keyFrames.plan->reason;
    else if (request.write && !keyFrames.plan)
        trouble = "there are no frames to write";
    if (trouble.empty()) return run;
    if (request.write) {
        fail(run, trouble);
        run.reported = false;
    } else {
        run.messages += "splicor-cli: " + file + ": " + trouble + "\n";
    }
    return run;
}

}  // namespace

// The plot is drawn only for a run whose report will be printed.
FileRun planFile(const std::string& file, const CliSettings& settings, ConsoleProgress* progress) {
    FileRun run = planned(file, settings, progress);
    // The chart goes before any part is written, so that its failure leaves nothing behind.
    if (!settings.plot.empty() && run.reported) {
        if (const auto failure = writePlot(settings.plot, run.report, run.analysed->sizes)) {
            fail(run, *failure);
            run.reported = false;
        }
    }
    return run;
}

namespace {

// The part name that is another of the run's input files (links followed), or "": with several
// files, one movie's parts could otherwise replace a movie still to be read. (The writer itself
// refuses a part that is its own source.)
std::string partThatIsAnInput(const FileRun& run, const KeyFramePlan& plan,
                              const CliSettings& settings) {
    // Compares device and inode, so links and other names for the same input are caught; the
    // source itself is excluded, and parts not yet on disk or a source that cannot be stat'ed are
    // skipped.
    struct stat sourceInfo {};
    if (::stat(run.file.c_str(), &sourceInfo) != 0) return "";
    const std::string& outputDir = settings.request.outputDir;
    const std::vector<std::string> parts = media::plannedPartPaths(
        run.file, run.analysed->analysis.mode,
        outputDir.empty() ? media::sourceFolder(run.file) : outputDir, plan.cuts.size() + 1);
    for (const std::string& part : parts) {
        struct stat partInfo {};
        if (::stat(part.c_str(), &partInfo) != 0) continue;
        for (const std::string& input : settings.files) {
            struct stat inputInfo {};
            if (::stat(input.c_str(), &inputInfo) == 0 && inputInfo.st_dev == partInfo.st_dev &&
                inputInfo.st_ino == partInfo.st_ino &&
                (inputInfo.st_dev != sourceInfo.st_dev || inputInfo.st_ino != sourceInfo.st_ino))
                return part + " is " + input +
                       ", a file this run reads; its part cannot replace it";
        }
    }
    return "";
}

// The subtitle files to write with the parts, cut where the plan cuts the movie; what is left
// alone is said in run's messages.
std::vector<subtitles::SidecarFile> sidecarParts(FileRun& run, const KeyFramePlan& plan,
                                                 const CliSettings& settings) {
    const PartsRequest& request = settings.request;
    // No search at all when automatic subtitles are off and none are named.
    if (!request.subtitlesAuto && request.subtitleFiles.empty()) return {};
    const subtitles::SidecarSearch search =
        request.subtitlesAuto ? subtitles::findSidecars(run.file)
                              : subtitles::namedSidecars(request.subtitleFiles, run.file);
    std::vector<std::string> warnings = search.warnings;
    std::vector<subtitles::SidecarFile> files;
    if (!search.sidecars.empty()) {
        const Analysis& analysis = run.analysed->analysis;
        const double rate = run.report.parameters.FrameRate;
        const std::string& outputDir = request.outputDir;
        const std::vector<std::string> partPaths = media::plannedPartPaths(
            run.file, analysis.mode, outputDir.empty() ? media::sourceFolder(run.file) : outputDir,
            plan.cuts.size() + 1);
        // The same frame-to-time rule as cut_times.
        std::vector<subtitles::PartSpan> spans(plan.cuts.size() + 1);
        for (size_t i = 0; i < plan.cuts.size(); ++i) {
            const int64_t ms = std::llround(frameSeconds(analysis, rate, plan.cuts[i]) * 1000);
            spans[i].endMs = spans[i + 1].startMs = ms;
            spans[i].endFrame = spans[i + 1].firstFrame = plan.cuts[i];
        }
        subtitles::SidecarParts cut =
            subtitles::cutSidecars(search.sidecars, partPaths, spans, rate);
        warnings.insert(warnings.end(), cut.warnings.begin(), cut.warnings.end());
        files = std::move(cut.files);
    }
    for (const std::string& warning : warnings)
        run.messages += "splicor-cli: " + run.file + ": subtitles " + warning + "\n";
    return files;
}

}  // namespace

// Expects report.keyFrames and its plan to be present, since both are dereferenced unchecked.
void writeParts(FileRun& run, const CliSettings& settings, std::stop_token stop,
                ConsoleProgress& progress) {
    KeyFrameReport& keyFrames = *run.report.keyFrames;
    const KeyFramePlan& plan = *keyFrames.plan;
    if (plan.cuts.empty()) {
        // One part would be a copy of the whole file under a new name.
        keyFrames.parts.emplace();
        run.messages += "splicor-cli: " + run.file +
                        ": the key-frame plan has one part, the file as it is; nothing written\n";
        return;
    }
    // Checked before anything is written, so a clash leaves no part behind.
    if (const std::string clash = partThatIsAnInput(run, plan, settings); !clash.empty()) {
        fail(run, "cannot write the parts, none was written: " + clash);
        run.reported = false;
        return;
    }
    std::vector<media::CompanionFile> sidecars;
    std::vector<std::pair<size_t, std::string>> sidecarOfPart;
    // The part index of each subtitle file is kept, because the files are moved into the writer
    // and matched to the written parts afterwards.
    for (subtitles::SidecarFile& file : sidecarParts(run, plan, settings)) {
        sidecarOfPart.emplace_back(file.part, file.path);
        sidecars.push_back({std::move(file.path), std::move(file.bytes)});
    }
    // Progress is weighted by the predicted bytes of each part.
    WriteProgress writing(progress, plan.partBytes);
    // Lists the written parts' names; valid only once keyFrames.parts has been set by the writer.
    const auto names = [&keyFrames] {
        std::string list;
        for (const auto& part : *keyFrames.parts) list += " " + part.file;
        return list;
    };
    try {
        std::string copyDeclined;
        keyFrames.parts = media::writePlannedParts(
            run.file, plan, settings.request.outputDir, settings.request.force,
            [&writing](int percent) { writing.show(percent); }, stop, &copyDeclined,
            std::move(sidecars));
        for (const auto& [part, path] : sidecarOfPart)
            if (part < keyFrames.parts->size()) (*keyFrames.parts)[part].sidecars.push_back(path);
        // A non-empty copyDeclined means the input mode's own copier refused, so libavformat wrote
        // the parts; the note names which copier and why.
        if (!copyDeclined.empty()) {
            const InputMode mode = run.analysed ? run.analysed->analysis.mode : InputMode::none;
            run.messages += "splicor-cli: " + run.file + ": the " +
                            (mode == InputMode::mp4 || mode == InputMode::mov ? "MP4 copy"
                             : mode == InputMode::matroska                   ? "Matroska copy"
                                                                             : "AVI chunk copy") +
                            " does not take it (" + copyDeclined +
                            "); libavformat wrote the parts\n";
        }
        if (stop.stop_requested()) {
            // The signal came once the set was committed: it stays, and the exit says so.
            run.messages +=
                "splicor-cli: interrupted once the parts were named; they were "
                "written all the same:" +
                names() + "\n";
            run.error = "interrupted once the parts were named";
            run.exitCode = kExitInterrupted;
        }
    } catch (const AnalysisError& error) {
        progress.clear();
        const std::string why = error.what();
        // rfind at 0 tests for the kNotTakenBack prefix; such an error may leave parts behind, so
        // "none was written" is left out of the message.
        fail(run, why.rfind(media::kNotTakenBack, 0) == 0
                      ? "cannot write the parts: " + why
                      : "cannot write the parts, none was written: " + why);
        run.reported = false;
    } catch (const JobStopped&) {
        progress.clear();
        run.messages += "splicor-cli: interrupted; no part was left behind\n";
        run.error = "interrupted; no part was left behind";
        run.exitCode = kExitInterrupted;
        run.reported = false;
    }
}

// Prints each line the recovery gives to stderr; a MediaError gives the not-analysed exit code.
int recoverFolder(const std::string& folder) {
    try {
        for (const std::string& line : media::recoverFolder(folder))
            std::fprintf(stderr, "splicor-cli: %s\n", line.c_str());
        return kExitAnalysed;
    } catch (const media::MediaError& error) {
        std::fprintf(stderr, "splicor-cli: %s\n", error.what());
        return kExitNotAnalysed;
    }
}

}  // namespace splicor::cli
