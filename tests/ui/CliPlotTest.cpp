// splicor-cli --plot: the write box's chart as SVG for scripts, through the plot module that
// only --plot loads.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "SvgTexts.h"
#include "plot/SizeChart.h"

class CliPlotTest : public QObject {
    Q_OBJECT

private slots:
    void chartNamesTheCuts();
    void aPlotThatCannotBeWrittenLeavesNothing();
    void withoutPlotNoQtIsLoaded();
    void theRateEndsWithTheFrames_data();
    void theRateEndsWithTheFrames();
};

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run cli(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(SPLICOR_CLI), arguments);
    Run run;
    if (!process.waitForFinished(60000)) return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

}  // namespace

void CliPlotTest::chartNamesTheCuts() {
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("chart.svg"));
    const QString log = QStringLiteral(SPLICOR_SAMPLE_LOG);
    const Run run = cli({QStringLiteral("--json"), QStringLiteral("--cd-size"),
                         QStringLiteral("650"), QStringLiteral("--plot"), svg, log});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray cuts = QJsonDocument::fromJson(run.out).object().value("cuts").toArray();
    QVERIFY(cuts.size() >= 2);

    const splicor::testing::SvgTexts chart = splicor::testing::readSvg(svg);
    QVERIFY2(chart.error.isEmpty(), qPrintable(chart.error));
    const QStringList& texts = chart.texts;
    QCOMPARE(chart.title, QStringLiteral("divx.log"));
    for (const QJsonValue cut : cuts)
        if (cut.toInt() != 0)
            QVERIFY2(texts.contains(QStringLiteral("cut %1").arg(cut.toInt())),
                     qPrintable(texts.join('|')));
    QVERIFY(texts.contains(QStringLiteral("Part 1")));
}

void CliPlotTest::aPlotThatCannotBeWrittenLeavesNothing() {
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("missing folder/chart.svg"));
    const Run run = cli({QStringLiteral("--plot"), svg, QStringLiteral(SPLICOR_SAMPLE_LOG)});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("chart.svg"), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QVERIFY(!QFile::exists(svg));
}

void CliPlotTest::withoutPlotNoQtIsLoaded() {
    // The dynamic linker names every library it loads: a log's plan loads no Qt, --plot does.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    QTemporaryDir dir;
    const Run plain = cli({QStringLiteral(SPLICOR_SAMPLE_LOG)}, environment);
    QCOMPARE(plain.exitCode, 0);
    QVERIFY(!plain.err.contains("libQt6"));
    const Run plotted = cli({QStringLiteral("--plot"), dir.filePath(QStringLiteral("a.svg")),
                             QStringLiteral(SPLICOR_SAMPLE_LOG)},
                            environment);
    QCOMPARE(plotted.exitCode, 0);
    QVERIFY(plotted.err.contains("libQt6Svg"));
}

// 2.04 s of frames of 1,000 bytes at 25 fps: every second's rate is 25,000 bytes, also the last
// one of a single frame, whether the data ends with the last frame (a log) or the file goes on
// with an AVI's index (which once drew a peak 25 times the movie's rate).
void CliPlotTest::theRateEndsWithTheFrames_data() {
    QTest::addColumn<qint64>("tailBytes");
    QTest::newRow("the last frame's end") << qint64{1000};
    QTest::newRow("an index behind it") << qint64{600000};
}

void CliPlotTest::theRateEndsWithTheFrames() {
    QFETCH(qint64, tailBytes);
    std::vector<int64_t> positions;
    for (int64_t frame = 0; frame < 51; ++frame) positions.push_back(frame * 8000);
    const splicor::plot::SizeChartData data = splicor::plot::sizeChartData(
        positions, positions.back() + tailBytes * 8, 25.0, {0}, {}, {});
    QCOMPARE(data.bytesPerSecond.size(), size_t{3});
    for (const double rate : data.bytesPerSecond) QCOMPARE(rate, 25000.0);
}

QTEST_GUILESS_MAIN(CliPlotTest)
#include "CliPlotTest.moc"
