// A JobView that records every call in order, for tests of the job without a window.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "analysis/JobView.h"

namespace splicor::testing {

// Every setter does two things: it updates `state` or a public field, so a test can read the
// latest values, and it appends a short text such as "mode avi" to `calls`, so a test can check
// the order of the calls.
class RecordingView : public JobView {
public:
    explicit RecordingView(std::string path = {}) : m_path(std::move(path)) {}

    std::string inputPath() override { return m_path; }
    // Returns a copy of `state`, so a later restoreWindowState with that copy puts back every
    // caption and text as they were.
    JobWindowState windowState() override { return state; }
    void restoreWindowState(const JobWindowState& s) override { state = s; record("restore"); }
    void setModeCaption(const std::string& c) override { state.modeCaption = c; record("mode " + c); }
    void setVBitrateCaption(const std::string& c) override { state.vbitrateCaption = c; record("vbitrate " + c); }
    void setMBVideoDataCaption(const std::string& c) override { state.mbVideoDataCaption = c; record("mbdata " + c); }
    void setFrameRateText(const std::string& t) override { state.frameRateText = t; record("framerate " + t); }
    // Accepting an audio bitrate always marks it valid, whatever the state said before.
    void setAudioBitrateAccepted(const std::string& t) override {
        state.audioBitrateText = t;
        state.audioBitrateValid = true;
        record("audio " + t);
    }
    void setProgress(int p) override {
        progress.push_back(p);
        record("progress " + std::to_string(p));
    }
    void setFramesText(const std::string& t) override { frames = t; record("frames " + t); }
    void setSizeMBText(const std::string& t) override { sizeMB = t; record("sizemb " + t); }
    // Only the title goes into `calls`; the text is kept apart and each new message replaces the
    // last one.
    void showMessage(const std::string& title, const std::string& text) override {
        record("message " + title);
        messageText = text;
    }
    void showFailure(const std::string& file, const std::string& reason) override {
        record("failure " + file);
        failureReason = reason;
    }
    void enableCompletionTimer() override { record("timer"); }

    void setPath(std::string path) { m_path = std::move(path); }
    // Looks for an exact match under the same mutex that record takes, so a lookup never overlaps
    // an append to `calls`.
    bool saw(const std::string& call) const {
        std::lock_guard lock(m_mutex);
        for (const auto& c : calls)
            if (c == call) return true;
        return false;
    }

    // The starting state that tests compare against: an empty mode caption, the two designed
    // captions, frame rate "25", audio "128", and the audio marked valid.
    JobWindowState state{"", "Video Bitrate [kbps]", "MB Video Data", "25", "128", true};
    std::vector<std::string> calls;
    std::vector<int> progress;
    // Frames and size start at "0" and change only through setFramesText and setSizeMBText.
    std::string frames = "0";
    std::string sizeMB = "0";
    std::string messageText;
    std::string failureReason;

private:
    // Every setter goes through here, so `calls` keeps the order in which the setters ran.
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        calls.push_back(std::move(call));
    }
    std::string m_path;
    mutable std::mutex m_mutex;
};

}  // namespace splicor::testing
