/*
 * Tests the shared controller that opens the full-screen photo viewer, turns keys and wheel turns
 * into zoom and steps, and closes it again. While a viewer is open, a monitor takes its input
 * ahead of application-wide shortcuts but must leave other windows alone. Closing happens in two
 * stages: the controller forgets the window and removes the monitor at once, and the window object
 * is deleted later by the event loop. The controller outlives each test, so the helper below has
 * to clean it up every time.
 */
#include "ui/review/FullscreenPhotoController.h"

#include "ReviewFixture.h"
#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/FullscreenPhotoView.h"
#include "ui/review/OriginalPane.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>

namespace kerravine {
namespace {

using test::photoNamed;
using Action = FullscreenPhotoController::KeyAction;

// Names run from P0.jpg upwards, so a photo's number equals its index in the list.
PhotoList photos(int n) {
    PhotoList list;
    for (int i = 0; i < n; ++i) list.append(photoNamed(QStringLiteral("P%1.jpg").arg(i), 800, 400));
    return list;
}

// Pending deletions are carried out first. A closed viewer awaiting deletion would still be among
// the top-level widgets and be counted.
int viewerWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<FullscreenPhotoWindow*>(w) != nullptr;
    return n;
}

// The controller is shared by all tests in the process. The destructor therefore closes the viewer
// first and only then takes away the queue, which dies with originals right afterwards.
struct Controller {
    test::PaintedOriginals originals;
    FullscreenPhotoController* c = FullscreenPhotoController::shared();
    Controller() { c->setDecodeQueue(&originals.queue); }
    ~Controller() {
        c->discard();
        c->setDecodeQueue(nullptr);
    }
    // Null when no viewer is open. The state belongs to the current viewer, so a pointer to it
    // must be fetched again after another show().
    FullscreenPhotoState* state() const { return c->window() ? c->window()->state() : nullptr; }
    // Sends the event straight to the pane. Passing an empty pixel delta imitates a plain mouse
    // wheel, which reports angles only.
    void wheel(QPoint pixel, QPoint angle) {
        QWidget* pane = c->window()->view()->pane();
        const QPointF pos(100, 100);
        QWheelEvent e(pos, pane->mapToGlobal(pos), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane, &e);
    }
};

TEST(FullscreenPhotoController, KeyTable) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<Action> action;
    };
    // Several keys stand for one action because the modifier changes the key code: Shift+0 arrives
    // as a right parenthesis on common layouts, and keypad 0 without Num Lock as Insert. Insert
    // outside the keypad must therefore do nothing.
    const Case cases[] = {
        {Qt::Key_Equal, {}, Action::zoomIn},
        {Qt::Key_Plus, Qt::ShiftModifier, Action::zoomIn},
        {Qt::Key_Plus, Qt::KeypadModifier, Action::zoomIn},
        {Qt::Key_Equal, Qt::ControlModifier, Action::zoomIn},
        {Qt::Key_Minus, {}, Action::zoomOut},
        {Qt::Key_Minus, Qt::KeypadModifier, Action::zoomOut},
        {Qt::Key_Underscore, Qt::ShiftModifier, Action::zoomOut},
        {Qt::Key_0, {}, Action::fit},
        {Qt::Key_0, Qt::KeypadModifier, Action::fit},
        {Qt::Key_ParenRight, Qt::ShiftModifier, Action::fit},
        {Qt::Key_Insert, Qt::KeypadModifier, Action::fit},
        {Qt::Key_Insert, {}, std::nullopt},
        {Qt::Key_Escape, {}, Action::close},
        {Qt::Key_Left, {}, Action::previous},
        {Qt::Key_Right, {}, Action::next},
        {Qt::Key_A, {}, std::nullopt},
        {Qt::Key_1, {}, std::nullopt},
        {Qt::Key_Up, {}, std::nullopt},
        {Qt::Key_Return, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << int(c.modifiers));
        EXPECT_EQ(FullscreenPhotoController::keyAction(c.key, c.modifiers), c.action);
    }
}

