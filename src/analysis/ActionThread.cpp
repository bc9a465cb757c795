// The analysis job: Execute on its own thread, and the result it hands over.
#include "analysis/ActionThread.h"

#include <new>

namespace splicor {

TActionThread::TActionThread(std::string fileName, JobListener& listener, Analyser analyser)
    : m_fileName(std::move(fileName)), m_listener(listener), m_analyser(std::move(analyser)) {}

// The stop has to go through m_stop before the join: Execute hands the analyser m_stop's token,
// and the jthread's own stop source, which its destructor would signal, is never passed to it.
// Without this line, a job still reading would keep the destructor waiting until the whole file
// was read.
TActionThread::~TActionThread() {
    requestStop();
    wait();
}

void TActionThread::start() {
    m_thread = std::jthread([this] { Execute(); });
}

void TActionThread::requestStop() { m_stop.request_stop(); }

void TActionThread::wait() {
    if (m_thread.joinable()) m_thread.join();
}

JobResult TActionThread::analyse() {
    using O = JobResult::Outcome;
    JobResult result;
    // Checked before any reader opens the file, so a missing path, a directory or a device ends as
    // NoSuchFile with the stat reason instead of a read that blocks or fails.
    if (const auto why = whyNotARegularFile(m_fileName)) {
        result.outcome = O::NoSuchFile;
        result.reason = *why;
        return result;
    }
    const AnalysisReports reports{[this](int percent) { m_listener.progress(percent); },
                                  [this](InputMode mode) { m_listener.mode(mode); }};
    try {
        result.analysis = m_analyser(m_fileName, reports, m_stop.get_token());
        result.outcome = O::Analysed;
    } catch (const FileRefused& refused) {
        result.outcome =
            refused.reason() == FileRefused::Reason::InvalidLog ? O::InvalidLog : O::TooBig;
    } catch (const std::bad_alloc&) {
        result.reason = "not enough memory to hold the frame positions";
    } catch (const std::exception& error) {
        result.reason = error.what();
    }
    return result;
}

void TActionThread::Execute() {
    try {
        JobResult result = analyse();
        // A stop that arrives after analyse returned still ends as Stopped, so finished is not
        // called once the owner asked for silence.
        throwIfStopped(m_stop.get_token());
        static constexpr Outcome kOutcomes[] = {Outcome::NoSuchFile, Outcome::InvalidLog,
                                                Outcome::TooBig, Outcome::Analysed,
                                                Outcome::Failed};
        // JobResult::Outcome is mapped by position, so this array must follow that enum's order:
        // Analysed, value 3, picks kOutcomes[3], Outcome::Analysed.
        m_outcome = kOutcomes[static_cast<int>(result.outcome)];
        m_listener.finished(std::move(result));
    } catch (const JobStopped&) {
        m_outcome = Outcome::Stopped;
    }
}

}  // namespace splicor
