#include "UiFixture.h"

#include "ui/main/CardGridView.h"
#include "ui/main/ThumbnailLoader.h"

#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::FakeThumbnails;
using test::UiLibrary;

class CountingViewers : public ViewerHandoff {
public:
    void showFullscreen(const Photo&, const PhotoList&) override { ++fullscreen; }
    void showDetails(LibraryModel*) override { ++details; }
    int fullscreen = 0;
    int details = 0;
};

void settle(QWidget& w) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    w.repaint();
}

TEST(CardGridView, PaintsOnlyVisibleCardsAndScrollsPastTheWidgetLimit) {
    PhotoList photos;
    for (int i = 0; i < 100'000; ++i)
        photos.append(Photo{*FileUrl::fromPath(QStringLiteral("/nowhere/IMG_%1.jpg").arg(i).toStdString()), 1, 1, 1, {}});
    LibrarySession session;
    session.photos = photos;
    test::TempDir dir;
    LibraryModel model(dir / "library.json", session);
    FakeThumbnails thumbs;
    test::ListGrid list(model, &thumbs, photos);
    CardGridView& grid = list.grid;
    grid.resize(2560, 800);
    grid.setTileSize(290);  // two columns: the tallest content
    grid.show();
    settle(grid);
    EXPECT_GT(grid.contentHeight(), 16'777'215);
    EXPECT_GT(grid.verticalScrollBar()->maximum(), 16'777'215);
    EXPECT_GT(grid.lastPaintedCards(), 0);
    EXPECT_LE(grid.lastPaintedCards(), 4);

    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    settle(grid);
    EXPECT_LE(grid.lastPaintedCards(), 4);
    const auto last = grid.cardAt(grid.cardRect(0, 99'999).center().toPoint() - QPoint(0, grid.verticalScrollBar()->value()));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->index, 99'999);
}

TEST(CardGridView, CardRectsFollowTheLayoutRule) {
    UiLibrary lib(12, 0);
    FakeThumbnails thumbs;
    test::ListGrid list(*lib.model, &thumbs, lib.readable);
    CardGridView& grid = list.grid;
    grid.setTileSize(150);
    grid.resize(1028 + grid.verticalScrollBar()->sizeHint().width(), 600);
    grid.show();
    settle(grid);
    ASSERT_EQ(grid.viewport()->width(), 1028);
    EXPECT_EQ(grid.columnsOf(0), 6);
    const double cell = (1028 - 48 - 16 * 5) / 6.0;
    const double h = std::max(2 * cell / 3, 60.0);
    for (int i : {0, 5, 6, 11}) {
        const QRectF r = grid.cardRect(0, i);
        EXPECT_DOUBLE_EQ(r.x(), 24 + (i % 6) * (cell + 16));
        EXPECT_DOUBLE_EQ(r.y(), 24 + (i / 6) * (h + 20));
        EXPECT_DOUBLE_EQ(r.width(), cell);
        EXPECT_DOUBLE_EQ(r.height(), h);
    }
}

TEST(CardGridView, ThumbnailsLoadOnlyForVisibleReadableCards) {
    UiLibrary lib(40, 3);
    FakeThumbnails thumbs;
    PhotoList all = lib.missing + lib.readable;
    test::ListGrid list(*lib.model, &thumbs, all);
    CardGridView& grid = list.grid;
    grid.resize(800, 400);
    grid.show();
    settle(grid);
    const QList<FileUrl> onScreen = grid.visibleUrls();
    ASSERT_FALSE(onScreen.isEmpty());
    ASSERT_LT(onScreen.size(), all.size());
    int readableOnScreen = 0;
    for (const FileUrl& u : onScreen) readableOnScreen += lib.model->availability().readable.contains(u);
    EXPECT_EQ(grid.thumbnailLoader().trackedCount(), readableOnScreen);
    for (const Photo& p : lib.missing) EXPECT_FALSE(thumbs.requested.contains(p.url));
    EXPECT_LE(thumbs.requests, readableOnScreen + grid.columnsOf(0));
    EXPECT_TRUE(test::waitUntil([&] { return grid.thumbnailLoader().image(thumbs.requested.front()) != nullptr; }));

    // Scrolled away: the old pictures are let go.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    settle(grid);
    EXPECT_EQ(grid.thumbnailLoader().image(thumbs.requested.front()), nullptr);
    EXPECT_EQ(grid.thumbnailLoader().trackedCount(), int(grid.visibleUrls().size()));
}

TEST(CardGridView, ClickTogglesAndDoubleClickOpensOnceKeepingTheSelection) {
    UiLibrary lib(6, 1);
    CountingViewers viewers;
    lib.model->setViewerHandoff(&viewers);
    FakeThumbnails thumbs;
    test::ListGrid list(*lib.model, &thumbs, lib.readable + lib.missing);
    CardGridView& grid = list.grid;
    grid.resize(1000, 600);
    grid.show();
    settle(grid);
    const QPoint first = grid.cardRect(0, 0).center().toPoint();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, first);
    EXPECT_TRUE(lib.model->selected().contains(lib.readable[0].url));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, first);
    EXPECT_TRUE(lib.model->selected().isEmpty());

    // press, release, press, double click, release
    const QPoint second = grid.cardRect(0, 1).center().toPoint();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(viewers.fullscreen, 1);
    EXPECT_TRUE(lib.model->selected().contains(lib.readable[1].url));

    // An unreadable card neither selects nor opens.
    const QPoint missing = grid.cardRect(0, 6).center().toPoint();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, missing);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, missing);
    EXPECT_FALSE(lib.model->selected().contains(lib.missing[0].url));
    EXPECT_EQ(viewers.fullscreen, 1);
}

