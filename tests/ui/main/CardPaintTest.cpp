// Cards are drawn once and copied after that: what they show must follow the photo's state.
#include "UiFixture.h"

#include "ui/kit/Theme.h"
#include "ui/main/CardGridView.h"

#include <QImage>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::FakeThumbnails;
using test::UiLibrary;

bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(CardGridView, CardsShowTheirPictureSelectionMarkAndRoundedCorners) {
    UiLibrary lib(3, 1);
    FakeThumbnails thumbs;
    test::ListGrid list(*lib.model, &thumbs, lib.model->photos());
    CardGridView& grid = list.grid;
    grid.resize(1028, 600);
    grid.setTileSize(150);
    grid.show();
    QCoreApplication::processEvents();
    auto pixel = [&](QPointF at) { return grid.viewport()->grab().toImage().pixelColor(at.toPoint()); };
    const QRectF card = grid.cardRect(0, 0);
    const QPointF middle = card.center();
    const QPointF markDisc(card.right() - 19, card.top() + 14);
    const QPointF badge(card.left() + 10, card.top() + 21);
    const QColor window = grid.palette().color(QPalette::Window);

    grid.viewport()->repaint();
    const QColor placeholder = pixel(middle);
    EXPECT_TRUE(test::waitUntil([&] { return !thumbs.requested.isEmpty(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QColor picture = pixel(middle);
    EXPECT_FALSE(near(picture, placeholder)) << "the thumbnail replaces the placeholder";
    EXPECT_FALSE(near(pixel(markDisc), theme::accent()));
    const QColor beforeBadge = pixel(badge);

    lib.model->select(lib.readable[0]);
    QCoreApplication::processEvents();
    EXPECT_TRUE(near(pixel(markDisc), theme::accent())) << "selected: the mark shows";
    lib.setMark(lib.readable[0], ReviewDecision::keep);
    QCoreApplication::processEvents();
    EXPECT_FALSE(near(pixel(badge), beforeBadge)) << "marked: the badge shows";
    lib.model->setSelected({});
    QCoreApplication::processEvents();
    EXPECT_FALSE(near(pixel(markDisc), theme::accent())) << "deselected: the mark goes";
    EXPECT_TRUE(near(pixel(middle), picture, 4));

    // Outside the rounded corners the window shows, for readable and unavailable cards alike.
    for (int index : {0, 3}) {
        const QRectF r = grid.cardRect(0, index);
        EXPECT_TRUE(near(pixel(r.topLeft() + QPointF(1, 1)), window, 3)) << index;
        EXPECT_TRUE(near(pixel(r.bottomRight() - QPointF(2, 2)), window, 3)) << index;
    }
}

}  // namespace
}  // namespace kerravine
