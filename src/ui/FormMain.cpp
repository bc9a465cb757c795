// The window's construction, its start-up sequence and its life: Escape, closing, the About
// panel and its two links.
#include "ui/FormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "analysis/ActionThread.h"
#include "analysis/NumberText.h"
#include "ui/HelpDocument.h"
#include "ui/JobBridge.h"
#include "ui/Pictures.h"

namespace splicor {

TFormMain::TFormMain(const QStringList& arguments, const QString& programDir)
    : QWidget(nullptr), m_arguments(arguments), m_programDirOverride(programDir) {
    m_bridge = std::make_unique<JobBridge>(*this);
    createControls();
    arrangeTabOrder();
    connectHandlers();
    // Escape must close the window from every control, also from a combo box's own editor.
    qApp->installEventFilter(this);
    initialize();
}

TFormMain::~TFormMain() {
    qApp->removeEventFilter(this);
    shutDownJob();
}

QString TFormMain::programDir() const { return QString::fromStdString(m_results.ProgramDir); }

void TFormMain::initialize() {
    // Input files are opened read-only and shared by the readers themselves (InputFile).
    m_results.AutoCopyPending = true;
    m_results.FramePositions.clear();
    PanelHelp->move(8, 0);
    setFixedSize(368, 396);
    centreOnPrimaryScreen();
    LabelMode->setText(QString());
    ComboBoxCDsize->setCurrentIndex(1);
    m_results.ProgramDir =
        (m_programDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                        : m_programDirOverride)
            .toStdString();
    LabelHtmlDoc->setToolTip(helpDocumentPath(programDir()));
    readINI();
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
    const int64_t bitsPerSecond = static_cast<int64_t>(*kbps) * 1000;
    if (bitsPerSecond >= INT32_MIN && bitsPerSecond <= INT32_MAX)
        m_results.AudioBitrate = static_cast<int32_t>(bitsPerSecond);
}

void TFormMain::FormKeyDown(int key) {
    if (key == Qt::Key_Escape) close();
}

void TFormMain::ButtonAboutClick() { PanelHelp->setVisible(PanelHelp->isHidden()); }

void TFormMain::PanelHelpClick() { PanelHelp->hide(); }

void TFormMain::LabelHtmlDocClick() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(LabelHtmlDoc->toolTip()));
}

void TFormMain::LabelWwwLinkClick() { QDesktopServices::openUrl(QUrl(LabelWwwLink->toolTip())); }

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                FormKeyDown(key->key());
                return true;
            }
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || mouse->button() != Qt::LeftButton ||
            !widget->rect().contains(mouse->position().toPoint()))
            return false;
        if (widget == PanelHelp || widget == Label1 || widget == Label11 || widget == Label12 ||
            widget == Label13) {
            PanelHelpClick();
            return true;
        }
        if (widget == LabelHtmlDoc) {
            LabelHtmlDocClick();
            return true;
        }
        if (widget == LabelWwwLink) {
            LabelWwwLinkClick();
            return true;
        }
        if (widget == EditSchnitt1 || widget == EditSchnitt2 || widget == EditSchnitt3)
            CopyToClipboard(widget);
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Closing is always allowed and saves nothing; a running job stops here, so it never
    // touches the window afterwards.
    shutDownJob();
    event->accept();
}

void TFormMain::shutDownJob() {
    // Stop before detaching: a job woken from a wait by the detach must already see the stop.
    if (m_job) m_job->requestStop();
    if (m_bridge) m_bridge->detach();
    if (TimerCheckFinished) TimerCheckFinished->stop();
    if (m_job) m_job->wait();
}

}  // namespace splicor
