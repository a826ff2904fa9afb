#include "ui/review/FullscreenPhotoState.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace kerravine {

static const QPointF kCentred(0.5, 0.5);

FullscreenPhotoState::FullscreenPhotoState(PhotoList photos, int index, QObject* parent)
    : QObject(parent), photos_(std::move(photos)), index_(index) {
    Q_ASSERT_X(index_ >= 0 && index_ < photos_.size(), Q_FUNC_INFO, "index must designate a photo");
}

bool FullscreenPhotoState::canMove(int delta) const {
    const qsizetype target = qsizetype(index_) + delta;
    return target >= 0 && target < photos_.size();
}

void FullscreenPhotoState::setZoom(double zoom) {
    if (!std::isfinite(zoom)) return;
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    Q_EMIT zoomChanged();
    if (zoom_ == kMinZoom) setCenter(kCentred);
}

void FullscreenPhotoState::move(int delta) {
    if (!canMove(delta)) return;
    index_ += delta;
    zoom_ = kMinZoom;
    center_ = kCentred;
    Q_EMIT indexChanged();
    Q_EMIT zoomChanged();
    Q_EMIT centerChanged();
}

void FullscreenPhotoState::setCenter(QPointF center) {
    center_ = center;
    Q_EMIT centerChanged();
}

int FullscreenPhotoState::indexOf(const PhotoList& photos, const Photo& photo) {
    for (qsizetype i = 0; i < photos.size(); ++i)
        if (photos[i].url == photo.url) return int(i);
    return -1;
}

}  // namespace kerravine
