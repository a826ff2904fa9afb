#include "ui/review/PaneGeometry.h"

#include <algorithm>

namespace kerravine {

PaneGeometry layoutImage(QSizeF pane, QSize image, double zoom, bool actualPixels, double dpr, QPointF center) {
    PaneGeometry g;
    g.pane = pane;
    if (image.isEmpty()) return g;
    const double fit = std::min(pane.width() / image.width(), pane.height() / image.height());
    const double actual = 1.0 / std::max(dpr, 1.0);
    g.scale = zoom * (actualPixels ? actual : std::max(fit, 0.0));
    g.displayed = QSizeF(g.scale * image.width(), g.scale * image.height());
    g.overflow = QPointF(g.displayed.width() - pane.width(), g.displayed.height() - pane.height());
    const double cx = pane.width() / 2 + (0.5 - center.x()) * std::max(g.overflow.x(), 0.0);
    const double cy = pane.height() / 2 + (0.5 - center.y()) * std::max(g.overflow.y(), 0.0);
    g.imageRect = QRectF(cx - g.displayed.width() / 2, cy - g.displayed.height() / 2, g.displayed.width(),
                         g.displayed.height());
    return g;
}

static double dragAxis(double start, double translation, double overflow) {
    if (overflow <= 0) return start;
    double v = start - translation / overflow;
    if (v < 0) v = 0;
    if (!(v < 1)) v = 1;
    return v;
}

QPointF dragCenter(QPointF start, QPointF translation, const PaneGeometry& geometry) {
    return {dragAxis(start.x(), translation.x(), geometry.overflow.x()),
            dragAxis(start.y(), translation.y(), geometry.overflow.y())};
}

}  // namespace kerravine
