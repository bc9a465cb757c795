// The key-frame plan of each request and the parts written from it.
#include "media/PartsPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "analysis/NumberText.h"
#include "media/ContainerOverheads.h"
#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/avi/AviCopy.h"
#include "media/matroska/MatroskaCopy.h"
#include "media/mp4/Mp4Copy.h"
#include "planning/PartSizeModel.h"

namespace splicor::media {
namespace {

// The key frames the size inputs carry win over the analysis's own; null when neither knows them.
// The pointer is into an optional held by one of the arguments, so it is valid only while they
// live.
const std::vector<uint32_t>* keyFramesOf(const Analysis& analysis, const PartSizeInputs& sizes) {
    const std::optional<std::vector<uint32_t>>& keys =
        sizes.keyFrames ? sizes.keyFrames : analysis.keyFrames;
    return keys ? &*keys : nullptr;
}

}  // namespace

KeyFrameStretch largestKeyFrameStretch(const Analysis& analysis, const PartSizeInputs& sizes,
                                       const PlanParameters& parameters) {
    const std::vector<uint32_t>* keys = keyFramesOf(analysis, sizes);
    // Without key frames, with no frames or without a positive frame rate there is nothing to
    // search, and the stretch stays empty.
    if (!keys || sizes.measured.frameCount() == 0 || parameters.FrameRate <= 0) return {};
    // Built exactly as planKeyFrames builds it, so the stretch found is the one the plan would
    // find.
    const PlanSizes planSizes(sizes, *keys, parameters);
    return splicor::largestKeyFrameStretch(planSizes.predictor(), sizes.measured.frameCount(),
                                           *keys);
}

// Where the writer gives an exact bound, or at least exact sizes, the search uses them and no
// model is fitted. Otherwise a PartSizeModel is built from the measured per-frame sizes and its
// predictor is searched.
PlanSizes::PlanSizes(const PartSizeInputs& sizes, const std::vector<uint32_t>& keys,
                     const PlanParameters& parameters)
    : m_frameRate(parameters.FrameRate),
      m_audioBitsPerSecond(parameters.AudioBitrate),
      m_exact(sizes.exactBytes),
      m_bound(sizes.exactBound ? sizes.exactBound : sizes.exactBytes) {
    // With the writer's exact layout the plan adds only the audio it counts beside it.
    if (m_bound) {
        // Captures this. Copying is deleted, which also removes the implicit move, so the object
        // cannot be relocated and the pointer stays valid for the life of m_search.
        m_search = [this](uint32_t first, uint32_t end) {
            return m_bound(first, end) + addedAudio(first, end);
        };
        return;
    }
    m_model.emplace(sizes.measured, keys, parameters.FrameRate, parameters.AudioBitrate,
                    sizes.overhead);
    m_search = m_model->predictor();
}

// Audio the plan adds for end - first frames at the plan's frame rate and audio bitrate. end must
// not be below first, because the subtraction is unsigned.
int64_t PlanSizes::addedAudio(uint32_t first, uint32_t end) const {
    return PartSizeModel::addedAudioBytes(end - first, m_frameRate, m_audioBitsPerSecond);
}

int64_t PlanSizes::exact(uint32_t first, uint32_t end) const {
    // The exact size plus the added audio where the writer knows it. Otherwise the search's own
    // figure, whether that is the bound or the model.
    return m_exact ? m_exact(first, end) + addedAudio(first, end) : m_search(first, end);
}

PartSizePredictor runningTimeOf(const Analysis& analysis, double frameRate) {
    // Captures the analysis by reference, so it must outlive the predictor. A range of 2.5 s gives
    // 2500000.
    return [&analysis, frameRate](uint32_t first, uint32_t end) {
        return static_cast<int64_t>(std::llround(
            (frameSeconds(analysis, frameRate, end) - frameSeconds(analysis, frameRate, first)) *
            1e6));
    };
}

namespace {

std::string secondsText(int64_t microseconds) {
    char text[48];
    // 1500000 microseconds prints as "1.500 s".
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
    return text;
}

}  // namespace

KeyFrameReport planKeyFrames(const Analysis& analysis, const PartSizeInputs& sizes,
                             const PlanParameters& parameters, const std::optional<Plan>& cdPlan,
                             const PartsAsked& asked) {
    // The report's flags are set before the early return, so a caller still sees what was asked
    // when nothing can be planned.
    KeyFrameReport report;
    const std::vector<uint32_t>* keyFrames = keyFramesOf(analysis, sizes);
    report.keyFramesKnown = keyFrames != nullptr;
    // A count, or a running time alone, asks for no capacity.
    report.capacityAsked =
        !asked.partCount && (asked.partSize || (!asked.partSeconds && asked.cutAt.empty()));
    report.audioCounted = parameters.AudioBitrate > 0;
    report.partTimeLimit = asked.partSeconds;
    const uint32_t frames = sizes.measured.frameCount();
    if (!keyFrames || frames == 0 || parameters.FrameRate <= 0) return report;
    const std::vector<uint32_t>& keys = *keyFrames;
    const PlanSizes planSizes(sizes, keys, parameters);
    const PartSizePredictor& predict = planSizes.predictor();
    // Only one request is planned, in this order: cut points, running time, size, count, then the
    // CD plan. With none of them the plan stays empty.
    if (!asked.cutAt.empty()) {
        // The key frame nearest each point, by time for a time (the cut times' rule).
        std::vector<uint32_t> starts{0};
        // Frame 0 always starts a part. Keys at 0 or at or past the end are left out, since they
        // would make empty parts.
        for (uint32_t key : keys)
            if (key > 0 && key < frames) starts.push_back(key);
        std::vector<uint32_t> cuts;
        for (const CutPoint& point : asked.cutAt) {
            const auto distance = [&](uint32_t key) {
                return point.frame ? std::abs(static_cast<double>(key) - *point.frame)
                                   : std::abs(frameSeconds(analysis, parameters.FrameRate, key) -
                                              *point.seconds);
            };
            // min_element keeps the first of equally near keys, so with keys 0, 100 and 200 the
            // frame 150 cuts at 100. Two points nearest the same key give the same cut twice,
            // passed on as they are.
            cuts.push_back(*std::min_element(
                starts.begin(), starts.end(),
                [&](uint32_t a, uint32_t b) { return distance(a) < distance(b); }));
        }
        report.plan = planGivenCuts(predict, frames, cuts, asked.partSize);
    } else if (asked.partSeconds) {
        // The limit goes to microseconds to match runningTimeOf (600 s becomes 600000000), and
        // secondsText prints it back.
        const PartLimit time{runningTimeOf(analysis, parameters.FrameRate),
                             static_cast<int64_t>(std::llround(*asked.partSeconds * 1e6)),
                             "running time", secondsText};
        report.plan = planTimeLimitedCuts(predict, frames, keys, time, asked.partSize);
    } else if (asked.partSize) {
        const std::vector<int64_t> capacities =
            partSizeCapacities(predict, frames, *asked.partSize, keys);
        // No capacities come back when some stretch between key frames is predicted above the part
        // size. The plan then only records the asked size and why.
        if (!capacities.empty()) {
            report.plan = planKeyFrameCuts(predict, frames, keys, capacities);
        } else {
            KeyFramePlan none;
            none.capacities = {*asked.partSize};
            none.reason =
                "the frames between two key frames are predicted at more than a part of " +
                grouped(*asked.partSize) + " bytes somewhere in the movie";
            report.plan = none;
        }
    } else if (asked.partCount) {
        report.plan = planKeyFrameCuts(
            predict, frames, keys,
            equalPartCapacities(predict, frames, static_cast<size_t>(*asked.partCount)));
    } else if (cdPlan) {
        report.plan = planCdKeyFrameCuts(predict, frames, keys, *cdPlan, parameters.CdSizeMB);
    }
    // Planned by the bound, each part gets the exact size, which is never above it.
    if (sizes.exactBound && report.plan && report.plan->fits) {
        const std::vector<uint32_t>& cuts = report.plan->cuts;
        for (size_t i = 0; i <= cuts.size(); ++i)
            report.plan->partBytes[i] =
                planSizes.exact(i == 0 ? 0 : cuts[i - 1], i < cuts.size() ? cuts[i] : frames);
    }
    return report;
}

PartSizeInputs partSizeInputsFor(const std::string& fileName, const Analysis& analysis,
                                 const Progress& progress, std::stop_token stop) {
    if (containerOfMode(analysis.mode) == "avi") {
        // The AVI reader is given the analysed frame count. When it yields nothing, the later
        // checks fall through to the libavformat scan.
        if (std::optional<PartSizeInputs> inputs = aviPartSizeInputs(fileName, analysis.FrameCount))
            return std::move(*inputs);
    }
    if (containerOfMode(analysis.mode) == "matroska")
        if (std::optional<PartSizeInputs> inputs = matroska::partSizeInputs(fileName, analysis))
            return std::move(*inputs);
    if (containerOfMode(analysis.mode) == "mp4" || containerOfMode(analysis.mode) == "mov") {
        std::optional<PartSizeInputs> inputs = mp4::mp4PartSizeInputs(fileName);
        // MP4/MOV sizes are used only when they cover the same frame count as the analysis;
        // otherwise the libavformat scan measures them.
        if (inputs && inputs->measured.frameCount() == analysis.FrameCount)
            return std::move(*inputs);
    }
    return libavPartSizeInputs(fileName, analysis, progress, stop);
}

std::string sourceFolder(const std::string& source) {
    const std::filesystem::path path(source);
    // A bare name such as "movie.avi" has no parent, so its folder is ".".
    return path.has_parent_path() ? path.parent_path().string() : ".";
}

std::vector<WrittenPartReport> writePlannedParts(const std::string& source,
                                                 const KeyFramePlan& plan,
                                                 const std::string& outputDir, bool force,
                                                 const Progress& progress, std::stop_token stop,
                                                 std::string* copyDeclined,
                                                 std::vector<CompanionFile> companions) {
    const std::string folder = outputDir.empty() ? sourceFolder(source) : outputDir;
    std::vector<WrittenPart> written;
    try {
        // Parts are named after the source's stem, and the plan's capacities become the muxers'
        // maxBytes limits.
        written =
            writeParts(source, plan.cuts, folder, std::filesystem::path(source).stem().string(),
                       force, progress, stop, copyDeclined, plan.capacities, std::move(companions));
    } catch (const Stopped&) {
        throw JobStopped();
    } catch (const MediaError& error) {
        // A media failure raised while a stop was requested is reported as the stop, not as an
        // error.
        throwIfStopped(stop);
        throw AnalysisError(error.what());
    }
    std::vector<WrittenPartReport> parts;
    for (size_t i = 0; i < written.size(); ++i) {
        WrittenPartReport part;
        part.file = written[i].path;
        part.bytes = written[i].bytes;
        part.frames = written[i].frames;
        part.firstFrame = written[i].firstFrame;
        // Parts beyond the plan's predicted sizes get 0.
        part.predictedBytes = i < plan.partBytes.size() ? plan.partBytes[i] : 0;
        part.writer = written[i].writer;
        part.sharedBytes = written[i].sharedBytes;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace splicor::media
