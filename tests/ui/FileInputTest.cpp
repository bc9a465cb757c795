// The three ways a file reaches the window: drops onto the input group, the command line,
// and the open dialog.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <fstream>

#include "UiTestSupport.h"
#include "ui/FileDrop.h"

using namespace splicor;
using splicor::testing::Controls;
using splicor::testing::dropOnto;
using splicor::testing::WindowFixture;

namespace {

// The file field's text before any file is read; a job that fails with no earlier results brings
// the field back to this text.
const QString kDesignedPath =
    QStringLiteral("select file or start with file as command line parameter");

}  // namespace

// Each slot builds its own WindowFixture and window, so no files, settings or jobs carry over from
// one row or slot to the next.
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
    void dialogLeavesNoCompletionListBehind();
    void nameThatIsNotUtf8OpensItsFile();
};

// Only the first dropped name decides whether a job starts: .avi, .log, .mkv and .webm pass in any
// letter case, but only when they are the name's last extension.
void FileInputTest::dropTestsTheFirstName_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("starts");
    QTest::newRow("AVI in mixed case") << QStringList{"MOVIE.Avi"} << true;
    QTest::newRow("log in capitals") << QStringList{"divx.LOG"} << true;
    QTest::newRow("another extension after .avi") << QStringList{"movie.avi.txt"} << false;
    QTest::newRow("mkv") << QStringList{"movie.mkv"} << true;
    QTest::newRow("webm in capitals") << QStringList{"movie.WEBM"} << true;
    QTest::newRow("mp4 inside another name") << QStringList{"movie.mp4.txt"} << false;
    // b.avi would pass on its own, but a.txt comes first, so no job starts.
    QTest::newRow("only the first of several counts") << QStringList{"a.txt", "b.avi"} << false;
    QTest::newRow("first of several passes") << QStringList{"b.log", "a.txt"} << true;
}

// The dropped names point into the fixture's folder but are never written, so every job that
// starts ends with the missing-file message.
void FileInputTest::dropTestsTheFirstName() {
    QFETCH(QStringList, names);
    QFETCH(bool, starts);
    WindowFixture fixture;
    QStringList paths;
    for (const QString& name : names) paths << fixture.path(name);
    auto form = fixture.open();
    const Controls ui(*form);
    // None of the files exists: a job that starts says so.
    std::shared_ptr<splicor::testing::AnsweredBox> answered;
    // Armed before the drop, because the job that starts reports the missing file in a message box
    // that must be answered before the job can end.
    if (starts) answered = splicor::testing::answerNextMessageBox();
    QVERIFY(dropOnto(ui.GroupBoxInputFile, paths));
    // FileDrop keeps every dropped name in order, even when the first one is refused.
    QCOMPARE(ui.FileDrop->FileCount(), names.size());
    QCOMPARE(ui.FileDrop->Files(), paths);
    QCOMPARE(splicor::testing::jobRunning(*form), starts);
    // While the job runs, the field shows the dropped path; when nothing starts, it keeps the
    // designed text.
    QCOMPARE(ui.EditDatei->text(), starts ? paths.first() : kDesignedPath);
    WAIT_FOR_JOB(*form);
    if (starts) QVERIFY(answered->seen);
    // The job read nothing and no earlier results exist, so the field goes back to the designed
    // text.
    QCOMPARE(ui.EditDatei->text(), kDesignedPath);
}

// While a job runs, drops are refused and the group box stops taking them; once the job ends it
// takes them again.
void FileInputTest::dropIsRefusedDuringAJob() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 20000, 80000);
    auto form = fixture.open({log});
    const Controls ui(*form);
    QVERIFY(splicor::testing::jobRunning(*form));
    // The refused drop must leave the field naming the running log.
    QVERIFY(!dropOnto(ui.GroupBoxInputFile, {fixture.path("other.avi")}));
    QVERIFY(!ui.GroupBoxInputFile->acceptDrops());
    QCOMPARE(ui.EditDatei->text(), log);
    WAIT_FOR_JOB(*form);
    QVERIFY(ui.GroupBoxInputFile->acceptDrops());
    auto answered = splicor::testing::answerNextMessageBox();  // other.avi does not exist
    QVERIFY(dropOnto(ui.GroupBoxInputFile, {fixture.path("other.avi")}));
    QCOMPARE(ui.EditDatei->text(), fixture.path("other.avi"));
    WAIT_FOR_JOB(*form);
    QVERIFY(answered->seen);
    // The failed job for other.avi leaves the log's results on show, so the field names the log
    // again.
    QCOMPARE(ui.EditDatei->text(), log);
}

