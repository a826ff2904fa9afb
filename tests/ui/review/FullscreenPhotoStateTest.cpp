/*
 * Pins down the zoom, centre and index rules of FullscreenPhotoState with no widget involved.
 * Tests drive a fresh state through setZoom, setCenter and move, then read the values back or
 * count signals with a spy. The three values are linked: reaching zoom 1 or moving to another
 * photo puts the centre back to the middle. So tests first set an off-centre point, otherwise a
 * recentre could not be told from no change.
 */
#include "ui/review/FullscreenPhotoState.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kerravine {
namespace {

Photo photo(const char* name) { return Photo{*FileUrl::fromPath(std::string("/p/") + name), 1, 10, 10, {}}; }

PhotoList three() { return {photo("a.jpg"), photo("b.jpg"), photo("c.jpg")}; }

TEST(FullscreenPhotoState, ZoomRequestsFollowTheClampRule) {
    struct Case {
        const char* name;
        double start;
        double request;
        double zoom;
        bool recentred;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"infinity is ignored", 3, inf, 3, false},
        {"minus infinity is ignored", 3, -inf, 3, false},
        {"not a number is ignored", 3, std::nan(""), 3, false},
        {"below the minimum gives 1 and recentres", 3, 0.2, 1, true},
        {"above the maximum gives 12 and keeps the centre", 3, 50, 12, false},
        {"exactly 1 recentres", 3, 1, 1, true},
        {"a value inside is kept", 3, 4.5, 4.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullscreenPhotoState s(three(), 0);
        // Order matters: the start zoom goes first, so that only the second setZoom can be what
        // moves the centre set in between.
        s.setZoom(c.start);
        s.setCenter({0.1, 0.9});
        s.setZoom(c.request);
        EXPECT_DOUBLE_EQ(s.zoom(), c.zoom);
        EXPECT_EQ(s.center(), c.recentred ? QPointF(0.5, 0.5) : QPointF(0.1, 0.9));
    }
}

TEST(FullscreenPhotoState, ZoomNotifiesEvenWhenUnchanged) {
    FullscreenPhotoState s(three(), 0);
    QSignalSpy zoom(&s, &FullscreenPhotoState::zoomChanged);
    // From 1 to 12 is a change and 12 to 12 is not, yet both signal. The NaN request is dropped
    // before any signal, which leaves the count at 2.
    s.setZoom(12);
    s.setZoom(12);
    s.setZoom(std::nan(""));
    EXPECT_EQ(zoom.count(), 2);
}

TEST(FullscreenPhotoState, ElevenStepsInReachTheLimitOnTheTwelfth) {
    FullscreenPhotoState s(three(), 0);
    // 1.25^11 is about 11.64, still under the limit of 12. The twelfth step asks for about 14.55
    // and is clamped.
    for (int i = 0; i < 11; ++i) s.setZoom(s.zoom() * 1.25);
    EXPECT_NEAR(s.zoom(), std::pow(1.25, 11), 1e-9);
    EXPECT_LT(s.zoom(), 11.65);
    s.setZoom(s.zoom() * 1.25);
    EXPECT_DOUBLE_EQ(s.zoom(), 12.0);
}

TEST(FullscreenPhotoState, StepOutAtOneStaysAndRecentres) {
    FullscreenPhotoState s(three(), 1);
    s.setCenter({0, 0});
    // Asks for 0.8, which clamps back to 1. The centre must reset although the zoom value itself
    // does not change.
    s.setZoom(s.zoom() / 1.25);
    EXPECT_DOUBLE_EQ(s.zoom(), 1.0);
    EXPECT_EQ(s.center(), QPointF(0.5, 0.5));
}

TEST(FullscreenPhotoState, MovesOnlyToExistingPhotos) {
    struct Case {
        int start;
        int delta;
        int index;
    };
    // A move past either end is refused whole, not shortened: from 1 by +2 the target 3 is outside
    // 0 to 2, so the index stays 1 rather than going to 2.
    const Case cases[] = {{0, -1, 0}, {2, +1, 2}, {0, +1, 1}, {2, -1, 1}, {1, +2, 1}, {1, -2, 1}, {0, +2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " by " << c.delta);
        FullscreenPhotoState s(three(), c.start);
        s.setZoom(5);
        s.setCenter({0.2, 0.3});
        QSignalSpy index(&s, &FullscreenPhotoState::indexChanged);
        s.move(c.delta);
        EXPECT_EQ(s.index(), c.index);
        const bool moved = c.index != c.start;
        EXPECT_EQ(index.count(), moved ? 1 : 0);
        EXPECT_DOUBLE_EQ(s.zoom(), moved ? 1.0 : 5.0);
        EXPECT_EQ(s.center(), moved ? QPointF(0.5, 0.5) : QPointF(0.2, 0.3));
    }
}

TEST(FullscreenPhotoState, ASinglePhotoCannotMove) {
    FullscreenPhotoState s({photo("a.jpg")}, 0);
    EXPECT_FALSE(s.canMove(-1));
    EXPECT_FALSE(s.canMove(+1));
    s.move(1);
    EXPECT_EQ(s.index(), 0);
}

TEST(FullscreenPhotoState, FindsTheFirstPhotoWithTheUrl) {
    Photo dup = photo("b.jpg");
    dup.bytes = 99;  // other fields are not compared
    // b.jpg stands at 1 and 3, and the lower index must win.
    const PhotoList list{photo("a.jpg"), photo("b.jpg"), photo("c.jpg"), photo("b.jpg")};
    EXPECT_EQ(FullscreenPhotoState::indexOf(list, dup), 1);
    EXPECT_EQ(FullscreenPhotoState::indexOf(list, photo("z.jpg")), -1);
    EXPECT_EQ(FullscreenPhotoState::indexOf({}, photo("a.jpg")), -1);
}

}  // namespace
}  // namespace kerravine
