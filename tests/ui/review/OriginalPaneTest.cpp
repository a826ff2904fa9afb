#include "ui/review/OriginalPane.h"

#include "ReviewFixture.h"
#include "platform/image/ImageFixtures.h"
#include "ui/review/LinkedView.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace kerravine {
namespace {

using test::drag;
using test::photoNamed;
using test::quadrantColors;

// The queue and the view belong to the fixture and so outlive the panes, which are locals of the
// test bodies and keep pointers to both.
class OriginalPaneTest : public ::testing::Test {
protected:
    test::PaintedOriginals originals;
    LinkedView view;

    // The pane has no parent and is not shown. Tests therefore render it with grab() and ask its
    // children isHidden(), since isVisible() would be false under an unshown parent.
    std::unique_ptr<OriginalPane> pane(QSize size = {200, 100}) {
        auto p = std::make_unique<OriginalPane>(&view, nullptr, &originals.queue);
        p->resize(size);
        return p;
    }
    // Returns as soon as loading ends, also on failure, so a test that needs the picture has to
    // check for the shown state itself.
    static void waitShown(OriginalPane& p) {
        QTRY_VERIFY(p.state() != OriginalPane::State::loading);
    }
};

TEST_F(OriginalPaneTest, ZoomedCornersShowTheMatchingQuadrant) {
    originals.add("q.png", test::quadrants(200, 100));
    auto p = pane();
    p->setPhoto(photoNamed("q.png"));
    waitShown(*p);
    ASSERT_EQ(p->state(), OriginalPane::State::shown);
    view.setZoom(2);
    // At zoom 2 the photo measures 400×200 in a 200×100 pane, so centre (0, 0) fills the pane with
    // exactly the top left quadrant and (1, 1) with the bottom right one.
    view.setCenter({0, 0});
    EXPECT_EQ(p->grab().toImage().pixelColor(1, 1), quadrantColors[0]);
    view.setCenter({1, 1});
    EXPECT_EQ(p->grab().toImage().pixelColor(198, 98), quadrantColors[3]);
    // Fit, zoom 1: the whole photo, centred; the accessibility label names the file.
    view.reset(false);
    const QImage fitted = p->grab().toImage();
    EXPECT_EQ(fitted.pixelColor(2, 2), quadrantColors[0]);
    EXPECT_EQ(fitted.pixelColor(197, 97), quadrantColors[3]);
    EXPECT_EQ(p->accessibleName(), QStringLiteral("Original photo: q.png"));
}

TEST_F(OriginalPaneTest, NewPhotoShowsProgressAtOnceAndNeverTheOldImage) {
    originals.add("a.png", test::quadrants(200, 100));
    QImage green(200, 100, QImage::Format_RGB32);
    green.fill(Qt::green);
    originals.add("b.png", green);
    // Must come before setPhoto, otherwise b could finish before the loading state is looked at.
    originals.hold("b.png");
    auto p = pane();
    p->setPhoto(photoNamed("a.png"));
    waitShown(*p);
    p->setPhoto(photoNamed("b.png"));
    EXPECT_EQ(p->state(), OriginalPane::State::loading);
    EXPECT_FALSE(p->progressIndicator()->isHidden());
    EXPECT_FALSE(p->image());
    EXPECT_NE(p->grab().toImage().pixelColor(20, 20), quadrantColors[0]);
    // The same URL again does not restart the decode.
    QTRY_COMPARE(originals.decodes(), 2);  // a, and b now waiting to be released
    p->setPhoto(photoNamed("b.png"));
    originals.release("b.png");
    waitShown(*p);
    // The queue is first come, first served: once a later request is through, a second decode
    // of b would have run.
    bool through = false;
    originals.queue.load("later.png", {}, p.get(), [&](Outcome<OriginalDecodeQueue::Result>) { through = true; });
    QTRY_VERIFY(through);
    // One decode each for a, b and later.png; a restarted b would make it 4.
    EXPECT_EQ(originals.decodes(), 3);
    EXPECT_EQ(p->grab().toImage().pixelColor(20, 20), QColor(Qt::green));
    EXPECT_TRUE(p->progressIndicator()->isHidden());
}

TEST_F(OriginalPaneTest, FailuresShowTheirTextCancellationShowsNothing) {
    originals.fail("big.jpg", OriginalLoader::tooLargeError());
    auto p = pane({300, 200});
    p->setPhoto(photoNamed("big.jpg"));
    waitShown(*p);
    EXPECT_EQ(p->state(), OriginalPane::State::failed);
    EXPECT_EQ(p->errorText(), QString::fromUtf8(OriginalLoader::tooLargeText));
    EXPECT_FALSE(p->errorView()->isHidden());
    EXPECT_TRUE(p->progressIndicator()->isHidden());

    originals.fail("stopped.jpg", Error("Kerravine", 9, "never shown"));
    originals.hold("slow.jpg");
    p->setPhoto(photoNamed("slow.jpg"));
    p->setPhoto(photoNamed("missing.jpg"));  // the slow decode is stopped, its result dropped
    // Released only after the pane has moved on, so a late result for slow.jpg gets its chance to
    // overwrite the newer photo's error.
    originals.release("slow.jpg");
    waitShown(*p);
    EXPECT_EQ(p->errorText(), QString::fromUtf8(OriginalLoader::unavailableText));
}

TEST_F(OriginalPaneTest, DestroyedDuringDecodeStopsItAndDropsTheResult) {
    originals.add("a.png", test::quadrants(20, 10));
    originals.hold("a.png");
    auto p = pane();
    p->setPhoto(photoNamed("a.png"));
    QTRY_COMPARE(originals.decodes(), 1);  // running, held until stopped
    QPointer<OriginalPane> gone(p.get());
    p.reset();
    EXPECT_TRUE(gone.isNull());
    // Never released: a later request gets its turn only because the destruction stopped the
    // decode. Its delivery, due to the pane, is dropped (the sanitizers check nothing reaches it).
    bool through = false;
    QObject context;
    originals.queue.load("later.png", {}, &context, [&](Outcome<OriginalDecodeQueue::Result>) { through = true; });
    QTRY_VERIFY(through);
    EXPECT_EQ(originals.decodes(), 2);
}

TEST_F(OriginalPaneTest, LinkedPanesPanTogetherAndClicksAreNotDrags) {
    originals.add("wide.png", test::quadrants(400, 100));
    originals.add("tall.png", test::quadrants(100, 400));
    auto a = pane({200, 200});
    auto b = pane({200, 200});
    a->setPhoto(photoNamed("wide.png"));
    b->setPhoto(photoNamed("tall.png"));
    waitShown(*a);
    waitShown(*b);
    view.setZoom(4);  // wide: 800×200 overflowing 600 on x; tall: 200×800 overflowing 600 on y
    QSignalSpy clicks(a.get(), &OriginalPane::clicked);

    // The move is about 5.7 points long, so the release counts as a click and the centre stays
    // put.
    drag(a.get(), {100, 100}, {{104, 104}});  // under 10 points: a click
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(view.center(), QPointF(0.5, 0.5));

    // The first step of (6, 8) is exactly 10 points long and already starts the drag. The offset
    // counts from the press, not from where the limit was crossed, so x moves by the full 60 of
    // 600, to 0.4.
    drag(a.get(), {100, 100}, {{106, 108}, {160, 40}});  // right 60, up 60: only wide's x overflows
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_DOUBLE_EQ(view.center().x(), 0.5 - 60.0 / 600);
    EXPECT_DOUBLE_EQ(view.center().y(), 0.5);
    drag(b.get(), {100, 100}, {{100, 120}, {100, 160}});  // down 60 in the tall one
    EXPECT_DOUBLE_EQ(view.center().x(), 0.4);
    EXPECT_DOUBLE_EQ(view.center().y(), 0.5 - 60.0 / 600);
    // Both panes follow the one centre, each by its own overflow.
    EXPECT_DOUBLE_EQ(a->imageGeometry().imageRect.x(), 100 + (0.5 - 0.4) * 600 - 400);
    EXPECT_DOUBLE_EQ(b->imageGeometry().imageRect.y(), 100 + (0.5 - 0.4) * 600 - 400);
}

TEST_F(OriginalPaneTest, DragWithoutImageDoesNothingThenStartsFromTheCentreOfThatMoment) {
    originals.add("a.png", test::quadrants(200, 200));
    originals.hold("a.png");
    auto p = pane({200, 200});
    p->setPhoto(photoNamed("a.png"));
    view.setZoom(2);
    // The press happens with no image, and the centre is changed before one arrives. The later
    // move to 120 is 20 from the press with an overflow of 200, giving 0.25 - 0.1 = 0.15. Starting
    // from the centre at press time would give 0.4 instead.
    test::sendMouse(p.get(), QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    test::sendMouse(p.get(), QEvent::MouseMove, {150, 100}, Qt::LeftButton);
    EXPECT_EQ(view.center(), QPointF(0.5, 0.5));
    view.setCenter({0.25, 0.25});
    originals.release("a.png");
    waitShown(*p);
    test::sendMouse(p.get(), QEvent::MouseMove, {120, 100}, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(view.center().x(), 0.25 - 20.0 / 200);
    EXPECT_DOUBLE_EQ(view.center().y(), 0.25);
    test::sendMouse(p.get(), QEvent::MouseButtonRelease, {120, 100}, Qt::NoButton);
}

}  // namespace
}  // namespace kerravine
