// The data-rate chart: a stepped area of bytes per second, key-frame ticks under it, the parts
// shaded in turn, a line at each cut and the parts' predicted sizes over them.
#include "plot/SizeChart.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStringList>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>

namespace splicor::plot {
namespace {

// The tick length in pixels. It is also part of the bottom margin in plotArea.
constexpr double kTick = 5;  // key-frame ticks, below the plot
constexpr double kGap = 4;

// From 1 MiB/s up it shows one decimal below 10 and none from 10 on: 1572864 gives "1.5 MiB/s".
// Below that it shows whole KiB: 512000 gives "500 KiB/s".
QString rateText(double bytesPerSecond) {
    const double mib = bytesPerSecond / (1024.0 * 1024.0);
    if (mib >= 1) return QStringLiteral("%1 MiB/s").arg(mib, 0, 'f', mib < 10 ? 1 : 0);
    return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 0);
}

// A step of 1, 2 or 5 times a power of ten seconds (or of minutes and hours) that leaves room
// for a label every `room` pixels.
double timeStep(double seconds, double width, double room) {
    // Takes the first step whose label count times room fits the width. For 3600 s, width 600 and
    // room 80, the step must be at least 480, so it is 600. Longer runs fall back to a day.
    static const double steps[] = {1,   2,   5,    10,   15,   30,    60,    120,  300,
                                   600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
    for (double step : steps)
        if (seconds / step * room <= width) return step;
    return 86400;
}

// A whole logical pixel's centre, so that a one-pixel line covers whole device pixels.
double onPixel(double x) { return std::floor(x) + 0.5; }

}  // namespace

// QString::arg with 'f' formats without the locale, so the separator is always ".": 20772864 bytes
// give "19.81 MiB".
QString mibText(int64_t bytes) {
    return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 2);
}