TEST(CardGridView, ContextMenuEnablement) {
    UiLibrary lib(2, 1, {QStringLiteral("jpg"), QStringLiteral("NEF")});
    FakeThumbnails thumbs;
    test::ListGrid list(*lib.model, &thumbs, lib.readable + lib.missing);
    struct Case {
        const char* name;
        Photo photo;
        // Show Details, Film…, Import, Skip, Clear Mark, Show in File Manager
        std::array<bool, 6> enabled;
    };
    const Case cases[] = {
        {"readable jpg", lib.readable[0], {true, false, true, true, true, true}},
        {"readable NEF", lib.readable[1], {true, true, true, true, true, true}},
        {"unreadable NEF", lib.missing[0], {false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMenu> menu(list.grid.makeContextMenu(list.rows.indexOf(c.photo.url), nullptr));
        QList<QAction*> items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) items.append(a);
        ASSERT_EQ(items.size(), 6);
        const char* titles[] = {"Show Details", "Film…", "Import", "Skip", "Clear Mark", "Show in File Manager"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(items[i]->text(), QString::fromUtf8(titles[i]));
            EXPECT_EQ(items[i]->isEnabled(), c.enabled[size_t(i)]) << titles[i];
        }
    }
}

TEST(CardGridView, ForgetsItsRowsWhenTheModelGoes) {
    UiLibrary lib(3, 0);
    FakeThumbnails thumbs;
    auto rows = std::make_unique<PhotoGridModel>(*lib.model, PhotoGridModel::Shape::photos, PhotoGridModel::Feed::manual);
    rows->setPhotos(lib.readable);
    CardGridView grid(&thumbs, CardGridView::Mode::photoGrid);
    grid.setModel(rows.get());
    grid.resize(800, 400);
    grid.show();
    settle(grid);
    EXPECT_EQ(grid.lastPaintedCards(), 3);
    rows.reset();
    EXPECT_EQ(grid.model(), nullptr);
    EXPECT_EQ(grid.sectionCount(), 0);
    settle(grid);
    EXPECT_EQ(grid.lastPaintedCards(), 0);
    EXPECT_TRUE(grid.visibleCards().isEmpty());
}

TEST(ThumbnailLoader, ResultOfAStoppedRequestIsDroppedAndRevisionReloads) {
    FakeThumbnails thumbs;
    ThumbnailLoader loader(&thumbs);
    const FileUrl a = *FileUrl::fromPath("/x/a.jpg");
    const FileUrl b = *FileUrl::fromPath("/x/b.jpg");
    loader.setVisible({a}, 1);
    loader.setVisible({b}, 1);  // a left before its answer came
    ASSERT_TRUE(test::waitUntil([&] { return loader.image(b) != nullptr; }));
    EXPECT_EQ(loader.image(a), nullptr);
    loader.setVisible({b}, 2);
    EXPECT_EQ(loader.image(b), nullptr);
    EXPECT_EQ(thumbs.requests, 3);
    thumbs.failing.insert(QStringLiteral("c.jpg"));
    const FileUrl c = *FileUrl::fromPath("/x/c.jpg");
    loader.setVisible({c}, 2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(loader.isLoading(c));
    EXPECT_EQ(loader.image(c), nullptr);
}

}  // namespace
}  // namespace kerravine
