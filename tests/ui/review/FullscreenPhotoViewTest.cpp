/*
 * Drives a real, exposed FullscreenPhotoView with synthetic clicks, pointer moves and pinch
 * events, and checks the outcome in the FullscreenPhotoState behind it. Input goes from the strips
 * or the pane into the state, and the view follows the state: a new index brings a new pane and
 * new strip enablement. Originals come from a painted test queue, so pixel checks know the exact
 * grey under the controls. Tests that depend on the picture wait for loaded() first, as decoding
 * finishes later than show().
 */
#include "ui/review/FullscreenPhotoView.h"

#include "ReviewFixture.h"
#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/OriginalPane.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::photoNamed;

// The names P0.jpg, P1.jpg and so on must match those the Viewer registers with its originals, or
// the panes would find no picture to load.
PhotoList photos(int n) {
    PhotoList list;
    for (int i = 0; i < n; ++i) list.append(photoNamed(QStringLiteral("P%1.jpg").arg(i), 800, 400));
    return list;
}

// Member order is a rule here: view is declared last and so destroyed first, while the state and
// the queue it points to still exist. The 800×400 window has the size of the photos, so at zoom 1
// the picture fills it without borders.
struct Viewer {
    test::PaintedOriginals originals;
    FullscreenPhotoState state;
    int closes = 0;
    std::unique_ptr<FullscreenPhotoView> view;
    Viewer(int count, int index) : state(photos(count), index) {
        for (int i = 0; i < count; ++i) {
            QImage img(800, 400, QImage::Format_RGB32);
            img.fill(QColor(200, 200, 200));
            originals.add(QStringLiteral("P%1.jpg").arg(i).toStdString(), img);
        }
        // The close callback captures this, so a Viewer has to stay where it was built; the tests
        // keep it as a local.
        view = std::make_unique<FullscreenPhotoView>(&state, [this] { ++closes; }, nullptr, &originals.queue);
        view->resize(800, 400);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    bool loaded() {
        return QTest::qWaitFor([&] { return view->pane() && view->pane()->state() == OriginalPane::State::shown; });
    }
    // Takes the pane anew on each call, so after a step the event reaches the new photo's pane.
    // The value is an increment to the scale, not the scale itself. sendEvent delivers
    // synchronously, which lets tests check the state on the next line.
    void pinch(Qt::NativeGestureType type, double value = 0) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(400, 200), QPointF(400, 200),
                              view->mapToGlobal(QPointF(400, 200)), value, QPointF());
        QCoreApplication::sendEvent(view->pane(), &e);
    }
};

TEST(FullscreenPhotoView, StripsAreEnabledByPosition) {
    struct Case {
        int count;
        int index;
        bool previous;
        bool next;
    };
    const Case cases[] = {{1, 0, false, false}, {3, 0, false, true}, {3, 1, true, true}, {3, 2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " of " << c.count);
        Viewer v(c.count, c.index);
        EXPECT_EQ(v.view->previousStrip()->isEnabled(), c.previous);
        EXPECT_EQ(v.view->nextStrip()->isEnabled(), c.next);
        // The strips are 100 wide and leave 64 free at top and bottom, giving a height of 272. The
        // right one starts at 800 - 100 = 700, the close button at 800 - 80 = 720.
        EXPECT_EQ(v.view->previousStrip()->geometry(), QRect(0, 64, 100, 400 - 128));
        EXPECT_EQ(v.view->nextStrip()->geometry(), QRect(700, 64, 100, 400 - 128));
        EXPECT_EQ(v.view->closeButton()->geometry(), QRect(720, 0, 80, 80));
        // A click on a disabled strip does nothing.
        if (!c.previous) QTest::mouseClick(v.view->previousStrip(), Qt::LeftButton);
        if (!c.next) QTest::mouseClick(v.view->nextStrip(), Qt::LeftButton);
        EXPECT_EQ(v.state.index(), c.index);
        EXPECT_FALSE(v.view->previousStrip()->showsSymbol());
    }
}

TEST(FullscreenPhotoView, AStripStepsToAFreshPaneAtFit) {
    Viewer v(3, 0);
    ASSERT_TRUE(v.loaded());
    v.state.setZoom(4);
    v.state.setCenter({0.1, 0.2});
    // A QPointer turns null when its object is destroyed, which is how the test later sees that
    // the old pane is really gone.
    QPointer<OriginalPane> before = v.view->pane();
    QTest::mouseClick(v.view->nextStrip(), Qt::LeftButton);
    EXPECT_EQ(v.state.index(), 1);
    EXPECT_DOUBLE_EQ(v.state.zoom(), 1.0);
    EXPECT_EQ(v.state.center(), QPointF(0.5, 0.5));
    ASSERT_NE(v.view->pane(), before.data());
    EXPECT_EQ(v.view->pane()->photo()->url, v.state.photos()[1].url);
    // Has to be checked before the wait below, because running the event loop may deliver the
    // decoded photo and end the loading state.
    EXPECT_EQ(v.view->pane()->state(), OriginalPane::State::loading);
    EXPECT_TRUE(QTest::qWaitFor([&] { return before.isNull(); }));
    EXPECT_TRUE(v.view->previousStrip()->isEnabled());
}

TEST(FullscreenPhotoView, DraggingThePanePansTheState) {
    Viewer v(1, 0);
    ASSERT_TRUE(v.loaded());
    // At zoom 1 the photo just fits and there is nothing to pan. At 2 it is 1600 wide and
    // overflows by 800, so a drag to the right moves the centre left. The drag is level, so y must
    // not change.
    v.state.setZoom(2);
    test::drag(v.view->pane(), {400, 200}, {{420, 200}, {440, 200}});
    EXPECT_LT(v.state.center().x(), 0.5);
    EXPECT_DOUBLE_EQ(v.state.center().y(), 0.5);
}

