// "Write parts…" in the window: when the context menus offer it, and the parts it writes, checked
// with ffprobe and ffmpeg on clips that ffmpeg writes in the run; the questions are answered
// through PartsDialogs.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QtTest>
#include <algorithm>
#include <cstdlib>

#include "UiTestSupport.h"
#include "media/MediaClips.h"
#include "support/Commands.h"
#include "ui/PartsDialogs.h"

using namespace splicor;
using splicor::testing::Controls;
using splicor::testing::WindowFixture;

namespace {

// Answers as the test says and records what the window told.
class Answers : public PartsDialogs {
public:
    QString folder;
    bool replace = false;
    QString onWriting = QStringLiteral("show");  // "show", "cancel" or "close the window"

    QStringList questions;
    QString startFolder;
    QStringList told;
    int steps = 0;

    bool ask(QWidget*, Question question, const QString&, const QString& text) override {
        questions << text;
        return question == Question::WritePlan || replace;
    }
    QString chooseFolder(QWidget*, const QString& start) override {
        startFolder = start;
        return folder;
    }
    void tell(QWidget*, const QString&, const QString& text, bool) override { told << text; }
    void stepStarting(QProgressDialog& progress) override {
        ++steps;  // 1 reads the packets, 2 writes
        if (steps == 2 && onWriting == QLatin1String("cancel"))
            progress.findChild<QPushButton*>()->click();
        if (steps == 2 && onWriting == QLatin1String("close the window"))
            progress.parentWidget()->close();
    }
};

QAction* writeParts(const TFormMain& form) {
    return splicor::testing::named<QAction>(form, "ActionWriteParts");
}

// One hour of tiny XVID frames at 1 fps without audio: with the plan's 2000 kbps of audio it
// takes two 700 MB CDs, so the window cuts it in two.
QString writeLongClip(const QString& path) {
    const std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=1 -t 3600 -c:v mpeg4 "
        "-vtag XVID -g 25 -flags +cgop -sc_threshold 1000000000 -q:v 5 '" +
        QFile::encodeName(path).toStdString() + "'";
    return std::system(command.c_str()) == 0 ? path : QString();
}

// The same hour written by GStreamer's avimux, whose video chunks are "00db"; "" on failure.
QString writeLongAvimuxClip(const QString& path) {
    const std::string command =
        "gst-launch-1.0 -q videotestsrc num-buffers=3600 ! "
        "video/x-raw,width=64,height=48,framerate=1/1 ! avenc_mpeg4 gop-size=25 ! avimux ! "
        "filesink location='" +
        QFile::encodeName(path).toStdString() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : QString();
}

// Every packet's CRC, stream by stream, as ffprobe reads the file.
QStringList packetHashes(const QString& path) {
    const std::string out = splicor::testing::commandOutput(
        "ffprobe -v error -show_packets -show_data_hash CRC32 -show_entries "
        "packet=stream_index,data_hash -of csv=p=0 '" +
        QFile::encodeName(path).toStdString() + "'");
    return QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class WritePartsTest : public QObject {
    Q_OBJECT

private slots:
    void offeredForAnalysedMovies();
    void partsAreWritten_data();
    void partsAreWritten();
    void avimuxMovieIsReadAndCut();
};

void WritePartsTest::offeredForAnalysedMovies() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    const auto& clips = splicor::testing::standardClips();
    const std::string avi = splicor::testing::sharedClip(clips.front());  // XVID with MP3
    QVERIFY(!avi.empty());
    WindowFixture fixture;
    const QString log = fixture.writeLog(QStringLiteral("film.log"), 100, 8000);

    auto form = fixture.open();
    const Controls ui(*form);
    QVERIFY(!writeParts(*form)->isEnabled());  // nothing analysed
    QVERIFY(splicor::testing::dropFile(*form, log));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("log"));
    QVERIFY(!writeParts(*form)->isEnabled());

