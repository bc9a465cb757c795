// Movies in the containers libavformat reads reach the window by the command line, a drop and
// the File dialog, and show their container as the mode; a broken one is reported, and closing
// stops a long read. The clips are written by ffmpeg.
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdlib>

#include "UiTestSupport.h"
#include "analysis/ActionThread.h"
#include "media/MediaClips.h"
#include "support/TempDir.h"

using namespace splicor;
using splicor::testing::Controls;
using splicor::testing::dropOnto;
using splicor::testing::WindowFixture;

class MovieInputTest : public QObject {
    Q_OBJECT

private slots:
    void dialogOffersTheMovies();
    void movieIsAnalysed_data();
    void movieIsAnalysed();
    void brokenMovieIsReportedAndTheWindowComesBack_data();
    void brokenMovieIsReportedAndTheWindowComesBack();
    void closingDuringAMatroskaReadStopsIt();
    void audioComesBackAfterAnAviWithItsOwnAudio();
    void missingFileIsReportedAndTheNameComesBack();
};

namespace {

// Looks up the shared test clip by its extension, compared exactly against the clip's own
// extension string; returns nullptr when no standard clip has that extension.
const splicor::testing::ClipSpec* standardClip(const QString& extension) {
    const auto& clips = splicor::testing::standardClips();
    const auto clip = std::find_if(clips.begin(), clips.end(), [&](const auto& c) {
        return extension == QLatin1String(c.extension);
    });
    return clip == clips.end() ? nullptr : &*clip;
}

// The value of a line of splicor-cli's text report ("Cutting Positions [frame]   71368").
QString cliValue(const std::string& report, const QString& key) {
    // The first line that starts with the key wins, and the rest of it is trimmed, so "Cutting
    // Positions [frame]   71368" gives "71368". A report without the key gives an empty QString,
    // which then fails the comparison against the window's field.
    for (const QString& line : QString::fromStdString(report).split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed();
    return QString();
}

// The window's frame count is expected to equal the number of video packets ffprobe-style probing
// finds in the source, so audio packets are left out of the count.
int64_t videoPacketsOf(const std::string& path) {
    const auto packets = splicor::testing::probePackets(path);
    return std::count_if(packets.begin(), packets.end(),
                         [](const auto& packet) { return packet.video; });
}

}  // namespace

void MovieInputTest::dialogOffersTheMovies() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    // Six filters in this order; the first one, offering every readable extension, is the one the
    // dialog starts with.
    const QStringList filters = ui.OpenDialog1->nameFilters();
    QCOMPARE(filters.size(), 6);
    // Every input the window reads, chosen at first; then the designed pairs.
    QCOMPARE(filters[0],
             QStringLiteral("Logs and movies (*.log *.avi *.mkv *.mp4 *.m4v *.mov *.webm)"));
    QCOMPARE(filters[1], QStringLiteral("DivX 5.0.3+ Log Files and AVIs (*.log *.avi)"));
    QCOMPARE(filters[2], QStringLiteral("DivX 5.0.3+ Log Files (*.log)"));
    QCOMPARE(filters[3], QStringLiteral("AVI files (any video codec) (*.avi)"));
    // Only the patterns of the fifth filter are checked, not its whole label.
    for (const char* pattern : {"*.mkv", "*.mp4", "*.m4v", "*.mov", "*.webm"})
        QVERIFY(filters[4].contains(QLatin1String(pattern)));
    QCOMPARE(filters[5], QStringLiteral("All files (*)"));
}

// The copy's name need not match the container: an MP4 clip named .mov and a Matroska clip named
// .WebM must still report mp4 and mkv, so the mode comes from the content. Capitalised names check
// that extensions are matched without regard to case.
void MovieInputTest::movieIsAnalysed_data() {
    QTest::addColumn<QString>("extension");  // of the standard clip
    QTest::addColumn<QString>("name");       // the copy the window opens
    QTest::addColumn<QString>("how");        // "command line", "drop" or "dialog"
    QTest::addColumn<QString>("mode");
    QTest::newRow("mkv, command line") << "mkv"
                                       << "film.mkv"
                                       << "command line"
                                       << "mkv";
    QTest::newRow("mkv, dropped") << "mkv"
                                  << "film.mkv"
                                  << "drop"
                                  << "mkv";
    QTest::newRow("mov name, File dialog") << "mp4"
                                           << "film.mov"
                                           << "dialog"
                                           << "mp4";
    QTest::newRow("webm name, dropped") << "mkv"
                                        << "film.WebM"
                                        << "drop"
                                        << "mkv";
    QTest::newRow("mp4, command line") << "mp4"
                                       << "film.mp4"
                                       << "command line"
                                       << "mp4";
    QTest::newRow("m4v in capitals, dropped") << "mp4"
                                              << "FILM.M4V"
                                              << "drop"
                                              << "mp4";
}

