// The window's start-up state, parameter handlers, EnableUI, the job hand-over, Escape,
// the About panel and closing while a job runs.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "analysis/ActionThread.h"
#include "planning/Plan.h"
#include "ui/FileDrop.h"
#include "ui/WinXP.h"

using namespace splicor;
using splicor::testing::WindowFixture;

namespace {

// Replaces the text of an editable combo as a user does: select all, then type.
void typeInto(QComboBox* combo, const QString& text) {
    QLineEdit* edit = combo->lineEdit();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

bool isRed(const QComboBox* combo) {
    return combo->lineEdit()->palette().color(QPalette::Base) == QColor(255, 0, 0);
}

}  // namespace

class FormMainTest : public QObject {
    Q_OBJECT

private slots:
    void startsInItsDesignedState();
    void showsHintsOnlyWhereDesigned();
    void frameRateRules_data();
    void frameRateRules();
    void audioBitrateRules_data();
    void audioBitrateRules();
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
    void closingWhileAMessageWaitsEndsTheJob();
    void closingDuringALongScanStopsIt();
    void closingWhileCompletionIsPendingEndsCleanly();
    void winXpMarkerRules();
};

void FormMainTest::startsInItsDesignedState() {
    WindowFixture fixture;
    auto form = fixture.open();
    QCOMPARE(form->size(), QSize(368, 396));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->windowTitle(), QStringLiteral("Splicor 2.0"));
    QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize outer = form->frameGeometry().size();
    QCOMPARE(form->pos(), QPoint(screen.x() + (screen.width() - outer.width()) / 2,
                                 screen.y() + (screen.height() - outer.height()) / 2));

    QCOMPARE(form->ComboBoxCDsize->currentText(), QStringLiteral("700"));
    QCOMPARE(form->ComboBoxFramerate->currentText(), QStringLiteral("25"));
    QCOMPARE(form->ComboBoxABitrate->currentText(), QStringLiteral("128"));
    QCOMPARE(form->results().FrameRate, 25.0);
    QCOMPARE(form->results().AudioBitrate, 128000);
    QVERIFY(form->results().AutoCopyPending);
    QVERIFY(form->results().FramePositions.empty());
    QCOMPARE(form->LabelMode->text(), QString());
    QVERIFY(form->ActionThread() == nullptr);
    QCOMPARE(form->programDir(), fixture.path(QString()) + "/");
    QCOMPARE(form->LabelHtmlDoc->toolTip(), form->programDir() + "Doc/Splicor.html");

    for (QWidget* shown :
         {static_cast<QWidget*>(form->GroupBox1), static_cast<QWidget*>(form->GroupBox2),
          static_cast<QWidget*>(form->GroupBoxInputFile), static_cast<QWidget*>(form->ImageLogo),
          static_cast<QWidget*>(form->LabelESC)})
        QVERIFY2(!shown->isHidden(), qPrintable(shown->objectName()));
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             form->PanelHelp, form->ImageCDs1, form->ImageCDs2, form->LabelTeil1, form->LabelTeil2,
             form->LabelTeil3, form->LabelTeil4, form->ImageLinie1, form->ImageLinie2,
             form->ImageLinie3, form->EditSchnitt1, form->EditSchnitt2, form->EditSchnitt3,
             form->LabelStart, form->LabelEnde, form->LabelCDs, form->ProgressBarFileOpen})
        QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
    QVERIFY(!form->CheckBoxHalfFirst->isEnabled());
    QVERIFY(!form->CheckBoxHalfFirst->isChecked());
    QVERIFY(form->ComboBoxFramerate->isEnabled());
    QVERIFY(form->ComboBoxABitrate->isEnabled());
    QVERIFY(form->FileDrop->EnableDrop());
    QCOMPARE(form->FileDrop->DropControl(), form->GroupBoxInputFile);
}

