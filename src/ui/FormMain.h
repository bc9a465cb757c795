// The one window of Splicor: every control under its given name, and the handlers that
// start jobs, check parameters, compute the plan and show it.
//
// Glossary of the legacy names, which stay because the design names them: Berechne = compute
// (the plan), maleLinien = draw the lines (cut markers), Schnitt = cut, Teil = part,
// Ende = end, Datei = file, Groesse = size, Linie = line, Label/Image/Edit + a number = a
// control named by its kind, T prefix = a type (TFormMain, TActionThread, TFileDrop, TWinXP), Form
// = window, INI = the settings file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/AnalysisResults.h"
#include "media/MediaAnalysis.h"
#include "ui/PartsBox.h"
#include "ui/PartsJob.h"

class QCheckBox;
class QColor;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QAction;
class QShortcut;
class QTimer;

namespace splicor {

class JobBridge;
class PartsDialogs;
struct PlanParameters;
struct Analysis;
struct JobMessage;
struct JobResult;
class TActionThread;
class TFileDrop;
class TWinXP;

class TFormMain : public QWidget {
    Q_OBJECT

public:
    // arguments as the program got them, in the system's bytes (argument 0 is the program);
    // programDir overrides the program's own directory (with its trailing "/"), which the
    // tests use.
    explicit TFormMain(const QList<QByteArray>& arguments, const QString& programDir = QString());
    ~TFormMain() override;

    AnalysisResults& results() { return m_results; }
    // The program's directory with its trailing "/": the settings file and Doc/ live there.
    QString programDir() const;
    // The job still running or finished last; null before the first job.
    TActionThread* ActionThread() const { return m_job.get(); }
    // From StartThread until the completion step has run.
    bool jobRunning() const { return m_jobRunning; }

    // Background of an editable combo box: the window colour when valid, red otherwise.
    static void setComboValid(QComboBox* combo, bool valid);
    static bool isComboValid(const QComboBox* combo);
    // Background of a read-only result edit: the info colour, or red.
    static void setInfoEditRed(QLineEdit* edit, bool red);
    // A caption set while running: the label grows to its text like an auto-sized label,
    // to the right, or to the left when it is right-aligned.
    static void setCaption(QLabel* label, const QString& text);

    // Where "Write parts…" asks its questions: message boxes and the folder dialog unless set.
    void setPartsDialogs(std::unique_ptr<PartsDialogs> dialogs);

private slots:
    // Start-up and lifecycle.
    void FormKeyDown();  // Escape, with or without Shift, Ctrl or Alt
    void ButtonAboutClick();
    void PanelHelpClick();
    void LabelHtmlDocClick();
    void LabelWwwLinkClick();

    // Parameters and the job hand-over.
    void ComboBoxCDsizeChange();
    void ComboBoxFramerateChange();
    void ComboBoxABitrateChange();
    void CheckBoxHalfClick();
    void TimerCheckFinishedTimer();

    // Result display.
    void CopyToClipboard(QWidget* sender);

    // Settings file.
    void ButtonSaveSettingsClick();

    // Writing the parts (FormMainParts.cpp).
    void ActionWritePartsClick();

    // File input.
    void ButtonDateiClick();
    void FileDropDrop(TFileDrop* Sender);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A context menu that no control of the window takes: the one of "Write parts…".
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void initialize();
    void EnableUI(bool Value);
    void StartThread();
    void Berechne();
    // The plan's parameters as the window shows them.
    PlanParameters planParameters() const;
    void maleLinien();
    void updateImageCDs(bool halfFirstLayout, double cdCount);
    void readINI();
    void writeINI();

    void createControls();
    // The design's text colours, and the colours of the fields, for the palette in use.
    void applyPalette();
    void createInputFileGroup();
    void createParametersGroup();
    void createCalculatedValuesGroup();
    void createHelpPanel();
    void createNonVisualItems();
    void arrangeTabOrder();
    void connectHandlers();
    void applyCommandLine();
    // The input file under its name in the system's bytes, which need not be UTF-8; EditDatei
    // shows it as well as it can.
    void setInputFile(const QByteArray& nativeName);
    // After a job that read nothing: the field shows the name it showed before.
    void restorePreviousInputFile();
    void centreOnPrimaryScreen();
    void takeAudioBitrateFromCombo();
    // The job (FormMainJob.cpp). Detaches the job from the window, stops it and waits for
    // it; safe to call twice.
    void shutDownJob();
    void jobFinished(JobResult result);
    void showAnalysis(Analysis&& analysis);
    void showJobMessage(const JobMessage& message);
    // Writing the parts (FormMainParts.cpp): the context menu, and the steps of its action.
    void createPartsMenu();
    // Why "Write parts…" is unavailable now, in a few words; empty when it is available.
    QString whyNoParts() const;
    bool canWriteParts() const;
    void updatePartsAction();
    // Ctrl+P while "Write parts…" is unavailable: a message that says why.
    void tellWhyNoParts();
    // The menu of "Write parts…", after the items of a control's own menu when it has one.
    void showPartsMenu(QMenu* own, const QPoint& globalPos);
    // Shift+F10: the context menu of the control with the focus, as the menu key opens it.
    void openFocusContextMenu();
    void runPartsStep(const QString& label, PartsJob::Work work, std::function<void()> done);
    std::filesystem::path settingsPath() const;
    // Keeps the box's choice, typed size and number of parts for the next box.
    void rememberPartsBox(const PartsBox& box);
    // The folder is there, or was made when the user agreed; otherwise the user was told why.
    bool partsFolderReady(const QString& folder);
    // The analysis the steps began with: the window may hold another one by now.
    void showPartsBox(PartsBoxInputs inputs);
    void partsFailed(const std::string& source, const std::string& reason);
    // Stops a step that is running and waits for it; its partial parts are removed.
    void stopWritingParts();

