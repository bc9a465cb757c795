// The window's start-up state, parameter handlers, EnableUI, the job hand-over, Escape,
// the About panel and closing while a job runs.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "analysis/ActionThread.h"
#include "planning/Plan.h"
#include "ui/FileDrop.h"
#include "ui/JobMessages.h"
#include "ui/WinXP.h"

using namespace splicor;
using splicor::testing::Controls;
using splicor::testing::WindowFixture;

namespace {

// Replaces the text of an editable combo as a user does: select all, then type.
void typeInto(QComboBox* combo, const QString& text) {
    // Selecting all first makes the typed text replace the old text instead of adding to it, as a
    // user's typing would.
    QLineEdit* edit = combo->lineEdit();
    edit->selectAll();
    // An empty text is typed as Backspace on the selection, because keyClicks with an empty string
    // would leave the old text standing.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

// Stands in for the desktop: keeps the addresses the window asks it to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // The addresses in the order the window asked to open them.
    QList<QUrl> opened;

public slots:
    // Registered by the slot name "open" through QDesktopServices::setUrlHandler, which calls it
    // in place of the desktop.
    void open(const QUrl& url) { opened << url; }
};

// An invalid combo is marked by a pure red base colour in its line edit.
bool isRed(const QComboBox* combo) {
    return combo->lineEdit()->palette().color(QPalette::Base) == QColor(255, 0, 0);
}

// A dark palette as a dark desktop theme gives it.
QPalette darkPalette() {
    // Light text on dark grounds, with blue links and highlights, so that the window's own colours
    // are tested against a dark theme.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    dark.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    dark.setColor(QPalette::ToolTipText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    return dark;
}

// The contrast of a rendered text: its background (the colour of most pixels) against the
// pixel farthest from it, which is the ink of the strokes.
double renderedContrast(QWidget* widget) {
    // The most frequent pixel colour is taken as the background; then every colour found is rated
    // against it, and the highest ratio wins, which is the ink because antialiased edge pixels lie
    // between ink and background.
    const QImage image = widget->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    // Starting at 1 means a picture of a single colour rates 1:1, the lowest possible result.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor(it.key()), QColor(background)));
    return best;
}

}  // namespace

// Each slot opens its own window in its own WindowFixture; slots that need it show the window and
// wait for it to be exposed before sending keys, clicks or drops.
class FormMainTest : public QObject {
    Q_OBJECT

private slots:
    void startsInItsDesignedState();
    void showsHintsOnlyWhereDesigned();
    void fontsAndLinesAsDesigned();
    void longNumbersShowTheirStart();
    void frameRateRules_data();
    void frameRateRules();
    void audioBitrateRules_data();
    void audioBitrateRules();
    void combosStepToTheNeighbouringValue_data();
    void combosStepToTheNeighbouringValue();
    void typingAudioDigitsComputesEachTime();
    void rejectedFrameRateShowsQuestionMarks();
    void halfFirstFollowsHalfAndKeepsItsTick();
    void enableUiAfterEachKindOfInput_data();
    void enableUiAfterEachKindOfInput();
    void tooBigPlanShowsRedQuestionMarks();
    void controlsAreDisabledDuringAJob();
    void invalidLogShowsItsMessage();
    void unreadableAviIsReportedAndTheWindowComesBack();
    void escapeClosesFromAnEditableCombo();
    void aboutPanelTogglesAndHides();
    void linksOpenTheirAddresses();
    void closingWhileAMessageWaitsEndsTheJob();
    void closingDuringALongScanStopsIt();
    void closingWhileCompletionIsPendingEndsCleanly();
    void winXpMarkerRules();
    void textsReadableInBothPalettes();
    void dropAnywhereStartsTheJob();
};

void FormMainTest::startsInItsDesignedState() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    // The size is fixed: minimum and maximum are equal, so the window cannot be resized.
    QCOMPARE(form->size(), QSize(368, 396));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->windowTitle(), QStringLiteral("Splicor 2.0"));
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));

    // Centred on the primary screen by its outer frame: a 1920×1080 screen at 0,0 and a 376×428
    // frame give (772, 326).
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize outer = form->frameGeometry().size();
    QCOMPARE(form->pos(), QPoint(screen.x() + (screen.width() - outer.width()) / 2,
                                 screen.y() + (screen.height() - outer.height()) / 2));

    QCOMPARE(ui.ComboBoxCDsize->currentText(), QStringLiteral("700"));
    QCOMPARE(ui.ComboBoxFramerate->currentText(), QStringLiteral("25"));
    QCOMPARE(ui.ComboBoxABitrate->currentText(), QStringLiteral("128"));
    QCOMPARE(form->results().FrameRate, 25.0);
    QCOMPARE(form->results().AudioBitrate, 128000);
    QVERIFY(form->results().AutoCopyPending);
    QVERIFY(form->results().FramePositions.empty());
    QCOMPARE(ui.LabelMode->text(), QString());
    QVERIFY(form->ActionThread() == nullptr);
    // programDir is the fixture's folder with a trailing slash, and the documentation path is
    // built on it.
    QCOMPARE(form->programDir(), fixture.path(QString()) + "/");
    QCOMPARE(ui.LabelHtmlDoc->toolTip(), form->programDir() + "Doc/Splicor.html");

    for (QWidget* shown : {static_cast<QWidget*>(ui.GroupBox1), static_cast<QWidget*>(ui.GroupBox2),
                           static_cast<QWidget*>(ui.GroupBoxInputFile),
                           static_cast<QWidget*>(ui.ImageLogo), static_cast<QWidget*>(ui.LabelESC)})
        QVERIFY2(!shown->isHidden(), qPrintable(shown->objectName()));
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             ui.PanelHelp, ui.ImageCDs1, ui.ImageCDs2, ui.LabelTeil1, ui.LabelTeil2, ui.LabelTeil3,
             ui.LabelTeil4, ui.ImageLinie1, ui.ImageLinie2, ui.ImageLinie3, ui.EditSchnitt1,
             ui.EditSchnitt2, ui.EditSchnitt3, ui.LabelStart, ui.LabelEnde, ui.LabelCDs,
             ui.ProgressBarFileOpen})
        QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
    // HalfFirst stays disabled and unticked until Half is ticked.
    QVERIFY(!ui.CheckBoxHalfFirst->isEnabled());
    QVERIFY(!ui.CheckBoxHalfFirst->isChecked());
    QVERIFY(ui.ComboBoxFramerate->isEnabled());
    QVERIFY(ui.ComboBoxABitrate->isEnabled());
    QVERIFY(ui.FileDrop->EnableDrop());
    QCOMPARE(ui.FileDrop->DropControl(), ui.GroupBoxInputFile);
}

