// Passes the job's reports to the GUI thread through a queue under one mutex.
#include "ui/JobBridge.h"

#include <QMetaObject>
#include <algorithm>
#include <memory>

namespace splicor {

JobBridge::JobBridge(QObject* parent) : QObject(parent) {}

JobBridge::~JobBridge() { detach(); }

void JobBridge::detach() {
    std::lock_guard lock(m_mutex);
    m_detached = true;
    m_posted.clear();
}

std::optional<JobResult> JobBridge::takeResult() {
    std::optional<JobResult> result = std::move(m_result);
    m_result.reset();
    return result;
}

void JobBridge::enqueue(std::function<void()> call) {
    {
        std::lock_guard lock(m_mutex);
        if (m_detached) return;
        m_posted.push_back(std::move(call));
    }
    // Queued by name: Qt's event then carries nothing of ours, and the call itself passes
    // through m_posted under m_mutex, which orders everything the job did before it.
    QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void JobBridge::runPosted() {
    std::function<void()> call;
    {
        std::lock_guard lock(m_mutex);
        if (m_detached || m_posted.empty()) return;
        call = std::move(m_posted.front());
        m_posted.pop_front();
    }
    call();
}

void JobBridge::progress(int percent) {
    const int shown = std::clamp(percent, 0, 100);
    enqueue([this, shown] { emit progressed(shown); });
}

void JobBridge::mode(InputMode mode) {
    enqueue([this, shown = QString::fromUtf8(modeText(mode))] { emit modeChanged(shown); });
}

void JobBridge::finished(JobResult result) {
    // Held by a shared pointer: the queued call must be copyable, the result need not be.
    auto held = std::make_shared<JobResult>(std::move(result));
    enqueue([this, held] {
        m_result = std::move(*held);
        emit jobFinished();
    });
}

}  // namespace splicor
