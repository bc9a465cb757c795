// Runs a PartsJob's work on a std::jthread and posts what it reports to the GUI thread.
#include "ui/PartsJob.h"

#include <QMetaObject>
#include <exception>

namespace splicor {

PartsJob::PartsJob(Work work, QObject* parent) : QObject(parent), m_work(std::move(work)) {}

PartsJob::~PartsJob() { stopAndWait(); }

void PartsJob::start() {
    // The thread captures this, so it must end before the job does; the destructor's stopAndWait()
    // joins it.
    m_thread = std::jthread([this] {
        const Progress progress = [this](int percent) {
            // Progress goes back as a queued call on the job's own thread, so the worker never
            // emits a signal itself.
            QMetaObject::invokeMethod(
                this,
                [this, percent] {
                    // m_detached is read when the queued call runs, so reports posted before
                    // stopAndWait() are dropped.
                    if (!m_detached) emit progressed(percent);
                },
                Qt::QueuedConnection);
        };
        try {
            m_work(progress, m_stop.get_token());
        } catch (const JobStopped&) {
            m_stopped = true;
        } catch (const std::exception& error) {
            m_failure = error.what();
            // An empty what() would look like success to failure(), so a fixed text takes its
            // place.
            if (m_failure.empty()) m_failure = "unknown failure";
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_detached) emit finished();
            },
            Qt::QueuedConnection);
    });
}

void PartsJob::stopAndWait() {
    m_detached = true;
    m_stop.request_stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace splicor
