#include "ui/review/FullscreenPhotoController.h"

#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/FullscreenPhotoView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace kerravine {

namespace {
constexpr double kKeyStep = 1.25;
constexpr double kPreciseRate = 0.005;  // per pixel
constexpr double kLineRate = 0.12;      // per wheel line
}  // namespace

FullscreenPhotoWindow::FullscreenPhotoWindow(FullscreenPhotoState* state, std::function<void()> close,
                                             OriginalDecodeQueue* queue)
    : QWidget(nullptr, Qt::Window), state_(state) {
    // Closed means gone: nothing else would free the pane's full-resolution image.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Photo"));
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    state->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new FullscreenPhotoView(state, std::move(close), this, queue);
    layout->addWidget(view_);
}

void FullscreenPhotoWindow::closeEvent(QCloseEvent* event) {
    Q_EMIT closing();
    QWidget::closeEvent(event);
}

FullscreenPhotoController* FullscreenPhotoController::shared() {
    // Owned by the application object, so it never outlives it.
    static QPointer<FullscreenPhotoController> instance;
    if (!instance) instance = new FullscreenPhotoController(qApp);
    return instance;
}

std::optional<FullscreenPhotoController::KeyAction> FullscreenPhotoController::keyAction(int key,
                                                                                        Qt::KeyboardModifiers modifiers) {
    switch (key) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:  // Shift+= and the keypad's plus
        return KeyAction::zoomIn;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return KeyAction::zoomOut;
    case Qt::Key_0:
    case Qt::Key_ParenRight:
        return KeyAction::fit;
    case Qt::Key_Insert:  // the keypad's 0 with NumLock off
        if (modifiers & Qt::KeypadModifier) return KeyAction::fit;
        return std::nullopt;
    case Qt::Key_Escape:
        return KeyAction::close;
    case Qt::Key_Left:
        return KeyAction::previous;
    case Qt::Key_Right:
        return KeyAction::next;
    default:
        return std::nullopt;
    }
}

double FullscreenPhotoController::wheelFactor(QPoint pixelDelta, QPoint angleDelta) {
    if (!pixelDelta.isNull()) return std::exp(kPreciseRate * pixelDelta.y());
    return std::exp(kLineRate * angleDelta.y() / 120.0);
}

void FullscreenPhotoController::show(const Photo& photo, const PhotoList& list) {
    close();
    const int index = FullscreenPhotoState::indexOf(list, photo);
    if (index < 0) return;
    auto* state = new FullscreenPhotoState(list, index);
    QPointer<FullscreenPhotoController> self(this);
    auto* window = new FullscreenPhotoWindow(state, [self] { if (self) self->close(); }, queue_);
    window_ = window;
    connect(window, &FullscreenPhotoWindow::closing, this, [this, window] {
        if (window_ != window) return;
        removeMonitor();
        window_.clear();
    });

    QScreen* screen = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        window->setGeometry(screen->availableGeometry());
        window->winId();
        window->windowHandle()->setScreen(screen);
    } else {
        window->setGeometry(0, 0, 1200, 800);
    }
    qApp->installEventFilter(this);
    monitorInstalled_ = true;
    window->showFullScreen();
    window->raise();
    window->activateWindow();
}

void FullscreenPhotoController::close() {
    removeMonitor();
    if (FullscreenPhotoWindow* w = window_) {
        window_.clear();
        w->close();
    }
}

void FullscreenPhotoController::discard() {
    removeMonitor();
    delete window_.data();
}

void FullscreenPhotoController::removeMonitor() {
    if (!monitorInstalled_) return;
    monitorInstalled_ = false;
    if (qApp) qApp->removeEventFilter(this);
}

bool FullscreenPhotoController::inViewer(QObject* watched) const {
    if (!window_ || !watched->isWidgetType()) return false;
    return static_cast<QWidget*>(watched)->window() == window_.data();
}

bool FullscreenPhotoController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::Wheel) return false;
    if (!inViewer(watched)) return false;
    FullscreenPhotoState* state = window_->state();

    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        state->setZoom(state->zoom() * wheelFactor(wheel->pixelDelta(), wheel->angleDelta()));
        wheel->accept();
        return true;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const std::optional<KeyAction> action = keyAction(key->key(), key->modifiers());
    if (!action) return false;
    key->accept();
    // Claiming the override keeps the key from every shortcut; the press follows.
    if (type == QEvent::ShortcutOverride) return true;
    switch (*action) {
    case KeyAction::zoomIn: state->setZoom(state->zoom() * kKeyStep); break;
    case KeyAction::zoomOut: state->setZoom(state->zoom() / kKeyStep); break;
    case KeyAction::fit: state->setZoom(1.0); break;
    case KeyAction::close: close(); break;
    case KeyAction::previous: state->move(-1); break;
    case KeyAction::next: state->move(+1); break;
    }
    return true;
}

}  // namespace kerravine
