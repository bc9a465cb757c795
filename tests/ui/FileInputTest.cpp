// The three ways a file reaches the window: drops onto the input group, the command line,
// and the open dialog.
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>

#include "UiTestSupport.h"
#include "ui/FileDrop.h"

using namespace splicor;
using splicor::testing::WindowFixture;

namespace {

// Drags the names onto the widget and drops them there; true when the drag was accepted.
bool dropOnto(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return true;
}

const QString kDesignedPath =
    QStringLiteral("select file or start with file as command line parameter");

}  // namespace

class FileInputTest : public QObject {
    Q_OBJECT

private slots:
    void dropTestsTheFirstName_data();
    void dropTestsTheFirstName();
    void dropIsRefusedDuringAJob();
    void commandLine_data();
    void commandLine();
    void openDialogStartsAJob();
    void cancelledDialogChangesNothing();
};

void FileInputTest::dropTestsTheFirstName_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("starts");
    QTest::newRow("AVI in mixed case") << QStringList{"MOVIE.Avi"} << true;
    QTest::newRow("log in capitals") << QStringList{"divx.LOG"} << true;
    QTest::newRow("another extension after .avi") << QStringList{"movie.avi.txt"} << false;
    QTest::newRow("mkv") << QStringList{"movie.mkv"} << false;
    QTest::newRow("only the first of several counts") << QStringList{"a.txt", "b.avi"} << false;
    QTest::newRow("first of several passes") << QStringList{"b.log", "a.txt"} << true;
}

void FileInputTest::dropTestsTheFirstName() {
    QFETCH(QStringList, names);
    QFETCH(bool, starts);
    WindowFixture fixture;
    QStringList paths;
    for (const QString& name : names) paths << fixture.path(name);
    auto form = fixture.open();
    QVERIFY(dropOnto(form->GroupBoxInputFile, paths));
    QCOMPARE(form->FileDrop->FileCount(), names.size());
    QCOMPARE(form->FileDrop->Files(), paths);
    QCOMPARE(splicor::testing::jobRunning(*form), starts);
    QCOMPARE(form->EditDatei->text(), starts ? paths.first() : kDesignedPath);
    WAIT_FOR_JOB(*form);
}

void FileInputTest::dropIsRefusedDuringAJob() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 20000, 80000);
    auto form = fixture.open({log});
    QVERIFY(splicor::testing::jobRunning(*form));
    QVERIFY(!dropOnto(form->GroupBoxInputFile, {fixture.path("other.avi")}));
    QVERIFY(!form->GroupBoxInputFile->acceptDrops());
    QCOMPARE(form->EditDatei->text(), log);
    WAIT_FOR_JOB(*form);
    QVERIFY(form->GroupBoxInputFile->acceptDrops());
    QVERIFY(dropOnto(form->GroupBoxInputFile, {fixture.path("other.avi")}));
    QCOMPARE(form->EditDatei->text(), fixture.path("other.avi"));
    WAIT_FOR_JOB(*form);
}

void FileInputTest::commandLine_data() {
    QTest::addColumn<QString>("argument1");  // "LOG" stands for a valid log
    QTest::addColumn<QString>("argument2");
    QTest::addColumn<QString>("audioText");
    QTest::addColumn<bool>("audioRed");
    QTest::addColumn<int>("audioBitrate");
    QTest::addColumn<QString>("path");
    QTest::newRow("movie and audio") << "LOG"
                                     << "192"
                                     << "192" << false << 192000 << "LOG";
    QTest::newRow("audio alone is a path") << "192"
                                           << ""
                                           << "128" << false << 128000 << "192";
    QTest::newRow("invalid audio, movie still read") << "LOG"
                                                     << "abc"
                                                     << "abc" << true << 128000 << "LOG";
    QTest::newRow("empty movie") << ""
                                 << "64"
                                 << "64" << false << 64000 << kDesignedPath;
}

void FileInputTest::commandLine() {
    QFETCH(QString, argument1);
    QFETCH(QString, argument2);
    QFETCH(QString, audioText);
    QFETCH(bool, audioRed);
    QFETCH(int, audioBitrate);
    QFETCH(QString, path);
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 135000, 80000);
    if (argument1 == "LOG") argument1 = log;
    if (path == "LOG") path = log;
    QStringList arguments{argument1};
    if (!argument2.isEmpty()) arguments << argument2;
    auto form = fixture.open(arguments);
    QCOMPARE(form->ComboBoxABitrate->currentText(), audioText);
    QCOMPARE(!TFormMain::isComboValid(form->ComboBoxABitrate), audioRed);
    QCOMPARE(form->results().AudioBitrate, audioBitrate);
    QCOMPARE(form->EditDatei->text(), path);
    QCOMPARE(splicor::testing::jobRunning(*form), !argument1.isEmpty());
    WAIT_FOR_JOB(*form);
    if (argument1 == log) {
        QCOMPARE(form->EditFrames->text(), QStringLiteral("135000"));
        QCOMPARE(form->results().AudioBitrate, audioBitrate);
    } else {
        QCOMPARE(form->EditFrames->text(), QStringLiteral("0"));
    }
}

void FileInputTest::openDialogStartsAJob() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 1000, 80000);
    auto form = fixture.open();
    QCOMPARE(form->OpenDialog1->nameFilters().size(), 4);
    // The dialog shows the descriptions without their patterns; the first one is chosen.
    QCOMPARE(form->OpenDialog1->selectedNameFilter(), QStringLiteral("DivX 5.0.3+ Log Files and AVIs"));
    QTimer::singleShot(0, [&] {
        form->OpenDialog1->selectFile(log);
        static_cast<QDialog*>(form->OpenDialog1)->accept();
    });
    form->ButtonDateiClick();
    QCOMPARE(form->EditDatei->text(), log);
    WAIT_FOR_JOB(*form);
    QCOMPARE(form->EditFrames->text(), QStringLiteral("1000"));

    // A typed name that does not exist is taken too; the job then finds nothing.
    const QString typed = fixture.path("not-there.avi");
    QTimer::singleShot(0, [&] {
        auto* nameEdit = form->OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameEdit);
        nameEdit->clear();
        QTest::keyClicks(nameEdit, typed);
        static_cast<QDialog*>(form->OpenDialog1)->accept();
    });
    form->ButtonDateiClick();
    QCOMPARE(form->EditDatei->text(), typed);
    WAIT_FOR_JOB(*form);
    QCOMPARE(form->EditFrames->text(), QStringLiteral("1000"));
}

void FileInputTest::cancelledDialogChangesNothing() {
    WindowFixture fixture;
    auto form = fixture.open();
    QTimer::singleShot(0, [&] { form->OpenDialog1->reject(); });
    form->ButtonDateiClick();
    QCOMPARE(form->EditDatei->text(), kDesignedPath);
    QVERIFY(!splicor::testing::jobRunning(*form));
    QVERIFY(form->ActionThread() == nullptr);
}

QTEST_MAIN(FileInputTest)
#include "FileInputTest.moc"
