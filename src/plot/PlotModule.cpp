// The plot module's one entry: the chart of plot::SizeChart written as SVG, for splicor-cli.
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "plot/PlotModuleApi.h"
#include "plot/SizeChart.h"

namespace {

// Fonts need an application; a program without a window gets one that draws off screen.
void ensureApplication() {
    // Returns at once when an application already exists, whether the window's or one made by an
    // earlier call, so at most one is ever made here.
    if (QCoreApplication::instance()) return;
    // The arguments are static because Qt requires argc and argv to stay valid for the whole life
    // of the application; "-platform offscreen" selects Qt's offscreen platform.
    static int argc = 3;
    static char name[] = "splicor-cli", platform[] = "-platform", offscreen[] = "offscreen";
    static char* argv[] = {name, platform, offscreen, nullptr};
    // The application is never deleted and lives until the process ends.
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
}

// Copies the reason as UTF-8 into error, cut to errorSize - 1 bytes plus a closing zero, and
// always returns 1. With errorSize 8, "not this program's plot module" becomes "not thi".
int fail(const QString& reason, char* error, size_t errorSize) {
    if (error && errorSize > 0) {
        const QByteArray text = reason.toUtf8();
        const size_t length = std::min(errorSize - 1, static_cast<size_t>(text.size()));
        std::memcpy(error, text.constData(), length);
        error[length] = '\0';
    }
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int splicor_plot_write_svg(
    const splicor::plot::module::Chart* chart, char* error, size_t errorSize) {
    using splicor::plot::module::kApiVersion;
    // The version is checked before any other field is read, so a chart built against another
    // layout is refused.
    if (!chart || chart->version != kApiVersion)
        return fail(QStringLiteral("not this program's plot module"), error, errorSize);
    try {
        ensureApplication();
        // Each pointer must hold at least its count of entries; a count of 0 gives an empty
        // vector.
        const std::vector<int64_t> positions(chart->framePositions,
                                             chart->framePositions + chart->frameCount);
        const std::vector<uint32_t> keys(chart->keyFrames, chart->keyFrames + chart->keyFrameCount);
        const std::vector<uint32_t> cuts(chart->cuts, chart->cuts + chart->cutCount);
        const std::vector<int64_t> bytes(chart->partBytes, chart->partBytes + chart->partCount);
        splicor::plot::SizeChartData data = splicor::plot::sizeChartData(
            positions, chart->endBits, chart->frameRate, keys, cuts, bytes);
        data.title = QString::fromUtf8(chart->title ? chart->title : "");
        splicor::plot::SizeChart painter;
        painter.setData(std::move(data));
        QString reason;
        // QFile::decodeName turns the path's system bytes into a QString.
        if (!painter.writeSvg(QFile::decodeName(chart->path), QSize(chart->width, chart->height),
                              &reason))
            return fail(reason, error, errorSize);
        return 0;
    } catch (const std::exception& failure) {
        return fail(QString::fromUtf8(failure.what()), error, errorSize);
    }
}
