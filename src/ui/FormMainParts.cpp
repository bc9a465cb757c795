// "Write parts…": the button, the action (Ctrl+P, and the context menu of every control, by
// mouse, menu key or Shift+F10), and its steps: read the packets, show the write box,
// write the parts by stream copy, report them.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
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
// Ctrl+P is bound both to the action and to ShortcutWhyNoParts. updatePartsAction keeps exactly
// one of the two enabled, so that the keys never become an ambiguous shortcut.
const QKeySequence kShortcut(Qt::CTRL | Qt::Key_P);

// Turns a library message into a sentence, so "no such file" becomes "No such file.". Text that
// already ends in a period keeps it, and an empty string becomes ".".
QString sentence(const std::string& text) {
    QString shown = QString::fromStdString(text);
    if (!shown.isEmpty()) shown[0] = shown[0].toUpper();
    if (!shown.endsWith('.')) shown += '.';
    return shown;
}

// Builds the report in a fixed order: a folder header, a list of hand-moved cuts if there are any,
// one line per written part comparing actual and predicted size, and the audio note when a bitrate
// is set.
QString writtenText(const std::vector<media::WrittenPartReport>& parts, const QString& folder,
                    int32_t audioBitsPerSecond, const std::vector<uint32_t>& moved) {
    QString text = QStringLiteral("Written into %1:\n\n").arg(folder);
    if (!moved.empty()) {
        QStringList frames;
        // For moved cuts {1200, 5400} this yields "Cuts moved by hand: 1200, 5400".
        for (uint32_t cut : moved) frames << QString::number(cut);
        text += QStringLiteral("Cuts moved by hand: %1\n\n").arg(frames.join(QStringLiteral(", ")));
    }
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

}  // namespace

// Must run once the window's widgets exist. It wires the action, the three shortcuts and the
// context menus, and ends by syncing their state through updatePartsAction.
void TFormMain::createPartsMenu() {
    m_partsDialogs = messageBoxDialogs();
    ActionWriteParts = new QAction(kActionText, this);
    ActionWriteParts->setObjectName(QStringLiteral("ActionWriteParts"));
    // Starts disabled; updatePartsAction at the end of this method decides the real state.
    ActionWriteParts->setEnabled(false);
    ActionWriteParts->setShortcut(kShortcut);
    ActionWriteParts->setShortcutContext(Qt::WindowShortcut);
    ActionWriteParts->setShortcutVisibleInContextMenu(true);
    // The action has to belong to the window for its WindowShortcut context to take effect.
    addAction(ActionWriteParts);  // the shortcut works anywhere in the window
    connect(ActionWriteParts, &QAction::triggered, this, &TFormMain::ActionWritePartsClick);
    // The button triggers the action, so the button, the menu item and Ctrl+P all reach
    // ActionWritePartsClick by one path.
    connect(ButtonWriteParts, &QPushButton::clicked, ActionWriteParts, &QAction::trigger);
    // The same keys while the action is disabled: silence would look like a fault.
    ShortcutWhyNoParts = new QShortcut(kShortcut, this);
    ShortcutWhyNoParts->setObjectName(QStringLiteral("ShortcutWhyNoParts"));
    ShortcutWhyNoParts->setContext(Qt::WindowShortcut);
    connect(ShortcutWhyNoParts, &QShortcut::activated, this, &TFormMain::tellWhyNoParts);
    // Shift+F10 is handled here and opens the menu of whichever control has focus.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    menuKey->setContext(Qt::WindowShortcut);
    connect(menuKey, &QShortcut::activated, this, &TFormMain::openFocusContextMenu);

    const QString hint =
        QStringLiteral("Write parts… (%1): right-click here, or press the menu key or Shift+F10")
            .arg(kShortcut.toString(QKeySequence::NativeText));
    // The film strip with what lies on it, and the cut fields, say how to get there.
    for (QWidget* strip : std::initializer_list<QWidget*>{
             Image1, ImageLinie1, ImageLinie2, ImageLinie3, LabelTeil1, LabelTeil2, LabelTeil3,
             LabelTeil4, LabelStart, LabelEnde}) {
        // With CustomContextMenu, a right-click on these labels emits customContextMenuRequested
        // instead of passing the event up to the window.
        strip->setContextMenuPolicy(Qt::CustomContextMenu);
        strip->setFocusPolicy(Qt::ClickFocus);  // so that the keys reach it
        strip->setToolTip(hint);
        connect(strip, &QWidget::customContextMenuRequested, this,
                [this, strip](QPoint at) { showPartsMenu(nullptr, strip->mapToGlobal(at)); });
    }
    for (QLineEdit* field : {EditSchnitt1, EditSchnitt2, EditSchnitt3}) field->setToolTip(hint);
    // Every edit field keeps its own menu (the combo boxes' too) and offers the item below it;
    // the other controls leave the event to the window (contextMenuEvent).
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        // findChildren also returns edits inside dialogs owned by this window; only those shown in
        // the main window get the extra item.
        if (field->window() != this) continue;
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, this, [this, field](QPoint at) {
            // exec blocks inside showPartsMenu, so the standard menu is deleted by unique_ptr only
            // after it has closed.
            std::unique_ptr<QMenu> own(field->createStandardContextMenu());
            showPartsMenu(own.get(), field->mapToGlobal(at));
        });
    }
    updatePartsAction();
}

