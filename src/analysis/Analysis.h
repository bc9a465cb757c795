// What an analysis learns from one file: the frame positions and the facts around them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/InputMode.h"

namespace splicor {

struct Analysis {
    // Bit position recorded for each frame, in the reader's order.
    std::vector<int64_t> FramePositions;
    uint32_t FrameCount = 0;
    // The AVI header's rate, three decimals kept; a log brings none (the user's rate applies).
    std::optional<double> FrameRate;
    int64_t MovieBytes = 0;
    // The AVI holds its own audio: its bytes are part of MovieBytes, so no audio is added.
    bool audioInFile = false;
    InputMode mode = InputMode::none;  // the reader that gave the positions
    // The frames that are key frames, ascending; none when the reader cannot tell.
    std::optional<std::vector<uint32_t>> keyFrames;
    // For a movie whose frames do not come at one rate (a variable-rate Matroska or MP4): where
    // each frame starts playing, in seconds after the movie's first picture, and last the movie's
    // end (FrameCount + 1 entries). Empty for every other movie: frame ÷ rate is its time.
    std::vector<double> frameTimes;
};

// The time frame `frame` (up to FrameCount, the end) starts playing at, in seconds: from the
// movie's own timestamps where its rate varies, frame ÷ frameRate otherwise.
double frameSeconds(const Analysis& analysis, double frameRate, uint32_t frame);

// A read or conversion failure; the message is the reason, without the file's name.
class AnalysisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The AVI readers found not one video chunk of theirs ("00dc"): the movie's video is labelled
// otherwise ("00db", another stream number), which libavformat still reads.
class UnknownVideoChunks : public AnalysisError {
public:
    using AnalysisError::AnalysisError;
};

// Thrown by a reader once a stop was requested (the window is closing).
class JobStopped {};

inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw JobStopped();
}

// A reader's progress in percent, rounded; it may lie outside 0..100 (a log's header total
// is only a hint), and the window clamps it.
using Progress = std::function<void(int percent)>;

// Reports value rounded to nearest, ties to even; 0 ÷ 0 (no position) shows the start.
void reportProgress(const Progress& progress, long double value);

}  // namespace splicor