// argument1 and argument2 are the command line; audioText and audioRed are the audio combo's text
// and whether it is marked invalid; audioBitrate is in bits per second (192 gives 192000); path is
// the file field's expected text.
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
    // A single argument is always the movie path, even when it looks like a bitrate: "192" becomes
    // the path and the audio keeps its default of 128.
    QTest::newRow("audio alone is a path") << "192"
                                           << ""
                                           << "128" << false << 128000 << "192";
    // The bad audio text stands in red, the bitrate keeps its default of 128000, and the log is
    // still read.
    QTest::newRow("invalid audio, movie still read") << "LOG"
                                                     << "abc"
                                                     << "abc" << true << 128000 << "LOG";
    // An empty first argument starts no job, but the second one still sets the audio to 64 kbps.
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
    // The "LOG" placeholder is replaced here because the log's real path exists only once the
    // fixture has written it.
    if (argument1 == "LOG") argument1 = log;
    if (path == "LOG") path = log;
    QStringList arguments{argument1};
    if (!argument2.isEmpty()) arguments << argument2;
    // A path that names no file is reported.
    std::shared_ptr<splicor::testing::AnsweredBox> answered;
    // A first argument that is neither empty nor the log names no file ("192"), so its job shows a
    // message box.
    if (!argument1.isEmpty() && argument1 != log)
        answered = splicor::testing::answerNextMessageBox();
    auto form = fixture.open(arguments);
    const Controls ui(*form);
    QCOMPARE(ui.ComboBoxABitrate->currentText(), audioText);
    // An invalid combo and a red combo go together: isComboValid is false exactly when audioRed is
    // set.
    QCOMPARE(!TFormMain::isComboValid(ui.ComboBoxABitrate), audioRed);
    QCOMPARE(form->results().AudioBitrate, audioBitrate);
    QCOMPARE(ui.EditDatei->text(), path);
    // A job starts exactly when the first argument is not empty.
    QCOMPARE(splicor::testing::jobRunning(*form), !argument1.isEmpty());
    WAIT_FOR_JOB(*form);
    // The log holds 135,000 frames, and reading it leaves the bitrate from the command line in
    // place; without the log, frames stay at "0".
    if (argument1 == log) {
        QCOMPARE(ui.EditFrames->text(), QStringLiteral("135000"));
        QCOMPARE(form->results().AudioBitrate, audioBitrate);
    } else {
        QCOMPARE(ui.EditFrames->text(), QStringLiteral("0"));
        if (answered) QVERIFY(answered->seen);
    }
}

void FileInputTest::openDialogStartsAJob() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 1000, 80000);
    auto form = fixture.open();
    const Controls ui(*form);
    // Six name filters are offered, and the first one, "Logs and movies", starts out selected.
    QCOMPARE(ui.OpenDialog1->nameFilters().size(), 6);
    // The dialog shows the descriptions without their patterns; the first one is chosen.
    QCOMPARE(ui.OpenDialog1->selectedNameFilter(), QStringLiteral("Logs and movies"));
    // A zero-delay timer fires only once the click below has entered the dialog's modal loop, so
    // the lambda acts on the open dialog; any code placed after the click would run only after the
    // dialog had closed.
    QTimer::singleShot(0, [&] {
        ui.OpenDialog1->selectFile(log);
        static_cast<QDialog*>(ui.OpenDialog1)->accept();
    });
    // click returns only when the lambda has accepted the dialog, and the accept starts the job.
    ui.ButtonDatei->click();
    QCOMPARE(ui.EditDatei->text(), log);
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("1000"));

    // A typed name that does not exist is taken too; the job then finds nothing.
    const QString typed = fixture.path("not-there.avi");
    std::shared_ptr<splicor::testing::AnsweredBox> answered;
    // Second round: a name typed into the dialog's own name field, which Qt's non-native file
    // dialog names "fileNameEdit".
    QTimer::singleShot(0, [&] {
        auto* nameEdit = ui.OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameEdit);
        nameEdit->clear();
        QTest::keyClicks(nameEdit, typed);
        static_cast<QDialog*>(ui.OpenDialog1)->accept();
        // Armed right after the accept, which the test below shows is still in time for the box of
        // the job that the accept starts.
        answered = splicor::testing::answerNextMessageBox();
    });
    ui.ButtonDatei->click();
    QCOMPARE(ui.EditDatei->text(), typed);
    WAIT_FOR_JOB(*form);
    QVERIFY(answered && answered->seen);
    QCOMPARE(answered->title, QStringLiteral("Cannot read file"));
    // The failed job leaves the earlier results on show, so the field and the frame count go back
    // to the log's.
    QCOMPARE(ui.EditDatei->text(), log);  // the name of the results shown
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("1000"));
}

