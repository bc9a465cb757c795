// "Write parts…": the action (a shortcut, and the context menus of the film strip and the cut
// fields, by mouse, menu key or Shift+F10), and its steps: read the packets, show the write box,
// write the parts by stream copy, report them.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <filesystem>

#include "media/PartFiles.h"
#include "media/PartWriter.h"
#include "media/PartsPlan.h"
#include "planning/Parameters.h"
#include "settings/Settings.h"
#include "ui/FormMain.h"
#include "ui/PartsBox.h"
#include "ui/PartsDialogs.h"
#include "ui/PartsJob.h"

namespace splicor {

namespace {

const QString kTitle = QStringLiteral("Write parts");
const QString kActionText = QStringLiteral("Write parts…");
const QKeySequence kShortcut(Qt::CTRL | Qt::Key_P);

QString sentence(const std::string& text) {
    QString shown = QString::fromStdString(text);
    if (!shown.isEmpty()) shown[0] = shown[0].toUpper();
    if (!shown.endsWith('.')) shown += '.';
    return shown;
}

QString writtenText(const std::vector<media::WrittenPartReport>& parts, const QString& folder,
                    int32_t audioBitsPerSecond) {
    QString text = QStringLiteral("Written into %1:\n\n").arg(folder);
    for (const media::WrittenPartReport& part : parts)
        text += QStringLiteral("%1: %2 bytes (%3), predicted %4 bytes (%5)\n")
                    .arg(QFileInfo(QFile::decodeName(part.file.c_str())).fileName(),
                         bytesText(part.bytes), mibText(part.bytes), bytesText(part.predictedBytes),
                         mibText(part.predictedBytes));
    // The audio the plan counts is muxed in later: it is in the predictions only.
    if (audioBitsPerSecond > 0)
        text += QStringLiteral(
                    "\nThe predictions include %1 kbps of audio that the movie does "
                    "not hold yet.")
                    .arg(audioBitsPerSecond / 1000);
    return text;
}

// Shift+F10 opens a widget's context menu, as the menu key does.
class MenuKeyWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QPoint at = widget->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at));
        QCoreApplication::sendEvent(widget, &menu);
        return true;
    }
};

}  // namespace

void TFormMain::createPartsMenu() {
    m_partsDialogs = messageBoxDialogs();
    ActionWriteParts = new QAction(kActionText, this);
    ActionWriteParts->setObjectName(QStringLiteral("ActionWriteParts"));
    ActionWriteParts->setEnabled(false);
    ActionWriteParts->setShortcut(kShortcut);
    ActionWriteParts->setShortcutContext(Qt::WindowShortcut);
    ActionWriteParts->setShortcutVisibleInContextMenu(true);
    addAction(ActionWriteParts);  // the shortcut works anywhere in the window
    connect(ActionWriteParts, &QAction::triggered, this, &TFormMain::ActionWritePartsClick);
    auto* menuKeys = new MenuKeyWatcher(this);
    const QString hint =
        QStringLiteral("Write parts… (%1): right-click here, or press the menu key or Shift+F10")
            .arg(kShortcut.toString(QKeySequence::NativeText));
    // The film strip with what lies on it, and the cut fields, whose own menu keeps its items.
    for (QWidget* strip : std::initializer_list<QWidget*>{
             Image1, ImageLinie1, ImageLinie2, ImageLinie3, LabelTeil1, LabelTeil2, LabelTeil3,
             LabelTeil4, LabelStart, LabelEnde}) {
        strip->setContextMenuPolicy(Qt::CustomContextMenu);
        strip->setFocusPolicy(Qt::ClickFocus);  // so that the keys reach it
        strip->installEventFilter(menuKeys);
        strip->setToolTip(hint);
        connect(strip, &QWidget::customContextMenuRequested, this, [this, strip](QPoint at) {
            updatePartsAction();
            QMenu menu(this);
            menu.setObjectName(QStringLiteral("MenuWriteParts"));
            menu.addAction(ActionWriteParts);
            menu.exec(strip->mapToGlobal(at));
        });
    }
    for (QLineEdit* field : {EditSchnitt1, EditSchnitt2, EditSchnitt3}) {
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        field->installEventFilter(menuKeys);
        field->setToolTip(hint);
        connect(field, &QWidget::customContextMenuRequested, this, [this, field](QPoint at) {
            updatePartsAction();
            std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
            menu->setObjectName(QStringLiteral("MenuWriteParts"));
            menu->addSeparator();
            menu->addAction(ActionWriteParts);
            menu->exec(field->mapToGlobal(at));
        });
    }
}

void TFormMain::setPartsDialogs(std::unique_ptr<PartsDialogs> dialogs) {
    m_partsDialogs = std::move(dialogs);
}