void TFormMain::contextMenuEvent(QContextMenuEvent* event) {
    // Reached for controls without their own menu handling and for keyboard menu events that
    // bubble up, so everywhere else shows the one-item menu at the pointer or at the sent
    // position.
    showPartsMenu(nullptr, event->globalPos());
    event->accept();
}

void TFormMain::showPartsMenu(QMenu* own, const QPoint& globalPos) {
    // Refreshes the action first, so the menu item shows the current reason in its text when it is
    // disabled.
    updatePartsAction();
    QMenu menu(this);
    QMenu* shown = own ? own : &menu;
    shown->setObjectName(QStringLiteral("MenuWriteParts"));
    // An edit's own menu gets a separator and then the item. Otherwise the local menu, which has
    // just this one item, is used.
    if (own) shown->addSeparator();
    shown->addAction(ActionWriteParts);
    shown->exec(globalPos);
}

void TFormMain::openFocusContextMenu() {
    QWidget* target = QApplication::focusWidget();
    // With no focus widget, or focus in another window, the menu opens at the centre of the main
    // window instead.
    if (!target || target->window() != this) target = this;
    const QPoint at = target->rect().center();
    // Sent as the menu key sends it: a control that has no menu passes it to its parents.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
    // sendEvent delivers synchronously, so the menu opens and closes before this returns.
    QCoreApplication::sendEvent(target, &menu);
}

void TFormMain::tellWhyNoParts() {
    // Only runs while the action is disabled. The reason is recomputed, since a job may have ended
    // since the last update.
    updatePartsAction();
    const QString why = whyNoParts();
    if (why.isEmpty()) return;  // available again by now: the action took the keys
    m_partsDialogs->tell(this, kTitle,
                         QStringLiteral("Write parts… is not available: %1.").arg(why), false);
}

void TFormMain::setPartsDialogs(std::unique_ptr<PartsDialogs> dialogs) {
    // The window owns the dialogs and replaces the set made in createPartsMenu.
    m_partsDialogs = std::move(dialogs);
}

QString TFormMain::whyNoParts() const {
    // The first matching check wins, so while a file is read the answer is "reading a file" even
    // if no movie is open.
    if (m_jobRunning) return QStringLiteral("reading a file");
    if (m_partsJob) return QStringLiteral("writing parts");
    if (m_results.Mode == InputMode::encoderLog)
        return QStringLiteral("a log names no movie to cut");
    // No frames or no input mode both count as no movie.
    if (m_results.FrameCount == 0 || m_results.Mode == InputMode::none)
        return QStringLiteral("open a movie first");
    if (m_results.FrameRate <= 0) return QStringLiteral("the frame rate is not valid");
    if (!m_results.KeyFrames) return QStringLiteral("the movie does not tell its key frames");
    // An empty string means parts can be written; canWriteParts and updatePartsAction both rely on
    // this.
    return QString();
}

bool TFormMain::canWriteParts() const { return whyNoParts().isEmpty(); }

void TFormMain::updatePartsAction() {
    const QString why = whyNoParts();
    // The action and the button are enabled exactly when the reason is empty, and the explaining
    // shortcut exactly when it is not.
    ActionWriteParts->setEnabled(why.isEmpty());
    ActionWriteParts->setText(why.isEmpty() ? kActionText
                                            : kActionText + QStringLiteral(" (") + why + ')');
    ShortcutWhyNoParts->setEnabled(!why.isEmpty());
    ButtonWriteParts->setEnabled(why.isEmpty());
    ButtonWriteParts->setToolTip(
        why.isEmpty() ? QStringLiteral("Cut the movie into parts on key frames and write them (%1)")
                            .arg(kShortcut.toString(QKeySequence::NativeText))
                      : QStringLiteral("Not available: %1").arg(why));
    // The accessible description repeats the tooltip, so screen readers also hear why the button
    // is disabled.
    ButtonWriteParts->setAccessibleDescription(ButtonWriteParts->toolTip());
}