    QVERIFY(splicor::testing::dropFile(*form, QString::fromStdString(avi)));
    QVERIFY(splicor::testing::jobRunning(*form));
    QVERIFY(!writeParts(*form)->isEnabled());
    WAIT_FOR_JOB(*form);
    QVERIFY(writeParts(*form)->isEnabled());
    // The cut fields keep their own menu and offer it too.
    QCOMPARE(ui.EditSchnitt1->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(ui.Image1->contextMenuPolicy(), Qt::CustomContextMenu);
}

void WritePartsTest::partsAreWritten_data() {
    QTest::addColumn<bool>("partExists");  // film.part1.avi is in the folder already
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("onWriting");
    QTest::addColumn<bool>("written");
    QTest::newRow("into an empty folder") << false << false << "show" << true;
    QTest::newRow("over a part, replaced") << true << true << "show" << true;
    QTest::newRow("over a part, kept") << true << false << "show" << false;
    QTest::newRow("cancelled") << false << false << "cancel" << false;
    QTest::newRow("window closed") << false << false << "close the window" << false;
}

void WritePartsTest::partsAreWritten() {
    QFETCH(bool, partExists);
    QFETCH(bool, replace);
    QFETCH(QString, onWriting);
    QFETCH(bool, written);
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString source = writeLongClip(fixture.path(QStringLiteral("film.avi")));
    QVERIFY(!source.isEmpty());
    const QString folder = fixture.path(QStringLiteral("parts"));
    QVERIFY(QDir().mkpath(folder));
    const QString part1 = folder + QStringLiteral("/film.part1.avi");
    if (partExists) {
        QFile file(part1);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a movie");
    }

    // The second argument is the audio bitrate in kbps.
    auto form = fixture.open({source, QStringLiteral("2000")});
    const Controls ui(*form);
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.folder = folder;
    said.replace = replace;
    said.onWriting = onWriting;
    form->setPartsDialogs(std::move(answers));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("idx1"));
    QVERIFY(!ui.EditSchnitt1->isHidden());  // the CD plan cuts it in two

    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(writeParts(*form)->isEnabled() && said.steps > 0, 120000);
    QCOMPARE(said.startFolder, QFileInfo(source).path());
    QVERIFY(said.questions.size() >= 1);
    QVERIFY2(said.questions[0].contains(QStringLiteral("Part 2: frames ")),
             qPrintable(said.questions[0]));
    QCOMPARE(said.questions.size(), partExists ? 2 : 1);

    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (!written) {
        QCOMPARE(files, partExists ? QStringList{QStringLiteral("film.part1.avi")} : QStringList{});
        if (partExists) {
            QFile kept(part1);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("not a movie"));
        }
        QVERIFY(said.told.isEmpty());
        return;
    }
    QCOMPARE(files,
             (QStringList{QStringLiteral("film.part1.avi"), QStringLiteral("film.part2.avi")}));
    QCOMPARE(said.told.size(), 1);
    const auto sourcePackets = splicor::testing::probePackets(source.toStdString());
    int64_t sourceFrames = 0, sourceBytes = 0, partFrames = 0, partBytes = 0;
    for (const auto& packet : sourcePackets)
        if (packet.video) ++sourceFrames, sourceBytes += packet.size;
    for (const QString& name : files) {
        const std::string part = (folder + QLatin1Char('/') + name).toStdString();
        const auto packets = splicor::testing::probePackets(part);
        const auto first = std::find_if(packets.begin(), packets.end(),
                                        [](const auto& packet) { return packet.video; });
        QVERIFY(first != packets.end());
        QVERIFY(first->key);
        for (const auto& packet : packets)
            if (packet.video) ++partFrames, partBytes += packet.size;
        QCOMPARE(QString::fromStdString(splicor::testing::decodeErrors(part)), QString());
        const qint64 size = QFileInfo(QString::fromStdString(part)).size();
        QVERIFY2(said.told[0].contains(name + QStringLiteral(": ") +
                                       QLocale::system().toString(size) + QStringLiteral(" bytes")),
                 qPrintable(said.told[0]));
    }
    QCOMPARE(partFrames, sourceFrames);
    QCOMPARE(partBytes, sourceBytes);
}

// The AVI readers know no "00db" chunk: libavformat reads the file, and the mode says so.
void WritePartsTest::avimuxMovieIsReadAndCut() {
    if (!splicor::testing::haveFfmpeg() || std::system("command -v gst-launch-1.0 >/dev/null") != 0)
        QSKIP("ffmpeg and GStreamer are needed");
    WindowFixture fixture;
    const QString source = writeLongAvimuxClip(fixture.path(QStringLiteral("film.avi")));
    QVERIFY(!source.isEmpty());
    const QString folder = fixture.path(QStringLiteral("parts"));
    QVERIFY(QDir().mkpath(folder));
    const auto sourcePackets = splicor::testing::probePackets(source.toStdString());
    const auto frames = std::count_if(sourcePackets.begin(), sourcePackets.end(),
                                      [](const auto& packet) { return packet.video; });

    auto form = fixture.open({source, QStringLiteral("2000")});
    const Controls ui(*form);
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.folder = folder;
    form->setPartsDialogs(std::move(answers));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("avi (libavformat)"));
    QCOMPARE(ui.EditFrames->text(), QString::number(frames));
    QVERIFY(!ui.EditSchnitt1->isHidden());

    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(writeParts(*form)->isEnabled() && said.steps > 0, 120000);
    QCOMPARE(said.told.size(), 1);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files,
             (QStringList{QStringLiteral("film.part1.avi"), QStringLiteral("film.part2.avi")}));
    QStringList joined;
    for (const QString& name : files) {
        const QString part = folder + QLatin1Char('/') + name;
        const auto packets = splicor::testing::probePackets(part.toStdString());
        QVERIFY(!packets.empty() && packets.front().key);
        joined += packetHashes(part);
    }
    QCOMPARE(joined, packetHashes(source));
}

QTEST_MAIN(WritePartsTest)
#include "WritePartsTest.moc"
