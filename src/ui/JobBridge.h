// The window's side of a job: every JobView call of the job's thread is carried out on the
// GUI thread, in the order the job made them, for as long as the window is attached.
#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "analysis/JobView.h"

class QMessageBox;

namespace splicor {

class TFormMain;

class JobBridge : public QObject, public JobView {
    Q_OBJECT

public:
    explicit JobBridge(TFormMain& form);  // to be created on the GUI thread
    ~JobBridge() override;

    // The window is going away: pending and later calls do nothing, waiting calls return
    // at once with empty answers, and an open message box is closed. GUI thread only.
    void detach();

    // For tests: called with every message box of a job just before it opens (and waits),
    // so that a test can answer it. Empty by default. GUI thread only.
    static void setBoxHook(std::function<void(QMessageBox&)> hook);

    std::string inputPath() override;
    JobWindowState windowState() override;
    void restoreWindowState(const JobWindowState& state) override;
    void setModeCaption(const std::string& caption) override;
    void setVBitrateCaption(const std::string& caption) override;
    void setMBVideoDataCaption(const std::string& caption) override;
    void setFrameRateText(const std::string& text) override;
    void setAudioBitrateAccepted(const std::string& text) override;
    void setProgress(int position) override;
    void setFramesText(const std::string& text) override;
    void setSizeMBText(const std::string& text) override;
    void showMessage(const std::string& title, const std::string& text) override;
    void showFailure(const std::string& fileName, const std::string& reason) override;
    void enableCompletionTimer() override;

private:
    // Runs call on the GUI thread after everything queued before it; does not wait.
    void enqueue(std::function<void()> call);
    Q_INVOKABLE void runPosted();
    // Runs update on the GUI thread after everything posted before it; does not wait.
    template <typename Update>
    void post(Update update);
    // Runs query on the GUI thread and waits for its answer, or for detach().
    template <typename Query>
    auto ask(Query query) -> decltype(query(std::declval<TFormMain&>()));

    void showBox(const QString& title, const QString& text, bool warning);

    TFormMain* m_form;  // null once detached; read and written on the GUI thread only
    QPointer<QMessageBox> m_openBox;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_detached = false;                  // guarded by m_mutex
    std::deque<std::function<void()>> m_posted;  // guarded by m_mutex; run in this order
};

}  // namespace splicor
