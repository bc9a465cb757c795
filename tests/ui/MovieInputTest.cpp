// Movies in the containers libavformat reads reach the window by the command line, a drop and
// the File dialog, and show their container as the mode; the clips are written by ffmpeg.
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>

#include "UiTestSupport.h"
#include "media/MediaClips.h"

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
};

void MovieInputTest::dialogOffersTheMovies() {
    WindowFixture fixture;
    auto form = fixture.open();
    const Controls ui(*form);
    const QStringList filters = ui.OpenDialog1->nameFilters();
    QCOMPARE(filters.size(), 5);
    QCOMPARE(filters[0], QStringLiteral("DivX 5.0.3+ Log Files and AVIs (*.log *.avi)"));
    QCOMPARE(filters[1], QStringLiteral("DivX 5.0.3+ Log Files (*.log)"));
    QCOMPARE(filters[2], QStringLiteral("AVI files (any video codec) (*.avi)"));
    for (const char* pattern : {"*.mkv", "*.mp4", "*.m4v", "*.mov", "*.webm"})
        QVERIFY(filters[3].contains(QLatin1String(pattern)));
    QCOMPARE(filters[4], QStringLiteral("All files (*)"));
}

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
    const auto& clips = splicor::testing::standardClips();
    const auto clip = std::find_if(clips.begin(), clips.end(), [&](const auto& c) {
        return extension == QLatin1String(c.extension);
    });
    QVERIFY(clip != clips.end());
    const std::string source = splicor::testing::sharedClip(*clip);
    QVERIFY(!source.empty());
    WindowFixture fixture;
    const QString path = fixture.path(name);
    QVERIFY(QFile::copy(QString::fromStdString(source), path));
    const auto packets = splicor::testing::probePackets(source);
    const auto frames = std::count_if(packets.begin(), packets.end(),
                                      [](const auto& packet) { return packet.video; });
    QVERIFY(frames > 0);

    auto form = how == QLatin1String("command line") ? fixture.open({path}) : fixture.open();
    const Controls ui(*form);
    if (how == QLatin1String("drop")) QVERIFY(dropOnto(ui.GroupBoxInputFile, {path}));
    if (how == QLatin1String("dialog")) {
        QTimer::singleShot(0, [&] {
            ui.OpenDialog1->selectNameFilter(ui.OpenDialog1->nameFilters()[3]);
            ui.OpenDialog1->selectFile(path);
            static_cast<QDialog*>(ui.OpenDialog1)->accept();
        });
        ui.ButtonDatei->click();
    }
    QVERIFY(splicor::testing::jobRunning(*form));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMode->text(), mode);
    QCOMPARE(ui.EditFrames->text(), QString::number(frames));
    QCOMPARE(ui.EditDatei->text(), path);
}

QTEST_MAIN(MovieInputTest)
#include "MovieInputTest.moc"
