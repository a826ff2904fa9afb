#include "ui/review/LinkedView.h"

namespace kerravine {

void LinkedView::setZoom(double zoom) {
    zoom_ = zoom;
    Q_EMIT changed();
}

void LinkedView::setActualPixels(bool on) {
    actualPixels_ = on;
    Q_EMIT changed();
}

void LinkedView::setCenter(QPointF center) {
    center_ = center;
    Q_EMIT changed();
}

void LinkedView::reset(bool actualPixels) {
    actualPixels_ = actualPixels;
    zoom_ = 1.0;
    center_ = QPointF(0.5, 0.5);
    Q_EMIT changed();
}

}  // namespace kerravine
