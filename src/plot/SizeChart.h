// The picture of a movie's sizes: its data rate along the running time, its key frames, the
// planned cuts and each part's share. One painter for the window's write box, the SVG that
// splicor-cli --plot writes, and the tests; QtGui only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

class QPainter;

namespace splicor::plot {

// A running time as h:mm:ss, rounded to the second.
QString runningTimeText(double seconds);
// Bytes in MiB with two decimals after a ".", whatever the locale: "19.81 MiB".
QString mibText(int64_t bytes);

// What the chart shows, in the movie's own units.
struct SizeChartData {
    double seconds = 0;                  // running time
    std::vector<double> bytesPerSecond;  // one per second of running time, the last maybe partial
    std::vector<double> keyFrameSeconds;
    std::vector<uint32_t> cuts;  // the first frame of parts 2 … n
    std::vector<double> cutSeconds;
    std::vector<int64_t> partBytes;  // predicted, one per part; empty when unknown
    QString title;
};

// The data rate from frame positions (bits from the data's start to each frame's start; the
// data ends at endBits), in whole seconds at frameRate.
SizeChartData sizeChartData(const std::vector<int64_t>& framePositions, int64_t endBits,
                            double frameRate, const std::vector<uint32_t>& keyFrames,
                            const std::vector<uint32_t>& cuts,
                            const std::vector<int64_t>& partBytes);

class SizeChart {
public:
    // Drawn lines and texts: in the palette's colours, so a dark palette gives a dark chart.
    explicit SizeChart(const QPalette& palette = QPalette(), const QFont& font = QFont());

    void setData(SizeChartData data) { m_data = std::move(data); }
    const SizeChartData& data() const { return m_data; }

    // Paints into bounds (logical units); crisp on any device, since every line is cosmetic
    // and placed on whole logical pixels.
    void paint(QPainter& painter, const QRectF& bounds) const;

    // Where the rate is drawn within bounds, and the x of a moment of the running time.
    QRectF plotArea(const QRectF& bounds) const;
    double xOfSecond(const QRectF& bounds, double second) const;

    // The cut lines' colour, the same in every palette.
    static QColor cutColour() { return QColor(235, 110, 0); }

    // Writes the chart as an SVG file of the given size in pixels; false with the reason.
    bool writeSvg(const QString& path, QSize size, QString* error) const;

private:
    SizeChartData m_data;
    QPalette m_palette;
    QFont m_font;
};

}  // namespace splicor::plot
