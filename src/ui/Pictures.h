// The window's pictures, painted by code (film strip, marker, CDs, logo, silhouette), and its icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace splicor::pictures {

QPixmap filmStrip();     // 323 × 26: 20 grey frames at a 16-pixel pitch on a dark strip
QPixmap markerLine();    // one yellow pixel, stretched by its control to 3 × 26
QPixmap cdsFull();       // 117 × 29: four CDs at a 30-pixel pitch
QPixmap cdsHalfFirst();  // 103 × 29: the right half of a CD, then three CDs from 16 on
QPixmap logo();          // 145 × 58, transparent ground
QPixmap silhouette();    // 57 × 41, transparent ground
QIcon windowIcon();      // the installed icon (data/splicor.svg) at 16, 32, 48 and 256

}  // namespace splicor::pictures