void FormMainTest::showsHintsOnlyWhereDesigned() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    QStringList withHints;
    // Only widgets whose window is the form itself count, so tooltips inside separate windows such
    // as dialogs are left out; both lists are sorted so their order does not matter.
    for (QWidget* widget : form->findChildren<QWidget*>())
        if (widget->window() == form.get() && !widget->toolTip().isEmpty())
            withHints << widget->objectName();
    withHints.sort();
    QStringList expected{"LabelMode",
                         "CheckBoxHalf",
                         "Label8",
                         "ComboBoxABitrate",
                         "CheckBoxHalfFirst",
                         "ButtonSaveSettings",
                         "CheckBoxAutoClipboard",
                         "LabelHtmlDoc",
                         "LabelWwwLink"};
    // Beside the design's: the film strip, what lies on it and the cut fields say how to reach
    // "Write parts…", and its button why it is not available.
    for (const char* name :
         {"ButtonWriteParts", "Image1", "ImageLinie1", "ImageLinie2", "ImageLinie3", "LabelTeil1",
          "LabelTeil2", "LabelTeil3", "LabelTeil4", "LabelStart", "LabelEnde", "EditSchnitt1",
          "EditSchnitt2", "EditSchnitt3"})
        expected << QLatin1String(name);
    expected.sort();
    QCOMPARE(withHints, expected);
    // The web link's tooltip is the address itself.
    QCOMPARE(ui.LabelWwwLink->toolTip(), QString::fromLatin1(kWebSiteAddress));
}

void FormMainTest::fontsAndLinesAsDesigned() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    for (const QLabel* label : {ui.LabelTeil1, ui.LabelTeil2, ui.LabelTeil3, ui.LabelTeil4,
                                ui.LabelHtmlDoc, ui.LabelWwwLink})
        QVERIFY2(QFontInfo(label->font()).family() == QStringLiteral("MS Sans Serif"),
                 qPrintable(label->objectName()));
    // In that font the link row takes the design's places.
    QCOMPARE(ui.LabelHtmlDoc->geometry(), QRect(8, 173, 92, 13));
    QCOMPARE(ui.Label18->x(), 104);
    QCOMPARE(ui.LabelWwwLink->x(), 138);

    // Rows that hold ink in a label's picture.
    auto inkRows = [](QLabel* label) {
        const QImage image = label->grab().toImage();
        QList<int> rows;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    rows << y;
                    break;
                }
        return rows;
    };
    // About-panel texts on 13-pixel lines, baselines at 11, 24 and 37: the rows between two
    // lines stay blank (with the font's own 10-pixel lines they touched).
    QCOMPARE(ui.Label11->size(), QSize(325, 39));
    // 39 pixels are three lines of 13, and rows 0-1, 13-14 and 26-27 are the gaps at the top of
    // each line; the ink must reach the row just above each baseline (10, 23 and 36).
    const QList<int> rows = inkRows(ui.Label11);
    for (int blank : {0, 1, 13, 14, 26, 27})
        QVERIFY2(!rows.contains(blank), qPrintable(QString::number(blank)));
    for (int baseline : {11, 24, 37}) QVERIFY(rows.contains(baseline - 1));
    // A one-line label sits on the same baseline: "Frames" has no descender.
    QCOMPARE(inkRows(ui.Label3).last(), 10);
}

void FormMainTest::longNumbersShowTheirStart() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    for (QLineEdit* edit : {ui.EditFrames, ui.EditSizeMB}) {
        // Set as the job's results are set; "54000000" does not fit the box.
        edit->setText(QStringLiteral("54000000"));
        // grab makes the edit lay out its text as shown, so the cursor rectangle below is real.
        edit->grab();  // lays the text out as it is shown
        QCOMPARE(edit->cursorPosition(), 0);
        const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // A cursor at position 0 near the left edge means the text shows its first digits, not its
        // end.
        QVERIFY2(cursor.left() < 6, qPrintable(edit->objectName()));
    }
}

