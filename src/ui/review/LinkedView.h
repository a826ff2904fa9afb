// LinkedView: the zoom, scale mode and normalised pan centre that a set of original panes
// share. The owner (the comparison sheet, the full-screen viewer) holds one; panes keep a
// non-owning pointer, read it when they paint and write the centre while dragging.
#pragma once

#include <QObject>
#include <QPointF>

namespace kerravine {

class LinkedView : public QObject {
    Q_OBJECT
public:
    explicit LinkedView(QObject* parent = nullptr) : QObject(parent) {}

    double zoom() const { return zoom_; }
    bool actualPixels() const { return actualPixels_; }
    QPointF center() const { return center_; }

    // Every write announces itself, also when the value did not change (a drag writes the
    // centre at each step).
    void setZoom(double zoom);
    void setActualPixels(bool on);
    void setCenter(QPointF center);
    // Mode and zoom 1, recentred: what "Fit" and "100%" do.
    void reset(bool actualPixels);

Q_SIGNALS:
    void changed();

private:
    double zoom_ = 1.0;
    bool actualPixels_ = false;
    QPointF center_{0.5, 0.5};
};

}  // namespace kerravine
