// Formats splicor-cli's report; the window's captions name the facts in the text form.
#include "app/CliReport.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "analysis/NumberText.h"
#include "app/TextColumns.h"
#include "planning/CutDisplay.h"

namespace splicor::cli {
namespace {

// Values start at this column; continuation lines of a wrapped value are indented to it as well.
constexpr size_t kCaptionWidth = 28;

// Unused cut slots hold 0, so {1200, 2400, 0} gives {1200, 2400}.
std::vector<uint32_t> nonzeroCuts(const Plan& plan) {
    std::vector<uint32_t> cuts;
    for (uint32_t cut : plan.cuts)
        if (cut != 0) cuts.push_back(cut);
    return cuts;
}

// The part times the window shows on the bar: part 1, then one behind every nonzero cut.
std::vector<std::string> partTimes(const Plan& plan, uint32_t frameCount, double frameRate) {
    // Indexes three cut slots, so plan.cuts must hold at least three and the texts at least four;
    // text k+1 belongs to the part after cut k. Cuts {1200, 0, 0} give texts 0 and 1 only.
    const auto all = partTimeTexts(frameCount, plan.cuts, frameRate);
    std::vector<std::string> times{all[0]};
    for (size_t k = 0; k < 3; ++k)
        if (plan.cuts[k] != 0) times.push_back(all[k + 1]);
    return times;
}

// A caption, padded to 28 characters, and its value, wrapped within 80 columns below itself.
void addRow(std::ostream& out, const std::string& caption, const std::string& value) {
    // A caption shorter than 28 is padded to 28 ("Input File", 10 characters, gets 18 spaces); a
    // longer one gets a single space. The value's starting column and the 28-column indent are
    // both passed to wrapped.
    out << caption
        << std::string(caption.size() < kCaptionWidth ? kCaptionWidth - caption.size() : 1, ' ')
        << wrapped(value, std::max(caption.size() + 1, kCaptionWidth), kCaptionWidth) << '\n';
}

// The AVI readers' captions for an AVI, the container-neutral ones for every other movie.
bool isAvi(const Analysis& analysis) {
    return isAviMode(analysis.mode);
}

// Every part's running time in seconds, by the cut times' rule; the last runs to the movie's end.
std::vector<double> partDurations(const Analysis& analysis, const KeyFramePlan& plan,
                                  double frameRate) {
    // Gives cuts.size() + 1 durations, each the difference of two frameSeconds values, so
    // variable-rate movies use their own timestamps. With cuts {250}, 1000 frames and 25 fps: 10 s
    // and 30 s.
    std::vector<double> durations;
    uint32_t start = 0;
    for (size_t i = 0; i <= plan.cuts.size(); ++i) {
        const uint32_t end = i < plan.cuts.size() ? plan.cuts[i] : analysis.FrameCount;
        durations.push_back(frameSeconds(analysis, frameRate, end) -
                            frameSeconds(analysis, frameRate, start));
        start = end;
    }
    return durations;
}

// The key-frame fields: null where nothing is known or nothing fits.
void addKeyFrames(nlohmann::ordered_json& json, const KeyFrameReport& report,
                  const Analysis& analysis, double frameRate) {
    // Absent facts are written as null rather than left out, so every report has the same keys in
    // the same order.
    const nlohmann::ordered_json null;
    const KeyFramePlan* plan = report.plan ? &*report.plan : nullptr;
    const bool fits = plan && plan->fits;
    json["key_frames_known"] = report.keyFramesKnown;
    json["key_frame_cuts"] = fits ? nlohmann::ordered_json(plan->cuts) : null;
    // Capacities appear only when asked for and known; otherwise null, even if a plan exists.
    json["part_capacity"] = plan && report.capacityAsked && !plan->capacities.empty()
                                ? nlohmann::ordered_json(plan->capacities)
                                : null;
    json["predicted_part_bytes"] = fits ? nlohmann::ordered_json(plan->partBytes) : null;
    json["audio_counted_in_parts"] = report.audioCounted;
    json["key_frame_cut_times"] =
        fits ? nlohmann::ordered_json(cutTimes(analysis, plan->cuts, frameRate)) : null;
    json["part_time_limit"] =
        report.partTimeLimit ? nlohmann::ordered_json(*report.partTimeLimit) : null;
    json["part_durations"] =
        fits ? nlohmann::ordered_json(partDurations(analysis, *plan, frameRate)) : null;
    // The parts array appears only after --write; a one-part plan gives an empty array, since
    // nothing was written.
    if (!report.parts) return;
    auto parts = nlohmann::ordered_json::array();
    for (const WrittenPartReport& part : *report.parts) {
        nlohmann::ordered_json entry;
        entry["file"] = part.file;
        entry["bytes"] = part.bytes;
        entry["frames"] = part.frames;
        entry["first_frame"] = part.firstFrame;
        entry["predicted_bytes"] = part.predictedBytes;
        entry["writer"] = part.writer;
        entry["shared_bytes"] = part.sharedBytes ? nlohmann::ordered_json(*part.sharedBytes) : null;
        entry["sidecars"] = part.sidecars;
        parts.push_back(std::move(entry));
    }
    json["parts"] = std::move(parts);
}

// Numbers separated by two spaces: {1200, 2400} gives "1200  2400".
template <typename T>
std::string joined(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values) text += (text.empty() ? "" : "  ") + std::to_string(value);
    return text;
}

// Like joined, but each value digit-grouped by grouped.
std::string joinedBytes(const std::vector<int64_t>& values) {
    std::string text;
    for (const int64_t value : values) text += (text.empty() ? "" : "  ") + grouped(value);
    return text;
}

// Each cut's start through cutTimes and clockTime, so the text agrees with the JSON cut_times.
std::string joinedTimes(const Analysis& analysis, const std::vector<uint32_t>& cuts,
                        double frameRate) {
    std::string text;
    for (const double seconds : cutTimes(analysis, cuts, frameRate))
        text += (text.empty() ? "" : "  ") + clockTime(seconds);
    return text;
}

// Empty with no subtitle files; otherwise "; with a.srt, b.srt", appended after a part's row.
std::string sidecarsText(const WrittenPartReport& part) {
    std::string text;
    for (const std::string& sidecar : part.sidecars)
        text += (text.empty() ? "; with " : ", ") + sidecar;
    return text;
}

// Rows stop after "Key frames" with no plan, and after the reason when nothing fits; written parts
// are listed last, only after --write.
void addKeyFrameRows(std::ostringstream& out, const KeyFrameReport& report,
                     const Analysis& analysis, double frameRate) {
    const auto row = [&out](const std::string& caption, const std::string& value) {
        addRow(out, caption, value);
    };
    row("Key frames", report.keyFramesKnown ? "known" : "unknown");
    if (!report.plan) return;
    const KeyFramePlan& plan = *report.plan;
    if (report.capacityAsked && !plan.capacities.empty()) {
        // When every part has the same capacity, it is shown once followed by " each", instead of
        // repeated.
        const bool shared = std::all_of(plan.capacities.begin(), plan.capacities.end(),
                                        [&](int64_t c) { return c == plan.capacities.front(); });
        row("Part capacity [bytes]",
            shared ? grouped(plan.capacities.front()) + " each" : joinedBytes(plan.capacities));
    }
    if (report.partTimeLimit) row("Part running time at most", clockTime(*report.partTimeLimit));
    if (!plan.fits) {
        row("Key-frame cuts [frame]", "none fit: " + plan.reason);
        return;
    }
    row("Key-frame cuts [frame]", plan.cuts.empty() ? "none (one part)" : joined(plan.cuts));
    if (!plan.cuts.empty()) row("Key-frame cut times", joinedTimes(analysis, plan.cuts, frameRate));
    row("Predicted sizes [bytes]", joinedBytes(plan.partBytes));
    std::string durations;
    for (const double seconds : partDurations(analysis, plan, frameRate))
        durations += (durations.empty() ? "" : "  ") + clockTime(seconds);
    row("Part running times", durations);
    if (!report.parts) return;
    // An empty list means the plan had one part and writeParts wrote nothing.
    if (report.parts->empty()) row("Parts written", "none (one part)");
    for (size_t i = 0; i < report.parts->size(); ++i) {
        const WrittenPartReport& part = (*report.parts)[i];
        row("Part " + std::to_string(i + 1),
            part.file + ": " + grouped(part.bytes) + " bytes (predicted " +
                grouped(part.predictedBytes) + "), " + std::to_string(part.frames) +
                " frames from frame " + std::to_string(part.firstFrame) + sidecarsText(part));
    }
}

// Declared here because it is defined after the public functions that use it.
std::string planText(const Report& report);

// Indent 2 gives many lines; -1 gives one line. The trailing newline ends each JSON Lines record.
std::string dumped(const nlohmann::ordered_json& json, bool oneLine) {
    // Any byte sequence in a file name must still give valid JSON.
    return json.dump(oneLine ? -1 : 2, ' ', false,
                     nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

}  // namespace

// One time per cut, with frameSeconds: frame ÷ rate, or the movie's own timestamps where the rate
// varies.
std::vector<double> cutTimes(const Analysis& analysis, const std::vector<uint32_t>& cuts,
                             double frameRate) {
    std::vector<double> times;
    for (const uint32_t cut : cuts) times.push_back(frameSeconds(analysis, frameRate, cut));
    return times;
}

// ordered_json keeps keys in insertion order. Plan fields are null with no plan; cut fields are
// empty arrays when the plan does not fit; key-frame and position fields follow only when asked
// for.
std::string toJson(const Report& report, bool oneLine) {
    const Analysis& r = *report.analysis;
    const PlanParameters& p = report.parameters;
    nlohmann::ordered_json json;
    json["file"] = report.file;
    json["mode"] = modeText(r.mode);
    json["frame_count"] = r.FrameCount;
    json["movie_bytes"] = r.MovieBytes;
    json["frame_rate"] = p.FrameRate;
    json["audio_bitrate"] = p.AudioBitrate;
    json["audio_in_file"] = r.audioInFile;
    const nlohmann::ordered_json null;
    const Plan* plan = report.plan ? &*report.plan : nullptr;
    json["video_kbps"] = plan ? nlohmann::ordered_json(plan->VideoKbps) : null;
    json["running_time"] = plan ? nlohmann::ordered_json(plan->runningTime) : null;
    json["total_bytes"] = plan ? nlohmann::ordered_json(plan->TotalBytes) : null;
    json["cd_size_mb"] = p.CdSizeMB;
    json["fits"] = plan ? nlohmann::ordered_json(plan->fits()) : null;
    json["cd_count"] = plan ? nlohmann::ordered_json(plan->CdCount) : null;
    const bool fits = plan && plan->fits();
    json["part_bytes"] = fits ? nlohmann::ordered_json(plan->PartBytes) : null;
    json["size_per_cd_mb"] = fits ? nlohmann::ordered_json(plan->SizePerCdMB) : null;
    // A plan that does not fit has no cuts and shows no part on the bar.
    const auto empty = nlohmann::ordered_json::array();
    // Three states: null with no plan, [] when it does not fit, the nonzero cuts otherwise.
    json["cuts"] = !plan ? null : fits ? nlohmann::ordered_json(nonzeroCuts(*plan)) : empty;
    json["part_times"] = !plan ? null
                         : fits
                             ? nlohmann::ordered_json(partTimes(*plan, r.FrameCount, p.FrameRate))
                             : empty;
    // Widened to int64_t before subtracting 1, so 0 frames gives -1, not an unsigned wrap.
    json["end_frame"] =
        plan ? nlohmann::ordered_json(static_cast<int64_t>(r.FrameCount) - 1) : null;
    json["cut_times"] = !plan  ? null
                        : fits ? nlohmann::ordered_json(cutTimes(r, nonzeroCuts(*plan), p.FrameRate))
                               : empty;
    if (report.keyFrames) addKeyFrames(json, *report.keyFrames, r, p.FrameRate);
    // Positions come last because the list has one entry per frame and can be long.
    if (report.withPositions) json["positions"] = r.FramePositions;
    return dumped(json, oneLine);
}

// Always one line, so a failed file stays one record in JSON Lines.
std::string errorJson(const std::string& file, const std::string& error) {
    nlohmann::ordered_json json;
    json["file"] = file;
    json["error"] = error;
    return dumped(json, true);
}

std::string toText(const Report& report) {
    std::ostringstream out;
    out << planText(report);
    if (report.keyFrames) addKeyFrameRows(out, *report.keyFrames, *report.analysis, report.parameters.FrameRate);
    return out.str();
}

std::string errorText(const std::string& file, const std::string& error) {
    std::ostringstream out;
    addRow(out, "Input File", file);
    addRow(out, "Error", error);
    return out.str();
}

namespace {

std::string planText(const Report& report) {
    const Analysis& r = *report.analysis;
    const PlanParameters& p = report.parameters;
    std::ostringstream out;
    const auto row = [&out](const std::string& caption, const std::string& value) {
        addRow(out, caption, value);
    };
    row("Input File", report.file);
    row("File format", std::string(modeText(r.mode)));
    row("Frames", std::to_string(r.FrameCount));
    const bool avi = isAvi(r);
    // No audio in the file: the data is video only; with audio, AVI or container-neutral wording.
    row(!r.audioInFile ? "MB Video Data"
        : avi          ? "MB AVI Data"
                       : "MB Movie Data",
        std::to_string(bytesToMB(r.MovieBytes)));
    row("Framerate [fps]", formatGeneral(p.FrameRate));
    row("Audio Bitrate [kbps]", formatGeneral(p.AudioBitrate / 1000.0));
    if (!report.plan) {
        // Without a plan, the running time is unknown; zero frames is named as the reason.
        row("H:M:S", r.FrameCount == 0 ? "no frames, no plan" : "?:??:??");
        return out.str();
    }
    const Plan& plan = *report.plan;
    row("H:M:S", plan.runningTime);
    row(!r.audioInFile ? "Video Bitrate [kbps]"
        : avi          ? "AVI Bitrate [kbps]"
                       : "Movie Bitrate [kbps]",
        std::to_string(plan.VideoKbps));
    const std::string lastFrame = std::to_string(static_cast<int64_t>(r.FrameCount) - 1);
    // When --part-size, --part-time or --parts asked for a plan of its own, the CD rows are left
    // out and only the last frame follows.
    if (!report.cdPlanShown) {
        row("Last frame", lastFrame);
        return out.str();
    }
    row("CD size [MB]", std::to_string(p.CdSizeMB));
    if (!plan.fits()) {
        // The plan takes at most four CDs; a plan that does not fit ends the block here.
        row("Filesize per CD [MB]", "??? (does not fit on 4 CDs)");
        return out.str();
    }
    row("Filesize per CD [MB]", std::to_string(plan.SizePerCdMB));
    row("CDs",
        formatGeneral(plan.CdCount) + (plan.HalfFirstLayout ? " (first CD filled 50%)" : ""));
    const std::vector<uint32_t> cuts = nonzeroCuts(plan);
    row("Cutting Positions [frame]", cuts.empty() ? "none" : joined(cuts));
    if (!cuts.empty()) row("Cut times", joinedTimes(r, cuts, p.FrameRate));
    std::string times;
    for (const auto& t : partTimes(plan, r.FrameCount, p.FrameRate))
        times += (times.empty() ? "" : "  ") + t;
    row("Part times", times);
    row("Last frame", lastFrame);
    return out.str();
}

}  // namespace

}  // namespace splicor::cli