// A rate is accepted only strictly between 0 and 500; a rejected text sets FrameRate to 0. A
// leading blank and an exponent are taken; a trailing blank or a decimal comma are not.
void FormMainTest::frameRateRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("rate");
    QTest::newRow("500 is the excluded bound") << "500" << false << 0.0;
    QTest::newRow("0 is the excluded bound") << "0" << false << 0.0;
    QTest::newRow("just below 500") << "499.99" << true << 499.99;
    QTest::newRow("just above 0") << "0.001" << true << 0.001;
    QTest::newRow("decimal comma") << "25,0" << false << 0.0;
    QTest::newRow("leading blank") << " 25" << true << 25.0;
    QTest::newRow("trailing blank") << "25 " << false << 0.0;
    QTest::newRow("exponent") << "2.5e1" << true << 25.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

void FormMainTest::frameRateRules() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, rate);
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    typeInto(ui.ComboBoxFramerate, text);
    QCOMPARE(ui.ComboBoxFramerate->currentText(), text);
    // The rate follows every keystroke: an accepted text sets it, a rejected one sets it to 0.
    QCOMPARE(form->results().FrameRate, rate);
    QCOMPARE(isRed(ui.ComboBoxFramerate), !accepted);
    QCOMPARE(TFormMain::isComboValid(ui.ComboBoxFramerate), accepted);
}

// The audio text is in kbps and is stored times 1000 in bits per second; the "$" prefix reads as
// hexadecimal, so "$40" is 64 kbps, or 64000.
void FormMainTest::audioBitrateRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("bitrate");
    QTest::newRow("upper bound") << "2000" << true << 2000000;
    // Typed key by key: "200" was accepted on the way to "2001".
    QTest::newRow("above the bound keeps the previous") << "2001" << false << 200000;
    // "-" alone is rejected, so the value stays at the default of 128000, and "-1" after it is
    // rejected too.
    QTest::newRow("negative keeps the previous") << "-1" << false << 128000;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("hexadecimal") << "$40" << true << 64000;
    // "12" is taken on the way, giving 12000; the "." that follows is rejected and keeps it.
    QTest::newRow("fraction") << "12.5" << false << 12000;
}

void FormMainTest::audioBitrateRules() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, bitrate);
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    typeInto(ui.ComboBoxABitrate, text);
    QCOMPARE(form->results().AudioBitrate, bitrate);
    QCOMPARE(isRed(ui.ComboBoxABitrate), !accepted);
}

// Down moves to the next item of the list and Up to the one before; a saved value between two
// items steps to its neighbour, so 26 goes to 29.97 or 25. Down on the last item stays there, the
// wheel changes nothing unless the combo has focus, and one notch toward the user acts as Down.
void FormMainTest::combosStepToTheNeighbouringValue_data() {
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("saved");  // the settings file's value; empty: none
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");  // frames per second, or kbps of audio
    const QString rate = QStringLiteral("ComboBoxFramerate");
    const QString audio = QStringLiteral("ComboBoxABitrate");
    // Qt stepped from the current index, -1 for a text that was set: Down gave "15" and "0".
    QTest::newRow("rate 25 down") << rate << ""
                                  << "Down"
                                  << "29.97" << 29.97;
    QTest::newRow("rate 25 up") << rate << ""
                                << "Up"
                                << "24" << 24.0;
    QTest::newRow("audio 128 down") << audio << ""
                                    << "Down"
                                    << "160" << 160.0;
    QTest::newRow("audio 128 up") << audio << ""
                                  << "Up"
                                  << "112" << 112.0;
    QTest::newRow("saved rate 29.97 down") << rate << "29.97"
                                           << "Down"
                                           << "30" << 30.0;
    QTest::newRow("saved rate 29.97 up") << rate << "29.97"
                                         << "Up"
                                         << "25" << 25.0;
    QTest::newRow("saved audio 96 down") << audio << "96"
                                         << "Down"
                                         << "112" << 112.0;
    QTest::newRow("saved audio 96 up") << audio << "96"
                                       << "Up"
                                       << "80" << 80.0;
    QTest::newRow("saved rate between items, down") << rate << "26"
                                                    << "Down"
                                                    << "29.97" << 29.97;
    QTest::newRow("saved rate between items, up") << rate << "26"
                                                  << "Up"
                                                  << "25" << 25.0;
    QTest::newRow("top of the list stays") << audio << "448"
                                           << "Down"
                                           << "448" << 448.0;
    QTest::newRow("wheel on an unfocused rate") << rate << ""
                                                << "wheel"
                                                << "25" << 25.0;
    QTest::newRow("wheel on an unfocused audio") << audio << ""
                                                 << "wheel"
                                                 << "128" << 128.0;
    QTest::newRow("wheel on the focused audio") << audio << ""
                                                << "focus+wheel"
                                                << "160" << 160.0;
}

