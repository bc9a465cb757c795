// Paints the window's pictures to the measures the layout gives them.
#include "ui/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>

namespace splicor::pictures {

namespace {

// Shared by the film strip, the logo and the silhouette.
const QColor kFrameGrey(136, 134, 132);
const QColor kStripDark(53, 48, 46);

QPixmap transparentPixmap(int width, int height) {
    // A new QPixmap's pixels are undefined; filling it with transparent lets unpainted pixels show
    // the ground.
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// One CD of 27 × 27 pixels with its left edge at x; clipRight cuts it off (for the half CD).
void paintCd(QPainter& painter, qreal x, qreal y) {
    // The half-pixel inset puts the 1-pixel outline on pixel centres. The disc spans x+0.5 to
    // x+26.5, so one CD fills 27 pixels from x.
    const QRectF disc(x + 0.5, y + 0.5, 26, 26);
    // Moving the gradient's centre up and to the left puts the bright spot off the middle.
    QRadialGradient shine(disc.center() + QPointF(-4, -5), 17);
    shine.setColorAt(0, QColor(250, 250, 252));
    shine.setColorAt(0.45, QColor(200, 214, 232));
    shine.setColorAt(0.7, QColor(226, 206, 236));
    shine.setColorAt(1, QColor(168, 178, 196));
    painter.setPen(QPen(QColor(96, 104, 120), 1));
    painter.setBrush(shine);
    painter.drawEllipse(disc);
    painter.setPen(QPen(QColor(150, 156, 168), 1));
    painter.setBrush(QColor(236, 238, 242));
    painter.drawEllipse(disc.center(), 5, 5);
    // With a transparent brush, only the centre hole's outline is drawn.
    painter.setBrush(Qt::transparent);
    painter.setPen(QPen(QColor(96, 104, 120), 1));
    painter.drawEllipse(disc.center(), 2, 2);
}

}  // namespace

QPixmap filmStrip() {
    QPixmap pixmap(323, 26);
    pixmap.fill(kStripDark);
    QPainter painter(&pixmap);
    // Perforation dashes along both edges.
    for (int x = 2; x < 323; x += 8) {
        painter.fillRect(x, 1, 4, 2, kFrameGrey);
        painter.fillRect(x, 23, 4, 2, kFrameGrey);
    }
    // The frames are 13 wide at a 16-pixel pitch from x = 2; the 20th starts at 306 and ends at
    // 319, inside the 323 width.
    for (int frame = 0; frame < 20; ++frame)
        painter.fillRect(2 + frame * 16, 5, 13, 16, kFrameGrey);
    return pixmap;
}

QPixmap markerLine() {
    QPixmap pixmap(1, 1);
    pixmap.fill(QColor(255, 255, 0));
    return pixmap;
}

QPixmap cdsFull() {
    QPixmap pixmap = transparentPixmap(117, 29);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The CDs start at 0, 30, 60 and 90; the last ends at 90 + 27 = 117, the pixmap's width.
    for (int cd = 0; cd < 4; ++cd) paintCd(painter, cd * 30, 1);
    return pixmap;
}

QPixmap cdsHalfFirst() {
    QPixmap pixmap = transparentPixmap(103, 29);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // save() and restore() keep the clip to the half CD, so the three whole CDs after it are not
    // cut.
    painter.save();
    painter.setClipRect(0, 0, 13, 29);
    // At x = -14 the disc spans -13.5 to 12.5 with its centre at -0.5, so the clip from 0 to 13
    // keeps the right half.
    paintCd(painter, -14, 1);  // only its right half lies inside the clip
    painter.restore();
    // These start at 16, 46 and 76; the last ends at 76 + 27 = 103, the width.
    for (int cd = 0; cd < 3; ++cd) paintCd(painter, 16 + cd * 30, 1);
    return pixmap;
}

QPixmap logo() {
    QPixmap pixmap = transparentPixmap(145, 58);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A strip of film cut in two, with the name beside it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kStripDark);
    // The two halves leave a gap from x = 20 to 24, and the yellow cut line at x = 22 runs through
    // it.
    painter.drawRoundedRect(QRectF(2, 8, 18, 42), 2, 2);
    painter.drawRoundedRect(QRectF(24, 8, 18, 42), 2, 2);
    // y = 11, 17, …, 47 gives seven holes down each half.
    for (int y = 11; y < 48; y += 6) {
        painter.fillRect(QRectF(4, y, 3, 3), QColor(220, 220, 220));
        painter.fillRect(QRectF(35, y, 3, 3), QColor(220, 220, 220));
    }
    painter.fillRect(QRectF(9, 12, 8, 14), kFrameGrey);
    painter.fillRect(QRectF(9, 30, 8, 14), kFrameGrey);
    painter.fillRect(QRectF(26, 12, 8, 14), kFrameGrey);
    painter.fillRect(QRectF(26, 30, 8, 14), kFrameGrey);
    painter.setPen(QPen(QColor(255, 255, 0), 2));
    painter.drawLine(QPointF(22, 4), QPointF(22, 54));

    QFont font;
    // Qt takes the first of these families that is installed.
    font.setFamilies({"Tahoma", "Liberation Sans", "FreeSans", "DejaVu Sans"});
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 128));
    // The text box runs from x = 46 to 145, the pixmap's right edge.
    painter.drawText(QRectF(46, 6, 99, 32), Qt::AlignLeft | Qt::AlignVCenter, "Splicor");
    font.setPixelSize(10);
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(QColor(0, 128, 128));
    painter.drawText(QRectF(47, 36, 98, 16), Qt::AlignLeft | Qt::AlignVCenter, "cut to size");
    return pixmap;
}

QPixmap silhouette() {
    QPixmap pixmap = transparentPixmap(57, 41);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 48));
    // A person with a pair of scissors raised over a strip of film.
    painter.drawEllipse(QRectF(8, 3, 11, 11));
    QPainterPath body;
    // The two curves meet at the neck (13.5, 16) and close along the bottom edge at y = 40.
    body.moveTo(4, 40);
    body.cubicTo(4, 22, 8, 16, 13.5, 16);
    body.cubicTo(19, 16, 23, 22, 23, 40);
    body.closeSubpath();
    painter.drawPath(body);
    painter.setPen(QPen(QColor(40, 40, 48), 3, Qt::SolidLine, Qt::RoundCap));
    // The round-capped line is the raised arm, reaching the scissors' rings at about (32, 12).
    painter.drawLine(QPointF(20, 21), QPointF(32, 12));
    painter.setPen(QPen(QColor(40, 40, 48), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(31, 8, 5, 5));
    painter.drawEllipse(QRectF(34, 12, 5, 5));
    painter.drawLine(QPointF(36, 10), QPointF(44, 5));
    painter.drawLine(QPointF(38, 14), QPointF(46, 11));
    // The strip of film lies in the lower right, beneath the scissors.
    painter.fillRect(QRectF(28, 28, 28, 11), kStripDark);
    for (int x = 30; x < 56; x += 6) painter.fillRect(QRectF(x, 31, 4, 5), kFrameGrey);
    return pixmap;
}

QIcon windowIcon() {
    // The same SVG that is installed as the desktop's icon, so the two cannot drift apart.
    QSvgRenderer renderer(QStringLiteral(":/splicor/splicor.svg"));
    QIcon icon;
    // render() scales the SVG to the painter's device, so each size is drawn at its own resolution
    // rather than scaled from one pixmap.
    for (int size : {16, 32, 48, 256}) {
        QPixmap pixmap = transparentPixmap(size, size);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // QIcon picks the stored size nearest to each use.
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace splicor::pictures