void TFormMain::ActionWritePartsClick() {
    updatePartsAction();
    if (!canWriteParts()) return;
    // The analysis is copied into a shared object so that the worker thread and the box keep their
    // own data even when m_results changes later.
    auto analysis = std::make_shared<Analysis>();
    analysis->FramePositions = m_results.FramePositions;
    analysis->FrameCount = m_results.FrameCount;
    analysis->MovieBytes = m_results.MovieBytes;
    analysis->mode = m_results.Mode;
    analysis->keyFrames = m_results.KeyFrames;
    const PlanParameters parameters = planParameters();
    const PlanInputs inputs = planInputs(*analysis, parameters);
    std::optional<Plan> cdPlan;
    // When canPlan rejects the inputs there is no CD plan, and windowCuts stays empty.
    if (canPlan(inputs)) cdPlan = computePlan(inputs);
    std::vector<uint32_t> windowCuts;
    // Only the cuts of a fitting plan are offered. A zero entry means that cut is unused and is
    // dropped, so two cuts give two entries.
    if (cdPlan && cdPlan->fits())
        for (uint32_t cut : m_results.cutFrames())
            if (cut != 0) windowCuts.push_back(cut);

    const std::string source = m_analysedFile.toStdString();
    // Captures by value because it may run later from the step's finished handler, after this
    // method has returned. The remembered settings are read at that time.
    auto boxInputs = [=, this](std::shared_ptr<const media::PartSizeInputs> sizes) {
        PartsBoxInputs box;
        box.source = source;
        box.analysis = analysis;
        box.sizes = std::move(sizes);
        box.parameters = parameters;
        box.cdPlan = cdPlan;
        box.windowCuts = windowCuts;
        box.folder = QFile::decodeName(media::sourceFolder(source).c_str());
        const PartsSettings remembered = loadPartsSettings(settingsPath());
        for (const std::string& folder : remembered.recentFolders)
            box.recentFolders << QFile::decodeName(folder.c_str());
        box.choice = remembered.choice;
        if (remembered.typedSize) box.typedSize = QString::fromStdString(*remembered.typedSize);
        box.partCount = remembered.partCount;
        return box;
    };
    // The analysis read the packets already: the box opens at once.
    if (m_preparedSizes) {
        showPartsBox(boxInputs(m_preparedSizes));
        return;
    }
    // Shared so that the worker fills the same object that the done callback then hands to the
    // box.
    auto sizes = std::make_shared<media::PartSizeInputs>();
    runPartsStep(
        QStringLiteral("Reading the packets…"),
        [=](const Progress& progress, std::stop_token stop) {
            *sizes = media::partSizeInputsFor(source, *analysis, progress, stop);
        },
        [=, this] { showPartsBox(boxInputs(sizes)); });
}

std::filesystem::path TFormMain::settingsPath() const {
    // encodeName gives the local file-system encoding of the settings path.
    return QFile::encodeName(m_settingsFile).toStdString();
}

void TFormMain::rememberPartsBox(const PartsBox& box) {
    // Loads the saved settings first, so the recent folders and other fields survive. An empty
    // typed size keeps the size remembered earlier.
    PartsSettings settings = loadPartsSettings(settingsPath());
    settings.choice = PartsBox::choiceWord(box.choice());
    if (!box.typedSize().isEmpty()) settings.typedSize = box.typedSize().toStdString();
    settings.partCount = box.partCount();
    try {
        savePartsSettings(settingsPath(), settings);
    } catch (const std::exception& error) {
        // Not worth a box of its own: neither the parts nor this time's choices are at stake.
        qWarning("The write box's choices could not be remembered: %s", error.what());
    }
}

bool TFormMain::partsFolderReady(const QString& folder) {
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    // The error_code overloads report failure by returning false instead of throwing, so an
    // unreadable path falls through to the next checks.
    if (std::filesystem::is_directory(path, error)) return true;
    // Something that exists but is not a directory cannot hold parts, and the user is asked to
    // choose again.
    if (std::filesystem::exists(path, error)) {
        m_partsDialogs->tell(this, kTitle,
                             QStringLiteral("%1\nis not a folder: choose another one.").arg(folder),
                             true);
        return false;
    }
    if (!m_partsDialogs->askMakeFolder(
            this, kTitle, QStringLiteral("The folder\n%1\ndoes not exist. Make it?").arg(folder)))
        return false;
    // create_directories returns false without an error when the folder already exists, so only a
    // set error counts as failure.
    if (!std::filesystem::create_directories(path, error) && error) {
        m_partsDialogs->tell(this, kTitle,
                             QStringLiteral("The folder\n%1\ncannot be made: %2")
                                 .arg(folder, sentence(error.message())),
                             true);
        return false;
    }
    return true;
}

