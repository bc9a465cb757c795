// One step of writing parts (reading the packets, or writing them) on its own thread: its
// progress reaches the GUI thread as signals, and a stop asked for at any time, even before it
// starts, ends it.
#pragma once

#include <QObject>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "analysis/Analysis.h"

namespace splicor {

class PartsJob : public QObject {
    Q_OBJECT

public:
    // Throws AnalysisError with the reason, or JobStopped.
    using Work = std::function<void(const Progress& progress, std::stop_token stop)>;

    explicit PartsJob(Work work, QObject* parent = nullptr);  // on the GUI thread
    ~PartsJob() override;                                     // stops and waits

    void start();
    void requestStop() { m_stop.request_stop(); }
    // Stops, waits, and lets nothing more reach the signals.
    void stopAndWait();

    // Once finished() was emitted: the reason it failed ("" when it did not), or that it stopped.
    const std::string& failure() const { return m_failure; }
    bool stopped() const { return m_stopped; }

signals:
    void progressed(int percent);
    void finished();

private:
    Work m_work;
    std::stop_source m_stop;
    std::jthread m_thread;
    bool m_detached = false;  // GUI thread only
    // Written by the thread before it posts finished(); read on the GUI thread after.
    std::string m_failure;
    bool m_stopped = false;
};

}  // namespace splicor
