// "Write parts…": the context menu of the film strip and the cut fields, and the steps that
// read the packets, show the key-frame cuts with their predicted sizes, ask for a folder and
// write the parts by stream copy.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressDialog>
#include <filesystem>

#include "media/PartWriter.h"
#include "media/PartsPlan.h"
#include "planning/Parameters.h"
#include "ui/FormMain.h"
#include "ui/PartsDialogs.h"
#include "ui/PartsJob.h"

namespace splicor {

namespace {

const QString kTitle = QStringLiteral("Write parts");

QString bytesText(int64_t bytes) { return QLocale::system().toString(static_cast<qint64>(bytes)); }

QString sentence(const std::string& text) {
    QString shown = QString::fromStdString(text);
    if (!shown.isEmpty()) shown[0] = shown[0].toUpper();
    if (!shown.endsWith('.')) shown += '.';
    return shown;
}

QString megabytes(int64_t bytes) {
    return QLocale::system().toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 2) +
           QStringLiteral(" MB");
}

QString planText(const std::string& source, const KeyFramePlan& plan, uint32_t frameCount) {
    QString text = QStringLiteral("Cut on key frames, the parts of %1 are predicted at:\n\n")
                       .arg(QFileInfo(QFile::decodeName(source.c_str())).fileName());
    for (size_t i = 0; i <= plan.cuts.size(); ++i) {
        const uint32_t first = i == 0 ? 0 : plan.cuts[i - 1];
        const uint32_t last = i < plan.cuts.size() ? plan.cuts[i] - 1 : frameCount - 1;
        text += QStringLiteral("Part %1: frames %2 to %3, %4 (at most %5)\n")
                    .arg(i + 1)
                    .arg(first)
                    .arg(last)
                    .arg(megabytes(plan.partBytes[i]), megabytes(plan.capacities[i]));
    }
    return text + QStringLiteral("\nWrite them into a folder of your choice?");
}

QString writtenText(const std::vector<media::WrittenPartReport>& parts, const QString& folder,
                    int32_t audioBitsPerSecond) {
    QString text = QStringLiteral("Written into %1:\n\n").arg(folder);
    for (const media::WrittenPartReport& part : parts)
        text += QStringLiteral("%1: %2 bytes (predicted %3)\n")
                    .arg(QFileInfo(QFile::decodeName(part.file.c_str())).fileName(),
                         bytesText(part.bytes), bytesText(part.predictedBytes));
    // The audio the plan counts is muxed in later: it is in the predictions only.
    if (audioBitsPerSecond > 0)
        text += QStringLiteral(
                    "\nThe predictions include %1 kbps of audio that the movie does "
                    "not hold yet.")
                    .arg(audioBitsPerSecond / 1000);
    return text;
}

}  // namespace

void TFormMain::createPartsMenu() {
    m_partsDialogs = messageBoxDialogs();
    ActionWriteParts = new QAction(QStringLiteral("Write parts…"), this);
    ActionWriteParts->setObjectName(QStringLiteral("ActionWriteParts"));
    ActionWriteParts->setEnabled(false);
    connect(ActionWriteParts, &QAction::triggered, this, &TFormMain::ActionWritePartsClick);
    // The film strip with what lies on it, and the cut fields, whose own menu keeps its items.
    for (QWidget* strip : std::initializer_list<QWidget*>{
             Image1, ImageLinie1, ImageLinie2, ImageLinie3, LabelTeil1, LabelTeil2, LabelTeil3,
             LabelTeil4, LabelStart, LabelEnde}) {
        strip->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(strip, &QWidget::customContextMenuRequested, this, [this, strip](QPoint at) {
            updatePartsAction();
            QMenu menu(this);
            menu.addAction(ActionWriteParts);
            menu.exec(strip->mapToGlobal(at));
        });
    }
    for (QLineEdit* field : {EditSchnitt1, EditSchnitt2, EditSchnitt3}) {
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, this, [this, field](QPoint at) {
            updatePartsAction();
            std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
            menu->addSeparator();
            menu->addAction(ActionWriteParts);
            menu->exec(field->mapToGlobal(at));
        });
    }
}

void TFormMain::setPartsDialogs(std::unique_ptr<PartsDialogs> dialogs) {
    m_partsDialogs = std::move(dialogs);
}

bool TFormMain::canWriteParts() const {
    return !m_jobRunning && !m_partsJob && m_results.FrameCount > 0 && m_results.FrameRate > 0 &&
           !m_results.Mode.empty() && m_results.Mode != "log" && m_results.KeyFrames.has_value();
}

void TFormMain::updatePartsAction() { ActionWriteParts->setEnabled(canWriteParts()); }

