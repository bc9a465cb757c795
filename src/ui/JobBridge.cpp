// Carries the job's window updates and questions over to the GUI thread.
#include "ui/JobBridge.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

#include "ui/FormMain.h"

namespace splicor {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

std::function<void(QMessageBox&)>& boxHook() {
    static std::function<void(QMessageBox&)> hook;
    return hook;
}

}  // namespace

JobBridge::JobBridge(TFormMain& form) : m_form(&form) {}

JobBridge::~JobBridge() { detach(); }

void JobBridge::setBoxHook(std::function<void(QMessageBox&)> hook) { boxHook() = std::move(hook); }

void JobBridge::detach() {
    {
        std::lock_guard lock(m_mutex);
        m_detached = true;
    }
    m_answered.notify_all();
    m_form = nullptr;
    if (m_openBox) m_openBox->done(QMessageBox::Ok);
}

template <typename Update>
void JobBridge::post(Update update) {
    if (QThread::currentThread() == thread()) {
        if (m_form) update(*m_form);
        return;
    }
    enqueue([this, update] {
        if (m_form) update(*m_form);
    });
}

void JobBridge::enqueue(std::function<void()> call) {
    {
        std::lock_guard lock(m_mutex);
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
        if (m_posted.empty()) return;
        call = std::move(m_posted.front());
        m_posted.pop_front();
    }
    call();
}

template <typename Query>
auto JobBridge::ask(Query query) -> decltype(query(std::declval<TFormMain&>())) {
    using Answer = decltype(query(std::declval<TFormMain&>()));
    if (QThread::currentThread() == thread()) return m_form ? query(*m_form) : Answer{};

    // Shared with the posted call, which may run after this wait gave up on a detach.
    struct Pending {
        std::optional<Answer> answer;
    };
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(m_mutex);
        if (m_detached) return Answer{};
    }
    enqueue([this, guard = QPointer<JobBridge>(this), pending, query] {
        Answer answer = m_form ? query(*m_form) : Answer{};
        // A message box runs its own event loop, in which the window may have gone.
        if (!guard) return;
        {
            std::lock_guard lock(m_mutex);
            pending->answer = std::move(answer);
        }
        m_answered.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [&] { return pending->answer.has_value() || m_detached; });
    return pending->answer ? *pending->answer : Answer{};
}

std::string JobBridge::inputPath() {
    return ask(
        [](TFormMain& form) { return form.m_inputFile.toStdString(); });
}

JobWindowState JobBridge::windowState() {
    return ask([](TFormMain& form) {
        JobWindowState state;
        state.modeCaption = form.LabelMode->text().toStdString();
        state.vbitrateCaption = form.LabelVBitrate->text().toStdString();
        state.mbVideoDataCaption = form.LabelMBVideoData->text().toStdString();
        state.frameRateText = form.ComboBoxFramerate->currentText().toStdString();
        state.audioBitrateText = form.ComboBoxABitrate->currentText().toStdString();
        state.audioBitrateValid = TFormMain::isComboValid(form.ComboBoxABitrate);
        return state;
    });
}

void JobBridge::restoreWindowState(const JobWindowState& state) {
    post([state](TFormMain& form) {
        TFormMain::setCaption(form.LabelMode, qt(state.modeCaption));
        TFormMain::setCaption(form.LabelVBitrate, qt(state.vbitrateCaption));
        TFormMain::setCaption(form.LabelMBVideoData, qt(state.mbVideoDataCaption));
        form.ComboBoxFramerate->setEditText(qt(state.frameRateText));
        form.ComboBoxABitrate->setEditText(qt(state.audioBitrateText));
        TFormMain::setComboValid(form.ComboBoxABitrate, state.audioBitrateValid);
    });
}

void JobBridge::setModeCaption(const std::string& caption) {
    post([text = qt(caption)](TFormMain& form) { TFormMain::setCaption(form.LabelMode, text); });
}

void JobBridge::setVBitrateCaption(const std::string& caption) {
    post([text = qt(caption)](TFormMain& form) { TFormMain::setCaption(form.LabelVBitrate, text); });
}

void JobBridge::setMBVideoDataCaption(const std::string& caption) {
    post([text = qt(caption)](TFormMain& form) { TFormMain::setCaption(form.LabelMBVideoData, text); });
}

void JobBridge::setFrameRateText(const std::string& text) {
    // The job writes "." as decimal point; the combo shows the user's own separator.
    QString shown = qt(text);
    shown.replace('.', QLocale::system().decimalPoint());
    post([shown](TFormMain& form) { form.ComboBoxFramerate->setEditText(shown); });
}

void JobBridge::setAudioBitrateAccepted(const std::string& text) {
    post([shown = qt(text)](TFormMain& form) {
        form.ComboBoxABitrate->setEditText(shown);
        TFormMain::setComboValid(form.ComboBoxABitrate, true);
    });
}

void JobBridge::setProgress(int position) {
    const int shown = std::clamp(position, 0, 100);
    post([shown](TFormMain& form) { form.ProgressBarFileOpen->setValue(shown); });
}

void JobBridge::setFramesText(const std::string& text) {
    post([shown = qt(text)](TFormMain& form) { form.EditFrames->setText(shown); });
}

void JobBridge::setSizeMBText(const std::string& text) {
    post([shown = qt(text)](TFormMain& form) { form.EditSizeMB->setText(shown); });
}

void JobBridge::showBox(const QString& title, const QString& text, bool warning) {
    if (!m_form) return;
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                                QMessageBox::Ok, m_form);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_openBox = box;
    if (boxHook()) boxHook()(*box);
    box->exec();
}

void JobBridge::showMessage(const std::string& title, const std::string& text) {
    ask([this, title = qt(title), text = qt(text)](TFormMain&) {
        showBox(title, text, false);
        return true;
    });
}

void JobBridge::showFailure(const std::string& fileName, const std::string& reason) {
    QString why = qt(reason);
    if (!why.isEmpty()) why[0] = why[0].toUpper();
    if (!why.endsWith('.')) why += '.';
    const QString text = QStringLiteral("Splicor could not read the file\n%1\n\n%2")
                             .arg(QFile::decodeName(fileName.c_str()), why);
    ask([this, text](TFormMain&) {
        showBox(QStringLiteral("Cannot read file"), text, true);
        return true;
    });
}

void JobBridge::enableCompletionTimer() {
    post([](TFormMain& form) { form.TimerCheckFinished->start(); });
}

}  // namespace splicor
