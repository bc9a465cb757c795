// Carries a job's reports from its thread to the GUI thread, in the order the job made them,
// as signals; knows nothing of the window, so a test can watch a job through it alone.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "analysis/ActionThread.h"

namespace splicor {

class JobBridge : public QObject, public JobListener {
    Q_OBJECT

public:
    explicit JobBridge(QObject* parent = nullptr);  // to be created on the GUI thread
    ~JobBridge() override;

    // Nothing pending or later reaches the signals any more. GUI thread only.
    void detach();
    // The job's result once finished() was emitted, moved out; GUI thread only.
    std::optional<JobResult> takeResult();

    // JobListener: called on the job's thread.
    void progress(int percent) override;
    void mode(InputMode mode) override;
    void finished(JobResult result) override;

signals:
    void progressed(int percent);  // clamped to 0..100
    void modeChanged(const QString& mode);
    void jobFinished();  // the result is ready for takeResult()

private:
    // Runs call on the GUI thread after everything queued before it; does not wait.
    void enqueue(std::function<void()> call);
    Q_INVOKABLE void runPosted();

    std::optional<JobResult> m_result;  // GUI thread only
    std::mutex m_mutex;
    bool m_detached = false;                     // guarded by m_mutex
    std::deque<std::function<void()>> m_posted;  // guarded by m_mutex; run in this order
};

}  // namespace splicor
