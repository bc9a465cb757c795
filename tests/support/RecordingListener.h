// A JobListener that records every report in order, and helpers that run a job or a reader
// on a file with nothing else around them.
#pragma once

#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/ActionThread.h"
#include "analysis/InputFile.h"

namespace splicor::testing {

class RecordingListener : public JobListener {
public:
    void progress(int percent) override {
        std::lock_guard lock(m_mutex);
        progressValues.push_back(percent);
        calls.push_back("progress " + std::to_string(percent));
    }
    void mode(InputMode mode) override {
        std::lock_guard lock(m_mutex);
        lastMode = modeText(mode);
        calls.push_back("mode " + lastMode);
    }
    void finished(JobResult finished) override {
        std::lock_guard lock(m_mutex);
        result = std::move(finished);
        calls.push_back("finished");
    }

    bool saw(const std::string& call) const {
        std::lock_guard lock(m_mutex);
        for (const auto& c : calls)
            if (c == call) return true;
        return false;
    }

    std::vector<std::string> calls;
    std::vector<int> progressValues;
    std::string lastMode;
    JobResult result;

private:
    mutable std::mutex m_mutex;
};

// A whole job on path, run on this thread as splicor-cli runs it.
struct JobRun {
    TActionThread::Outcome outcome = TActionThread::Outcome::Running;
    RecordingListener listener;
    const JobResult& result() const { return listener.result; }
    const Analysis& analysis() const { return *listener.result.analysis; }
};

inline void runJob(const std::string& path, JobRun& run) {
    TActionThread job(path, run.listener);
    job.Execute();
    run.outcome = job.outcome();
}

// A reader called on a file it opens itself, with its progress recorded.
template <typename Reader>
auto readFile(Reader reader, const std::string& path, std::vector<int>& progress) {
    InputFile file(path);
    std::stop_source never;
    return reader(
        file, [&progress](int percent) { progress.push_back(percent); }, never.get_token());
}

}  // namespace splicor::testing
