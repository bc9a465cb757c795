// The analysis job: reads the file named in the window on its own thread, fills the
// analysis results and reports through its JobView.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "analysis/AnalysisResults.h"
#include "analysis/JobView.h"

namespace splicor {

// Probes and helpers of the job, also used by the readers and the window.
int64_t GetFileSize64(const std::string& FileName);  // 0 when there is no such file
double ReadAviFrameRate(const std::string& FileName);
bool HasNoAudioStream(const std::string& FileName);
std::string UpperCaseText(std::string Text);
bool isExistingFile(const std::string& fileName);  // a directory or a device does not count

inline constexpr int64_t kAviSizeLimit = 2147483648LL;  // 2^31 bytes

inline constexpr const char* kInvalidLogTitle = "No Valid Log File";
inline constexpr const char* kInvalidLogText =
    "The log file you selected is not a valid DivX 5.0.3+ log file. Please upgrade to a newer "
    "DivX version or load the AVI file instead.";
inline constexpr const char* kTooBigTitle = "AVI file too big";
inline constexpr const char* kTooBigText =
    "The AVI file you selected is > 2 GB. This is too big for Splicor. You can load a DivX "
    "5.0.3+ log file instead, if you have one.";

class TActionThread {
public:
    enum class Outcome { Running, NoSuchFile, InvalidLog, TooBig, Analysed, Failed, Stopped };

    TActionThread(AnalysisResults& results, JobView& view);
    ~TActionThread();  // asks a running job to stop and waits for it
    TActionThread(const TActionThread&) = delete;
    TActionThread& operator=(const TActionThread&) = delete;

    void start();        // runs Execute on the job's own thread
    void Execute();      // the job's body; splicor-cli and the tests call it directly
    void requestStop();  // the window is going away: stop reading, touch nothing more
    void wait();

    Outcome outcome() const { return m_outcome.load(); }
    bool audioInFile() const { return m_audioInFile; }
    const std::string& failureReason() const { return m_failureReason; }

    void AnalyseFile(const std::string& FileName);
    void ReadEncoderLog(const std::string& FileName);
    void ReadIndexChunk(const std::string& FileName);
    void ScanMovieChunks(const std::string& FileName);

private:
    void checkStop() const;             // throws JobStopped once a stop was requested
    void setProgress(long double value);  // rounds, as the readers specify
    void showResultFields();

    AnalysisResults& m_results;
    JobView& m_view;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<Outcome> m_outcome{Outcome::Running};
    bool m_audioInFile = false;
    std::string m_failureReason;
};

}  // namespace splicor
