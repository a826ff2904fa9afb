// FullscreenPhotoState: what the full-screen viewer shows. The photo list to step through,
// the current index, the zoom over the fitted size and the normalised pan centre.
//
//   FullscreenPhotoState state(photos, 0);
//   state.setZoom(state.zoom() * 1.25);  // clamped to 1...12; at exactly 1 the photo recentres
//   state.move(+1);                      // next photo, zoom 1, centred; no wrap-around
//
// The key/scroll monitor and the view both change it through these two operations; the
// photo pane writes the centre while dragging. GUI thread only.
#pragma once

#include "records/Photo.h"

#include <QObject>
#include <QPointF>

namespace kerravine {

class FullscreenPhotoState : public QObject {
    Q_OBJECT

public:
    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 12.0;

    // `index` must designate a photo of `photos`.
    FullscreenPhotoState(PhotoList photos, int index, QObject* parent = nullptr);

    const PhotoList& photos() const { return photos_; }
    int index() const { return index_; }
    const Photo& photo() const { return photos_[index_]; }
    double zoom() const { return zoom_; }
    QPointF center() const { return center_; }

    bool canMove(int delta) const;

    // Ignores a value that is not finite; clamps to 1...12; recentres when the result is 1.
    // Notifies even when the value does not change.
    void setZoom(double zoom);
    // Steps to index + delta when that photo exists, with zoom 1 and the centre reset.
    void move(int delta);
    void setCenter(QPointF center);

    // The first position of a photo with `photo`'s URL; -1 when none.
    static int indexOf(const PhotoList& photos, const Photo& photo);

Q_SIGNALS:
    void indexChanged();
    void zoomChanged();
    void centerChanged();

private:
    PhotoList photos_;
    int index_ = 0;
    double zoom_ = 1.0;
    QPointF center_{0.5, 0.5};
};

}  // namespace kerravine
