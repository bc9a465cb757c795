// The analysis job: analyses one file on its own thread, reports progress while it reads and
// hands its result over in one step at its end.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "analysis/AnalyseFile.h"
#include "analysis/Analysis.h"

namespace splicor {

// How a job ended. The texts that tell the user belong to the program that shows them.
struct JobResult {
    enum class Outcome { NoSuchFile, InvalidLog, TooBig, Analysed, Failed };
    Outcome outcome = Outcome::Failed;
    std::optional<Analysis> analysis;  // with Analysed only
    std::string reason;                // with NoSuchFile and Failed: why, without the file's name
};

// What a job tells its owner. Called on the job's thread; finished is its last call, and is
// not made when the job was stopped.
class JobListener {
public:
    virtual ~JobListener() = default;
    virtual void progress(int percent) = 0;  // may lie outside 0..100
    virtual void mode(InputMode mode) = 0;
    virtual void finished(JobResult result) = 0;
};

// Reads one file into an Analysis; AnalyseFile unless the owner reads more kinds of file.
using Analyser = std::function<Analysis(const std::string& fileName, const AnalysisReports& reports,
                                        std::stop_token stop)>;

class TActionThread {
public:
    enum class Outcome { Running, NoSuchFile, InvalidLog, TooBig, Analysed, Failed, Stopped };

    TActionThread(std::string fileName, JobListener& listener, Analyser analyser = AnalyseFile);
    ~TActionThread();  // asks a running job to stop and waits for it
    TActionThread(const TActionThread&) = delete;
    TActionThread& operator=(const TActionThread&) = delete;

    void start();        // runs Execute on the job's own thread
    void Execute();      // the job's body; splicor-cli and the tests call it directly
    void requestStop();  // the owner is going away: stop reading, report nothing more
    void wait();

    Outcome outcome() const { return m_outcome.load(); }

private:
    JobResult analyse();

    const std::string m_fileName;
    JobListener& m_listener;
    Analyser m_analyser;
    std::stop_source m_stop;
    std::atomic<Outcome> m_outcome{Outcome::Running};
    std::jthread m_thread;  // last: joined before the members it uses go
};

}  // namespace splicor
