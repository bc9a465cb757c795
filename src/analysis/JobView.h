// What an analysis job may see and change of the window. The window implements it by
// passing every call to its own thread in order; splicor-cli and the tests record them.
#pragma once

#include <string>
#include <utility>

namespace splicor {

// The window items a failed job puts back as they were before it started.
struct JobWindowState {
    std::string modeCaption;          // LabelMode
    std::string vbitrateCaption;      // LabelVBitrate
    std::string mbVideoDataCaption;   // LabelMBVideoData
    std::string frameRateText;        // ComboBoxFramerate
    std::string audioBitrateText;     // ComboBoxABitrate
    bool audioBitrateValid = true;    // ComboBoxABitrate not red
};

class JobView {
public:
    virtual ~JobView() = default;

    virtual std::string inputPath() = 0;  // EditDatei
    virtual JobWindowState windowState() = 0;
    virtual void restoreWindowState(const JobWindowState& state) = 0;

    virtual void setModeCaption(const std::string& caption) = 0;         // LabelMode
    virtual void setVBitrateCaption(const std::string& caption) = 0;     // LabelVBitrate
    virtual void setMBVideoDataCaption(const std::string& caption) = 0;  // LabelMBVideoData
    virtual void setFrameRateText(const std::string& text) = 0;          // ComboBoxFramerate
    // ComboBoxABitrate: the text, and the normal background instead of a red marking.
    virtual void setAudioBitrateAccepted(const std::string& text) = 0;
    // ProgressBarFileOpen; the value may lie outside 0..100 and is shown clamped.
    virtual void setProgress(int position) = 0;
    virtual void setFramesText(const std::string& text) = 0;  // EditFrames
    virtual void setSizeMBText(const std::string& text) = 0;  // EditSizeMB

    // Modal; the job waits until the user has closed the box.
    virtual void showMessage(const std::string& title, const std::string& text) = 0;
    // A file that could not be read: its path and the reason. Modal like showMessage.
    virtual void showFailure(const std::string& fileName, const std::string& reason) = 0;

    // TimerCheckFinished: the job's last act.
    virtual void enableCompletionTimer() = 0;
};

// A job without a window: it hands over the path and lets every update pass unseen.
class SilentJobView : public JobView {
public:
    explicit SilentJobView(std::string path) : m_path(std::move(path)) {}

    std::string inputPath() override { return m_path; }
    JobWindowState windowState() override { return {}; }
    void restoreWindowState(const JobWindowState&) override {}
    void setModeCaption(const std::string&) override {}
    void setVBitrateCaption(const std::string&) override {}
    void setMBVideoDataCaption(const std::string&) override {}
    void setFrameRateText(const std::string&) override {}
    void setAudioBitrateAccepted(const std::string&) override {}
    void setProgress(int) override {}
    void setFramesText(const std::string&) override {}
    void setSizeMBText(const std::string&) override {}
    void showMessage(const std::string&, const std::string&) override {}
    void showFailure(const std::string&, const std::string&) override {}
    void enableCompletionTimer() override {}

private:
    std::string m_path;
};

}  // namespace splicor
