#include "ui/review/PaneGeometry.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

TEST(PaneGeometryTest, SizesAndPlacement) {
    struct Row {
        const char* what;
        QSizeF pane;
        QSize image;
        double zoom;
        bool actual;
        double dpr;
        QPointF center;
        QRectF want;
    };
    const Row rows[] = {
        {"small photo is enlarged to fit", {800, 400}, {400, 300}, 1, false, 1, {0.5, 0.5}, {133.333, 0, 533.333, 400}},
        {"fit ignores the centre", {800, 400}, {400, 300}, 1, false, 1, {0, 1}, {133.333, 0, 533.333, 400}},
        {"actual pixels at 2x, centre (0,0)", {800, 400}, {6000, 4000}, 1, true, 2, {0, 0}, {0, 0, 3000, 2000}},
        {"actual pixels at 2x, centre (1,1)", {800, 400}, {6000, 4000}, 1, true, 2, {1, 1}, {-2200, -1600, 3000, 2000}},
        {"a scale below 1 counts as 1", {800, 400}, {600, 400}, 1, true, 0.5, {0.5, 0.5}, {100, 0, 600, 400}},
        {"zoom 2 in fit, centre (0,0)", {600, 400}, {300, 200}, 2, false, 1, {0, 0}, {0, 0, 1200, 800}},
        {"zero-width pane draws nothing", {0, 400}, {300, 200}, 1, false, 1, {0.5, 0.5}, {0, 200, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const PaneGeometry g = layoutImage(r.pane, r.image, r.zoom, r.actual, r.dpr, r.center);
        EXPECT_NEAR(g.imageRect.x(), r.want.x(), 0.01);
        EXPECT_NEAR(g.imageRect.y(), r.want.y(), 0.01);
        EXPECT_NEAR(g.imageRect.width(), r.want.width(), 0.01);
        EXPECT_NEAR(g.imageRect.height(), r.want.height(), 0.01);
    }
}

TEST(PaneGeometryTest, DragMovesByOverflowAndClamps) {
    // Zoom 2 in a pane of the photo's aspect: the overflow is W on x and H on y.
    const PaneGeometry zoomed = layoutImage({600, 400}, {300, 200}, 2, false, 1, {0.5, 0.5});
    EXPECT_DOUBLE_EQ(dragCenter({0.5, 0.5}, {10, 0}, zoomed).x(), 0.5 - 10.0 / 600);
    EXPECT_DOUBLE_EQ(dragCenter({0.5, 0.5}, {0, -20}, zoomed).y(), 0.5 + 20.0 / 400);
    EXPECT_EQ(dragCenter({0.5, 0.5}, {5000, -5000}, zoomed), QPointF(0, 1));
    EXPECT_EQ(dragCenter({0.2, 0.7}, {-5000, 5000}, zoomed), QPointF(1, 0));
    // Fitted: nothing overflows, the centre keeps its value.
    const PaneGeometry fitted = layoutImage({600, 400}, {300, 200}, 1, false, 1, {0.3, 0.9});
    EXPECT_EQ(dragCenter({0.3, 0.9}, {40, 40}, fitted), QPointF(0.3, 0.9));
    // Only the overflowing axis moves.
    const PaneGeometry wide = layoutImage({400, 400}, {800, 400}, 2, false, 1, {0.5, 0.5});
    EXPECT_EQ(wide.overflow, QPointF(400, 0));
    EXPECT_EQ(dragCenter({0.5, 0.5}, {40, 40}, wide), QPointF(0.4, 0.5));
}

}  // namespace
}  // namespace kerravine
