// FullscreenPhotoController: the one full-screen viewer window and its key and scroll
// monitor.
//
//   FullscreenPhotoController::shared()->show(photo, visiblePhotos);
//
// show() closes any open viewer first, then opens a black "Photo" window in full screen on
// the screen of the focused window, at the first photo of the list with the photo's URL
// (nothing opens when there is none). While it exists, an application event filter takes
// the viewer window's keys before any shortcut can (= and + zoom in by 1.25, - zooms out,
// 0 fits, Escape closes, Left and Right step) and turns its scroll wheel into zoom
// (zoom * e^(k * dy): k = 0.005 per pixel of precise deltas, 0.12 per wheel line). Keys and
// wheels of other windows pass untouched. Closing the window by any path removes the filter
// and deletes the window with its pane and image.
//
// The shared controller belongs to the QApplication; it never touches a window after the
// window or the application is gone. GUI thread only.
#pragma once

#include "records/Photo.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kerravine {

class FullscreenPhotoState;
class FullscreenPhotoView;
class OriginalDecodeQueue;

// The viewer's top-level window: "Photo", black, deleted when closed.
class FullscreenPhotoWindow : public QWidget {
    Q_OBJECT

public:
    FullscreenPhotoWindow(FullscreenPhotoState* state, std::function<void()> close, OriginalDecodeQueue* queue);
    FullscreenPhotoState* state() const { return state_; }
    FullscreenPhotoView* view() const { return view_; }

Q_SIGNALS:
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    FullscreenPhotoState* state_;
    FullscreenPhotoView* view_;
};

class FullscreenPhotoController : public QObject {
    Q_OBJECT

public:
    enum class KeyAction { zoomIn, zoomOut, fit, close, previous, next };

    static FullscreenPhotoController* shared();

    void show(const Photo& photo, const PhotoList& list);
    // Closes the open viewer (harmless when none is open).
    void close();
    // Deletes the viewer at once (the application is shutting down).
    void discard();

    FullscreenPhotoWindow* window() const { return window_; }
    bool isMonitorInstalled() const { return monitorInstalled_; }
    // The decode queue of the viewers opened from now on; none: the application's.
    void setDecodeQueue(OriginalDecodeQueue* queue) { queue_ = queue; }

    // The viewer's key table; modifiers other than the keypad's do not matter.
    static std::optional<KeyAction> keyAction(int key, Qt::KeyboardModifiers modifiers);
    // The zoom factor of one wheel event.
    static double wheelFactor(QPoint pixelDelta, QPoint angleDelta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    void removeMonitor();
    bool inViewer(QObject* watched) const;

    QPointer<FullscreenPhotoWindow> window_;
    bool monitorInstalled_ = false;
    OriginalDecodeQueue* queue_ = nullptr;
};

}  // namespace kerravine
