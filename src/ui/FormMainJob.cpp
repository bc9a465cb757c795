// The job hand-over: EnableUI, StartThread, the job's result applied in one step, the
// completion timer, and the job's message boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "analysis/NumberText.h"
#include "media/MediaAnalysis.h"
#include "ui/FileDrop.h"
#include "ui/FormMain.h"
#include "ui/JobBridge.h"
#include "ui/JobMessages.h"

namespace splicor {

std::optional<JobMessage> jobMessage(const JobResult& result, const QString& fileName) {
    using Outcome = JobResult::Outcome;
    switch (result.outcome) {
        case Outcome::InvalidLog:
            return JobMessage{QString::fromLatin1(kInvalidLogTitle),
                              QString::fromLatin1(kInvalidLogText), false};
        case Outcome::TooBig:
            return JobMessage{QString::fromLatin1(kTooBigTitle), QString::fromLatin1(kTooBigText),
                              false};
        case Outcome::NoSuchFile:
        case Outcome::Failed: {
            QString why = QString::fromStdString(result.reason);
            if (!why.isEmpty()) why[0] = why[0].toUpper();
            if (!why.endsWith('.')) why += '.';
            return JobMessage{
                QStringLiteral("Cannot read file"),
                QStringLiteral("Splicor could not read the file\n%1\n\n%2").arg(fileName, why),
                true};
        }
        default:
            return std::nullopt;
    }
}

namespace {

// The window reads the movie containers of libavformat as splicor-cli does, keeping the
// packets' sizes for "Write parts…" in sizes; every other name keeps the readers AnalyseFile
// picks, libavformat taking the AVIs whose video they do not know.
Analysis analyseForWindow(const std::string& fileName, const AnalysisReports& reports,
                          std::stop_token stop, std::optional<media::PartSizeInputs>& sizes) {
    if (!media::readsThroughLibav(fileName))
        return media::analyseFileOrWithLibav(fileName, reports, stop);
    media::MediaAnalysis movie = media::analyseWithLibav(fileName, reports.progress, stop);
    sizes = std::move(movie.sizes);
    return std::move(movie.analysis);
}

}  // namespace

void TFormMain::EnableUI(bool Value) {
    FileDrop->SetEnableDrop(Value);
    WindowDrop->SetEnableDrop(Value);
    ButtonDatei->setEnabled(Value);
    ComboBoxCDsize->setEnabled(Value);
    ComboBoxFramerate->setEnabled(Value && LabelMode->text() == QLatin1String("log"));
    // A movie that holds its own audio shows it in its bitrate caption.
    ComboBoxABitrate->setEnabled(Value &&
                                 LabelVBitrate->text() != QLatin1String("AVI Bitrate [kbps]") &&
                                 LabelVBitrate->text() != QLatin1String("Movie Bitrate [kbps]"));
    CheckBoxHalf->setEnabled(Value);
    CheckBoxHalfFirst->setEnabled(Value && CheckBoxHalf->isChecked());
    ButtonSaveSettings->setEnabled(Value);
    ProgressBarFileOpen->setVisible(!Value);
}

void TFormMain::StartThread() {
    EnableUI(false);
    m_jobRunning = true;
    m_jobDetached = false;
    updatePartsAction();
    // The previous job has ended: its completion timer fired before the controls that start
    // a job came back.
    m_job.reset();
    m_bridge = std::make_unique<JobBridge>();
    connect(m_bridge.get(), &JobBridge::progressed, ProgressBarFileOpen, &QProgressBar::setValue);
    connect(m_bridge.get(), &JobBridge::modeChanged, this,
            [this](const QString& mode) { setCaption(LabelMode, mode); });
    connect(m_bridge.get(), &JobBridge::jobFinished, this, [this] {
        if (auto result = m_bridge->takeResult()) jobFinished(std::move(*result));
    });
    // Filled on the job's thread before it hands its result over; read after that only.
    auto sizes = std::make_shared<std::optional<media::PartSizeInputs>>();
    m_jobSizes = sizes;
    m_job = std::make_unique<TActionThread>(
        m_inputFile.toStdString(), *m_bridge,
        [sizes](const std::string& fileName, const AnalysisReports& reports, std::stop_token stop) {
            return analyseForWindow(fileName, reports, stop, *sizes);
        });
    m_job->start();
}

void TFormMain::jobFinished(JobResult result) {
    using Outcome = JobResult::Outcome;
    if (result.outcome == Outcome::Analysed) {
        showAnalysis(std::move(*result.analysis));
    } else if (result.outcome == Outcome::Failed || result.outcome == Outcome::NoSuchFile) {
        // Nothing of the analysis held changed; the mode shows it again.
        ProgressBarFileOpen->setValue(0);
        setCaption(LabelMode, QString::fromUtf8(modeText(m_results.Mode)));
    } else {
        setCaption(LabelVBitrate, QStringLiteral("Video Bitrate [kbps]"));
        setCaption(LabelMBVideoData, QStringLiteral("MB Video Data"));
    }
    if (const auto message = jobMessage(result, QFile::decodeName(m_inputFile))) {
        // The name beside the results is the one they belong to again.
        if (result.outcome == Outcome::Failed || result.outcome == Outcome::NoSuchFile)
            restorePreviousInputFile();
        showJobMessage(*message);
        if (m_jobDetached) return;  // the window closed while the box was open
    }
    m_results.AutoCopyPending = true;
    TimerCheckFinished->start();
}

void TFormMain::showAnalysis(Analysis&& analysis) {
    setCaption(LabelVBitrate, QStringLiteral("Video Bitrate [kbps]"));
    setCaption(LabelMBVideoData, QStringLiteral("MB Video Data"));
    if (analysis.FrameRate) {
        m_results.FrameRate = *analysis.FrameRate;
        // The file's rate, with the user's own decimal separator.
        QString shown = QString::fromStdString(formatGeneral(*analysis.FrameRate));
        shown.replace('.', QLocale::system().decimalPoint());
        ComboBoxFramerate->setEditText(shown);
    }
    if (analysis.audioInFile) {
        // The user's own value, brought back by the next file that holds no audio.
        if (!m_userAudio)
            m_userAudio = UserAudio{ComboBoxABitrate->currentText(), m_results.AudioBitrate,
                                    isComboValid(ComboBoxABitrate)};
        // An AVI as designed; another container by the CLI's word for it.
        const bool avi = media::containerOfMode(analysis.mode) == "avi";
        setCaption(LabelVBitrate, avi ? QStringLiteral("AVI Bitrate [kbps]")
                                      : QStringLiteral("Movie Bitrate [kbps]"));
        ComboBoxABitrate->setEditText(QStringLiteral("0"));
        setComboValid(ComboBoxABitrate, true);
        m_results.AudioBitrate = 0;
        setCaption(LabelMBVideoData,
                   avi ? QStringLiteral("MB AVI Data") : QStringLiteral("MB Movie Data"));
    } else if (m_userAudio) {
        ComboBoxABitrate->setEditText(m_userAudio->text);
        setComboValid(ComboBoxABitrate, m_userAudio->valid);
        m_results.AudioBitrate = m_userAudio->bitsPerSecond;
        m_userAudio.reset();
    }
    setCaption(LabelMode, QString::fromUtf8(modeText(analysis.mode)));
    m_results.take(std::move(analysis));
    m_analysedFile = m_inputFile;
    m_preparedSizes.reset();
    if (m_jobSizes && *m_jobSizes)
        m_preparedSizes = std::make_shared<const media::PartSizeInputs>(std::move(**m_jobSizes));
    m_jobSizes.reset();
    EditFrames->setText(QString::number(m_results.FrameCount));
    EditSizeMB->setText(QString::number(bytesToMB(m_results.MovieBytes)));
}

void TFormMain::showJobMessage(const JobMessage& message) {
    auto* box = new QMessageBox(message.warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                                message.title, message.text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_jobBox = box;
    box->exec();
}

void TFormMain::TimerCheckFinishedTimer() {
    TimerCheckFinished->stop();
    m_jobRunning = false;
    EnableUI(true);
    updatePartsAction();
    Berechne();
}

void TFormMain::shutDownJob() {
    // Stop before detaching, and detach before waiting: nothing of the job reaches the
    // window afterwards.
    m_jobDetached = true;
    if (m_job) m_job->requestStop();
    if (m_bridge) m_bridge->detach();
    if (TimerCheckFinished) TimerCheckFinished->stop();
    if (m_jobBox) m_jobBox->done(QMessageBox::Ok);
    if (m_job) m_job->wait();
}

}  // namespace splicor