void FormMainTest::showsHintsOnlyWhereDesigned() {
    WindowFixture fixture;
    auto form = fixture.open();
    QStringList withHints;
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
    expected.sort();
    QCOMPARE(withHints, expected);
    QCOMPARE(form->LabelWwwLink->toolTip(), QString::fromLatin1(kWebSiteAddress));
}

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
    typeInto(form->ComboBoxFramerate, text);
    QCOMPARE(form->ComboBoxFramerate->currentText(), text);
    QCOMPARE(form->results().FrameRate, rate);
    QCOMPARE(isRed(form->ComboBoxFramerate), !accepted);
    QCOMPARE(TFormMain::isComboValid(form->ComboBoxFramerate), accepted);
}

void FormMainTest::audioBitrateRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("bitrate");
    QTest::newRow("upper bound") << "2000" << true << 2000000;
    // Typed key by key: "200" was accepted on the way to "2001".
    QTest::newRow("above the bound keeps the previous") << "2001" << false << 200000;
    QTest::newRow("negative keeps the previous") << "-1" << false << 128000;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("hexadecimal") << "$40" << true << 64000;
    QTest::newRow("fraction") << "12.5" << false << 12000;
}

void FormMainTest::audioBitrateRules() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, bitrate);
    WindowFixture fixture;
    auto form = fixture.open();
    typeInto(form->ComboBoxABitrate, text);
    QCOMPARE(form->results().AudioBitrate, bitrate);
    QCOMPARE(isRed(form->ComboBoxABitrate), !accepted);
}

void FormMainTest::typingAudioDigitsComputesEachTime() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 135000, 80000);
    auto form = fixture.open({log});
    WAIT_FOR_JOB(*form);
    QCOMPARE(form->EditFrames->text(), QStringLiteral("135000"));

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
    typeInto(form->ComboBoxABitrate, QString());
    QVERIFY(isRed(form->ComboBoxABitrate));
    QCOMPARE(form->results().AudioBitrate, 128000);
    const int expected[] = {1000, 12000, 128000};
    const char keys[] = {'1', '2', '8'};
    for (int i = 0; i < 3; ++i) {
        form->EditCDGroesse->setText(QStringLiteral("untouched"));
        QTest::keyClick(form->ComboBoxABitrate->lineEdit(), keys[i]);
        QCOMPARE(form->results().AudioBitrate, expected[i]);
        QCOMPARE(form->EditCDGroesse->text(), sizePerCd(expected[i]));
    }
    QVERIFY(!isRed(form->ComboBoxABitrate));
}

void FormMainTest::rejectedFrameRateShowsQuestionMarks() {
    WindowFixture fixture;
    auto form = fixture.open({fixture.writeLog("divx.log", 135000, 80000)});
    WAIT_FOR_JOB(*form);
    QCOMPARE(form->EditVBitrate->text(), QStringLiteral("2010"));
    QCOMPARE(form->EditHMS->text(), QStringLiteral("1:30:00"));
    const QString sizeBefore = form->EditCDGroesse->text();

    typeInto(form->ComboBoxFramerate, "abc");
    QCOMPARE(form->EditVBitrate->text(), QStringLiteral("2010"));  // not recomputed yet
    form->ComboBoxCDsize->setCurrentIndex(3);
    emit form->ComboBoxCDsize->activated(3);
    QCOMPARE(form->EditVBitrate->text(), QStringLiteral("?"));
    QCOMPARE(form->EditHMS->text(), QStringLiteral("?:??:??"));
    QCOMPARE(form->EditCDGroesse->text(), sizeBefore);

    typeInto(form->ComboBoxFramerate, "25");
    QCOMPARE(form->EditVBitrate->text(), QStringLiteral("2010"));
    QCOMPARE(form->EditHMS->text(), QStringLiteral("1:30:00"));
}

