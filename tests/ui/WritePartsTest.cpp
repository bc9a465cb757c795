// "Write parts…" in the window: when the context menus offer it, and the parts it writes, checked
// with ffprobe and ffmpeg on clips that ffmpeg writes in the run; the questions are answered
// through PartsDialogs.
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSpinBox>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "SvgTexts.h"
#include "UiTestSupport.h"
#include "media/MediaClips.h"
#include "support/Commands.h"
#include "ui/PartsBox.h"
#include "ui/PartsDialogs.h"
#include "ui/SizeChartWidget.h"

using namespace splicor;
using splicor::testing::Controls;
using splicor::testing::WindowFixture;

namespace {

// Answers as the test says and records what the window showed.
class Answers : public PartsDialogs {
public:
    QString folder;  // typed into the write box; none keeps the box's own
    bool write = true;
    bool replace = false;
    QString onWriting = QStringLiteral("show");  // "show", "cancel" or "close the window"
    std::function<void(PartsBox&)> inBox;        // choices made in the box

    int boxes = 0;
    QString startFolder;
    QStringList boxParts;
    QString boxStatus;
    QString boxCuts;
    std::optional<KeyFramePlan> boxPlan;
    QStringList questions;
    QStringList told;
    QString reportFolder;
    int steps = 0;

    bool runWriteBox(PartsBox& box) override {
        ++boxes;
        startFolder = box.folder();
        if (inBox) inBox(box);
        if (!folder.isEmpty())
            splicor::testing::named<QLineEdit>(box, "OutputFolder")->setText(folder);
        boxParts = box.partLines();
        boxStatus = splicor::testing::named<QLabel>(box, "PlanStatus")->text();
        boxCuts = splicor::testing::named<QLabel>(box, "CutsNote")->text();
        boxPlan = box.plan();
        return write && splicor::testing::named<QPushButton>(box, "ButtonWrite")->isEnabled();
    }
    bool askReplace(QWidget*, const QString&, const QString& text) override {
        questions << text;
        return replace;
    }
    QList<bool> makeFolder;  // the answers in turn; no when they are used up
    QStringList folderQuestions;
    bool askMakeFolder(QWidget*, const QString&, const QString& text) override {
        folderQuestions << text;
        return !makeFolder.isEmpty() && makeFolder.takeFirst();
    }
    void tell(QWidget*, const QString&, const QString& text, bool) override { told << text; }
    void reportWritten(QWidget*, const QString&, const QString& text,
                       const QString& into) override {
        told << text;
        reportFolder = into;
    }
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
QString writeLongClip(const QString& path, int seconds = 3600) {
    const std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=1 -t " +
        std::to_string(seconds) +
        " -c:v mpeg4 "
        "-vtag XVID -g 25 -flags +cgop -sc_threshold 1000000000 -q:v 5 '" +
        QFile::encodeName(path).toStdString() + "'";
    return std::system(command.c_str()) == 0 ? path : QString();
}

// The names and shortcuts of the menu that shows next, which is then closed.
std::shared_ptr<QStringList> readNextMenu() {
    auto shown = std::make_shared<QStringList>();
    QTimer::singleShot(50, [shown] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions())
            if (action->isVisible() && !action->isSeparator())
                *shown << action->text() + '|' + action->shortcut().toString();
        menu->close();
    });
    return shown;
}

QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

// A standard clip copied into the fixture's folder as film.EXT; "" on failure.
QString standardClip(const WindowFixture& fixture, size_t which) {
    const auto& clip = splicor::testing::standardClips().at(which);
    const std::string shared = splicor::testing::sharedClip(clip);
    const QString copy = fixture.path(QStringLiteral("film.") + QLatin1String(clip.extension));
    if (shared.empty() || !QFile::copy(QString::fromStdString(shared), copy)) return QString();
    return copy;
}

// The XviD with MP3 clip, copied as film.avi into the fixture's folder.
QString xvidClip(const WindowFixture& fixture) {
    const std::string shared =
        splicor::testing::sharedClip(splicor::testing::standardClips().front());
    const QString copy = fixture.path(QStringLiteral("film.avi"));
    if (shared.empty() || !QFile::copy(QString::fromStdString(shared), copy)) return QString();
    return copy;
}

// A window that has read the movie, with its questions answered by answers.
std::unique_ptr<TFormMain> openMovie(WindowFixture& fixture, const QString& movie,
                                     std::unique_ptr<Answers> answers) {
    auto form = fixture.open({movie});
    form->setPartsDialogs(std::move(answers));
    return form;
}

