// A soak of the window: a thousand jobs in a row through StartThread and the completion
// timer, over every kind of input, with a parameter change between jobs. Afterwards the
// window still works, shows the last file, and has not grown with the number of jobs.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <cstdio>
#include <fstream>

#include "UiTestSupport.h"
#include "analysis/ActionThread.h"
#include "analysis/NumberText.h"
#include "ui/JobMessages.h"

using namespace splicor;
using splicor::testing::AviWriter;
using splicor::testing::Controls;
using splicor::testing::WindowFixture;

namespace {

// Resident memory of this process in bytes.
int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

struct Input {
    QString path;
    QString box;     // title of the message the job shows, or empty
    QString frames;  // EditFrames afterwards, or empty for "as before"
    QString mode;    // LabelMode afterwards, or empty for "as before"
};

// The offscreen platform warns each time a message box opens; hundreds of those would bury
// the test's own output.
QtMessageHandler g_previousHandler = nullptr;

void quietBoxWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    g_previousHandler(type, context, message);
}

}  // namespace

class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void thousandJobsInARow();
};

void SoakTest::thousandJobsInARow() {
    WindowFixture fixture;

    // An AVI with an index the index reader finds: past 20,000,010 bytes, the header and
    // 40 chunks at the start, a hole, and "idx1" with one record per chunk at the end.
    constexpr uint32_t kIndexedFrames = 40;
    constexpr int64_t kIndexedSize = 21'000'000;
    const QString indexed = fixture.path(QStringLiteral("indexed.avi"));
    std::vector<int64_t> indexedEntries;
    {
        AviWriter avi(indexed.toStdString());
        for (uint32_t i = 0; i < kIndexedFrames; ++i) avi.video(1000);
        for (int64_t at : avi.videoPositions()) indexedEntries.push_back(at * 8);
        avi.skipTo(kIndexedSize - 8 - 16 * kIndexedFrames);
        avi.index(AviWriter::IndexBase::FileStart);
        avi.finish();
    }
    // Too big: the header written, then a hole up to one byte beyond 2 GiB.
    const QString tooBig = fixture.path(QStringLiteral("big.avi"));
    {
        AviWriter avi(tooBig.toStdString());
        avi.video(1000);
        avi.finish(kAviSizeLimit + 1);
    }
    // A log whose line 306, near its end, holds no number.
    std::string broken = samples::encoderLog(std::vector<int64_t>(300, 60000));
    broken += "300\tP\t3\tbroken\t1\t1\r\n301\tP\t3\t60000\t1\t1\r\n";

    const std::vector<Input> inputs = {
        {fixture.writeLog(QStringLiteral("divx.log"), 300, 80000),
         {},
         QStringLiteral("300"),
         QStringLiteral("log")},
        {fixture.writeTinyAvi(QStringLiteral("scan.avi"), 41708, 50, true),
         {},
         QStringLiteral("50"),
         QStringLiteral("avi")},
        {fixture.write(QStringLiteral("notes.log"), "not a log\r\n"),
         QString::fromLatin1(kInvalidLogTitle),
         {},
         {}},
        {tooBig, QString::fromLatin1(kTooBigTitle), {}, {}},
        {fixture.path(QStringLiteral("missing.avi")), QStringLiteral("Cannot read file"), {}, {}},
        {indexed, {}, QString::number(kIndexedFrames), QStringLiteral("idx1")},
        {fixture.write(QStringLiteral("broken.log"), broken),
         QStringLiteral("Cannot read file"),
         {},
         {}},
    };

    g_previousHandler = qInstallMessageHandler(quietBoxWarnings);
    QStringList boxes;
    // Every box a job's end opens is answered at once, as a user would answer it.
    QTimer answering;
    answering.setInterval(1);
    connect(&answering, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle();
            box->done(QMessageBox::Ok);
        }
    });
    answering.start();
    auto form = fixture.open();
    const Controls ui(*form);
    form->show();
    const int topLevelsBefore = QApplication::topLevelWidgets().size();

    constexpr int kJobs = 1000;
    int64_t residentAt100 = 0;
    QString frames = ui.EditFrames->text();
    QString mode = ui.LabelMode->text();
    QElapsedTimer clock;
    clock.start();
    for (int job = 0; job < kJobs; ++job) {
        const Input& input = inputs[job % inputs.size()];
        boxes.clear();
        QSignalSpy completed(ui.TimerCheckFinished, &QTimer::timeout);
        QVERIFY(testing::dropFile(*form, input.path));
        QVERIFY2(completed.wait(30000),
                 qPrintable(QStringLiteral("job %1 did not complete").arg(job)));
        QVERIFY(!testing::jobRunning(*form));

        if (!input.frames.isEmpty()) frames = input.frames;
        if (!input.mode.isEmpty()) mode = input.mode;
        QCOMPARE(boxes, input.box.isEmpty() ? QStringList() : QStringList{input.box});
        QCOMPARE(ui.EditFrames->text(), frames);
        QCOMPARE(ui.LabelMode->text(), mode);
        QVERIFY(ui.ButtonDatei->isEnabled());

        // A parameter change between jobs, as a user would make it.
        ui.ComboBoxCDsize->setCurrentIndex(job % 4);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        if (job % 3 == 0) ui.CheckBoxHalf->click();
        if (ui.ComboBoxABitrate->isEnabled()) {
            const QString audio = QString::number(96 + 32 * (job % 4));
            ui.ComboBoxABitrate->setEditText(audio);
            emit ui.ComboBoxABitrate->lineEdit()->textEdited(audio);
        }
        if (job + 1 == 100) residentAt100 = residentBytes();
    }
    const int64_t residentAt1000 = residentBytes();
    answering.stop();
    const double seconds = clock.elapsed() / 1000.0;
    std::printf("soak: %d jobs in %.1f s; resident after 100 jobs %.1f MB, after %d jobs %.1f MB\n",
                kJobs, seconds, residentAt100 / 1048576.0, kJobs, residentAt1000 / 1048576.0);
    qInstallMessageHandler(g_previousHandler);

    // The results are those of the last file, the indexed AVI.
    QCOMPARE(form->results().FramePositions, indexedEntries);
    QCOMPARE(form->results().FrameCount, kIndexedFrames);
    QCOMPARE(form->results().MovieBytes, kIndexedSize);
    QCOMPARE(ui.EditSizeMB->text(), QString::number(bytesToMB(kIndexedSize)));
    QCOMPARE(form->ActionThread()->outcome(), TActionThread::Outcome::Analysed);

    // Nothing of the finished jobs is left over: no boxes, no windows.
    QVERIFY(form->findChildren<QMessageBox*>().isEmpty());
    QCOMPARE(QApplication::topLevelWidgets().size(), topLevelsBefore);
    // Memory does not grow with the number of jobs. Under a sanitizer freed memory is held
    // back on purpose, so only the plain build measures it.
    if (!kSanitized)
        QVERIFY2(residentAt1000 - residentAt100 < 16 * 1048576, "memory grew with the jobs");

    // The window still works: a parameter recomputes, and one more job runs.
    ui.ComboBoxCDsize->setCurrentIndex(0);
    emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
    const QString perCd650 = ui.EditCDGroesse->text();
    ui.ComboBoxCDsize->setCurrentIndex(3);
    emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
    QVERIFY(!perCd650.isEmpty());
    QVERIFY(ui.EditCDGroesse->text() != QStringLiteral("???"));
    QVERIFY(testing::dropFile(*form, inputs[0].path));
    WAIT_FOR_JOB(*form);
    QCOMPARE(ui.EditFrames->text(), QStringLiteral("300"));
    QCOMPARE(ui.LabelMode->text(), QStringLiteral("log"));
    QVERIFY(ui.ComboBoxFramerate->isEnabled());
}

QTEST_MAIN(SoakTest)
#include "SoakTest.moc"
