// The analysis job: Execute, AnalyseFile and the header probes.
#include "analysis/ActionThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>

#include "analysis/EncoderLog.h"
#include "analysis/InputFile.h"
#include "analysis/NumberText.h"

namespace splicor {

int64_t GetFileSize64(const std::string& FileName) {
    std::error_code error;
    const auto size = std::filesystem::file_size(FileName, error);
    if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) return 0;
    return static_cast<int64_t>(size);
}

bool isExistingFile(const std::string& fileName) {
    // Only regular files: a pipe or a device would block or never end.
    std::error_code error;
    return !fileName.empty() && std::filesystem::is_regular_file(fileName, error);
}

double ReadAviFrameRate(const std::string& FileName) {
    unsigned char header[144];
    {
        InputFile file(FileName);
        file.readExactly(0, header, sizeof header, "AVI header");
    }
    const uint32_t frameDuration = littleEndian32(header + 32);
    if (frameDuration == 0) throw AnalysisError("the frame duration at byte 32 of the AVI header is 0");
    const double rate = 1000000.0 / frameDuration;
    return static_cast<double>(static_cast<long double>(roundHalfEven(rate * 1000.0L)) / 1000.0L);
}

bool HasNoAudioStream(const std::string& FileName) {
    unsigned char start[5000];
    size_t count = 0;
    {
        InputFile file(FileName);
        count = file.readAt(0, start, sizeof start);
    }
    static constexpr unsigned char kAuds[] = {'a', 'u', 'd', 's'};
    return std::search(start, start + count, kAuds, kAuds + 4) == start + count;
}

std::string UpperCaseText(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

TActionThread::TActionThread(AnalysisResults& results, JobView& view)
    : m_results(results), m_view(view) {}

TActionThread::~TActionThread() {
    requestStop();
    wait();
}

void TActionThread::start() { m_thread = std::thread([this] { Execute(); }); }

void TActionThread::requestStop() { m_stopRequested = true; }

void TActionThread::wait() {
    if (m_thread.joinable()) m_thread.join();
}

void TActionThread::checkStop() const {
    if (m_stopRequested.load(std::memory_order_relaxed)) throw JobStopped();
}

void TActionThread::setProgress(long double value) {
    // 0 ÷ 0 has no position; show the start of the bar rather than fail the job.
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, -1e9L, 1e9L);
    m_view.setProgress(static_cast<int>(roundHalfEven(value)));
}

void TActionThread::showResultFields() {
    m_view.setFramesText(std::to_string(m_results.FrameCount));
    m_view.setSizeMBText(std::to_string(bytesToMB(m_results.MovieBytes)));
}

void TActionThread::Execute() {
    try {
        const std::string fileName = m_view.inputPath();
        if (!isExistingFile(fileName)) {
            m_outcome = Outcome::NoSuchFile;
        } else {
            // A failed reading puts everything back as it was, so the fields, the results
            // and the plan keep agreeing with each other.
            const AnalysisResults before = m_results;
            const JobWindowState windowBefore = m_view.windowState();
            try {
                AnalyseFile(m_view.inputPath());
            } catch (const AnalysisError& error) {
                m_failureReason = error.what();
            } catch (const std::bad_alloc&) {
                m_failureReason = "not enough memory to hold the frame positions";
            } catch (const std::exception& error) {
                m_failureReason = error.what();
            }
            if (!m_failureReason.empty()) {
                m_outcome = Outcome::Failed;
                m_audioInFile = false;
                m_results = before;
                m_view.restoreWindowState(windowBefore);
                m_view.setProgress(0);
                showResultFields();
                m_view.showFailure(fileName, m_failureReason);
            }
        }
        m_results.AutoCopyPending = true;
        checkStop();
        m_view.enableCompletionTimer();
    } catch (const JobStopped&) {
        m_outcome = Outcome::Stopped;
    }
}

void TActionThread::AnalyseFile(const std::string& FileName) {
    m_view.setVBitrateCaption("Video Bitrate [kbps]");
    m_view.setMBVideoDataCaption("MB Video Data");

    const std::string last3 = FileName.size() >= 3 ? FileName.substr(FileName.size() - 3) : FileName;
    if (UpperCaseText(last3) != "AVI") {
        if (IsValidEncoderLog(FileName)) {
            ReadEncoderLog(FileName);
            m_outcome = Outcome::Analysed;
        } else {
            m_outcome = Outcome::InvalidLog;
            m_view.showMessage(kInvalidLogTitle, kInvalidLogText);
        }
    } else if (GetFileSize64(FileName) > kAviSizeLimit) {
        m_outcome = Outcome::TooBig;
        m_view.showMessage(kTooBigTitle, kTooBigText);
    } else {
        m_results.FrameRate = ReadAviFrameRate(FileName);
        m_view.setFrameRateText(formatGeneral(m_results.FrameRate));
        if (!HasNoAudioStream(FileName)) {
            m_audioInFile = true;
            m_view.setVBitrateCaption("AVI Bitrate [kbps]");
            m_view.setAudioBitrateAccepted("0");
            m_results.AudioBitrate = 0;
            m_view.setMBVideoDataCaption("MB AVI Data");
        }
        ReadIndexChunk(FileName);
        if (m_results.FramePositions.empty()) ScanMovieChunks(FileName);
        m_outcome = Outcome::Analysed;
    }
    showResultFields();
}

}  // namespace splicor
