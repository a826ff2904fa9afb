// The photo grid as a screen reader reads it, through the QAccessible API alone; and the
// decision badges' tooltips.
#include "UiFixture.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::FakeThumbnails;
using test::UiLibrary;

struct SmallGrid {
    UiLibrary lib{3, 1};
    FakeThumbnails thumbs;
    std::unique_ptr<PhotoGridPage> page;
    SmallGrid() {
        lib.setMark(lib.readable[0], ReviewDecision::keep);
        lib.setMark(lib.readable[1], ReviewDecision::cleanup);
        page = std::make_unique<PhotoGridPage>(*lib.model, &thumbs);
        page->resize(1028, 600);
        page->grid()->setTileSize(150);
        page->show();
        page->refreshNow();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    CardGridView& grid() const { return *page->grid(); }
};

TEST(CardAccessibility, GridListsItsCardsAsButtonsNamedByFileAndDecision) {
    SmallGrid s;
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&s.grid());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->role(), QAccessible::List);
    ASSERT_EQ(grid->childCount(), 3);  // the library section: the readable photos
    const QString names[] = {QStringLiteral("IMG_1000.jpg, Import"), QStringLiteral("IMG_1001.jpg, Skip"),
                             QStringLiteral("IMG_1002.jpg")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* card = grid->child(i);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->text(QAccessible::Name), names[i]);
        EXPECT_EQ(card->role(), QAccessible::Button);
        EXPECT_EQ(card->childCount(), 0);
        EXPECT_EQ(card->parent(), grid);
        EXPECT_EQ(grid->indexOfChild(card), i);
        EXPECT_EQ(grid->child(i), card) << "one interface per card while it is shown";
        const QRect onScreen = card->rect();
        const QRect expected = s.grid().cardRect(0, i).toAlignedRect();
        EXPECT_EQ(onScreen.size(), expected.size());
        EXPECT_EQ(s.grid().viewport()->mapFromGlobal(onScreen.center()), expected.center());
        EXPECT_EQ(grid->childAt(onScreen.center().x(), onScreen.center().y()), card);
    }

    // A decision changed: the label follows.
    s.lib.setMark(s.lib.readable[2], ReviewDecision::keep);
    EXPECT_EQ(grid->child(2)->text(QAccessible::Name), QStringLiteral("IMG_1002.jpg, Import"));
}

TEST(CardAccessibility, PressSelectsThePhoto) {
    SmallGrid s;
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&s.grid());
    ASSERT_EQ(grid->childCount(), 3);
    QAccessibleInterface* card = grid->child(2);
    QAccessibleActionInterface* actions = card->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_FALSE(actions->actionNames().isEmpty());
    EXPECT_EQ(actions->actionNames().front(), QAccessibleActionInterface::pressAction()) << "the default action";
    EXPECT_FALSE(card->state().selected);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(s.lib.model->selected().contains(s.lib.readable[2].url));
    EXPECT_TRUE(card->state().selected);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(s.lib.model->selected().contains(s.lib.readable[2].url)) << "press toggles, like a click";
}

TEST(CardAccessibility, ChildrenAreTheCardsInView) {
    UiLibrary lib(60, 0);
    FakeThumbnails thumbs;
    PhotoGridPage page(*lib.model, &thumbs);
    page.resize(800, 400);
    page.show();
    page.refreshNow();
    QCoreApplication::processEvents();
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(page.grid());
    const int shown = grid->childCount();
    ASSERT_GT(shown, 0);
    ASSERT_LT(shown, 60);
    page.grid()->verticalScrollBar()->setValue(page.grid()->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    ASSERT_GT(grid->childCount(), 0);
    QAccessibleInterface* last = grid->child(grid->childCount() - 1);
    EXPECT_EQ(last->text(QAccessible::Name), lib.readable.back().url.fileName());
}

TEST(CardAccessibility, BadgesTellTheDecisionAndTheRestOfTheCardThePath) {
    SmallGrid s;
    struct Case {
        const char* name;
        int card;
        QPointF offset;  // from the card's top-left corner
        QString expected;
    };
    const Case cases[] = {
        {"Import badge", 0, {20, 20}, QStringLiteral("Import")},
        {"Skip badge", 1, {20, 20}, QStringLiteral("Skip")},
        {"card middle", 0, {100, 60}, s.lib.readable[0].url.path()},
        {"no badge", 2, {20, 20}, s.lib.readable[2].url.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = (s.grid().cardRect(0, c.card).topLeft() + c.offset).toPoint();
        EXPECT_EQ(s.grid().toolTipAt(at), c.expected);
    }
    EXPECT_TRUE(s.grid().toolTipAt(QPoint(2, 2)).isEmpty()) << "outside every card";

    // Through a real tooltip event.
    const QPoint badge = (s.grid().cardRect(0, 1).topLeft() + QPointF(20, 20)).toPoint();
    QHelpEvent help(QEvent::ToolTip, badge, s.grid().viewport()->mapToGlobal(badge));
    QCoreApplication::sendEvent(s.grid().viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Skip"));
    QToolTip::hideText();
}

}  // namespace
}  // namespace kerravine
