// A movie's parts on key frames for the plan's parameters, with each part's predicted size, and
// the writing of those parts: one home for the window and splicor-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "media/MediaAnalysis.h"
#include "media/PartWriter.h"
#include "planning/KeyFramePlan.h"
#include "planning/Parameters.h"
#include "planning/PartSize.h"
#include "planning/PartSizeModel.h"
#include "planning/Plan.h"

namespace splicor::media {

// One written part, with the size its plan predicted.
struct WrittenPartReport {
    std::string file;
    int64_t bytes = 0;
    int64_t frames = 0;
    int64_t firstFrame = 0;
    int64_t predictedBytes = 0;
    std::string writer;                  // as WrittenPart::writer
    std::optional<int64_t> sharedBytes;  // as WrittenPart::sharedBytes
    std::vector<std::string> sidecars;   // the subtitle files written with it
};

struct KeyFrameReport {
    bool keyFramesKnown = false;
    std::optional<KeyFramePlan> plan;  // none when the key frames are unknown or nothing is planned
    bool capacityAsked = true;         // a number of parts asks for a count, not for a capacity
    std::optional<std::vector<WrittenPartReport>> parts;  // once written
    // Whether the predictions hold the plan's audio bitrate, for audio the movie does not hold.
    bool audioCounted = false;
    std::optional<double> partTimeLimit;  // seconds, when a running time was asked for
};

// The parts to plan on key frames: of at most partSize bytes, of at most partSeconds running
// time, both, exactly partCount, or (none) the CD plan's parts (cdPlan none when the movie has
// nothing to plan).
struct PartsAsked {
    std::optional<int64_t> partSize;
    std::optional<int64_t> partCount;
    std::optional<double> partSeconds;
    std::vector<CutPoint> cutAt;  // cut at the key frames nearest these (with partSize: within it)
};

// The running time of frames [first, end) in microseconds, by the cut times' rule (frameSeconds).
PartSizePredictor runningTimeOf(const Analysis& analysis, double frameRate);

// The sizes a key-frame plan takes: the writer's exact sizes where it lays the parts out ahead
// (searched by their bound that never shrinks as the range grows), with the audio the plan
// counts beside the file's own; the fitted model otherwise.
class PlanSizes {
public:
    PlanSizes(const PartSizeInputs& sizes, const std::vector<uint32_t>& keys,
              const PlanParameters& parameters);
    PlanSizes(const PlanSizes&) = delete;
    PlanSizes& operator=(const PlanSizes&) = delete;

    // What the plan searches with; it never shrinks as the range grows.
    const PartSizePredictor& predictor() const { return m_search; }
    // The bytes the part of frames [first, end) will have: at most predictor()'s.
    int64_t exact(uint32_t first, uint32_t end) const;

private:
    int64_t addedAudio(uint32_t first, uint32_t end) const;

    // Only without the writer's exact sizes: a model holds copies of the per-frame sums.
    std::optional<PartSizeModel> m_model;
    double m_frameRate = 0;
    int32_t m_audioBitsPerSecond = 0;
    PartSizePredictor m_exact;
    PartSizePredictor m_bound;
    PartSizePredictor m_search;
};

KeyFrameReport planKeyFrames(const Analysis& analysis, const PartSizeInputs& sizes,
                             const PlanParameters& parameters, const std::optional<Plan>& cdPlan,
                             const PartsAsked& asked = {});

// The stretch between two key frames predicted largest, as planKeyFrames predicts it: the
// smallest part size a key-frame plan of the movie can fit. Empty when nothing can be planned.
KeyFrameStretch largestKeyFrameStretch(const Analysis& analysis, const PartSizeInputs& sizes,
                                       const PlanParameters& parameters);

// Where the parts go when no folder is given: the source's own folder.
std::string sourceFolder(const std::string& source);

// The names the plan's parts will have in outputDir, for a source analysed in `mode` (the
// window's; not among splicor-cli's media stand-ins). Throws MediaError for a container parts
// cannot be written in.
std::vector<std::string> plannedPartPaths(const std::string& source, InputMode mode,
                                          const std::string& outputDir, size_t count);

// Writes the plan's parts (it must fit) into outputDir ("" the source's folder); nothing is left
// behind on failure. Throws AnalysisError with the reason, or JobStopped. copyDeclined gets why
// the AVI chunk copy left an AVI to libavformat's muxers. The companions (subtitle files cut for
// the parts) are written and named with the parts.
std::vector<WrittenPartReport> writePlannedParts(const std::string& source,
                                                 const KeyFramePlan& plan,
                                                 const std::string& outputDir, bool force,
                                                 const Progress& progress, std::stop_token stop,
                                                 std::string* copyDeclined = nullptr,
                                                 std::vector<CompanionFile> companions = {});

}  // namespace splicor::media
