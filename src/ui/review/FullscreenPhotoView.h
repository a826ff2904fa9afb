// FullscreenPhotoView: the content of the full-screen viewer. The current photo of a
// FullscreenPhotoState in an OriginalPane on black, pinch zoom, two edge strips that step to
// the previous and next photo, and a close button in the top-right corner.
//
//   auto* view = new FullscreenPhotoView(state, [] { FullscreenPhotoController::shared()->close(); });
//
// The strips (100 wide, 64 short of the top and bottom) and the close button (80 x 80) are
// invisible until the pointer is over them; a strip at an end of the list is disabled and
// takes no clicks. A new photo gets a new pane, so its decode starts afresh and nothing of
// the previous photo stays. Keys and the scroll wheel are the controller's. GUI thread only;
// the state outlives the view.
#pragma once

#include "ui/review/LinkedView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QNativeGestureEvent;

namespace kerravine {

class FullscreenPhotoState;
class OriginalDecodeQueue;
class OriginalPane;

// A plain button painted as a dark circle with a chevron or a cross, seen only while hovered
// and enabled.
class FullscreenPhotoButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { previous, next, close };
    explicit FullscreenPhotoButton(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }
    // Whether the circle is drawn now.
    bool showsSymbol() const { return hovered_ && isEnabled(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Kind kind_;
    bool hovered_ = false;
};

class FullscreenPhotoView : public QWidget {
    Q_OBJECT

public:
    // `queue` defaults to the application's decode queue.
    FullscreenPhotoView(FullscreenPhotoState* state, std::function<void()> close, QWidget* parent = nullptr,
                        OriginalDecodeQueue* queue = nullptr);
    ~FullscreenPhotoView() override;

    OriginalPane* pane() const { return pane_; }
    FullscreenPhotoButton* previousStrip() const { return previous_; }
    FullscreenPhotoButton* nextStrip() const { return next_; }
    FullscreenPhotoButton* closeButton() const { return close_; }
    // The zoom at the start of the pinch in progress.
    std::optional<double> gestureZoom() const { return gestureZoom_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPhoto();
    void followState();
    void pinch(QNativeGestureEvent* event);
    void placeOverlays();

    QPointer<FullscreenPhotoState> state_;
    std::function<void()> close_action_;
    OriginalDecodeQueue* queue_;
    LinkedView link_;
    OriginalPane* pane_ = nullptr;
    FullscreenPhotoButton* previous_ = nullptr;
    FullscreenPhotoButton* next_ = nullptr;
    FullscreenPhotoButton* close_ = nullptr;
    bool following_ = false;  // copying the state into the linked view
    double pinchScale_ = 1.0;
    std::optional<double> gestureZoom_;
};

}  // namespace kerravine