void MovieInputTest::movieIsAnalysed() {
    QFETCH(QString, extension);
    QFETCH(QString, name);
    QFETCH(QString, how);
    QFETCH(QString, mode);
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    const auto* clip = standardClip(extension);
    QVERIFY(clip);
    const std::string source = splicor::testing::sharedClip(*clip);
    QVERIFY(!source.empty());
    WindowFixture fixture;
    const QString path = fixture.path(name);
    // The window reads a copy under the row's name, while the frame count is taken from the shared
    // source, which is the same bytes.
    QVERIFY(QFile::copy(QString::fromStdString(source), path));
    const int64_t frames = videoPacketsOf(source);
    QVERIFY(frames > 0);

    // Only the command-line row passes the path at opening; the other two open an empty window and
    // then hand it the file.
    auto form = how == QLatin1String("command line") ? fixture.open({path}) : fixture.open();
    const Controls ui(*form);
    if (how == QLatin1String("drop")) QVERIFY(dropOnto(ui.GroupBoxInputFile, {path}));
    if (how == QLatin1String("dialog")) {
        // The zero-delay timer runs on a later turn of the event loop, after click() has shown the
        // dialog; it then picks the movie filter, selects the copy and accepts.
        QTimer::singleShot(0, [&] {
            ui.OpenDialog1->selectNameFilter(ui.OpenDialog1->nameFilters()[4]);
            ui.OpenDialog1->selectFile(path);
            static_cast<QDialog*>(ui.OpenDialog1)->accept();
        });
        ui.ButtonDatei->click();
    }
    // The read runs as a job, so right after the file is handed over it must already be running;
    // WAIT_FOR_JOB then waits for it to end.
    QVERIFY(splicor::testing::jobRunning(*form));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMode->text(), mode);
    QCOMPARE(ui.EditFrames->text(), QString::number(frames));
    QCOMPARE(ui.EditDatei->text(), path);
}

// Each row damages the Matroska clip in one way, and the message must name the matching reason,
// compared without regard to case.
void MovieInputTest::brokenMovieIsReportedAndTheWindowComesBack_data() {
    QTest::addColumn<QString>("how");     // what is done to the Matroska clip
    QTest::addColumn<QString>("reason");  // a word the message must give
    QTest::newRow("truncated") << "truncated"
                               << "truncated";
    QTest::newRow("garbage") << "garbage"
                             << "not a media file";
    QTest::newRow("empty") << "empty"
                           << "empty";
}

void MovieInputTest::brokenMovieIsReportedAndTheWindowComesBack() {
    QFETCH(QString, how);
    QFETCH(QString, reason);
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    const std::string source = splicor::testing::sharedClip(*standardClip("mkv"));
    QVERIFY(!source.empty());
    WindowFixture fixture;
    std::string bytes = splicor::testing::fileBytes(source);
    // Truncated keeps the first half of the bytes. Garbage overwrites every byte from std::rand,
    // which without a seed gives the same sequence on every run. Empty leaves a zero-byte file.
    if (how == QLatin1String("truncated")) bytes.resize(bytes.size() / 2);
    if (how == QLatin1String("garbage"))
        for (char& byte : bytes) byte = static_cast<char>(std::rand());
    if (how == QLatin1String("empty")) bytes.clear();
    const QString bad = fixture.write("broken.mkv", bytes);

    // A 500-frame log is read first, so there are earlier results that the failed read must leave
    // in place.
    auto form = fixture.open({fixture.writeLog("divx.log", 500, 80000)});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("500"));
    const QString sizeBefore = ui.EditSizeMB->text();

    // The answerer is armed before the drop so that it closes the error box the failed read raises
    // and records its title and text.
    auto answered = splicor::testing::answerNextMessageBox();
    QVERIFY(dropOnto(ui.GroupBoxInputFile, {bad}));
    WAIT_FOR_JOB(*form);
    QVERIFY(answered->seen);
    QCOMPARE(answered->title, QStringLiteral("Cannot read file"));
    QVERIFY2(answered->text.contains(bad), qPrintable(answered->text));
    QVERIFY2(answered->text.contains(reason, Qt::CaseInsensitive), qPrintable(answered->text));
    // The previous results stand, and the window agrees with them.
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("500"));
    QCOMPARE(ui.EditSizeMB->text(), sizeBefore);
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("log"));
    // Both controls being enabled shows the window has left its busy state after the failure.
    QVERIFY(ui.ComboBoxFramerate->isEnabled());
    QVERIFY(ui.ButtonDatei->isEnabled());

    // And it reads the next movie.
    const QString good = fixture.path("good.mkv");
    QVERIFY(QFile::copy(QString::fromStdString(source), good));
    QVERIFY(dropOnto(ui.GroupBoxInputFile, {good}));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("mkv"));
    QCOMPARE(ui.EditFrames->text(), QString::number(videoPacketsOf(source)));
}