QString TFormMain::whyNoParts() const {
    if (m_jobRunning) return QStringLiteral("reading a file");
    if (m_partsJob) return QStringLiteral("writing parts");
    if (m_results.Mode == InputMode::encoderLog) return QStringLiteral("a log names no movie to cut");
    if (m_results.FrameCount == 0 || m_results.Mode == InputMode::none)
        return QStringLiteral("open a movie first");
    if (m_results.FrameRate <= 0) return QStringLiteral("the frame rate is not valid");
    if (!m_results.KeyFrames) return QStringLiteral("the movie does not tell its key frames");
    return QString();
}

bool TFormMain::canWriteParts() const { return whyNoParts().isEmpty(); }

void TFormMain::updatePartsAction() {
    const QString why = whyNoParts();
    ActionWriteParts->setEnabled(why.isEmpty());
    ActionWriteParts->setText(why.isEmpty() ? kActionText
                                            : kActionText + QStringLiteral(" (") + why + ')');
}

void TFormMain::ActionWritePartsClick() {
    updatePartsAction();
    if (!canWriteParts()) return;
    auto analysis = std::make_shared<Analysis>();
    analysis->FramePositions = m_results.FramePositions;
    analysis->FrameCount = m_results.FrameCount;
    analysis->MovieBytes = m_results.MovieBytes;
    analysis->mode = m_results.Mode;
    analysis->keyFrames = m_results.KeyFrames;
    const PlanParameters parameters = planParameters();
    const PlanInputs inputs = planInputs(*analysis, parameters);
    std::optional<Plan> cdPlan;
    if (canPlan(inputs)) cdPlan = computePlan(inputs);
    std::vector<uint32_t> windowCuts;
    if (cdPlan && cdPlan->fits())
        for (uint32_t cut : m_results.cutFrames())
            if (cut != 0) windowCuts.push_back(cut);

    const std::string source = m_analysedFile.toStdString();
    auto sizes = std::make_shared<media::PartSizeInputs>();
    runPartsStep(
        QStringLiteral("Reading the packets…"),
        [=](const Progress& progress, std::stop_token stop) {
            *sizes = media::partSizeInputsFor(source, *analysis, progress, stop);
        },
        [=, this] {
            PartsBoxInputs box;
            box.source = source;
            box.analysis = analysis;
            box.sizes = sizes;
            box.parameters = parameters;
            box.cdPlan = cdPlan;
            box.windowCuts = windowCuts;
            box.folder = partsFolder(source);
            showPartsBox(std::move(box));
        });
}

QString TFormMain::partsFolder(const std::string& source) const {
    // The folder written into last, while it is there; else the source's own.
    if (const auto last = loadPartsFolder(QFile::encodeName(m_settingsFile).toStdString())) {
        const QString folder = QFile::decodeName(last->c_str());
        if (QFileInfo(folder).isDir()) return folder;
    }
    return QFile::decodeName(media::sourceFolder(source).c_str());
}

void TFormMain::showPartsBox(PartsBoxInputs inputs) {
    const std::string source = inputs.source;
    const InputMode mode = inputs.analysis->mode;
    PartsBox box(std::move(inputs), this);
    if (!m_partsDialogs->runWriteBox(box) || !box.plan()) return;
    const KeyFramePlan plan = *box.plan();
    const QString folder = box.folder();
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
            if (!m_partsDialogs->askReplace(
                    this, kTitle,
                    QStringLiteral("%1 already in\n%2\n\nReplace?")
                        .arg(existing.join(QStringLiteral(", ")) + (existing.size() == 1
                                                                        ? QStringLiteral(" is")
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
            QString text = writtenText(*written, folder, audio);
            try {
                savePartsFolder(QFile::encodeName(m_settingsFile).toStdString(),
                                QFile::encodeName(folder).toStdString());
            } catch (const std::exception& error) {
                text += QStringLiteral("\nThe folder could not be remembered: %1")
                            .arg(sentence(error.what()));
            }
            m_partsDialogs->reportWritten(this, kTitle, text, folder);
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
        updatePartsAction();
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
    // Only a rollback that failed too leaves parts, and its reason says where and what next.
    const bool takenBack = reason.rfind(media::kNotTakenBack, 0) != 0;
    m_partsDialogs->tell(this, QStringLiteral("Cannot write parts"),
                         QStringLiteral("Splicor could not write the parts of\n%1\n\n%2%3")
                             .arg(QFile::decodeName(source.c_str()), sentence(reason),
                                  takenBack ? QStringLiteral("\n\nNo part was written.")
                                            : QString()),
                         true);
}

void TFormMain::stopWritingParts() {
    if (m_partsJob) m_partsJob->stopAndWait();
    m_partsJob.reset();
    if (m_partsProgress) m_partsProgress->close();
    updatePartsAction();
}

}  // namespace splicor
