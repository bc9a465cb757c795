// The window's construction, its start-up sequence and its life: Escape, closing, the About
// panel and its two links.
#include "ui/FormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "analysis/ActionThread.h"
#include "analysis/NumberText.h"
#include "planning/Parameters.h"
#include "ui/HelpDocument.h"
#include "ui/JobBridge.h"
#include "ui/PartsDialogs.h"
#include "ui/Pictures.h"

namespace splicor {

TFormMain::TFormMain(const QList<QByteArray>& arguments, const QString& programDir)
    : QWidget(nullptr), m_arguments(arguments), m_programDirOverride(programDir) {
    createControls();
    arrangeTabOrder();
    connectHandlers();
    createPartsMenu();
    initialize();
}

TFormMain::~TFormMain() {
    stopWritingParts();
    shutDownJob();
}

QString TFormMain::programDir() const { return m_programDir; }

void TFormMain::initialize() {
    // Input files are opened read-only and shared by the readers themselves (InputFile).
    m_results.AutoCopyPending = true;
    m_results.FramePositions.clear();
    PanelHelp->move(8, 0);
    setFixedSize(368, 396);
    centreOnPrimaryScreen();
    const QPoint centred = pos();
    LabelMode->setText(QString());
    ComboBoxCDsize->setCurrentIndex(1);
    m_programDir = m_programDirOverride.isEmpty()
                       ? QCoreApplication::applicationDirPath() + QLatin1Char('/')
                       : m_programDirOverride;
    m_helpDocument = helpDocumentPath(programDir());
    LabelHtmlDoc->setToolTip(m_helpDocument);
    readINI();
    m_centreWhenFramed = pos() == centred;  // unless the settings file gave a place
    QApplication::setWindowIcon(pictures::windowIcon());
    setWindowIcon(pictures::windowIcon());
    m_results.FrameRate = parseReal(ComboBoxFramerate->currentText().toStdString()).value_or(0);
    takeAudioBitrateFromCombo();
    applyCommandLine();
}

void TFormMain::centreOnPrimaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect display = screen->geometry();
    const QSize outer = frameGeometry().size();
    // C++ division truncates toward zero, as the rule wants for a window wider than the screen.
    move(display.x() + (display.width() - outer.width()) / 2,
         display.y() + (display.height() - outer.height()) / 2);
}

void TFormMain::takeAudioBitrateFromCombo() {
    // So that the audio bitrate in use is the one the combo shows, also without a settings
    // file (the combo then shows its designed "128").
    const auto kbps = parseInt32(ComboBoxABitrate->currentText().toStdString());
    if (!kbps) return;
    if (const auto bitsPerSecond = audioBitsPerSecond(*kbps))
        m_results.AudioBitrate = *bitsPerSecond;
}

void TFormMain::FormKeyDown() { close(); }

void TFormMain::ButtonAboutClick() { PanelHelp->setVisible(PanelHelp->isHidden()); }

void TFormMain::PanelHelpClick() { PanelHelp->hide(); }

void TFormMain::LabelHtmlDocClick() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_helpDocument));
}

void TFormMain::LabelWwwLinkClick() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebSiteAddress)));
}

void TFormMain::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A window manager frames the window only once it is shown; the centre is the frame's.
    if (m_centreWhenFramed && frameGeometry().size() != size()) {
        m_centreWhenFramed = false;
        centreOnPrimaryScreen();
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Closing is always allowed and saves nothing; a running job stops here, so it never
    // touches the window afterwards.
    stopWritingParts();
    shutDownJob();
    event->accept();
}

}  // namespace splicor