void FormMainTest::combosStepToTheNeighbouringValue() {
    QFETCH(QString, combo);
    QFETCH(QString, saved);
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(double, value);
    WindowFixture fixture;
    // The settings file is written before the window opens, so the saved value is read at start.
    const bool isRate = combo == QLatin1String("ComboBoxFramerate");
    if (!saved.isEmpty())
        fixture.write(
            "Splicor.ini",
            ("[Settings]\n" + QString(isRate ? "Framerate=" : "Audio Bitrate=") + saved + "\n")
                .toStdString());
    auto form = fixture.open({fixture.writeLog("divx.log", 135000, 80000)});
    // Waits for the job, because combos are disabled while a job runs and keys sent then would do
    // nothing.
    WAIT_FOR_JOB(*form);
    auto* box = splicor::testing::named<QComboBox>(*form, qPrintable(combo));
    if (!saved.isEmpty()) QCOMPARE(box->currentText(), saved);

    if (action == "Down" || action == "Up") {
        QTest::keyClick(box->lineEdit(), action == "Down" ? Qt::Key_Down : Qt::Key_Up);
    } else {
        if (action.startsWith("focus")) {
            form->show();
            QVERIFY(QTest::qWaitForWindowActive(form.get()));
            box->setFocus();
            QVERIFY(box->hasFocus());
        }
        // An angle delta of (0, -120) is one wheel notch toward the user.
        QWheelEvent wheel(QPointF(10, 10), box->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
    }
    QCOMPARE(box->currentText(), text);
    // Audio is compared in bits per second: 160 kbps gives 160000.
    if (isRate)
        QCOMPARE(form->results().FrameRate, value);
    else
        QCOMPARE(form->results().AudioBitrate, static_cast<int32_t>(value * 1000));
    // The list opens on the value shown.
    box->showPopup();
    QCOMPARE(box->view()->currentIndex().data().toString(), text);
    box->hidePopup();
}

void FormMainTest::typingAudioDigitsComputesEachTime() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 135000, 80000);
    auto form = fixture.open({log});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("135000"));

    // The size per CD shows which audio bitrate each computation used.
    auto sizePerCd = [&](int32_t audio) {
        PlanInputs in;
        in.FrameCount = form->results().FrameCount;
        in.FrameRate = 25;
        in.MovieBytes = form->results().MovieBytes;
        in.AudioBitrate = audio;
        in.FramePositions = &form->results().FramePositions;
        in.CdSizeMB = 700;
        return QString::number(computePlan(in).SizePerCdMB);
    };
    // Clearing the combo leaves it empty and red, and the bitrate keeps its earlier 128000.
    typeInto(ui.ComboBoxABitrate, QString());
    QVERIFY(isRed(ui.ComboBoxABitrate));
    QCOMPARE(form->results().AudioBitrate, 128000);
    const int expected[] = {1000, 12000, 128000};
    const char keys[] = {'1', '2', '8'};
    for (int i = 0; i < 3; ++i) {
        // A marker text: a keystroke that computed nothing would leave "untouched" and fail the
        // compare below.
        ui.EditCDGroesse->setText(QStringLiteral("untouched"));
        QTest::keyClick(ui.ComboBoxABitrate->lineEdit(), keys[i]);
        // Each digit recomputes at once: "1", "12" and "128" give 1, 12 and 128 kbps.
        QCOMPARE(form->results().AudioBitrate, expected[i]);
        QCOMPARE(ui.EditCDGroesse->text(), sizePerCd(expected[i]));
    }
    QVERIFY(!isRed(ui.ComboBoxABitrate));
}

void FormMainTest::rejectedFrameRateShowsQuestionMarks() {
    WindowFixture fixture;
    auto form = fixture.open({fixture.writeLog("divx.log", 135000, 80000)});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditVBitrate->text(), QStringLiteral("2010"));
    // 135,000 frames at 25 fps are 5,400 s, shown as 1:30:00.
    QCOMPARE(ui.EditHMS->text(), QStringLiteral("1:30:00"));
    const QString sizeBefore = ui.EditCDGroesse->text();

    typeInto(ui.ComboBoxFramerate, "abc");
    // Typing a rejected rate does not recompute the plan; the next computation does, here started
    // by the CD size.
    QCOMPARE(ui.EditVBitrate->text(), QStringLiteral("2010"));  // not recomputed yet
    ui.ComboBoxCDsize->setCurrentIndex(3);
    emit ui.ComboBoxCDsize->activated(3);
    // With the rate rejected, the bitrate and duration show question marks while the size per CD
    // stays as it was.
    QCOMPARE(ui.EditVBitrate->text(), QStringLiteral("?"));
    QCOMPARE(ui.EditHMS->text(), QStringLiteral("?:??:??"));
    QCOMPARE(ui.EditCDGroesse->text(), sizeBefore);

    // A valid rate brings back the earlier results.
    typeInto(ui.ComboBoxFramerate, "25");
    QCOMPARE(ui.EditVBitrate->text(), QStringLiteral("2010"));
    QCOMPARE(ui.EditHMS->text(), QStringLiteral("1:30:00"));
}