nlohmann::json cliJson(const QStringList& arguments) {
    std::string command = SPLICOR_CLI " --json";
    for (const QString& argument : arguments)
        command += " '" + QFile::encodeName(argument).toStdString() + "'";
    const std::string out = splicor::testing::commandOutput(command);
    return out.empty() ? nlohmann::json() : nlohmann::json::parse(out);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    void keyboardReachesTheWriteBox();
    void partSizeChoices_data();
    void partSizeChoices();
    void folderIsRemembered();
    void chartShowsThePlan();
    void reportOffersToOpenTheFolder();
    void avimuxMovieIsReadAndCut();
    void buttonBesideTheDesign();
    void boxRemembersAndMakesFolders();
    void boxStartsOnTheFirstChoiceThatFits();
    void movieOpensTheBoxWithoutASecondRead_data();
    void movieOpensTheBoxWithoutASecondRead();
    void partsTableFitsItsColumns();
    void openFolderFailureIsTold();
    void cutsMovedByHandAreWritten();
};

// Takes the addresses QDesktopServices is asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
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
    QCOMPARE(said.boxes, 1);
    QCOMPARE(said.startFolder, QFileInfo(source).path());
    QCOMPARE(said.boxParts.size(), 2);
    QVERIFY2(said.boxParts[1].startsWith(QStringLiteral("2\t")), qPrintable(said.boxParts[1]));
    QCOMPARE(said.questions.size(), partExists ? 1 : 0);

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
        QVERIFY2(said.told[0].contains(name + QStringLiteral(": ") + QString::number(size) +
                                       QStringLiteral(" bytes (") + mibText(size) + ')'),
                 qPrintable(said.told[0]));
    }
    QCOMPARE(partFrames, sourceFrames);
    QCOMPARE(partBytes, sourceBytes);
    QCOMPARE(said.reportFolder, folder);
}

void WritePartsTest::keyboardReachesTheWriteBox() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    // Cut in two by the CD plan, so that a cut field shows.
    const QString movie = writeLongClip(fixture.path(QStringLiteral("film.avi")));
    QVERIFY(!movie.isEmpty());
    auto answers = std::make_unique<Answers>();
    answers->write = false;
    Answers& said = *answers;
    auto form = fixture.open({movie, QStringLiteral("2000")});
    form->setPartsDialogs(std::move(answers));
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(!ui.EditSchnitt1->isHidden());

    // The shortcut, anywhere in the window.
    QCOMPARE(writeParts(*form)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    QTest::keyClick(ui.CheckBoxHalf, Qt::Key_P, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(said.boxes, 1, 60000);

    // Shift+F10 on a cut field, the menu key (a keyboard context-menu event) on the film strip:
    // the menu shows the item with its shortcut, and Return on it opens the box.
    for (QWidget* target : std::initializer_list<QWidget*>{ui.EditSchnitt1, ui.Image1}) {
        QVERIFY2(target->toolTip().contains(QStringLiteral("Shift+F10")),
                 qPrintable(target->toolTip()));
        QStringList shown;
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* action : menu->actions())
                if (action->isVisible() && !action->isSeparator())
                    shown << action->text() + '|' + action->shortcut().toString();
            menu->setActiveAction(writeParts(*form));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const int before = said.boxes;
        target->setFocus();
        if (target == ui.EditSchnitt1) {
            QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
        } else {
            const QPoint at = target->rect().center();
            QContextMenuEvent key(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &key);
        }
        QVERIFY2(shown.contains(QStringLiteral("Write parts…|Ctrl+P")),
                 qPrintable(shown.join(", ")));
        QTRY_COMPARE_WITH_TIMEOUT(said.boxes, before + 1, 60000);
    }

    // A log: the item says why it is not there.
    QVERIFY(
        splicor::testing::dropFile(*form, fixture.writeLog(QStringLiteral("film.log"), 100, 8000)));
    WAIT_FOR_JOB(*form);
    QVERIFY(!writeParts(*form)->isEnabled());
    QVERIFY2(writeParts(*form)->text().contains(QStringLiteral("a log names no movie to cut")),
             qPrintable(writeParts(*form)->text()));
}

