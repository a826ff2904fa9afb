#include "ui/review/FullscreenPhotoView.h"

#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/OriginalPane.h"

#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace kerravine {

namespace {

constexpr int kStripWidth = 100;
constexpr int kStripInset = 64;
constexpr int kCloseArea = 80;
constexpr double kPinchMinimum = 0.01;

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Button, QColor(45, 45, 45));
    p.setColor(QPalette::Highlight, QColor(90, 140, 120));
    return p;
}

}  // namespace

FullscreenPhotoButton::FullscreenPhotoButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    switch (kind) {
    case Kind::previous: setAccessibleName(QStringLiteral("Previous photo")); break;
    case Kind::next: setAccessibleName(QStringLiteral("Next photo")); break;
    case Kind::close:
        setAccessibleName(QStringLiteral("Close"));
        setToolTip(QStringLiteral("Close (Esc)"));
        break;
    }
}

void FullscreenPhotoButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FullscreenPhotoButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FullscreenPhotoButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void FullscreenPhotoButton::paintEvent(QPaintEvent*) {
    if (!showsSymbol()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    // The symbol's size plus 16 of padding on each side (chevrons), or a 40-point circle.
    const double radius = kind_ == Kind::close ? 20.0 : 30.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(std::lround(0.45 * 255))));
    p.drawEllipse(c, radius, radius);

    QPen pen(palette().color(QPalette::WindowText), kind_ == Kind::close ? 2.2 : 3.0, Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (kind_) {
    case Kind::previous:
        path.moveTo(c + QPointF(5, -11));
        path.lineTo(c + QPointF(-6, 0));
        path.lineTo(c + QPointF(5, 11));
        break;
    case Kind::next:
        path.moveTo(c + QPointF(-5, -11));
        path.lineTo(c + QPointF(6, 0));
        path.lineTo(c + QPointF(-5, 11));
        break;
    case Kind::close:
        path.moveTo(c + QPointF(-6, -6));
        path.lineTo(c + QPointF(6, 6));
        path.moveTo(c + QPointF(6, -6));
        path.lineTo(c + QPointF(-6, 6));
        break;
    }
    p.drawPath(path);
}

FullscreenPhotoView::FullscreenPhotoView(FullscreenPhotoState* state, std::function<void()> close, QWidget* parent,
                                         OriginalDecodeQueue* queue)
    : QWidget(parent), state_(state), close_action_(std::move(close)), queue_(queue) {
    Q_ASSERT_X(state, Q_FUNC_INFO, "a state is required");
    setPalette(darkPalette());
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    previous_ = new FullscreenPhotoButton(FullscreenPhotoButton::Kind::previous, this);
    next_ = new FullscreenPhotoButton(FullscreenPhotoButton::Kind::next, this);
    close_ = new FullscreenPhotoButton(FullscreenPhotoButton::Kind::close, this);
    connect(previous_, &QAbstractButton::clicked, this, [this] { if (state_) state_->move(-1); });
    connect(next_, &QAbstractButton::clicked, this, [this] { if (state_) state_->move(+1); });
    connect(close_, &QAbstractButton::clicked, this, [this] { if (close_action_) close_action_(); });
    for (QWidget* w : {static_cast<QWidget*>(previous_), static_cast<QWidget*>(next_), static_cast<QWidget*>(close_)})
        w->installEventFilter(this);

    // The pane draws from the linked view; the state is the truth, the pane writes the
    // centre while dragging.
    connect(&link_, &LinkedView::changed, this, [this] {
        if (!following_ && state_ && link_.center() != state_->center()) state_->setCenter(link_.center());
    });
    connect(state, &FullscreenPhotoState::zoomChanged, this, &FullscreenPhotoView::followState);
    connect(state, &FullscreenPhotoState::centerChanged, this, &FullscreenPhotoView::followState);
    connect(state, &FullscreenPhotoState::indexChanged, this, [this] {
        gestureZoom_.reset();
        showPhoto();
    });
    showPhoto();
}

FullscreenPhotoView::~FullscreenPhotoView() = default;

void FullscreenPhotoView::followState() {
    if (!state_) return;
    const bool was = std::exchange(following_, true);
    if (link_.zoom() != state_->zoom()) link_.setZoom(state_->zoom());
    if (link_.center() != state_->center()) link_.setCenter(state_->center());
    following_ = was;
}

void FullscreenPhotoView::showPhoto() {
    if (!state_) return;
    followState();
    // A fresh pane per photo: no image, error or drag of the previous one survives. The old
    // one may be the receiver of the event that stepped, so it goes once that is done.
    if (pane_) {
        pane_->hide();
        pane_->removeEventFilter(this);
        pane_->setParent(nullptr);
        pane_->deleteLater();
    }
    pane_ = new OriginalPane(&link_, this, queue_);
    pane_->installEventFilter(this);
    layout()->addWidget(pane_);
    pane_->setPhoto(state_->photo());
    pane_->show();
    previous_->setEnabled(state_->canMove(-1));
    next_->setEnabled(state_->canMove(+1));
    placeOverlays();
}

void FullscreenPhotoView::placeOverlays() {
    const int w = width(), h = height();
    const int stripHeight = std::max(0, h - 2 * kStripInset);
    previous_->setGeometry(0, kStripInset, kStripWidth, stripHeight);
    next_->setGeometry(w - kStripWidth, kStripInset, kStripWidth, stripHeight);
    close_->setGeometry(w - kCloseArea, 0, kCloseArea, kCloseArea);
    previous_->raise();
    next_->raise();
    close_->raise();  // above the next strip where they overlap
}

void FullscreenPhotoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool FullscreenPhotoView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        pinch(static_cast<QNativeGestureEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

bool FullscreenPhotoView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        pinch(static_cast<QNativeGestureEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FullscreenPhotoView::pinch(QNativeGestureEvent* event) {
    event->accept();
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
        pinchScale_ = 1.0;
        gestureZoom_.reset();
        return;
    case Qt::EndNativeGesture:
        pinchScale_ = 1.0;
        gestureZoom_.reset();
        return;
    case Qt::ZoomNativeGesture:
        break;
    default:
        return;
    }
    if (!state_ || !std::isfinite(event->value())) return;
    // Qt reports each update's change; the pinch's scale is their sum.
    pinchScale_ += event->value();
    if (!gestureZoom_) {
        if (std::abs(pinchScale_ - 1.0) < kPinchMinimum) return;
        gestureZoom_ = state_->zoom();
    }
    state_->setZoom(pinchScale_ * *gestureZoom_);
}

}  // namespace kerravine