    AnalysisResults m_results;
    QList<QByteArray> m_arguments;
    QByteArray m_inputFile;     // the name the job opens, byte for byte
    QByteArray m_analysedFile;  // the file of m_results' analysis
    QByteArray m_previousInputFile;
    QString m_previousInputText;
    // The audio combo as the user had it before an AVI with its own audio set it to 0.
    struct UserAudio {
        QString text;
        int32_t bitsPerSecond = 0;
        bool valid = true;
    };
    std::optional<UserAudio> m_userAudio;
    QString m_programDirOverride;
    // Splicor.ini, chosen once at start-up by where it is or can be.
    QString m_settingsFile;
    QString m_programDir;  // with its trailing "/"
    std::unique_ptr<JobBridge> m_bridge;
    std::unique_ptr<TActionThread> m_job;
    bool m_jobRunning = false;
    bool m_jobDetached = false;
    QPointer<QMessageBox> m_jobBox;
    QString m_helpDocument;  // the help document's path, also shown as its link's hint
    // Centred before the window system framed the window: centre the frame once it is known.
    bool m_centreWhenFramed = false;
    std::unique_ptr<PartsDialogs> m_partsDialogs;
    std::unique_ptr<PartsJob> m_partsJob;  // a step of writing parts, while it runs
    // The packets' sizes as the analysis of m_results read them (a movie libavformat's readers
    // took); null where "Write parts…" reads them itself. The job fills its own slot.
    std::shared_ptr<const media::PartSizeInputs> m_preparedSizes;
    std::shared_ptr<std::optional<media::PartSizeInputs>> m_jobSizes;
    QPointer<QProgressDialog> m_partsProgress;

    // The controls under the design's names, which are also their object names (tests and
    // tools find them by these). Top-level items, bottom to top.
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBoxInputFile = nullptr;
    QFrame* PanelHelp = nullptr;

    // Input-file group.
    QPushButton* ButtonDatei = nullptr;
    QLineEdit* EditDatei = nullptr;
    QProgressBar* ProgressBarFileOpen = nullptr;
    QLabel* LabelMode = nullptr;
    QLineEdit* EditSizeMB = nullptr;
    QLabel* LabelMBVideoData = nullptr;
    QLineEdit* EditFrames = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* EditHMS = nullptr;
    QLabel* Label4 = nullptr;

    // Parameters group.
    QLabel* Label14 = nullptr;
    QComboBox* ComboBoxCDsize = nullptr;
    QLabel* Label15 = nullptr;
    QComboBox* ComboBoxFramerate = nullptr;
    QCheckBox* CheckBoxHalf = nullptr;
    QLabel* Label8 = nullptr;
    QComboBox* ComboBoxABitrate = nullptr;
    QCheckBox* CheckBoxHalfFirst = nullptr;
    QPushButton* ButtonAbout = nullptr;
    QPushButton* ButtonSaveSettings = nullptr;

    // Calculated-values group. Labels keep their size until someone calls adjustSize();
    // the pictures are drawn unscaled from the left, so a narrower width shows less of them.
    QLabel* LabelVBitrate = nullptr;
    QLabel* LabelCDs = nullptr;
    QLabel* LabelFilesizePerCD = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* ImageLinie1 = nullptr;
    QLabel* ImageLinie2 = nullptr;
    QLabel* ImageLinie3 = nullptr;
    QLabel* LabelTeil1 = nullptr;
    QLabel* LabelTeil2 = nullptr;
    QLabel* LabelTeil3 = nullptr;
    QLabel* LabelTeil4 = nullptr;
    QLabel* LabelStart = nullptr;
    QLabel* LabelEnde = nullptr;
    QLabel* ImageCDs1 = nullptr;
    QLabel* ImageCDs2 = nullptr;
    QLabel* ImageLogo = nullptr;
    QLabel* LabelESC = nullptr;
    QLineEdit* EditVBitrate = nullptr;
    QLineEdit* EditCDGroesse = nullptr;
    QLineEdit* EditSchnitt1 = nullptr;
    QLineEdit* EditSchnitt2 = nullptr;
    QLineEdit* EditSchnitt3 = nullptr;
    QCheckBox* CheckBoxAutoClipboard = nullptr;
    // Beside the design: in the group's free space right of CheckBoxAutoClipboard, and after
    // the designed controls in the tab order.
    QPushButton* ButtonWriteParts = nullptr;

    // About panel.
    QLabel* Label1 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* LabelHtmlDoc = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* LabelWwwLink = nullptr;

    // Items without a place on the screen.
    QFileDialog* OpenDialog1 = nullptr;
    QTimer* TimerCheckFinished = nullptr;
    TFileDrop* FileDrop = nullptr;
    TFileDrop* WindowDrop = nullptr;  // the rest of the window, beside the design
    TWinXP* WinXP1 = nullptr;
    QAction* ActionWriteParts = nullptr;  // in the context menus of the film strip and cut fields
    QShortcut* ShortcutWhyNoParts = nullptr;  // Ctrl+P while ActionWriteParts is disabled
};

// The contrast ratio of two colours as WCAG 2 defines it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// The address of the program's web site and the host name shown for it; the link opens the
// address.
inline constexpr const char* kWebSiteAddress = "https://splicor.example.org/";
inline constexpr const char* kWebSiteHost = "splicor.example.org";

}  // namespace splicor