void WritePartsTest::partSizeChoices_data() {
    QTest::addColumn<int>("choice");         // PartsBox::Choice
    QTest::addColumn<QString>("cliOption");  // what splicor-cli is given for it
    QTest::addColumn<int>("parts");          // what the plan gives; 1: nothing to write, 0: refused
    const qint64 clipBytes = [] {
        const std::string clip =
            splicor::testing::sharedClip(splicor::testing::standardClips().front());
        return clip.empty() ? 0 : QFileInfo(QString::fromStdString(clip)).size();
    }();
    QTest::newRow("FAT32") << static_cast<int>(PartsBox::Choice::Fat32) << "fat32" << 1;
    QTest::newRow("a size in K") << static_cast<int>(PartsBox::Choice::Size)
                                 << QString::number(clipBytes / 1024 * 10 / 25) + 'K' << 3;
    // The command line's size forms: a decimal point, a space, a 1000-based unit in lower case.
    QTest::newRow("a size in kB with decimals")
        << static_cast<int>(PartsBox::Choice::Size)
        << QString::number(static_cast<double>(clipBytes) / 1000 * 10 / 25, 'f', 1) + " kb" << 3;
    QTest::newRow("three parts") << static_cast<int>(PartsBox::Choice::Count) << "3" << 3;
    // A size that would give parts by the thousand is refused while typed, and nothing planned.
    QTest::newRow("100 bytes") << static_cast<int>(PartsBox::Choice::Size) << "100" << 0;
}

void WritePartsTest::partSizeChoices() {
    QFETCH(int, choice);
    QFETCH(QString, cliOption);
    QFETCH(int, parts);
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = xvidClip(fixture);
    QVERIFY(!movie.isEmpty());
    const QString windowParts = fixture.path(QStringLiteral("window"));
    const QString cliParts = fixture.path(QStringLiteral("cli"));
    QVERIFY(QDir().mkpath(windowParts) && QDir().mkpath(cliParts));
    const auto kind = static_cast<PartsBox::Choice>(choice);

    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.folder = windowParts;
    said.inBox = [&](PartsBox& box) {
        box.choose(kind);
        if (kind == PartsBox::Choice::Size)
            splicor::testing::named<QLineEdit>(box, "PartSizeText")->setText(cliOption);
        if (kind == PartsBox::Choice::Count)
            splicor::testing::named<QSpinBox>(box, "PartCount")->setValue(cliOption.toInt());
    };
    auto form = openMovie(fixture, movie, std::move(answers));
    WAIT_FOR_JOB(*form);
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(said.boxes == 1 && writeParts(*form)->isEnabled(), 120000);

    if (parts == 0) {
        QVERIFY2(said.boxStatus.contains(QStringLiteral("more than 999 parts")),
                 qPrintable(said.boxStatus));
        QVERIFY(said.boxParts.isEmpty());
        QVERIFY(!said.boxPlan);
        return;
    }
    const QString option =
        kind == PartsBox::Choice::Count ? QStringLiteral("--parts") : QStringLiteral("--part-size");
    const nlohmann::json cli = cliJson({option, cliOption, QStringLiteral("--write"),
                                        QStringLiteral("--output-dir"), cliParts, movie});
    QVERIFY(cli.is_object());
    const auto cliCuts = cli["key_frame_cuts"].get<std::vector<uint32_t>>();
    const auto cliBytes = cli["predicted_part_bytes"].get<std::vector<int64_t>>();
    QCOMPARE(static_cast<int>(cliCuts.size()) + 1, parts);
    QCOMPARE(said.boxParts.size(), parts);
    for (int i = 0; i < parts; ++i)
        QVERIFY2(said.boxParts[i].contains('\t' + bytesText(cliBytes[i]) + '\t'),
                 qPrintable(said.boxParts[i]));
    if (parts == 1) {
        QVERIFY2(said.boxStatus.contains(QStringLiteral("nothing to write")),
                 qPrintable(said.boxStatus));
        QVERIFY(!said.boxPlan);
        QVERIFY(said.told.isEmpty());
        QCOMPARE(QDir(windowParts).entryList(QDir::Files | QDir::Hidden), QStringList());
        return;
    }
    QVERIFY(said.boxPlan);
    QCOMPARE(said.boxPlan->cuts, cliCuts);
    // The same parts, byte for byte.
    const QStringList written = QDir(windowParts).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(written, QDir(cliParts).entryList(QDir::Files | QDir::Hidden));
    QCOMPARE(written.size(), parts);
    for (const QString& name : written)
        QVERIFY2(contents(windowParts + '/' + name) == contents(cliParts + '/' + name),
                 qPrintable(name));
}