void TFormMain::ActionWritePartsClick() {
    if (!canWriteParts()) return;
    Analysis analysis;
    analysis.FramePositions = m_results.FramePositions;
    analysis.FrameCount = m_results.FrameCount;
    analysis.MovieBytes = m_results.MovieBytes;
    analysis.mode = m_results.Mode;
    analysis.keyFrames = m_results.KeyFrames;
    const PlanParameters parameters = planParameters();
    const PlanInputs inputs = planInputs(analysis, parameters);
    std::optional<Plan> cdPlan;
    if (canPlan(inputs)) cdPlan = computePlan(inputs);

    const std::string source = m_analysedFile.toStdString();
    auto report = std::make_shared<media::KeyFrameReport>();
    runPartsStep(
        QStringLiteral("Reading the packets…"),
        [=](const Progress& progress, std::stop_token stop) {
            const media::PartSizeInputs sizes =
                media::partSizeInputsFor(source, analysis, progress, stop);
            *report = media::planKeyFrames(analysis, sizes, parameters, cdPlan);
        },
        [this, report, source, mode = analysis.mode, frames = analysis.FrameCount] {
            partsPlanned(source, mode, frames, *report);
        });
}

void TFormMain::partsPlanned(const std::string& source, const std::string& mode,
                             uint32_t frameCount, const media::KeyFrameReport& report) {
    if (!report.plan) {
        m_partsDialogs->tell(
            this, kTitle,
            QStringLiteral("The movie has no plan to cut it by; nothing was written."), true);
        return;
    }
    const KeyFramePlan& plan = *report.plan;
    if (!plan.fits) {
        m_partsDialogs->tell(this, kTitle,
                             QStringLiteral("No choice of key frames fits the plan:\n%1\n\n"
                                            "Nothing was written.")
                                 .arg(sentence(plan.reason)),
                             true);
        return;
    }
    if (!m_partsDialogs->ask(this, PartsDialogs::Question::WritePlan, kTitle,
                             planText(source, plan, frameCount)))
        return;
    const QString folder =
        m_partsDialogs->chooseFolder(this, QFile::decodeName(media::sourceFolder(source).c_str()));
    if (folder.isEmpty()) return;
    const std::string outputDir = QFile::encodeName(folder).toStdString();

    bool force = false;
    try {
        QStringList existing;
        for (const std::string& path :
             media::plannedPartPaths(source, mode, outputDir, plan.cuts.size() + 1)) {
            std::error_code error;
            if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
                existing << QFileInfo(QFile::decodeName(path.c_str())).fileName();
        }
        if (!existing.isEmpty()) {
            if (!m_partsDialogs->ask(this, PartsDialogs::Question::ReplaceParts, kTitle,
                                     QStringLiteral("%1 already in\n%2\n\nReplace?")
                                         .arg(existing.join(QStringLiteral(", ")) +
                                                  (existing.size() == 1 ? QStringLiteral(" is")
                                                                        : QStringLiteral(" are")),
                                              folder)))
                return;
            force = true;
        }
    } catch (const media::MediaError& error) {
        partsFailed(source, error.what());
        return;
    }

    auto written = std::make_shared<std::vector<media::WrittenPartReport>>();
    runPartsStep(
        QStringLiteral("Writing %1 parts…").arg(plan.cuts.size() + 1),
        [=](const Progress& progress, std::stop_token stop) {
            *written = media::writePlannedParts(source, plan, outputDir, force, progress, stop);
        },
        [this, written, folder, audio = m_results.AudioBitrate] {
            m_partsDialogs->tell(this, kTitle, writtenText(*written, folder, audio), false);
        });
}

void TFormMain::runPartsStep(const QString& label, PartsJob::Work work,
                             std::function<void()> done) {
    const std::string source = m_analysedFile.toStdString();
    m_partsJob = std::make_unique<PartsJob>(std::move(work));
    auto* progress = new QProgressDialog(label, QStringLiteral("Cancel"), 0, 100, this);
    progress->setObjectName(QStringLiteral("ProgressWriteParts"));
    progress->setWindowTitle(kTitle);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    progress->setMinimumDuration(400);  // no flash for a short step
    m_partsProgress = progress;
    connect(m_partsJob.get(), &PartsJob::progressed, progress, &QProgressDialog::setValue);
    // The Cancel button, and Escape, which rejects the dialog.
    connect(progress, &QProgressDialog::canceled, m_partsJob.get(), &PartsJob::requestStop);
    connect(progress, &QDialog::rejected, m_partsJob.get(), &PartsJob::requestStop);
    connect(m_partsJob.get(), &PartsJob::finished, this, [this, source, done] {
        // The step is over: its thread ends at once.
        PartsJob* job = m_partsJob.release();
        job->stopAndWait();
        job->deleteLater();
        if (m_partsProgress) m_partsProgress->close();
        if (!job->failure().empty())
            partsFailed(source, job->failure());
        else if (!job->stopped())
            done();
        updatePartsAction();
    });
    updatePartsAction();
    m_partsDialogs->stepStarting(*progress);
    if (m_partsJob) m_partsJob->start();  // unless the window closed meanwhile
}

void TFormMain::partsFailed(const std::string& source, const std::string& reason) {
    m_partsDialogs->tell(this, QStringLiteral("Cannot write parts"),
                         QStringLiteral("Splicor could not write the parts of\n%1\n\n%2\n\n"
                                        "No part was written.")
                             .arg(QFile::decodeName(source.c_str()), sentence(reason)),
                         true);
}

void TFormMain::stopWritingParts() {
    if (m_partsJob) m_partsJob->stopAndWait();
    m_partsJob.reset();
    if (m_partsProgress) m_partsProgress->close();
    updatePartsAction();
}

}  // namespace splicor