TEST(FullscreenPhotoView, ChevronShowsOnlyWhileHovered) {
    Viewer v(3, 1);
    ASSERT_TRUE(v.loaded());
    const QPoint chevron(100 / 2 - 6, 200);  // on the left chevron's point
    // Grabbed before the pointer moves in, as the baseline: the plain grey of the photo has to
    // show through where the chevron will be.
    const QColor before = v.view->grab().toImage().pixelColor(chevron);
    EXPECT_FALSE(v.view->previousStrip()->showsSymbol());
    QTest::mouseMove(v.view.get(), QPoint(50, 150));
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.view->previousStrip()->showsSymbol(); }));
    const QColor after = v.view->grab().toImage().pixelColor(chevron);
    EXPECT_EQ(before, QColor(200, 200, 200));
    EXPECT_EQ(after, QColor(Qt::white));
    const QColor circle = v.view->grab().toImage().pixelColor(QPoint(50, 200 + 20));
    EXPECT_LT(circle.red(), 130);  // the dark circle over the photo
    QTest::mouseMove(v.view.get(), QPoint(400, 200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !v.view->previousStrip()->showsSymbol(); }));
}

TEST(FullscreenPhotoView, AStripEnabledAgainShowsOnlyIfThePointerIsOnIt) {
    Viewer v(2, 1);
    ASSERT_FALSE(v.view->nextStrip()->isEnabled());
    QTest::mouseMove(v.view.get(), QPoint(750, 200));  // over the disabled next strip
    QTest::mouseMove(v.view.get(), QPoint(400, 200));  // and away
    // Steps through the state instead of clicking, so the pointer stays in the middle. A hover
    // remembered from the time the strip was disabled would now show its symbol.
    v.state.move(-1);
    ASSERT_TRUE(v.view->nextStrip()->isEnabled());
    EXPECT_FALSE(v.view->nextStrip()->showsSymbol());
    QTest::mouseMove(v.view.get(), QPoint(750, 200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.view->nextStrip()->showsSymbol(); }));
}

TEST(FullscreenPhotoView, CloseButtonTakesClicksWhileInvisibleAndWinsOverTheStrip) {
    Viewer v(3, 0);
    EXPECT_FALSE(v.view->closeButton()->showsSymbol());
    QTest::mouseClick(v.view->closeButton(), Qt::LeftButton);
    EXPECT_EQ(v.closes, 1);
    // Where the close area overlaps the next strip (right edge, y 64...80) the close button wins.
    const QPoint overlap(780, 72);
    EXPECT_EQ(v.view->childAt(overlap), v.view->closeButton());
    // mouseClick wants widget coordinates, so (780, 72) becomes (60, 72) in the button. The next
    // strip is enabled here and would have moved the index to 1 had it taken the click.
    QTest::mouseClick(v.view->childAt(overlap), Qt::LeftButton, {}, v.view->closeButton()->mapFrom(v.view.get(), overlap));
    EXPECT_EQ(v.closes, 2);
    EXPECT_EQ(v.state.index(), 0);
    EXPECT_EQ(v.view->closeButton()->accessibleName(), QStringLiteral("Close"));
    EXPECT_EQ(v.view->closeButton()->toolTip(), QStringLiteral("Close (Esc)"));
}

TEST(FullscreenPhotoView, PinchScalesTheStartZoom) {
    Viewer v(2, 0);
    v.state.setZoom(10);
    v.state.setCenter({0.2, 0.2});
    v.pinch(Qt::BeginNativeGesture);
    v.pinch(Qt::ZoomNativeGesture, 0.005);  // below the minimum change: nothing yet
    EXPECT_DOUBLE_EQ(v.state.zoom(), 10);
    EXPECT_FALSE(v.view->gestureZoom().has_value());
    // The increments add up from 1: 0.005 + 0.495 gives s = 1.5, and 10 × 1.5 = 15 clamps to 12.
    // The small first step is held back but not lost.
    v.pinch(Qt::ZoomNativeGesture, 0.495);  // s = 1.5
    EXPECT_DOUBLE_EQ(v.state.zoom(), 12);
    // The start zoom stays 10 while the shown zoom is clamped. That is why returning to s = 1.0
    // gives 10 again, and not a value derived from 12.
    EXPECT_EQ(v.view->gestureZoom(), 10.0);
    v.pinch(Qt::ZoomNativeGesture, -0.5);  // back to s = 1.0
    EXPECT_NEAR(v.state.zoom(), 10, 1e-12);
    v.pinch(Qt::ZoomNativeGesture, -0.95);  // s = 0.05: down to the limit, recentred
    EXPECT_DOUBLE_EQ(v.state.zoom(), 1);
    EXPECT_EQ(v.state.center(), QPointF(0.5, 0.5));
    v.pinch(Qt::EndNativeGesture);
    EXPECT_FALSE(v.view->gestureZoom().has_value());

    // A step during a pinch starts the pinch again from the new photo's zoom.
    v.state.setZoom(3);
    v.pinch(Qt::BeginNativeGesture);
    v.pinch(Qt::ZoomNativeGesture, 1.0);  // s = 2
    EXPECT_DOUBLE_EQ(v.state.zoom(), 6);
    // Stepping forgets the start zoom but not the running scale. The next event makes s = 1 + 1.0
    // + 0.5 = 2.5, applied to the new photo's zoom of 1.
    v.state.move(+1);
    EXPECT_FALSE(v.view->gestureZoom().has_value());
    v.pinch(Qt::ZoomNativeGesture, 0.5);  // s = 2.5 from zoom 1
    EXPECT_DOUBLE_EQ(v.state.zoom(), 2.5);
}

}  // namespace
}  // namespace kerravine
