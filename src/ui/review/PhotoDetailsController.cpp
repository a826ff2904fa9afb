#include "ui/review/PhotoDetailsController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace kerravine {

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 650;
constexpr int kMinWidth = 280;
constexpr int kMinHeight = 400;
}  // namespace

PhotoDetailsPanel::PhotoDetailsPanel(LibraryModel& model, PhotoDetailsServices services, QWidget* parent)
    : QWidget(parent, Qt::Tool) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Details"));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new PhotoDetailsView(model, services);
    layout->addWidget(view_);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &PhotoDetailsPanel::followApplicationState);
}

QRect PhotoDetailsPanel::defaultFrame(const QRect& available, int titleHeight) {
    const int x = available.x() + available.width() - (kWidth + 20);
    const int bottom = available.y() + std::min(kHeight + 30, available.height());
    // A short screen would put the title bar above the visible area, out of reach.
    const int height = std::clamp(bottom - available.y() - titleHeight, kMinHeight, kHeight);
    const int top = std::max(available.y(), bottom - height - titleHeight);
    return QRect(x, top, kWidth, height + titleHeight);
}

void PhotoDetailsPanel::placeOnScreen() {
    QScreen* screen = nullptr;
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus != windowHandle()) screen = focus->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without a screen the window manager places it.
    if (!screen) return;
    const int titleHeight = std::max(0, frameGeometry().height() - geometry().height());
    const QRect frame = defaultFrame(screen->availableGeometry(), titleHeight);
    resize(frame.width(), frame.height() - titleHeight);
    move(frame.topLeft());  // move() places the frame
}

void PhotoDetailsPanel::closeEvent(QCloseEvent* event) {
    Q_EMIT closing();
    QWidget::closeEvent(event);
}

void PhotoDetailsPanel::followApplicationState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
        if (!hiddenWhileInactive_) return;
        hiddenWhileInactive_ = false;
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        return;
    }
    if (state == Qt::ApplicationInactive && isVisible()) {
        hiddenWhileInactive_ = true;
        hide();
    }
}

PhotoDetailsController* PhotoDetailsController::shared() {
    // Owned by the application object, so it never outlives the widgets it points to.
    static QPointer<PhotoDetailsController> instance;
    if (!instance) instance = new PhotoDetailsController(qApp);
    return instance;
}

void PhotoDetailsController::show(LibraryModel& model, PhotoDetailsServices services) {
    if (panel_) {
        panel_->show();
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    QWidget* owner = QApplication::activeWindow();
    auto* panel = new PhotoDetailsPanel(model, services);
    panel_ = panel;
    connect(panel, &PhotoDetailsPanel::closing, this, [this, panel] {
        if (panel_ == panel) panel_.clear();
    });
    panel->winId();
    // Kept above the window it was opened from.
    if (owner && owner->windowHandle()) panel->windowHandle()->setTransientParent(owner->windowHandle());
    panel->placeOnScreen();
    panel->show();
    // The frame's title height is known only once the window is mapped.
    panel->placeOnScreen();
    panel->raise();
    panel->activateWindow();
}

void PhotoDetailsController::close() {
    if (panel_) panel_->close();
}

void PhotoDetailsController::discard() { delete panel_.data(); }

}  // namespace kerravine
