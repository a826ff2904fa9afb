// Where an original pane draws its photo, and how a drag moves the shared centre. Pure
// arithmetic in points (device-independent pixels), origin top left, y down.
//
// Base scale: fit (min(W/iw, H/ih), enlarging small photos too) or actual pixels
// (1 / max(dpr, 1), one image pixel per device pixel), times the zoom. The normalised centre
// places an overflowing image: 0 aligns its left (top) edge with the pane's, 1 its right
// (bottom) edge; on an axis where it fits it is centred whatever the centre says.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace kerravine {

struct PaneGeometry {
    QSizeF pane;
    double scale = 0;      // points per image pixel, zoom included
    QSizeF displayed;      // dw × dh
    QPointF overflow;      // dw − W, dh − H, unclamped (negative where the image fits)
    QRectF imageRect;      // where the whole image lies in the pane
};

PaneGeometry layoutImage(QSizeF pane, QSize image, double zoom, bool actualPixels, double dpr, QPointF center);

// The centre for a drag that began at centre `start` and has moved by `translation` points.
QPointF dragCenter(QPointF start, QPointF translation, const PaneGeometry& geometry);

}  // namespace kerravine