// Rejecting the dialog sets no text, starts no job, and does not even create an ActionThread.
void FileInputTest::cancelledDialogChangesNothing() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    QTimer::singleShot(0, [&] { ui.OpenDialog1->reject(); });
    ui.ButtonDatei->click();
    QCOMPARE(ui.EditDatei->text(), kDesignedPath);
    QVERIFY(!splicor::testing::jobRunning(*form));
    QVERIFY(form->ActionThread() == nullptr);
}

// The window is shown and exposed so that the completer's popup can appear at all.
void FileInputTest::dialogLeavesNoCompletionListBehind() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 1000, 80000);
    fixture.writeLog("divx2.log", 1000, 80000);  // two names, so the list stays open
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QAbstractItemView* list = nullptr;
    // Points the dialog at the fixture's folder, so the completer offers divx.log and divx2.log.
    QTimer::singleShot(0, [&] {
        ui.OpenDialog1->setDirectory(fixture.path(QString()));
        auto* nameEdit = ui.OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameEdit && nameEdit->completer());
        list = nameEdit->completer()->popup();
        nameEdit->setFocus();
        // Typed key by key as a user does, until the list of matching names opens.
        QTest::keyClicks(nameEdit, QStringLiteral("div"));
        // Waits up to 5 s until the popup shows, or goes on at once when the completer has nothing
        // to list.
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() || !nameEdit->completer()->completionCount(),
                                 5000);
        QTest::keyClicks(nameEdit, QStringLiteral("x.log"));
        QTest::keyClick(nameEdit, Qt::Key_Return);
        // Return may already have accepted the dialog; it is accepted here only when it is still
        // open.
        if (ui.OpenDialog1->isVisible()) static_cast<QDialog*>(ui.OpenDialog1)->accept();
    });
    ui.ButtonDatei->click();
    QCOMPARE(ui.EditDatei->text(), log);
    QVERIFY(list);
    // The popup must close together with the dialog and not stay floating after it.
    QVERIFY(!list->isVisible());
    WAIT_FOR_JOB(*form);
}

// The file's name is raw bytes that are not valid UTF-8, so the path must go through as bytes from
// both the command line and a drop.
void FileInputTest::nameThatIsNotUtf8OpensItsFile() {
    WindowFixture fixture;
    // "latéin.log" in Latin-1: the byte E9 alone is no UTF-8, and decoding it is lossy.
    const QByteArray name = QFile::encodeName(fixture.path(QString())) + "/lat\xe9in.log";
    {
        const std::string log = samples::encoderLog(std::vector<int64_t>(700, 80000));
        std::ofstream file(name.toStdString(), std::ios::binary);
        file << log;
        QVERIFY(file.good());
    }
    // The decoded name leads to a different path, so a reader that went through QString would not
    // find the file.
    QVERIFY(!QFile::exists(QFile::decodeName(name)));  // the decoded name is another file

    // From the command line.
    auto form = fixture.openNative({name});
    const Controls ui(*form);
    // Only the name's readable parts are compared; how the odd byte is shown is left open.
    QVERIFY(ui.EditDatei->text().endsWith(QStringLiteral("in.log")));
    QVERIFY(ui.EditDatei->text().contains(QStringLiteral("/lat")));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("700"));

    // Dropped: the URL carries the byte percent-encoded.
    fixture.writeLog("other.log", 10, 80000);
    // Reading another log first sets the frame count to 10, so a later 700 proves that the
    // byte-named file was read again.
    QVERIFY(dropOnto(ui.GroupBoxInputFile, {fixture.path("other.log")}));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("10"));
    QMimeData data;
    // toPercentEncoding keeps the slashes and percent-encodes the raw byte, so the URL carries the
    // exact file name.
    data.setUrls({QUrl::fromEncoded("file://" + name.toPercentEncoding("/"))});
    // Enter and drop events are built by hand and sent straight to the group box, enter first, as
    // a drag delivers them.
    QDropEvent drop(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ui.GroupBoxInputFile, &enter);
    QVERIFY(enter.isAccepted());
    QApplication::sendEvent(ui.GroupBoxInputFile, &drop);
    // NativeFiles holds the name's exact bytes, not a re-encoded copy.
    QCOMPARE(ui.FileDrop->NativeFiles(), QList<QByteArray>{name});
    QVERIFY(splicor::testing::jobRunning(*form));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("700"));
}

QTEST_MAIN(FileInputTest)
#include "FileInputTest.moc"