TEST(FullscreenPhotoController, OpensAtTheFirstMatchInFullScreen) {
    Controller t;
    PhotoList list = photos(3);
    // P1 is now at index 1 and at index 3; the viewer must open at the first of them.
    list.append(list[1]);
    t.c->show(list[1], list);
    ASSERT_NE(t.c->window(), nullptr);
    EXPECT_EQ(t.state()->index(), 1);
    EXPECT_TRUE(t.c->isMonitorInstalled());
    EXPECT_TRUE(t.c->window()->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(t.c->window()->windowTitle(), QStringLiteral("Photo"));
    EXPECT_TRUE(t.c->window()->testAttribute(Qt::WA_DeleteOnClose));
}

TEST(FullscreenPhotoController, AMissingPhotoClosesTheViewerAndOpensNothing) {
    Controller t;
    const PhotoList list = photos(2);
    t.c->show(list[0], list);
    QPointer<FullscreenPhotoWindow> first = t.c->window();
    ASSERT_TRUE(first);
    // A photo that is not in the list closes the open viewer and opens none; an empty list has the
    // same effect further down.
    t.c->show(photoNamed(QStringLiteral("elsewhere.jpg")), list);
    EXPECT_EQ(t.c->window(), nullptr);
    EXPECT_FALSE(t.c->isMonitorInstalled());
    // The controller drops its pointer at once, but the window object goes only when the event
    // loop deletes it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
    t.c->show(list[0], {});
    EXPECT_EQ(t.c->window(), nullptr);
    EXPECT_EQ(viewerWindows(), 0);
}

TEST(FullscreenPhotoController, ShowingTwiceLeavesOneViewer) {
    Controller t;
    const PhotoList list = photos(3);
    t.c->show(list[0], list);
    // A zoom other than 1 is set so that the check at the end can tell a new state from a reused
    // one.
    t.state()->setZoom(5);
    t.c->show(list[2], list);
    EXPECT_EQ(viewerWindows(), 1);
    EXPECT_TRUE(t.c->isMonitorInstalled());
    EXPECT_EQ(t.state()->index(), 2);
    EXPECT_DOUBLE_EQ(t.state()->zoom(), 1.0);  // a fresh state
}

TEST(FullscreenPhotoController, EscapeClosesDeletesAndRemovesTheMonitor) {
    Controller t;
    const PhotoList list = photos(2);
    t.c->show(list[0], list);
    QPointer<FullscreenPhotoWindow> window = t.c->window();
    // Set up before the key press, while the window still exists; the signal comes only with the
    // deferred deletion forced below.
    QSignalSpy destroyed(window.data(), &QObject::destroyed);
    QTest::keyClick(window.data(), Qt::Key_Escape);
    EXPECT_FALSE(t.c->isMonitorInstalled());
    EXPECT_EQ(t.c->window(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_TRUE(window.isNull());
}

TEST(FullscreenPhotoController, ClosingTheWindowOtherwiseRemovesTheMonitor) {
    Controller t;
    const PhotoList list = photos(2);
    t.c->show(list[0], list);
    // Closes the window without going through the controller, which must notice and clean up just
    // as it does for Escape.
    t.c->window()->close();
    EXPECT_FALSE(t.c->isMonitorInstalled());
    EXPECT_EQ(t.c->window(), nullptr);
    EXPECT_EQ(viewerWindows(), 0);
}

TEST(FullscreenPhotoController, KeysZoomAndStepBeforeAnyShortcut) {
    Controller t;
    // The main window's kind of shortcuts: application-wide, on the viewer's keys.
    QWidget other;
    int shortcuts = 0;
    // These keys also mean something to the viewer, so a shortcut that fires would show that the
    // monitor came too late.
    for (QKeySequence key : {QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_0)}) {
        auto* a = new QAction(&other);
        a->setShortcut(key);
        a->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(a, &QAction::triggered, [&] { ++shortcuts; });
        other.addAction(a);
    }
    other.show();
    const PhotoList list = photos(3);
    t.c->show(list[1], list);
    QWidget* viewer = t.c->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
    FullscreenPhotoState* s = t.state();

    // Each press multiplies the zoom by 1.25, and eleven give about 11.64. A twelfth would reach
    // 14.55 and is cut to the maximum of 12.
    for (int i = 0; i < 11; ++i) QTest::keyClick(viewer, Qt::Key_Equal);
    EXPECT_NEAR(s->zoom(), std::pow(1.25, 11), 1e-9);
    QTest::keyClick(viewer, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(s->zoom(), 12.0);
    QTest::keyClick(viewer, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(s->zoom(), 12.0 / 1.25);
    // Ctrl+0 is both the viewer's fit key and one of the shortcuts registered above, and only the
    // fit may happen.
    QTest::keyClick(viewer, Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(s->zoom(), 1.0);
    QTest::keyClick(viewer, Qt::Key_Left);
    EXPECT_EQ(s->index(), 0);
    QTest::keyClick(viewer, Qt::Key_Left);  // the first photo: stays
    EXPECT_EQ(s->index(), 0);
    QTest::keyClick(viewer, Qt::Key_Right);
    QTest::keyClick(viewer, Qt::Key_Right);
    QTest::keyClick(viewer, Qt::Key_Right);  // the last photo: stays
    EXPECT_EQ(s->index(), 2);
    EXPECT_EQ(shortcuts, 0);
    // Keys of another window reach it, and its shortcuts work.
    auto* field = new QLineEdit(&other);
    field->show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    field->setFocus();
    // These characters zoom while the viewer is active. Here they must arrive as text and leave
    // the viewer's zoom at 1.
    QTest::keyClicks(field, QStringLiteral("=-0"));
    EXPECT_EQ(field->text(), QStringLiteral("=-0"));
    // The same Escape that would close the viewer now triggers the other window's shortcut, and
    // the viewer stays open.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(shortcuts, 1);
    EXPECT_DOUBLE_EQ(s->zoom(), 1.0);
    EXPECT_EQ(s->index(), 2);
}

TEST(FullscreenPhotoController, WheelZoomsByLinesOrPixels) {
    Controller t;
    const PhotoList list = photos(1);
    t.c->show(list[0], list);
    FullscreenPhotoState* s = t.state();
    // One wheel line is an angle of 120 and multiplies the zoom by e^0.12, about 1.1275. The
    // opposite turn divides by the same factor and so returns to 1.
    t.wheel({}, {0, 120});
    EXPECT_NEAR(s->zoom(), 1.1275, 1e-4);
    t.wheel({}, {0, -120});
    EXPECT_NEAR(s->zoom(), 1.0, 1e-12);
    // When pixels are given the angle is ignored: 100 pixels give e^0.5, about 1.6487, whereas an
    // angle of 240 would give only e^0.24, about 1.27.
    t.wheel({0, 100}, {0, 240});  // precise deltas win
    EXPECT_NEAR(s->zoom(), 1.6487, 1e-4);
    t.wheel({}, {0, 60});  // half a line
    EXPECT_NEAR(s->zoom(), 1.6487 * std::exp(0.06), 1e-3);
}

TEST(FullscreenPhotoController, WheelOverAnotherWindowPassesThrough) {
    Controller t;
    const PhotoList list = photos(1);
    t.c->show(list[0], list);
    // Counts the wheel events that really arrive, to show that the monitor does not swallow those
    // meant for another window while a viewer is open.
    struct WheelCounter : QWidget {
        int wheels = 0;
        void wheelEvent(QWheelEvent* e) override {
            ++wheels;
            e->accept();
        }
    } other;
    other.show();
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&other, &e);
    EXPECT_EQ(other.wheels, 1);
    EXPECT_DOUBLE_EQ(t.state()->zoom(), 1.0);
}

}  // namespace
}  // namespace kerravine