// Negative times count as 0. The hours are not padded: 3725.6 s rounds to 3726 and gives
// "1:02:06".
QString runningTimeText(double seconds) {
    const auto whole = static_cast<int64_t>(std::llround(std::max(0.0, seconds)));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

SizeChartData sizeChartData(const std::vector<int64_t>& framePositions, int64_t endBits,
                            double frameRate, const std::vector<uint32_t>& keyFrames,
                            const std::vector<uint32_t>& cuts,
                            const std::vector<int64_t>& partBytes) {
    SizeChartData data;
    const size_t frames = framePositions.size();
    // The default data, with seconds 0, makes paint show "No frames to chart".
    if (frames == 0 || frameRate <= 0) return data;
    data.seconds = static_cast<double>(frames) / frameRate;
    // 100 frames at 25 fps give 4 seconds; 101 frames give 4.04, so 5 seconds, the last one
    // partial.
    const auto secondsCount = static_cast<size_t>(std::ceil(data.seconds));
    data.bytesPerSecond.assign(secondsCount, 0.0);
    for (size_t second = 0; second < secondsCount; ++second) {
        // Second s covers frames [ceil(s·rate), ceil((s+1)·rate)). At 29.97 fps, second 1 starts
        // at frame 30.
        const auto first = static_cast<size_t>(std::ceil(static_cast<double>(second) * frameRate));
        auto next = std::min(
            frames, static_cast<size_t>(std::ceil(static_cast<double>(second + 1) * frameRate)));
        // The second's data runs to the start of the next second's first frame, or to endBits for
        // the last second.
        int64_t end = next < frames ? framePositions[next] : endBits;
        // Where the data's end is that of the file (an AVI's index and trailing audio behind the
        // last frame), the last frame's own size is unknown: the second ends before it.
        if (next == frames && (end < framePositions.back() ||
                               end - framePositions.back() >
                                   4 * (framePositions.back() - framePositions[first]) + 8)) {
            // This drops the last frame when endBits lies before its start, or lies more than four
            // times the span of the second's other frames plus 8 bits beyond it. The second then
            // ends where that frame begins and may become empty.
            --next;
            end = framePositions[next];
        }
        // A second in which no frame starts, such as second 1 at 0.5 fps, repeats the previous
        // rate; second 0 stays 0.
        if (first >= next) {
            if (second > 0) data.bytesPerSecond[second] = data.bytesPerSecond[second - 1];
            continue;
        }
        const double bytes = static_cast<double>(end - framePositions[first]) / 8.0;
        // A partial last second counts at its rate, not at its share.
        const double span = static_cast<double>(next - first) / frameRate;
        // A negative difference between positions counts as 0 rather than as a negative rate.
        data.bytesPerSecond[second] = std::max(0.0, bytes / span);
    }
    for (uint32_t key : keyFrames)
        if (key < frames) data.keyFrameSeconds.push_back(key / frameRate);
    data.cuts = cuts;
    // Cuts are not filtered here; xOfSecond clamps any beyond the running time to the plot's edge.
    for (uint32_t cut : cuts) data.cutSeconds.push_back(cut / frameRate);
    data.partBytes = partBytes;
    return data;
}

SizeChart::SizeChart(const QPalette& palette, const QFont& font)
    : m_palette(palette), m_font(font) {}

// The left margin fits a rate label plus two gaps, the top fits two text rows, and the bottom fits
// a tick, a row and a gap. The values are floored onto whole pixels, and width and height are at
// least 1.
QRectF SizeChart::plotArea(const QRectF& bounds) const {
    const QFontMetricsF metrics(m_font);
    const double left = metrics.horizontalAdvance(QStringLiteral("00.0 MiB/s")) + 2 * kGap;
    const double top = metrics.height() * 2 + kGap;  // part sizes, then cut labels
    const double bottom = kTick + metrics.height() + kGap;
    return QRectF(std::floor(bounds.left() + left), std::floor(bounds.top() + top),
                  std::floor(std::max(1.0, bounds.width() - left - kGap * 3)),
                  std::floor(std::max(1.0, bounds.height() - top - bottom)));
}

// With a plot at left 80 and width 500 and 100 seconds, second 30 maps to 230.
double SizeChart::xOfSecond(const QRectF& bounds, double second) const {
    const QRectF plot = plotArea(bounds);
    if (m_data.seconds <= 0) return plot.left();
    return plot.left() + plot.width() * std::clamp(second / m_data.seconds, 0.0, 1.0);
}

void SizeChart::paint(QPainter& painter, const QRectF& bounds) const {
    // Every return below is preceded by restore, so the caller's painter state is kept.
    painter.save();
    painter.setFont(m_font);
    const QFontMetricsF metrics(painter.font());
    const QColor text = m_palette.color(QPalette::Text);
    const QColor highlight = m_palette.color(QPalette::Highlight);
    painter.fillRect(bounds, m_palette.color(QPalette::Base));
    const QRectF plot = plotArea(bounds);
    const double seconds = m_data.seconds;
    if (seconds <= 0 || m_data.bytesPerSecond.empty()) {
        painter.setPen(text);
        painter.drawText(bounds, Qt::AlignCenter, QStringLiteral("No frames to chart"));
        painter.restore();
        return;
    }
    auto x = [&](double second) { return xOfSecond(bounds, second); };

    // Each part's share, shaded in turn, with its predicted size above it.
    std::vector<double> edges{0};
    // The edges are 0, then each cut's second, then the end, so n cuts give n + 1 parts.
    edges.insert(edges.end(), m_data.cutSeconds.begin(), m_data.cutSeconds.end());
    edges.push_back(seconds);
    for (size_t part = 0; part + 1 < edges.size(); ++part) {
        const QRectF share(QPointF(x(edges[part]), plot.top()),
                           QPointF(x(edges[part + 1]), plot.bottom()));
        QColor shade = highlight;
        // The parts alternate between alpha 28 and 60 so that neighbouring parts can be told
        // apart.
        shade.setAlpha(part % 2 == 0 ? 28 : 60);
        painter.fillRect(share, shade);
        QString label = QStringLiteral("Part %1").arg(part + 1);
        // When partBytes is shorter or empty, the part is labelled without a size.
        if (part < m_data.partBytes.size())
            label += QStringLiteral(": ") + mibText(m_data.partBytes[part]);
        // A label wider than its part shrinks to the part's number alone.
        if (metrics.horizontalAdvance(label) > share.width()) label = QString::number(part + 1);
        painter.setPen(text);
        painter.drawText(QRectF(share.left(), bounds.top(), share.width(), metrics.height()),
                         Qt::AlignHCenter | Qt::AlignTop, label);
    }

    // The data rate, as steps of one second.
    const double peak = std::max(
        1.0, *std::max_element(m_data.bytesPerSecond.begin(), m_data.bytesPerSecond.end()));
    // A rate of 0 maps to the plot's bottom and peak maps to its top. Because peak is at least 1,
    // all-zero rates do not divide by zero.
    auto y = [&](double rate) { return plot.bottom() - plot.height() * rate / peak; };
    QPainterPath area(QPointF(plot.left(), plot.bottom()));
    for (size_t second = 0; second < m_data.bytesPerSecond.size(); ++second) {
        const double rate = m_data.bytesPerSecond[second];
        area.lineTo(x(static_cast<double>(second)), y(rate));
        // Each second is drawn as a flat step. The last partial second ends at the running time:
        // for 4.04 s it steps from 4 to 4.04.
        area.lineTo(x(std::min(seconds, static_cast<double>(second + 1))), y(rate));
    }
    // The path returns to the baseline at the right so the area closes flat.
    area.lineTo(plot.right(), plot.bottom());
    area.closeSubpath();
    QColor fill = highlight;
    fill.setAlpha(150);
    // Antialiasing is on only for the area; the later lines sit on pixel centres without it.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(area, fill);
    painter.setPen(
        QPen(highlight.lighter(m_palette.color(QPalette::Base).lightness() < 128 ? 140 : 80), 1));
    painter.drawPath(area);
    painter.setRenderHint(QPainter::Antialiasing, false);

    // The frame, the rate scale and the running time.
    painter.setPen(QPen(m_palette.color(QPalette::Mid), 1));
    // The frame is drawn one pixel outside the plot area so it does not overlap the rate.
    painter.drawRect(QRectF(onPixel(plot.left()) - 1, onPixel(plot.top()) - 1, plot.width() + 1,
                            plot.height() + 1));
    painter.setPen(text);
    const QRectF scale(bounds.left(), plot.top(), plot.left() - bounds.left() - kGap,
                       plot.height());
    painter.drawText(scale, Qt::AlignRight | Qt::AlignTop, rateText(peak));
    painter.drawText(scale, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("0"));
    const double step =
        timeStep(seconds, plot.width(), metrics.horizontalAdvance(QStringLiteral("0:00:00")) * 1.6);
    const double labelTop = plot.bottom() + kTick + 1;
    // The 1e-9 tolerance lets the label at the exact running time be drawn despite rounding in the
    // repeated sums.
    for (double at = 0; at <= seconds + 1e-9; at += step) {
        const QString label = runningTimeText(at);
        const double width = metrics.horizontalAdvance(label);
        const double left = std::clamp(x(at) - width / 2, bounds.left(), bounds.right() - width);
        // Labels stop once one would reach past the plot's right edge by more than the right
        // margin. Earlier labels are clamped inside bounds.
        if (at > 0 && x(at) + width / 2 > plot.right() + kGap * 3) break;
        painter.drawText(QRectF(left, labelTop, width + 1, metrics.height()), Qt::AlignLeft, label);
    }

    // Key frames, as ticks under the plot.
    QColor tick = text;
    tick.setAlpha(160);
    painter.setPen(QPen(tick, 1));
    for (double key : m_data.keyFrameSeconds) {
        // Each tick runs from one pixel below the plot down to kTick.
        const double at = onPixel(x(key));
        painter.drawLine(QPointF(at, plot.bottom() + 1), QPointF(at, plot.bottom() + kTick));
    }

    // The cuts: a line each, with its frame over it.
    for (size_t k = 0; k < m_data.cutSeconds.size(); ++k) {
        const double at = onPixel(x(m_data.cutSeconds[k]));
        painter.setPen(QPen(cutColour(), 1));
        painter.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
        const QString label =
            QStringLiteral("cut %1").arg(k < m_data.cuts.size() ? m_data.cuts[k] : 0);
        const double width = metrics.horizontalAdvance(label);
        const double left = std::clamp(at - width / 2, bounds.left(), bounds.right() - width);
        painter.setPen(text);
        // Cut labels use the second text row, under the part labels, matching the two rows
        // reserved by plotArea.
        painter.drawText(QRectF(left, bounds.top() + metrics.height(), width + 1, metrics.height()),
                         Qt::AlignLeft, label);
    }
    painter.restore();
}

bool SizeChart::writeSvg(const QString& path, QSize size, QString* error) const {
    // QSaveFile writes elsewhere and replaces the path only on commit, so every failure below
    // leaves no file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(size);
    // The view box equals the size, so one logical unit is one SVG pixel.
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(m_data.title);
    QStringList cuts;
    for (uint32_t cut : m_data.cuts) cuts << QString::number(cut);
    // The SVG's description lists the cut frames.
    svg.setDescription(cuts.isEmpty()
                           ? QStringLiteral("No cuts")
                           : QStringLiteral("Cuts at frames ") + cuts.join(QStringLiteral(", ")));
    QPainter painter;
    if (!painter.begin(&svg)) {
        if (error) *error = QStringLiteral("the SVG writer did not start");
        return false;
    }
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // The painter is ended before commit so the generator has written the whole SVG.
    painter.end();
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace splicor::plot