void TFormMain::showPartsBox(PartsBoxInputs inputs) {
    // Source and mode are copied out before inputs are moved into the box.
    const std::string source = inputs.source;
    const InputMode mode = inputs.analysis->mode;
    PartsBox box(std::move(inputs), this);
    // Back into the same box, with all it holds, until the folder is there or the user gives up.
    for (;;) {
        // A box closed without a plan counts as cancelled. The choices are remembered either way,
        // even when the user gives up.
        const bool write = m_partsDialogs->runWriteBox(box) && box.plan();
        rememberPartsBox(box);
        if (!write) return;
        // A folder that is not ready sends the user back into the same box, with everything they
        // had entered.
        if (partsFolderReady(box.folder())) break;
    }
    const KeyFramePlan plan = *box.plan();
    const std::vector<uint32_t> moved = box.movedCuts();
    const QString folder = box.folder();
    const std::string outputDir = QFile::encodeName(folder).toStdString();

    bool force = false;
    try {
        QStringList existing;
        for (const std::string& path :
             media::plannedPartPaths(source, mode, outputDir, plan.cuts.size() + 1)) {
            std::error_code error;
            // symlink_status also counts a dangling link as an existing file that would be
            // replaced.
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
            // The writer receives force only after the user has agreed to replace the listed
            // files.
            force = true;
        }
    } catch (const media::MediaError& error) {
        // A MediaError while listing the planned paths ends the step before anything is written.
        partsFailed(source, error.what());
        return;
    }

    auto written = std::make_shared<std::vector<media::WrittenPartReport>>();
    runPartsStep(
        QStringLiteral("Writing %1 parts…").arg(plan.cuts.size() + 1),
        [=](const Progress& progress, std::stop_token stop) {
            *written = media::writePlannedParts(source, plan, outputDir, force, progress, stop);
        },
        [this, written, folder, moved, audio = m_results.AudioBitrate] {
            QString text = writtenText(*written, folder, audio, moved);
            PartsSettings settings = loadPartsSettings(settingsPath());
            // withRecentFolder merges the folder into the remembered list, which is saved only
            // after a successful write.
            settings.recentFolders = withRecentFolder(std::move(settings.recentFolders),
                                                      QFile::encodeName(folder).toStdString());
            try {
                savePartsSettings(settingsPath(), settings);
            } catch (const std::exception& error) {
                // A failed save does not fail the write; it becomes a line in the report instead.
                text += QStringLiteral("\nThe folder could not be remembered: %1")
                            .arg(sentence(error.what()));
            }
            m_partsDialogs->reportWritten(this, kTitle, text, folder);
        });
}

// Runs one worker step at a time through m_partsJob. While m_partsJob is set, whyNoParts answers
// "writing parts" and the action stays disabled.
void TFormMain::runPartsStep(const QString& label, PartsJob::Work work,
                             std::function<void()> done) {
    const std::string source = m_analysedFile.toStdString();
    m_partsJob = std::make_unique<PartsJob>(std::move(work));
    auto* progress = new QProgressDialog(label, QStringLiteral("Cancel"), 0, 100, this);
    progress->setObjectName(QStringLiteral("ProgressWriteParts"));
    progress->setWindowTitle(kTitle);
    // The dialog deletes itself when closed, which is why m_partsProgress is checked before each
    // later use.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setAutoReset(false);
    // Reaching 100 must not reset or close the dialog; only the finished handler closes it.
    progress->setAutoClose(false);
    // The dialog appears only if the step is still running after 400 ms.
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
        // A failure is reported first. A stop with no failure shows nothing, and done runs only
        // after a clean finish.
        if (!job->failure().empty())
            partsFailed(source, job->failure());
        else if (!job->stopped())
            done();
        // Updated again because done may have started the next step, such as writing after the
        // packets were read.
        updatePartsAction();
    });
    updatePartsAction();
    // The dialogs get the progress dialog before the worker starts.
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
    // Waits for the worker, then destroys it, which also removes its finished connection, so done
    // never runs after this.
    if (m_partsJob) m_partsJob->stopAndWait();
    m_partsJob.reset();
    if (m_partsProgress) m_partsProgress->close();
    updatePartsAction();
}

}  // namespace splicor
