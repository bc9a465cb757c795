// The cut lists of --cut-list. Times are frame ÷ frame rate, or the movie's own timestamps where
// its rate varies; mkvmerge, which splits at the key frame at or after a time, gets the time half
// a frame early, so that a container's rounded timestamps still select the same frame.
#include "app/CutList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/TextColumns.h"

namespace splicor::cli {
namespace {

struct Cuts {
    std::vector<uint32_t> starts{0};  // every part's first frame
    std::vector<int64_t> bytes;       // every part's bytes, when known
};

Cuts cutsOf(const Report& report) {
    Cuts cuts;
    const KeyFrameReport* keyFrames = report.keyFrames ? &*report.keyFrames : nullptr;
    if (keyFrames && keyFrames->plan && keyFrames->plan->fits) {
        const KeyFramePlan& plan = *keyFrames->plan;
        cuts.starts.insert(cuts.starts.end(), plan.cuts.begin(), plan.cuts.end());
        cuts.bytes = plan.partBytes;
        if (keyFrames->parts && keyFrames->parts->size() == cuts.starts.size()) {
            cuts.bytes.clear();
            for (const WrittenPartReport& part : *keyFrames->parts)
                cuts.bytes.push_back(part.bytes);
        }
    } else if (report.plan && report.plan->fits()) {
        for (const uint32_t cut : report.plan->cuts)
            if (cut != 0) cuts.starts.push_back(cut);
    }
    return cuts;
}

// A time for ffmpeg's -ss and -to at a part's first frame: halfway to the key frame behind it,
// where ffmpeg, seeking back to the key frame before, still finds this one when the video's
// timestamps start late (by the audio's priming or B-frame delay, which the plan does not know).
// -frames:v then ends the part at its last frame.
double seekTime(const Report& report, uint32_t frame) {
    const double rate = report.parameters.FrameRate;
    const uint32_t frames = report.analysis->FrameCount;
    uint32_t next = std::min(frames, frame + 1);
    if (const auto& keys = report.analysis->keyFrames) {
        const auto behind = std::upper_bound(keys->begin(), keys->end(), frame);
        next = behind == keys->end() ? frames : *behind;
    }
    return (frameSeconds(*report.analysis, rate, frame) +
            frameSeconds(*report.analysis, rate, next)) /
           2;
}

// Half a frame before the frame's time: halfway back to the picture shown before it.
double halfFrameEarly(const Report& report, uint32_t frame) {
    const Analysis& analysis = *report.analysis;
    const double time = frameSeconds(analysis, report.parameters.FrameRate, frame);
    if (analysis.frameTimes.empty()) return (frame - 0.5) / report.parameters.FrameRate;
    double before = 0;
    for (uint32_t i = 0; i < analysis.FrameCount; ++i)
        if (analysis.frameTimes[i] < time) before = std::max(before, analysis.frameTimes[i]);
    return (before + time) / 2;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// mkvmerge's HH:MM:SS.nnnnnnnnn.
std::string mkvmergeTime(double value) {
    const auto nanoseconds = static_cast<long long>(std::llround(std::max(value, 0.0) * 1e9));
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%09lld", nanoseconds / 3600000000000LL,
                  nanoseconds / 60000000000LL % 60, nanoseconds / 1000000000LL % 60,
                  nanoseconds % 1000000000LL);
    return text;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The name a part gets beside its source, as --write names it.
std::string partName(const std::string& source, size_t part, size_t count) {
    const std::filesystem::path path(source);
    const std::string number = std::to_string(part);
    const std::string width(std::to_string(count).size() - number.size(), '0');
    std::string name = (path.parent_path() / (path.stem().string() + ".part" + width + number +
                                              path.extension().string()))
                           .string();
    // ffmpeg would take a name starting with "-" for an option.
    return name.front() == '-' ? "./" + name : name;
}

}  // namespace

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string cutListHeader(CutListFormat format, bool withFile) {
    if (format != CutListFormat::Csv) return "";
    return std::string(withFile ? "file," : "") + "part,first_frame,last_frame,start,end,bytes\n";
}

std::string cutList(const Report& report, CutListFormat format, bool withFile) {
    const Cuts cuts = cutsOf(report);
    const double rate = report.parameters.FrameRate;
    const uint32_t frames = report.analysis->FrameCount;
    const size_t count = cuts.starts.size();
    const auto endOf = [&](size_t part) {
        return part + 1 < count ? cuts.starts[part + 1] : frames;
    };
    std::string out;
    switch (format) {
        case CutListFormat::Mkvmerge: {
            // One line per file, empty when there is nothing to split.
            if (count > 1) {
                out = "--split timestamps:";
                for (size_t part = 1; part < count; ++part)
                    out += (part > 1 ? "," : "") + mkvmergeTime(halfFrameEarly(report, cuts.starts[part]));
            }
            return out + "\n";
        }
        case CutListFormat::Ffmpeg:
            for (size_t part = 0; part < count; ++part) {
                out += "ffmpeg";
                if (part > 0) out += " -ss " + seconds(seekTime(report, cuts.starts[part]));
                if (part + 1 < count) out += " -to " + seconds(seekTime(report, endOf(part)));
                out += " -i " + shellQuoted(report.file) + " -map 0 -c copy -frames:v " +
                       std::to_string(endOf(part) - cuts.starts[part]) + " " +
                       shellQuoted(partName(report.file, part + 1, count)) + "\n";
            }
            return out;
        case CutListFormat::Csv:
            for (size_t part = 0; part < count; ++part) {
                if (withFile) out += csvField(report.file) + ",";
                out += std::to_string(part + 1) + "," + std::to_string(cuts.starts[part]) + "," +
                       std::to_string(static_cast<int64_t>(endOf(part)) - 1) + "," +
                       seconds(frameSeconds(*report.analysis, rate, cuts.starts[part])) + "," +
                       seconds(frameSeconds(*report.analysis, rate, endOf(part))) + "," +
                       (part < cuts.bytes.size() ? std::to_string(cuts.bytes[part]) : "") + "\n";
            }
            return out;
    }
    return out;
}

}  // namespace splicor::cli