void FormMainTest::halfFirstFollowsHalfAndKeepsItsTick() {
    WindowFixture fixture;
    auto form = fixture.open();
    QTest::mouseClick(form->CheckBoxHalf, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(form->CheckBoxHalf->isChecked());
    QVERIFY(form->CheckBoxHalfFirst->isEnabled());
    form->CheckBoxHalfFirst->setChecked(true);
    QTest::mouseClick(form->CheckBoxHalf, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(!form->CheckBoxHalfFirst->isEnabled());
    QVERIFY(form->CheckBoxHalfFirst->isChecked());
}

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

    auto form = fixture.open({path});
    WAIT_FOR_JOB(*form);
    QCOMPARE(form->LabelMode->text(), mode);
    QVERIFY(form->LabelMode->width() >= QFontMetrics(form->LabelMode->font()).horizontalAdvance(mode));
    QCOMPARE(form->ComboBoxFramerate->isEnabled(), frameRateEnabled);
    QCOMPARE(form->ComboBoxABitrate->isEnabled(), audioEnabled);
    QCOMPARE(form->LabelVBitrate->text(), vbitrateCaption);
    QCOMPARE(form->ComboBoxABitrate->currentText(), audioText);
    QCOMPARE(form->ComboBoxFramerate->currentText(),
             QString(frameRateText).replace('.', QLocale::system().decimalPoint()));
    QCOMPARE(form->results().AudioBitrate, audioText.toInt() * 1000);
    for (QWidget* enabled : std::initializer_list<QWidget*>{
             form->ButtonDatei, form->ComboBoxCDsize, form->CheckBoxHalf, form->ButtonSaveSettings})
        QVERIFY2(enabled->isEnabled(), qPrintable(enabled->objectName()));
    QVERIFY(!form->CheckBoxHalfFirst->isEnabled());
    QVERIFY(form->FileDrop->EnableDrop());
    if (input == "missing") {
        QCOMPARE(form->EditFrames->text(), QStringLiteral("0"));
    } else {
        QVERIFY(form->EditFrames->text() != QStringLiteral("0"));
        QVERIFY(form->EditVBitrate->text() != QStringLiteral("0"));  // the plan was computed
    }
}

void FormMainTest::tooBigPlanShowsRedQuestionMarks() {
    WindowFixture fixture;
    // 135,000 frames of 200,000 bits: 3.4 GB, more than four CDs of 650 MB.
    auto form = fixture.open({fixture.writeLog("divx.log", 135000, 200000)});
    WAIT_FOR_JOB(*form);
    form->ComboBoxCDsize->setCurrentIndex(0);
    emit form->ComboBoxCDsize->activated(0);
    QCOMPARE(form->EditCDGroesse->text(), QStringLiteral("???"));
    QCOMPARE(form->EditCDGroesse->palette().color(QPalette::Base), QColor(255, 0, 0));
    QVERIFY(form->EditSchnitt1->isHidden());
    QVERIFY(form->LabelEnde->isHidden());
    QCOMPARE(form->EditVBitrate->text(), QStringLiteral("5025"));

    form->ComboBoxCDsize->setCurrentIndex(3);
    emit form->ComboBoxCDsize->activated(3);
    QVERIFY(form->EditCDGroesse->text() != QStringLiteral("???"));
    QVERIFY(form->EditCDGroesse->palette().color(QPalette::Base) != QColor(255, 0, 0));
}

void FormMainTest::controlsAreDisabledDuringAJob() {
    WindowFixture fixture;
    auto form = fixture.open({fixture.writeLog("divx.log", 20000, 80000)});
    // StartThread disabled everything before the job's thread existed.
    QVERIFY(splicor::testing::jobRunning(*form));
    for (QWidget* disabled : std::initializer_list<QWidget*>{
             form->ButtonDatei, form->ComboBoxCDsize, form->ComboBoxFramerate,
             form->ComboBoxABitrate, form->CheckBoxHalf, form->CheckBoxHalfFirst,
             form->ButtonSaveSettings})
        QVERIFY2(!disabled->isEnabled(), qPrintable(disabled->objectName()));
    QVERIFY(!form->FileDrop->EnableDrop());
    QVERIFY(form->ButtonAbout->isEnabled());
    QVERIFY(form->CheckBoxAutoClipboard->isEnabled());

    WAIT_FOR_JOB(*form);
    QVERIFY(!form->TimerCheckFinished->isActive());
    for (QWidget* enabled : std::initializer_list<QWidget*>{
             form->ButtonDatei, form->ComboBoxCDsize, form->ComboBoxFramerate,
             form->ComboBoxABitrate, form->CheckBoxHalf, form->ButtonSaveSettings})
        QVERIFY2(enabled->isEnabled(), qPrintable(enabled->objectName()));
    QCOMPARE(form->EditFrames->text(), QStringLiteral("20000"));
    QCOMPARE(form->EditHMS->text(), QStringLiteral("0:13:20"));
}

void FormMainTest::invalidLogShowsItsMessage() {
    WindowFixture fixture;
    const QString notALog = fixture.write("notes.txt", "just some text\r\nand more\r\n");
    auto answered = splicor::testing::answerNextMessageBox();
    auto form = fixture.open({notALog});
    WAIT_FOR_JOB(*form);
    QVERIFY(answered->seen);
    QCOMPARE(answered->title, QString::fromLatin1(kInvalidLogTitle));
    QCOMPARE(answered->text, QString::fromLatin1(kInvalidLogText));
    QCOMPARE(form->EditFrames->text(), QStringLiteral("0"));
}

void FormMainTest::unreadableAviIsReportedAndTheWindowComesBack() {
    WindowFixture fixture;
    const QString good = fixture.writeLog("divx.log", 500, 80000);
    const QString bad = fixture.writeTinyAvi("broken.avi", 0, 5, false);  // frame duration 0
    auto form = fixture.open({good});
    WAIT_FOR_JOB(*form);
    QCOMPARE(form->EditFrames->text(), QStringLiteral("500"));

    auto answered = splicor::testing::answerNextMessageBox();
    form->EditDatei->setText(bad);
    form->StartThread();
    WAIT_FOR_JOB(*form);
    QVERIFY(answered->seen);
    QCOMPARE(answered->title, QStringLiteral("Cannot read file"));
    QVERIFY(answered->text.contains(bad));
    // The previous results stand, and the window agrees with them.
    QCOMPARE(form->EditFrames->text(), QStringLiteral("500"));
    QCOMPARE(form->LabelMode->text(), QStringLiteral("log"));
    QVERIFY(form->ComboBoxFramerate->isEnabled());
    QVERIFY(form->ButtonDatei->isEnabled());
}

void FormMainTest::escapeClosesFromAnEditableCombo() {
    for (QComboBox* (*pick)(TFormMain&) : {+[](TFormMain& f) { return f.ComboBoxFramerate; },
                                           +[](TFormMain& f) { return f.ComboBoxABitrate; }}) {
        WindowFixture fixture;
        auto form = fixture.open();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QLineEdit* edit = pick(*form)->lineEdit();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(!form->isVisible());
    }
    WindowFixture fixture;
    auto form = fixture.open();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->ButtonAboutClick();
    QTest::keyClick(form->CheckBoxHalf, Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(!form->isVisible());
}

void FormMainTest::aboutPanelTogglesAndHides() {
    WindowFixture fixture;
    auto form = fixture.open();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(form->ButtonAbout, Qt::LeftButton);
    QVERIFY(form->PanelHelp->isVisible());
    QCOMPARE(form->PanelHelp->geometry(), QRect(8, 0, 353, 201));
    // The panel covers the About button.
    const QPoint aboutCentre =
        form->ButtonAbout->mapTo(form.get(), form->ButtonAbout->rect().center());
    QCOMPARE(form->childAt(aboutCentre)->window(), form.get());
    QVERIFY(form->childAt(aboutCentre) == form->PanelHelp ||
            form->PanelHelp->isAncestorOf(form->childAt(aboutCentre)));

    QTest::mouseClick(form->Label18, Qt::LeftButton);
    QTest::mouseClick(form->Image2, Qt::LeftButton);
    QVERIFY(form->PanelHelp->isVisible());
    QTest::mouseClick(form->Label11, Qt::LeftButton);
    QVERIFY(!form->PanelHelp->isVisible());

    form->ButtonAboutClick();
    QTest::mouseClick(form->PanelHelp, Qt::LeftButton, {}, QPoint(345, 96));
    QVERIFY(!form->PanelHelp->isVisible());
    form->ButtonAboutClick();
    form->ButtonAboutClick();
    QVERIFY(!form->PanelHelp->isVisible());
}

void FormMainTest::closingWhileAMessageWaitsEndsTheJob() {
    WindowFixture fixture;
    auto form = fixture.open({fixture.write("notes.txt", "not a log\r\n")});
    form->show();
    // Close the window while the job waits for its message box to be answered.
    bool boxWasOpen = false;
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
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(form->ActionThread()->outcome(), TActionThread::Outcome::Stopped);
    // Nothing of the job reaches the window any more.
    QTest::qWait(250);
    QCOMPARE(form->EditFrames->text(), QStringLiteral("0"));
    QVERIFY(!form->TimerCheckFinished->isActive());
}

void FormMainTest::closingDuringALongScanStopsIt() {
    WindowFixture fixture;
    // A 2 GiB sparse AVI announcing frames but holding no "00dc" or "idx1": the scan reads
    // it all.
    const QString movie = fixture.writeTinyAvi("huge.avi", 40000, 0, false);
    {
        QFile file(movie);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(140);
        const char frames[4] = {'\x10', '\x27', 0, 0};
        file.write(frames, 4);
        QVERIFY(file.resize(2147483648LL));
    }
    auto form = fixture.open({movie});
    form->show();
    QTRY_VERIFY_WITH_TIMEOUT(form->LabelMode->text() == QStringLiteral("avi"), 20000);
    QVERIFY(splicor::testing::jobRunning(*form));
    QElapsedTimer closing;
    closing.start();
    form->close();
    QVERIFY2(closing.elapsed() < 2000, "closing waited for the scan");
    QVERIFY(form->ActionThread()->outcome() != TActionThread::Outcome::Running);
    QTest::qWait(250);
    QCOMPARE(form->EditFrames->text(), QStringLiteral("0"));
    form.reset();  // destroying the window after the job must not touch anything either
}

void FormMainTest::closingWhileCompletionIsPendingEndsCleanly() {
    WindowFixture fixture;
    auto form = fixture.open();
    form->show();
    // Close in the moment between the job's last act, arming the timer, and the timer firing.
    QSignalSpy fired(form->TimerCheckFinished, &QTimer::timeout);
    bool closedWhilePending = false;
    QTimer poll;
    poll.setInterval(1);
    connect(&poll, &QTimer::timeout, [&] {
        if (!form->TimerCheckFinished->isActive()) return;
        poll.stop();
        closedWhilePending = true;
        form->close();
    });
    poll.start();
    form->EditDatei->setText(fixture.writeLog("divx.log", 200, 80000));
    form->StartThread();
    QTRY_VERIFY_WITH_TIMEOUT(closedWhilePending, 10000);
    QCOMPARE(form->ActionThread()->outcome(), TActionThread::Outcome::Analysed);
    QVERIFY(!form->TimerCheckFinished->isActive());
    // The completion never runs on the closed window.
    QTest::qWait(250);
    QCOMPARE(fired.count(), 0);
    form.reset();
}

void FormMainTest::winXpMarkerRules() {
    WindowFixture fixture;
    auto form = fixture.open();
    QVERIFY(form->WinXP1 != nullptr);
    try {
        TWinXP second(form.get());
        QFAIL("a second marker was allowed");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromLatin1(error.what()),
                 QStringLiteral("Only one instance of TWinXP allowed on form"));
    }
    try {
        TWinXP onAGroup(form->GroupBox1);
        QFAIL("a marker on a group box was allowed");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromLatin1(error.what()),
                 QStringLiteral("Control parent must be a form!"));
    }
}

QTEST_MAIN(FormMainTest)
#include "FormMainTest.moc"
