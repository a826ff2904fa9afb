#include "ui/review/OriginalPane.h"

#include "platform/Errors.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/review/LinkedView.h"
#include "ui/review/OriginalDecodeQueue.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace kerravine {

OriginalPane::OriginalPane(LinkedView* view, QWidget* parent, OriginalDecodeQueue* queue)
    : QWidget(parent), queue_(queue ? queue : &OriginalDecodeQueue::shared()) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    loading_ = new QWidget(this);
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    loadingColumn->setSpacing(6);
    auto* bar = new QProgressBar(loading_);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    auto* loadingText = new QLabel(QStringLiteral("Loading original…"), loading_);
    loadingText->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(loadingText);
    loadingColumn->addWidget(bar, 0, Qt::AlignHCenter);
    loadingColumn->addWidget(loadingText, 0, Qt::AlignHCenter);

    errorView_ = new QWidget(this);
    auto* errorColumn = new QVBoxLayout(errorView_);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(10);
    auto* symbol = new QLabel(errorView_);
    symbol->setPixmap(symbols::pixmap(QStringLiteral("exclamationmark.triangle"), 28,
                                      theme::secondaryText(palette()), devicePixelRatioF()));
    errorLabel_ = new QLabel(errorView_);
    errorLabel_->setFont(theme::font(theme::TextStyle::caption));
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextFormat(Qt::PlainText);
    errorColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    errorColumn->addWidget(errorLabel_);

    for (QWidget* w : {loading_, errorView_}) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(w, 0, Qt::AlignCenter);
    }
    setView(view);
    showState();
}

OriginalPane::~OriginalPane() {
    stop_.request_stop();
}

void OriginalPane::setView(LinkedView* view) {
    disconnect(viewConnection_);
    view_ = view;
    if (view) viewConnection_ = connect(view, &LinkedView::changed, this, qOverload<>(&QWidget::update));
    update();
}

void OriginalPane::setPhoto(const Photo& photo) {
    const bool same = photo_ && photo_->url == photo.url;
    photo_ = photo;
    if (!same) startLoad();
}

void OriginalPane::startLoad() {
    stop_.request_stop();
    stop_ = std::stop_source();
    image_.reset();
    error_.reset();
    dragStart_.reset();
    const quint64 generation = ++generation_;
    setAccessibleName(QStringLiteral("Original photo: ") + photo_->url.fileName());
    showState();
    update();
    queue_->load(photo_->url.fsPath(), stop_.get_token(), this,
                 [this, generation](Outcome<OriginalDecodeQueue::Result> r) {
                     // A newer photo or a stop since: drop whatever came back.
                     if (generation != generation_ || stop_.stop_requested()) return;
                     if (r.ok()) {
                         image_ = std::move(*r.value);
                     } else if (isCancellation(r.error)) {
                         return;
                     } else {
                         error_ = QString::fromStdString(errorDescription(r.error));
                     }
                     showState();
                     update();
                 });
}

OriginalPane::State OriginalPane::state() const {
    if (image_) return State::shown;
    if (error_) return State::failed;
    return photo_ ? State::loading : State::empty;
}

void OriginalPane::showState() {
    const State s = state();
    loading_->setVisible(s == State::loading);
    errorView_->setVisible(s == State::failed);
    if (s == State::failed) errorLabel_->setText(*error_);
    Q_EMIT stateChanged();
}

void OriginalPane::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void OriginalPane::setOutlined(bool outlined) {
    if (outlined_ == outlined) return;
    outlined_ = outlined;
    update();
}

PaneGeometry OriginalPane::imageGeometry() const {
    const LinkedView* v = view_.data();
    return layoutImage(QSizeF(size()), image_ ? image_->size() : QSize(), v ? v->zoom() : 1.0,
                       v && v->actualPixels(), devicePixelRatioF(), v ? v->center() : QPointF(0.5, 0.5));
}

void OriginalPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF bounds(rect());
    QPainterPath clip;
    if (cornerRadius_ > 0) {
        clip.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(clip);
    }
    p.fillRect(bounds, QColor(0, 0, 0, 15));
    if (image_) {
        const bool actual = view_ && view_->actualPixels();
        const double dpr = devicePixelRatioF();
        const PaneGeometry g = imageGeometry();
        QRectF placed = g.imageRect;
        // One image pixel per device pixel needs the image on whole device pixels.
        if (actual) placed.moveTopLeft(QPointF(std::round(placed.x() * dpr) / dpr, std::round(placed.y() * dpr) / dpr));
        const QRectF visible = placed.intersected(bounds);
        if (!visible.isEmpty() && g.displayed.width() > 0 && g.displayed.height() > 0) {
            const QImage& level = image_->levelFor(g.displayed.width() * dpr, g.displayed.height() * dpr);
            const double kx = level.width() / g.displayed.width(), ky = level.height() / g.displayed.height();
            const QRectF source((visible.x() - placed.x()) * kx, (visible.y() - placed.y()) * ky, visible.width() * kx,
                                visible.height() * ky);
            p.setRenderHint(QPainter::SmoothPixmapTransform, !actual);
            p.drawImage(visible, level, source);
        }
    }
    if (outlined_) {
        p.setClipping(false);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), std::max(0.0, cornerRadius_ - 1), std::max(0.0, cornerRadius_ - 1));
    }
}

void OriginalPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    press_ = event->position();
    dragging_ = false;
    dragStart_.reset();
    event->accept();
}

void OriginalPane::mouseMoveEvent(QMouseEvent* event) {
    if (!press_) return QWidget::mouseMoveEvent(event);
    const QPointF translation = event->position() - *press_;
    if (!dragging_ && std::hypot(translation.x(), translation.y()) >= 10) dragging_ = true;
    event->accept();
    if (!dragging_ || !image_ || !view_) return;
    if (!dragStart_) dragStart_ = view_->center();
    view_->setCenter(dragCenter(*dragStart_, translation, imageGeometry()));
}

void OriginalPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !press_) return QWidget::mouseReleaseEvent(event);
    const bool click = !dragging_;
    press_.reset();
    dragging_ = false;
    dragStart_.reset();
    event->accept();
    if (click) Q_EMIT clicked();
}

}  // namespace kerravine