void FormMainTest::halfFirstFollowsHalfAndKeepsItsTick() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    // The click at (6, 8) lands on the check box's indicator.
    QTest::mouseClick(ui.CheckBoxHalf, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(ui.CheckBoxHalf->isChecked());
    QVERIFY(ui.CheckBoxHalfFirst->isEnabled());
    ui.CheckBoxHalfFirst->setChecked(true);
    // Unticking Half disables HalfFirst but leaves its tick in place.
    QTest::mouseClick(ui.CheckBoxHalf, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(!ui.CheckBoxHalfFirst->isEnabled());
    QVERIFY(ui.CheckBoxHalfFirst->isChecked());
}

// For each kind of input: the mode label's text, which combos the job leaves enabled, the bitrate
// caption and the texts the combos end up with; "missing" is a first job that reads nothing.
void FormMainTest::enableUiAfterEachKindOfInput_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("frameRateEnabled");
    QTest::addColumn<bool>("audioEnabled");
    QTest::addColumn<QString>("vbitrateCaption");
    QTest::addColumn<QString>("audioText");
    QTest::addColumn<QString>("frameRateText");
    QTest::newRow("log") << "log"
                         << "log" << true << true << "Video Bitrate [kbps]"
                         << "128"
                         << "25";
    QTest::newRow("avi without audio") << "avi"
                                       << "avi" << false << true << "Video Bitrate [kbps]"
                                       << "128"
                                       << "23.976";
    QTest::newRow("avi with an index") << "avi+index"
                                       << "idx1" << false << true << "Video Bitrate [kbps]"
                                       << "128"
                                       << "23.976";
    QTest::newRow("avi with audio") << "avi+audio"
                                    << "avi" << false << false << "AVI Bitrate [kbps]"
                                    << "0"
                                    << "23.976";
    QTest::newRow("first job reads nothing") << "missing"
                                             << "" << false << true << "Video Bitrate [kbps]"
                                             << "128"
                                             << "25";
}

void FormMainTest::enableUiAfterEachKindOfInput() {
    QFETCH(QString, input);
    QFETCH(QString, mode);
    QFETCH(bool, frameRateEnabled);
    QFETCH(bool, audioEnabled);
    QFETCH(QString, vbitrateCaption);
    QFETCH(QString, audioText);
    QFETCH(QString, frameRateText);
    WindowFixture fixture;
    QString path;
    if (input == "log") path = fixture.writeLog("divx.log", 250, 80000);
    if (input == "avi") path = fixture.writeTinyAvi("movie.avi", 41708, 5, false);
    if (input == "avi+audio") path = fixture.writeTinyAvi("movie.AVI", 41708, 5, true);
    if (input == "avi+index") path = fixture.writeTinyAvi("movie.avi", 41708, 5, false, 1000, true);
    if (input == "missing") path = fixture.path("gone.log");

    std::shared_ptr<splicor::testing::AnsweredBox> answered;
    if (input == "missing") answered = splicor::testing::answerNextMessageBox();
    auto form = fixture.open({path});

    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMode->text(), mode);
    // The mode label must be wide enough to show its whole text in its own font.
    QVERIFY(ui.LabelMode->width() >= QFontMetrics(ui.LabelMode->font()).horizontalAdvance(mode));
    QCOMPARE(ui.ComboBoxFramerate->isEnabled(), frameRateEnabled);
    QCOMPARE(ui.ComboBoxABitrate->isEnabled(), audioEnabled);
    QCOMPARE(ui.LabelVBitrate->text(), vbitrateCaption);
    QCOMPARE(ui.ComboBoxABitrate->currentText(), audioText);
    // The rate is shown with the system locale's decimal point, so 23.976 appears as "23,976"
    // where the comma is the decimal sign.
    QCOMPARE(ui.ComboBoxFramerate->currentText(),
             QString(frameRateText).replace('.', QLocale::system().decimalPoint()));
    // Whatever the audio combo shows, the results hold the same bitrate in bits per second.
    QCOMPARE(form->results().AudioBitrate, audioText.toInt() * 1000);
    for (QWidget* enabled : std::initializer_list<QWidget*>{ui.ButtonDatei, ui.ComboBoxCDsize,
                                                            ui.CheckBoxHalf, ui.ButtonSaveSettings})
        QVERIFY2(enabled->isEnabled(), qPrintable(enabled->objectName()));
    // HalfFirst stays disabled because Half is not ticked.
    QVERIFY(!ui.CheckBoxHalfFirst->isEnabled());
    QVERIFY(ui.FileDrop->EnableDrop());
    if (input == "missing") {
        QVERIFY(answered->seen);
        QCOMPARE(ui.EditFrames->text(), QStringLiteral("0"));
    } else {
        QVERIFY(ui.EditFrames->text() != QStringLiteral("0"));
        // A bitrate other than "0" shows that a plan was computed after the job.
        QVERIFY(ui.EditVBitrate->text() != QStringLiteral("0"));  // the plan was computed
    }
}