void WritePartsTest::folderIsRemembered() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = xvidClip(fixture);
    QVERIFY(!movie.isEmpty());
    const QString folder = fixture.path(QStringLiteral("my parts"));
    QVERIFY(QDir().mkpath(folder));

    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.folder = folder;
    said.inBox = [](PartsBox& box) { box.choose(PartsBox::Choice::Count); };
    auto form = openMovie(fixture, movie, std::move(answers));
    WAIT_FOR_JOB(*form);
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(said.told.size() == 1 && writeParts(*form)->isEnabled(), 120000);
    QCOMPARE(said.startFolder, QFileInfo(movie).path());  // the source's folder at first
    const QString settings =
        QString::fromUtf8(contents(fixture.path(QStringLiteral("Splicor.ini"))));
    QVERIFY2(settings.contains(QStringLiteral("[Write Parts]")), qPrintable(settings));
    QVERIFY2(settings.contains(QStringLiteral("Folder=") + folder), qPrintable(settings));
    form.reset();

    // A new window starts in the movie's own folder again, with the folder written into first
    // in the recent list; Save Settings keeps it.
    auto again = std::make_unique<Answers>();
    Answers& saidAgain = *again;
    saidAgain.write = false;
    QStringList recent;
    saidAgain.inBox = [&](PartsBox& box) {
        auto* list = splicor::testing::named<QComboBox>(box, "RecentFolders");
        recent.clear();
        for (int i = 0; i < list->count(); ++i) recent << list->itemText(i);
    };
    form = openMovie(fixture, movie, std::move(again));
    WAIT_FOR_JOB(*form);
    Controls(*form).ButtonSaveSettings->click();
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(saidAgain.boxes == 1 && writeParts(*form)->isEnabled(), 120000);
    QCOMPARE(saidAgain.startFolder, QFileInfo(movie).path());
    QCOMPARE(recent, QStringList{folder});
}

void WritePartsTest::chartShowsThePlan() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = xvidClip(fixture);
    QVERIFY(!movie.isEmpty());
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.write = false;
    QImage image;
    QRectF plotArea;
    plot::SizeChartData data;
    said.inBox = [&](PartsBox& box) {
        box.choose(PartsBox::Choice::Count);
        splicor::testing::named<QSpinBox>(box, "PartCount")->setValue(3);
        auto* chart = splicor::testing::named<SizeChartWidget>(box, "SizeChart");
        chart->resize(600, 200);
        image = chart->grab().toImage();
        plotArea = plot::SizeChart(chart->palette(), chart->font()).plotArea(chart->rect());
        data = chart->data();
    };
    auto form = openMovie(fixture, movie, std::move(answers));
    WAIT_FOR_JOB(*form);
    const double rate = form->results().FrameRate;
    const uint32_t frames = form->results().FrameCount;
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(said.boxes == 1 && writeParts(*form)->isEnabled(), 120000);
    QVERIFY(said.boxPlan);
    const std::vector<uint32_t> cuts = said.boxPlan->cuts;
    QCOMPARE(cuts.size(), size_t(2));

    // A line of the cut colour down the plot at each cut's time, and none between them.
    auto cutColumn = [&](double x) {
        const int column = static_cast<int>(std::floor(x));
        int hits = 0;
        for (int y = static_cast<int>(plotArea.top()) + 1; y < static_cast<int>(plotArea.bottom());
             ++y)
            hits += image.pixelColor(column, y) == plot::SizeChart::cutColour();
        return hits;
    };
    const double span = static_cast<double>(frames) / rate;
    for (uint32_t cut : cuts) {
        const double x = plotArea.left() + plotArea.width() * (cut / rate) / span;
        QVERIFY2(cutColumn(x) > plotArea.height() * 0.9, qPrintable(QString::number(cut)));
    }
    const double between =
        plotArea.left() + plotArea.width() * ((cuts[0] + cuts[1]) / 2.0 / rate) / span;
    QCOMPARE(cutColumn(between), 0);

    // The same chart as SVG: well-formed, and it names the cuts.
    plot::SizeChart chart;
    chart.setData(data);
    const QString svg = fixture.path(QStringLiteral("chart.svg"));
    QString error;
    QVERIFY2(chart.writeSvg(svg, QSize(800, 300), &error), qPrintable(error));
    const splicor::testing::SvgTexts read = splicor::testing::readSvg(svg);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    const QStringList& texts = read.texts;
    const QString& description = read.description;
    for (uint32_t cut : cuts) {
        QVERIFY2(texts.contains(QStringLiteral("cut %1").arg(cut)), qPrintable(texts.join('|')));
        QVERIFY2(description.contains(QString::number(cut)), qPrintable(description));
    }
}

void WritePartsTest::reportOffersToOpenTheFolder() {
    WindowFixture fixture;
    const QString folder = fixture.path(QStringLiteral("parts"));
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QString text;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("&Open Folder")) button->click();
    });
    messageBoxDialogs()->reportWritten(nullptr, QStringLiteral("Write parts"),
                                       QStringLiteral("film.part1.avi: 1 bytes"), folder);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(text, QStringLiteral("film.part1.avi: 1 bytes"));
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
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

