#include "ui/film/FilmCanvas.h"

#include <QPainter>

namespace kerravine {

FilmCanvas::FilmCanvas(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FilmCanvas::setImage(const QImage& image) {
    if (image.cacheKey() == image_.cacheKey() && !image.isNull()) return;
    image_ = image;
    scaled_ = QPixmap();
    update();
}

QRect FilmCanvas::imageRect() const {
    if (image_.isNull()) return {};
    const QRect room = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    if (room.width() <= 0 || room.height() <= 0) return {};
    const QSize fitted = image_.size().scaled(room.size(), Qt::KeepAspectRatio);
    return QRect(room.x() + (room.width() - fitted.width()) / 2, room.y() + (room.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

void FilmCanvas::resizeEvent(QResizeEvent*) { scaled_ = QPixmap(); }

void FilmCanvas::paintEvent(QPaintEvent*) {
    const QRect target = imageRect();
    if (target.isEmpty()) return;
    const qreal dpr = devicePixelRatioF();
    const QSize device = (QSizeF(target.size()) * dpr).toSize();
    if (scaled_.isNull() || scaled_.size() != device) {
        scaled_ = QPixmap::fromImage(image_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(dpr);
    }
    QPainter p(this);
    p.drawPixmap(target.topLeft(), scaled_);
}

}  // namespace kerravine