void FormMainTest::tooBigPlanShowsRedQuestionMarks() {
    WindowFixture fixture;
    // 135,000 frames of 200,000 bits: 3.4 GB, more than four CDs of 650 MB.
    auto form = fixture.open({fixture.writeLog("divx.log", 135000, 200000)});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    ui.ComboBoxCDsize->setCurrentIndex(0);
    emit ui.ComboBoxCDsize->activated(0);
    QCOMPARE(ui.EditCDGroesse->text(), QStringLiteral("???"));
    QCOMPARE(ui.EditCDGroesse->palette().color(QPalette::Base), QColor(255, 0, 0));
    QVERIFY(ui.EditSchnitt1->isHidden());
    QVERIFY(ui.LabelEnde->isHidden());
    QCOMPARE(ui.EditVBitrate->text(), QStringLiteral("5025"));

    ui.ComboBoxCDsize->setCurrentIndex(3);
    emit ui.ComboBoxCDsize->activated(3);
    // A larger CD size makes the plan fit again, and the red goes.
    QVERIFY(ui.EditCDGroesse->text() != QStringLiteral("???"));
    QVERIFY(ui.EditCDGroesse->palette().color(QPalette::Base) != QColor(255, 0, 0));
}

void FormMainTest::controlsAreDisabledDuringAJob() {
    WindowFixture fixture;
    auto form = fixture.open({fixture.writeLog("divx.log", 20000, 80000)});
    const Controls ui(*form);
    // StartThread disabled everything before the job's thread existed.
    QVERIFY(splicor::testing::jobRunning(*form));
    // Every input control is disabled, and drops are off, while the job runs; About and the
    // clipboard box stay usable.
    for (QWidget* disabled : std::initializer_list<QWidget*>{
             ui.ButtonDatei, ui.ComboBoxCDsize, ui.ComboBoxFramerate, ui.ComboBoxABitrate,
             ui.CheckBoxHalf, ui.CheckBoxHalfFirst, ui.ButtonSaveSettings})
        QVERIFY2(!disabled->isEnabled(), qPrintable(disabled->objectName()));
    QVERIFY(!ui.FileDrop->EnableDrop());
    QVERIFY(ui.ButtonAbout->isEnabled());
    QVERIFY(ui.CheckBoxAutoClipboard->isEnabled());

    WAIT_FOR_JOB(*form);
    // After the job the completion timer is no longer armed.
    QVERIFY(!ui.TimerCheckFinished->isActive());
    // HalfFirst is not in this list because it follows Half, which is unticked.
    for (QWidget* enabled : std::initializer_list<QWidget*>{
             ui.ButtonDatei, ui.ComboBoxCDsize, ui.ComboBoxFramerate, ui.ComboBoxABitrate,
             ui.CheckBoxHalf, ui.ButtonSaveSettings})
        QVERIFY2(enabled->isEnabled(), qPrintable(enabled->objectName()));
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("20000"));
    // 20,000 frames at 25 fps are 800 s, shown as 0:13:20.
    QCOMPARE(ui.EditHMS->text(), QStringLiteral("0:13:20"));
}

void FormMainTest::invalidLogShowsItsMessage() {
    WindowFixture fixture;
    const QString notALog = fixture.write("notes.txt", "just some text\r\nand more\r\n");
    auto answered = splicor::testing::answerNextMessageBox();
    auto form = fixture.open({notALog});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    QVERIFY(answered->seen);
    QCOMPARE(answered->title, QString::fromLatin1(kInvalidLogTitle));
    // Both the box's title and its text must be the invalid-log texts.
    QCOMPARE(answered->text, QString::fromLatin1(kInvalidLogText));
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("0"));
}

void FormMainTest::unreadableAviIsReportedAndTheWindowComesBack() {
    WindowFixture fixture;
    const QString good = fixture.writeLog("divx.log", 500, 80000);
    const QString bad = fixture.writeTinyAvi("broken.avi", 0, 5, false);  // frame duration 0
    auto form = fixture.open({good});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("500"));

    auto answered = splicor::testing::answerNextMessageBox();
    QVERIFY(splicor::testing::dropFile(*form, bad));
    WAIT_FOR_JOB(*form);
    QVERIFY(answered->seen);
    QCOMPARE(answered->title, QStringLiteral("Cannot read file"));
    QVERIFY(answered->text.contains(bad));
    // The previous results stand, and the window agrees with them.
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("500"));
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("log"));
    QVERIFY(ui.ComboBoxFramerate->isEnabled());
    QVERIFY(ui.ButtonDatei->isEnabled());
}

void FormMainTest::escapeClosesFromAnEditableCombo() {
    // Escape closes the window even when it goes to a combo's own line edit.
    for (const char* combo : {"ComboBoxFramerate", "ComboBoxABitrate"}) {
        WindowFixture fixture;
        auto form = fixture.open();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QLineEdit* edit = splicor::testing::named<QComboBox>(*form, combo)->lineEdit();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(!form->isVisible());
    }
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The About panel is opened first, so Shift+Escape must close the window and not just the
    // panel.
    ui.ButtonAbout->click();
    QTest::keyClick(ui.CheckBoxHalf, Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(!form->isVisible());
}

void FormMainTest::aboutPanelTogglesAndHides() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(ui.ButtonAbout, Qt::LeftButton);
    QVERIFY(ui.PanelHelp->isVisible());
    // The open panel covers the About button, so the topmost widget at the button's centre belongs
    // to the panel.
    QCOMPARE(ui.PanelHelp->geometry(), QRect(8, 0, 353, 201));
    // The panel covers the About button.
    const QPoint aboutCentre = ui.ButtonAbout->mapTo(form.get(), ui.ButtonAbout->rect().center());
    QCOMPARE(form->childAt(aboutCentre)->window(), form.get());
    QVERIFY(form->childAt(aboutCentre) == ui.PanelHelp ||
            ui.PanelHelp->isAncestorOf(form->childAt(aboutCentre)));

    // Clicks on Label18 and Image2 keep the panel open; a click on Label11, or on the panel at
    // (345, 96), closes it.
    QTest::mouseClick(ui.Label18, Qt::LeftButton);
    QTest::mouseClick(ui.Image2, Qt::LeftButton);
    QVERIFY(ui.PanelHelp->isVisible());
    QTest::mouseClick(ui.Label11, Qt::LeftButton);
    QVERIFY(!ui.PanelHelp->isVisible());

    ui.ButtonAbout->click();
    QTest::mouseClick(ui.PanelHelp, Qt::LeftButton, {}, QPoint(345, 96));
    QVERIFY(!ui.PanelHelp->isVisible());
    // A second click on About closes the panel again.
    ui.ButtonAbout->click();
    ui.ButtonAbout->click();
    QVERIFY(!ui.PanelHelp->isVisible());
}