// The button sits in free space of the calculated values, every designed control where it was,
// and the keyboard reaches it: Tab after the designed controls, Alt+W, Ctrl+P, and Shift+F10
// opens a menu with it from any control. With a log it says why it is not available.
void WritePartsTest::buttonBesideTheDesign() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = xvidClip(fixture);
    QVERIFY(!movie.isEmpty());
    auto answers = std::make_unique<Answers>();
    answers->write = false;
    Answers& said = *answers;
    auto form = openMovie(fixture, movie, std::move(answers));
    const Controls ui(*form);
    auto* button = splicor::testing::named<QPushButton>(*form, "ButtonWriteParts");
    QVERIFY(!button->isEnabled());  // nothing analysed yet
    WAIT_FOR_JOB(*form);
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    // The designed controls where the design puts them.
    const struct {
        QWidget* control;
        QRect designed;
    } designed[] = {
        {ui.ButtonDatei, {16, 20, 33, 21}},        {ui.EditDatei, {56, 20, 257, 21}},
        {ui.EditSizeMB, {16, 54, 33, 21}},         {ui.EditFrames, {144, 54, 49, 21}},
        {ui.EditHMS, {248, 54, 49, 21}},           {ui.ComboBoxCDsize, {88, 18, 49, 21}},
        {ui.ComboBoxFramerate, {272, 18, 65, 21}}, {ui.ComboBoxABitrate, {288, 46, 49, 21}},
        {ui.ButtonAbout, {208, 78, 41, 21}},       {ui.ButtonSaveSettings, {256, 78, 80, 21}},
        {ui.EditVBitrate, {120, 18, 33, 21}},      {ui.EditCDGroesse, {120, 44, 25, 21}},
        {ui.GroupBox1, {8, 204, 353, 185}},        {ui.GroupBox2, {8, 92, 353, 109}},
        {ui.GroupBoxInputFile, {8, 4, 353, 85}},
    };
    for (const auto& [control, place] : designed)
        QVERIFY2(control->geometry() == place, qPrintable(control->objectName()));
    QCOMPARE(ui.CheckBoxAutoClipboard->pos(), QPoint(15, 72));
    // The button: in the group, right of the check box, over no other control of the group.
    QCOMPARE(button->parentWidget(), ui.GroupBox1);
    QVERIFY(ui.GroupBox1->contentsRect().contains(button->geometry()));
    QVERIFY(button->x() >= ui.CheckBoxAutoClipboard->geometry().right());
    for (QWidget* other : std::initializer_list<QWidget*>{
             ui.EditVBitrate, ui.EditCDGroesse, ui.EditSchnitt1, ui.EditSchnitt2, ui.EditSchnitt3,
             ui.CheckBoxAutoClipboard, ui.Label2, ui.Label9, ui.Image1})
        QVERIFY2(!button->geometry().intersects(other->geometry()),
                 qPrintable(other->objectName()));
    QCOMPARE(button->text(), QStringLiteral("&Write parts…"));
    QCOMPARE(accessibleName(button), QStringLiteral("Write parts"));
    QVERIFY(button->isEnabled());
    QVERIFY2(button->toolTip().contains(QStringLiteral("Ctrl+P")), qPrintable(button->toolTip()));

    // Tab: the designed controls in their order (those shown and enabled), then the button.
    // (An AVI with its own audio: the frame-rate and audio combos are disabled; one CD: no cut
    // fields.)
    ui.EditVBitrate->setFocus();
    QStringList reached{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
        if (reached.last() == reached.first()) break;
    }
    const QStringList expected{"EditVBitrate",     "EditCDGroesse", "CheckBoxAutoClipboard",
                               "ComboBoxCDsize",   "CheckBoxHalf",  "ButtonSaveSettings",
                               "ButtonAbout",      "ButtonDatei",   "EditDatei",
                               "EditSizeMB",       "EditFrames",    "EditHMS",
                               "ButtonWriteParts", "EditVBitrate"};
    QCOMPARE(reached, expected);

    // Alt+W presses it; Ctrl+P from anywhere.
    QTest::keyClick(ui.ComboBoxCDsize, Qt::Key_W, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(said.boxes, 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(writeParts(*form)->isEnabled(), 60000);
    QTest::keyClick(ui.EditHMS, Qt::Key_P, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(said.boxes, 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(writeParts(*form)->isEnabled(), 60000);

    // Shift+F10: the file field's own menu with the item below it; a check box, which has no
    // menu of its own, the item alone.
    for (QWidget* target : std::initializer_list<QWidget*>{ui.EditDatei, ui.CheckBoxHalf}) {
        const auto shown = readNextMenu();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY2(shown->contains(QStringLiteral("Write parts…|Ctrl+P")),
                 qPrintable(shown->join(", ")));
        QCOMPARE(shown->size() > 1, target == ui.EditDatei);
    }

    // A log: disabled, the tooltip and Ctrl+P say why.
    QVERIFY(
        splicor::testing::dropFile(*form, fixture.writeLog(QStringLiteral("film.log"), 100, 8000)));
    WAIT_FOR_JOB(*form);
    QVERIFY(!button->isEnabled());
    QVERIFY2(button->toolTip().contains(QStringLiteral("a log names no movie to cut")),
             qPrintable(button->toolTip()));
    QTest::keyClick(ui.ComboBoxCDsize, Qt::Key_P, Qt::ControlModifier);
    QTRY_COMPARE(said.told.size(), 1);
    QVERIFY2(said.told[0].contains(QStringLiteral("a log names no movie to cut")),
             qPrintable(said.told[0]));
    QCOMPARE(said.boxes, 2);
}

// Round by round: a folder that cannot be made, then one the user does not want made, then one
// made; the box comes back each time with all it held. A new window remembers the choice, the
// size typed, the number of parts and the folder written into.
void WritePartsTest::boxRemembersAndMakesFolders() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = xvidClip(fixture);
    QVERIFY(!movie.isEmpty());
    const QString blocked = movie + QStringLiteral("/parts");  // under a file
    const QString missing = fixture.path(QStringLiteral("new/parts"));
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    QStringList starts;
    said.inBox = [&](PartsBox& box) {
        starts << box.folder();
        auto* folder = splicor::testing::named<QLineEdit>(box, "OutputFolder");
        if (said.boxes == 1) {
            box.choose(PartsBox::Choice::Count);
            splicor::testing::named<QSpinBox>(box, "PartCount")->setValue(3);
            splicor::testing::named<QLineEdit>(box, "PartSizeText")
                ->setText(QStringLiteral("123M"));
            folder->setText(blocked);
        } else if (said.boxes == 2) {
            folder->setText(missing);
        }
    };
    said.makeFolder = {true, false, true};
    auto form = openMovie(fixture, movie, std::move(answers));
    WAIT_FOR_JOB(*form);
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(said.told.size() == 2 && writeParts(*form)->isEnabled(), 120000);
    QCOMPARE(said.boxes, 3);
    QCOMPARE(starts, (QStringList{QFileInfo(movie).path(), blocked, missing}));
    QVERIFY2(said.told[0].contains(QStringLiteral("cannot be made")), qPrintable(said.told[0]));
    QCOMPARE(said.folderQuestions.size(), 3);
    QCOMPARE(QDir(missing).entryList(QDir::Files).size(), 3);
    form.reset();

    auto again = std::make_unique<Answers>();
    Answers& saidAgain = *again;
    saidAgain.write = false;
    QString choice, typed, recent;
    int count = 0;
    QStringList names;
    saidAgain.inBox = [&](PartsBox& box) {
        choice = QString::fromStdString(PartsBox::choiceWord(box.choice()));
        typed = splicor::testing::named<QLineEdit>(box, "PartSizeText")->text();
        count = splicor::testing::named<QSpinBox>(box, "PartCount")->value();
        auto* list = splicor::testing::named<QComboBox>(box, "RecentFolders");
        recent = list->count() ? list->itemText(0) : QString();
        for (QWidget* control : box.findChildren<QWidget*>())
            if (control->parentWidget() == &box && control->focusPolicy() & Qt::TabFocus)
                names << control->objectName() + '=' + accessibleName(control);
    };
    form = openMovie(fixture, movie, std::move(again));
    WAIT_FOR_JOB(*form);
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(saidAgain.boxes == 1 && writeParts(*form)->isEnabled(), 120000);
    QCOMPARE(choice, QStringLiteral("count"));
    QCOMPARE(typed, QStringLiteral("123M"));
    QCOMPARE(count, 3);
    QCOMPARE(recent, missing);
    for (const QString& name : names) QVERIFY2(!name.endsWith('='), qPrintable(names.join('|')));
}

// A movie that four CDs cannot hold: the box opens on DVD, the first choice that fits, with
// Write enabled.
void WritePartsTest::boxStartsOnTheFirstChoiceThatFits() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    // Six hours: with the plan's 2000 kbps of audio 5.4 GB, above four CDs and a DVD.
    const QString source = writeLongClip(fixture.path(QStringLiteral("film.avi")), 6 * 3600);
    QVERIFY(!source.isEmpty());
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.write = false;
    bool writable = false;
    PartsBox::Choice choice = PartsBox::Choice::CdPlan;
    said.inBox = [&](PartsBox& box) {
        choice = box.choice();
        writable = splicor::testing::named<QPushButton>(box, "ButtonWrite")->isEnabled();
    };
    auto form = fixture.open({source, QStringLiteral("2000")});
    form->setPartsDialogs(std::move(answers));
    WAIT_FOR_JOB(*form);
    QCOMPARE(Controls(*form).EditCDGroesse->text(), QStringLiteral("???"));
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(said.boxes == 1 && writeParts(*form)->isEnabled(), 120000);
    QCOMPARE(choice, PartsBox::Choice::Dvd);
    QVERIFY(writable);
    QVERIFY(said.boxPlan);
    QCOMPARE(said.boxPlan->cuts.size(), size_t(1));
}

void WritePartsTest::movieOpensTheBoxWithoutASecondRead_data() {
    QTest::addColumn<int>("clip");
    QTest::newRow("mkv") << 2;
    QTest::newRow("mp4") << 3;
}

// Matroska and MP4: the captions name the movie, and the box opens with no step of reading
// (the analysis's packets), on the same parts as splicor-cli plans.
void WritePartsTest::movieOpensTheBoxWithoutASecondRead() {
    QFETCH(int, clip);
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = standardClip(fixture, static_cast<size_t>(clip));
    QVERIFY(!movie.isEmpty());
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.write = false;
    int stepsAtTheBox = -1;
    said.inBox = [&](PartsBox& box) {
        stepsAtTheBox = said.steps;
        box.choose(PartsBox::Choice::Count);
        splicor::testing::named<QSpinBox>(box, "PartCount")->setValue(3);
    };
    auto form = openMovie(fixture, movie, std::move(answers));
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.LabelMBVideoData->text(), QStringLiteral("MB Movie Data"));
    QCOMPARE(ui.LabelVBitrate->text(), QStringLiteral("Movie Bitrate [kbps]"));
    QVERIFY(!ui.ComboBoxABitrate->isEnabled());
    writeParts(*form)->trigger();
    QCOMPARE(said.boxes, 1);  // at once, within the click
    QCOMPARE(stepsAtTheBox, 0);
    const nlohmann::json cli = cliJson({QStringLiteral("--parts"), QStringLiteral("3"), movie});
    QVERIFY(cli.is_object());
    const auto cliBytes = cli["predicted_part_bytes"].get<std::vector<int64_t>>();
    QCOMPARE(said.boxParts.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(said.boxParts[i].contains('\t' + bytesText(cliBytes[i]) + '\t'),
                 qPrintable(said.boxParts[i]));
}

// Twelve parts, more than the table shows at once: every column fits beside the vertical scroll
// bar, with no horizontal one (also run at twice the scale).
void WritePartsTest::partsTableFitsItsColumns() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = xvidClip(fixture);
    QVERIFY(!movie.isEmpty());
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.write = false;
    bool sideways = true;
    int rightmost = 0, viewport = 0;
    said.inBox = [&](PartsBox& box) {
        box.choose(PartsBox::Choice::Count);
        splicor::testing::named<QSpinBox>(box, "PartCount")->setValue(12);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto* table = splicor::testing::named<QTreeWidget>(box, "PartsList");
        QApplication::processEvents();
        sideways = table->horizontalScrollBar()->isVisible();
        rightmost = table->header()->sectionViewportPosition(table->columnCount() - 1) +
                    table->header()->sectionSize(table->columnCount() - 1);
        viewport = table->viewport()->width();
        box.hide();
    };
    auto form = openMovie(fixture, movie, std::move(answers));
    WAIT_FOR_JOB(*form);
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(said.boxes == 1 && writeParts(*form)->isEnabled(), 120000);
    QCOMPARE(said.boxParts.size(), 12);
    QVERIFY(!sideways);
    QVERIFY2(rightmost <= viewport,
             qPrintable(QStringLiteral("%1 > %2").arg(rightmost).arg(viewport)));
}