void MovieInputTest::closingDuringAMatroskaReadStopsIt() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    // Matroska has no index of sizes, so every packet header is read: 2,000,000 small packets
    // (a tiny clip repeated by stream copy) keep even our fast reader busy for a while.
    const QString clip = fixture.path("tiny.mkv");
    const QString movie = fixture.path("long.mkv");
    // The tiny clip is 8 s at 250 fps, 2000 packets; -stream_loop 999 plays it 1000 times into the
    // long file, 2,000,000 packets. Paths are single-quoted for the shell, and both commands must
    // succeed for system() to return 0.
    const std::string make =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x36:rate=250 -t 8 -c:v libx264 "
        "-preset ultrafast -g 250 '" +
        clip.toStdString() + "' && ffmpeg -v error -nostdin -y -stream_loop 999 -i '" +
        clip.toStdString() + "' -c copy '" + movie.toStdString() + "'";
    QCOMPARE(std::system(make.c_str()), 0);

    auto form = fixture.open({movie});
    const Controls ui(*form);
    form->show();
    QProgressBar* progress = ui.ProgressBarFileOpen;
    QVERIFY(progress);
    // The packets are being read once the progress moves.
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0 || !splicor::testing::jobRunning(*form), 20000);
    // The close must happen during the read, or the test would not show that closing stops it.
    QVERIFY2(splicor::testing::jobRunning(*form), "the read ended before the window closed");
    QElapsedTimer closing;
    closing.start();
    form->close();
    // Closing must return within 2 s and leave the job's outcome as Stopped instead of waiting for
    // the 2,000,000 packets.
    QVERIFY2(closing.elapsed() < 2000, "closing waited for the read");
    QCOMPARE(form->ActionThread()->outcome(), TActionThread::Outcome::Stopped);
    // After a short wait for queued events, the frame field still reads 0, so no partial result of
    // the stopped read is shown.
    QTest::qWait(250);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("0"));
    form.reset();
}

void MovieInputTest::audioComesBackAfterAnAviWithItsOwnAudio() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    QCOMPARE(ui.ComboBoxABitrate->currentText(), QStringLiteral("128"));

    // An AVI that carries its own audio sets the audio bitrate box to 0, and the plan counts no
    // separate audio.
    QVERIFY(splicor::testing::dropFile(*form, fixture.writeTinyAvi("sound.avi", 40000, 5, true)));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.ComboBoxABitrate->currentText(), QStringLiteral("0"));
    QCOMPARE(form->results().AudioBitrate, 0);

    // A log holds no audio: the plan counts the user's 128 kbps again, as splicor-cli does.
    const QString log = QStringLiteral(SPLICOR_SAMPLE_LOG);
    QVERIFY(splicor::testing::dropFile(*form, log));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.ComboBoxABitrate->currentText(), QStringLiteral("128"));
    QVERIFY(TFormMain::isComboValid(ui.ComboBoxABitrate));
    QVERIFY(ui.ComboBoxABitrate->isEnabled());
    QCOMPARE(form->results().AudioBitrate, 128000);
    const std::string cli =
        splicor::testing::commandOutput(std::string(SPLICOR_CLI) + " '" + log.toStdString() + "'");
    QVERIFY(!cli.empty());
    QCOMPARE(ui.EditSchnitt1->text(), cliValue(cli, QStringLiteral("Cutting Positions [frame]")));
    QCOMPARE(ui.EditCDGroesse->text(), cliValue(cli, QStringLiteral("Filesize per CD [MB]")));

    // Two AVIs with audio in a row still give back the user's value, not the first AVI's 0.
    ui.ComboBoxABitrate->setEditText(QStringLiteral("96"));
    emit ui.ComboBoxABitrate->lineEdit()->textEdited(QStringLiteral("96"));
    // Two audio-carrying AVIs in a row each set the box to 0; the log afterwards must bring back
    // 96, not the 0 left by the first AVI.
    for (const char* name : {"a.avi", "b.avi"}) {
        QVERIFY(splicor::testing::dropFile(*form, fixture.writeTinyAvi(name, 40000, 5, true)));
        WAIT_FOR_JOB(*form);
    }
    QVERIFY(splicor::testing::dropFile(*form, log));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.ComboBoxABitrate->currentText(), QStringLiteral("96"));
    QCOMPARE(form->results().AudioBitrate, 96000);
}

void MovieInputTest::missingFileIsReportedAndTheNameComesBack() {
    WindowFixture fixture;
    const QString log = fixture.writeLog("divx.log", 500, 80000);
    auto form = fixture.open({log});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    const QString cut = ui.EditSchnitt1->text();

    // The file is never written, so the read fails with the system's "No such file" text.
    const QString gone = fixture.path("gone.avi");
    auto answered = splicor::testing::answerNextMessageBox();
    QVERIFY(splicor::testing::dropFile(*form, gone));
    WAIT_FOR_JOB(*form);
    QVERIFY(answered->seen);
    QCOMPARE(answered->title, QStringLiteral("Cannot read file"));
    QVERIFY2(answered->text.contains(gone), qPrintable(answered->text));
    QVERIFY2(answered->text.contains(QStringLiteral("No such file")), qPrintable(answered->text));
    // The results shown are the log's, under the log's name.
    QCOMPARE(ui.EditDatei->text(), log);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("500"));
    QCOMPARE(ui.EditSchnitt1->text(), cut);
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("log"));
}

QTEST_MAIN(MovieInputTest)
#include "MovieInputTest.moc"
