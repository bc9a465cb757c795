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

class CliPlotTest : public QObject {
    Q_OBJECT

private slots:
    void chartNamesTheCuts();
    void aPlotThatCannotBeWrittenLeavesNothing();
    void withoutPlotNoQtIsLoaded();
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

QTEST_GUILESS_MAIN(CliPlotTest)
#include "CliPlotTest.moc"