// Without a program to open folders, "Open Folder" says so in a message.
void WritePartsTest::openFolderFailureIsTold() {
    WindowFixture fixture;
    const QString folder = fixture.path(QStringLiteral("parts"));
    QStringList texts;
    auto answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return false;
        texts << box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("&Open Folder")) {
                button->click();
                return true;
            }
        box->button(QMessageBox::Ok)->click();
        return true;
    };
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, answer);
    poll.start();
    // The offscreen platform opens nothing.
    messageBoxDialogs()->reportWritten(nullptr, QStringLiteral("Write parts"),
                                       QStringLiteral("film.part1.avi: 1 bytes"), folder);
    poll.stop();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[1].contains(folder) && texts[1].contains(QStringLiteral("could not be opened")),
             qPrintable(texts[1]));
}

// Three parts of at most a size; the cut before part 2 one key frame later: the table and the plan
// follow, Back to the plan restores it; moved further until part 1 passes its capacity, Write goes
// off with the reason. Written with the cut moved once: the parts begin where the box shows, each
// exactly its prediction, and the report names the moved cut.
void WritePartsTest::cutsMovedByHandAreWritten() {
    if (!splicor::testing::haveFfmpeg()) QSKIP("ffmpeg is not installed");
    WindowFixture fixture;
    const QString movie = xvidClip(fixture);
    QVERIFY(!movie.isEmpty());
    const QString folder = fixture.path(QStringLiteral("parts"));
    QVERIFY(QDir().mkpath(folder));
    auto answers = std::make_unique<Answers>();
    Answers& said = *answers;
    said.folder = folder;
    std::vector<uint32_t> planned, moved;
    QStringList movedLines;
    bool writeAfterBack = false, writeWhenOver = true;
    QString overStatus;
    // Parts of at most 45 % of the movie: three of about a third, with room for one key frame
    // (a twelfth of it) more.
    const qint64 partSize = QFileInfo(movie).size() * 45 / 100;
    said.inBox = [&](PartsBox& box) {
        box.choose(PartsBox::Choice::Size);
        splicor::testing::named<QLineEdit>(box, "PartSizeText")->setText(QString::number(partSize));
        auto* write = splicor::testing::named<QPushButton>(box, "ButtonWrite");
        auto* later = splicor::testing::named<QPushButton>(box, "CutLater");
        planned = box.plan()->cuts;
        box.selectPart(1);
        QVERIFY(!later->isEnabled());  // part 1 has no cut before it
        box.selectPart(2);
        QVERIFY(later->isEnabled());
        later->click();
        moved = box.plan()->cuts;
        movedLines = box.partLines();
        // Further on until part 1 is above its capacity, or part 3 is reached.
        while (box.moveSelectedCut(1)) {
            const KeyFramePlan& now = *box.plan();
            if (now.partBytes[0] > now.capacities[0]) break;
        }
        const KeyFramePlan& now = *box.plan();
        if (now.partBytes[0] > now.capacities[0]) {
            writeWhenOver = write->isEnabled();
            overStatus = splicor::testing::named<QLabel>(box, "PlanStatus")->text();
        }
        splicor::testing::named<QPushButton>(box, "BackToThePlan")->click();
        writeAfterBack = write->isEnabled() && box.plan()->cuts == planned;
        box.selectPart(2);
        later->click();
    };
    auto form = openMovie(fixture, movie, std::move(answers));
    WAIT_FOR_JOB(*form);
    writeParts(*form)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(said.told.size() == 1 && writeParts(*form)->isEnabled(), 120000);
    QCOMPARE(planned.size(), size_t(2));
    QVERIFY(moved[0] > planned[0]);
    QCOMPARE(moved[1], planned[1]);
    QVERIFY2(movedLines[1].startsWith(QStringLiteral("2\t%1\t").arg(moved[0])),
             qPrintable(movedLines[1]));
    QVERIFY(writeAfterBack);
    QVERIFY(!writeWhenOver);
    QVERIFY2(overStatus.contains(QStringLiteral("above its capacity")), qPrintable(overStatus));
    QCOMPARE(said.boxPlan->cuts, moved);
    QVERIFY2(said.told[0].contains(QStringLiteral("Cuts moved by hand: %1").arg(moved[0])),
             qPrintable(said.told[0]));

    // The parts begin at the cuts shown (their index counts the frames as the source's does;
    // ffprobe skips the source's empty chunk), each on a key frame and of the size the box
    // predicted.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), 3);
    int64_t firstFrame = 0;
    for (int i = 0; i < 3; ++i) {
        const QString part = folder + '/' + files[i];
        const auto packets = splicor::testing::probePackets(part.toStdString());
        const auto first = std::find_if(packets.begin(), packets.end(),
                                        [](const auto& packet) { return packet.video; });
        QVERIFY(first != packets.end() && first->key);
        const int64_t end = i < 2 ? moved[static_cast<size_t>(i)] : form->results().FrameCount;
        QCOMPARE(cliJson({part})["frame_count"].get<int64_t>(), end - firstFrame);
        QCOMPARE(QFileInfo(part).size(), said.boxPlan->partBytes[static_cast<size_t>(i)]);
        firstFrame = end;
    }
}

QTEST_MAIN(WritePartsTest)
#include "WritePartsTest.moc"