void FormMainTest::linksOpenTheirAddresses() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    UrlRecorder desktop;
    // The recorder takes the place of the desktop, so no browser or viewer opens.
    for (const char* scheme : {"file", "https"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &desktop, "open");
    ui.ButtonAbout->click();
    QTest::mouseClick(ui.LabelHtmlDoc, Qt::LeftButton, {}, QPoint(20, 6));
    QTest::mouseClick(ui.LabelWwwLink, Qt::LeftButton, {}, QPoint(20, 6));
    // The handlers are removed before the recorder goes out of scope, so a later open never
    // reaches a destroyed object.
    for (const char* scheme : {"file", "https"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    // The documentation is opened as a local file and the web site by its address, in the order
    // clicked.
    QCOMPARE(desktop.opened,
             (QList<QUrl>{QUrl::fromLocalFile(form->programDir() + "Doc/Splicor.html"),
                          QUrl(QString::fromLatin1(kWebSiteAddress))}));
    QVERIFY(ui.PanelHelp->isVisible());  // a link does not hide the panel
}

void FormMainTest::closingWhileAMessageWaitsEndsTheJob() {
    WindowFixture fixture;
    auto form = fixture.open({fixture.write("notes.txt", "not a log\r\n")});
    const Controls ui(*form);
    form->show();
    // Close the window while the job waits for its message box to be answered.
    bool boxWasOpen = false;
    // Polls every 20 ms until the job's modal box shows, then closes the window under it.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
        if (!QApplication::activeModalWidget()) return;
        boxWasOpen = true;
        poll.stop();
        form->close();
    });
    poll.start();
    QTRY_VERIFY_WITH_TIMEOUT(boxWasOpen, 10000);
    QVERIFY(!form->isVisible());
    // Closing the window must also close the waiting box.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    // The job had ended; the box was the window's own, and closing ended its wait.
    QCOMPARE(form->ActionThread()->outcome(), TActionThread::Outcome::InvalidLog);
    // Nothing of the job reaches the window any more.
    QTest::qWait(250);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("0"));
    QVERIFY(!ui.TimerCheckFinished->isActive());
}

void FormMainTest::closingDuringALongScanStopsIt() {
    WindowFixture fixture;
    // A 2 GiB sparse AVI announcing frames but holding no "00dc" or "idx1": the scan reads
    // it all.
    const QString movie = fixture.path("huge.avi");
    // 2147483648 bytes is 2 GiB, written sparse so it takes almost no disk space.
    splicor::testing::writeSparseAvi(movie.toStdString(), 2147483648LL, 10000, {});
    auto form = fixture.open({movie});
    const Controls ui(*form);
    form->show();
    // The mode reading "avi" shows that the scan has begun.
    QTRY_VERIFY_WITH_TIMEOUT(ui.LabelMode->text() == QStringLiteral("avi"), 20000);
    QVERIFY(splicor::testing::jobRunning(*form));
    QElapsedTimer closing;
    closing.start();
    form->close();
    // Closing must stop the scan at once, not wait the whole 2 GiB out.
    QVERIFY2(closing.elapsed() < 2000, "closing waited for the scan");
    QVERIFY(form->ActionThread()->outcome() != TActionThread::Outcome::Running);
    QTest::qWait(250);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("0"));
    // Destroying the window after the stopped job must not touch anything the job left behind.
    form.reset();  // destroying the window after the job must not touch anything either
}

void FormMainTest::closingWhileCompletionIsPendingEndsCleanly() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    // Close in the moment between the job's last act, arming the timer, and the timer firing.
    QSignalSpy fired(ui.TimerCheckFinished, &QTimer::timeout);
    bool closedWhilePending = false;
    QTimer poll;
    // Polls every 1 ms so that it catches the short time in which the completion timer is armed
    // but has not fired.
    poll.setInterval(1);
    connect(&poll, &QTimer::timeout, [&] {
        if (!ui.TimerCheckFinished->isActive()) return;
        poll.stop();
        closedWhilePending = true;
        form->close();
    });
    poll.start();
    QVERIFY(splicor::testing::dropFile(*form, fixture.writeLog("divx.log", 200, 80000)));
    QTRY_VERIFY_WITH_TIMEOUT(closedWhilePending, 10000);
    QCOMPARE(form->ActionThread()->outcome(), TActionThread::Outcome::Analysed);
    QVERIFY(!ui.TimerCheckFinished->isActive());
    // The completion never runs on the closed window.
    QTest::qWait(250);
    // The timer never fired, so the completion did not run on the closed window.
    QCOMPARE(fired.count(), 0);
    form.reset();
}

