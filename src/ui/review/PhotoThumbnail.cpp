#include "ui/review/PhotoThumbnail.h"

#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/ThumbnailSource.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace kerravine {

PhotoThumbnail::PhotoThumbnail(ThumbnailSource* source, QWidget* parent) : QWidget(parent), source_(source) {}

PhotoThumbnail::~PhotoThumbnail() { stop(); }

void PhotoThumbnail::setPhoto(const FileUrl& url, const QString& identity) {
    if (url_ == url && identity_ == identity) return;
    url_ = url;
    identity_ = identity;
    stop();
    image_ = QImage();
    update();
    if (isVisible()) load();
}

void PhotoThumbnail::stop() {
    if (request_) request_->request_stop();
    request_.reset();
}

void PhotoThumbnail::load() {
    if (!source_ || !url_ || request_ || !image_.isNull()) return;
    auto ticket = std::make_shared<std::stop_source>();
    request_ = ticket;
    QPointer<PhotoThumbnail> self(this);
    source_->request(*url_, this, [self, ticket](QImage img) {
        // A stopped request's answer belongs to an identity that is gone.
        if (!self || ticket->stop_requested() || self->request_ != ticket) return;
        self->request_.reset();
        self->image_ = std::move(img);
        self->update();
        Q_EMIT self->loaded();
    }, ticket->get_token());
}

void PhotoThumbnail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

void PhotoThumbnail::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
    image_ = QImage();
}

void PhotoThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = rect();
    QPainterPath clip;
    clip.addRoundedRect(frame, radius_, radius_);
    p.setClipPath(clip);
    if (image_.isNull()) {
        p.fillPath(clip, theme::primary(palette(), 0.06));
        const int px = 28;
        const QPixmap symbol = symbols::pixmap(QStringLiteral("photo"), px, theme::tertiaryText(palette()), devicePixelRatioF());
        p.drawPixmap(QPointF(frame.center().x() - px / 2.0, frame.center().y() - px / 2.0), symbol);
        return;
    }
    QSizeF size = image_.size();
    size.scale(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                        size.height());
    p.drawImage(target, image_);
}

}  // namespace kerravine