void FormMainTest::winXpMarkerRules() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    QVERIFY(ui.WinXP1 != nullptr);
    // The constructor throws std::runtime_error both for a second marker on the same form and for
    // a parent that is not a form.
    try {
        TWinXP second(form.get());
        QFAIL("a second marker was allowed");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromLatin1(error.what()),
                 QStringLiteral("Only one instance of TWinXP allowed on form"));
    }
    try {
        TWinXP onAGroup(ui.GroupBox1);
        QFAIL("a marker on a group box was allowed");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromLatin1(error.what()),
                 QStringLiteral("Control parent must be a form!"));
    }
}

// Every text of the window, rendered, reads at 4.5:1 or more on a dark palette; on the light one
// the design's colours stay.
void FormMainTest::textsReadableInBothPalettes() {
    // The application palette is saved so that it can be put back when the loop ends.
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : light);
        WindowFixture fixture;
        const QString log = fixture.writeLog(QStringLiteral("film.log"), 60000, 8000);
        auto form = fixture.open({log});
        const Controls ui(*form);
        WAIT_FOR_JOB(*form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(ui.LabelMode->text(), QStringLiteral("log"));
        // On the light palette only the design's colours are checked.
        if (!dark) {
            QCOMPARE(ui.LabelMode->palette().color(QPalette::WindowText), QColor(0, 0, 128));
            QCOMPARE(ui.Label9->palette().color(QPalette::WindowText), QColor(0, 128, 128));
            QCOMPARE(ui.LabelHtmlDoc->palette().color(QPalette::Link), QColor(0, 0, 255));
            continue;
        }
        // For a look at them: SPLICOR_TEST_SHOTS=DIR keeps the window as rendered.
        const QString shots = qEnvironmentVariable("SPLICOR_TEST_SHOTS");
        if (!shots.isEmpty()) form->grab().save(shots + QStringLiteral("/dark-window.png"));
        ui.PanelHelp->show();
        if (!shots.isEmpty()) form->grab().save(shots + QStringLiteral("/dark-about.png"));
        for (QWidget* text : std::initializer_list<QWidget*>{
                 ui.LabelMode, ui.LabelMBVideoData, ui.EditFrames, ui.Label9, ui.Label2,
                 ui.LabelVBitrate, ui.EditVBitrate, ui.LabelHtmlDoc, ui.LabelWwwLink, ui.Label1,
                 ui.CheckBoxAutoClipboard,
                 splicor::testing::named<QWidget>(*form, "ButtonWriteParts")}) {
            const double contrast = renderedContrast(text);
            QVERIFY2(contrast >= 4.5,
                     qPrintable(QStringLiteral("%1: %2:1, its text %3")
                                    .arg(text->objectName())
                                    .arg(contrast)
                                    .arg(text->palette().color(QPalette::Link).name())));
        }
        ui.PanelHelp->hide();
        // LabelESC shows until a plan is shown; the red "???" takes black text.
        form.reset();
        auto fresh = fixture.open();
        const Controls freshUi(*fresh);
        fresh->show();
        QVERIFY(QTest::qWaitForWindowExposed(fresh.get()));
        QVERIFY(renderedContrast(freshUi.LabelESC) >= 4.5);
        TFormMain::setInfoEditRed(freshUi.EditCDGroesse, true);
        freshUi.EditCDGroesse->setText(QStringLiteral("???"));
        QVERIFY(renderedContrast(freshUi.EditCDGroesse) >= 4.5);
        if (!shots.isEmpty()) fresh->grab().save(shots + QStringLiteral("/dark-start.png"));
    }
    // The light palette is put back so that it does not carry into the slots that follow.
    QApplication::setPalette(light);
}

// A file dropped on another group than the input group starts the job all the same.
void FormMainTest::dropAnywhereStartsTheJob() {
    WindowFixture fixture;
    const QString log = fixture.writeLog(QStringLiteral("film.log"), 100, 8000);
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    for (QWidget* target : std::initializer_list<QWidget*>{ui.ComboBoxCDsize, ui.EditVBitrate}) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(log)});
        // Through the window as the window system delivers it: to the control under the
        // pointer, or the first of its parents that takes drops.
        const QPoint at = target->mapTo(form.get(), target->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form->windowHandle(), &enter);
        QVERIFY2(enter.isAccepted(), qPrintable(target->objectName()));
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form->windowHandle(), &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form->windowHandle(), &drop);
        QCOMPARE(ui.EditDatei->text(), log);
        WAIT_FOR_JOB(*form);
        QCOMPARE(ui.EditFrames->text(), QStringLiteral("100"));
        // The frame count is reset, so the next target's drop must read the log again to show 100.
        ui.EditFrames->setText(QStringLiteral("0"));
    }
}

QTEST_MAIN(FormMainTest)
#include "FormMainTest.moc"
