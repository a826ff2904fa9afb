#include "ui/review/PhotoViewers.h"

#include "ViewerFixture.h"
#include "ui/review/FullscreenPhotoController.h"
#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/PhotoDetailsController.h"

#include "ui/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

TEST(PhotoViewers, TheModelsCommandsOpenTheViewerAndThePanel) {
    test::ViewerLibrary lib({{QStringLiteral("a.jpg")}, {QStringLiteral("b.jpg")}, {QStringLiteral("offline/c.jpg")}});
    test::FakeThumbnails thumbs;
    PhotoViewers viewers({&thumbs, nullptr});
    lib.model->setViewerHandoff(&viewers);

    lib.model->openFullscreen(lib.photos[1]);
    FullscreenPhotoWindow* window = FullscreenPhotoController::shared()->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->state()->photo().url, lib.photos[1].url);
    EXPECT_GE(window->state()->photos().size(), 2);
    FullscreenPhotoController::shared()->discard();

    lib.model->showDetails(lib.photos[0]);
    PhotoDetailsPanel* panel = PhotoDetailsController::shared()->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->view()->nameText(), QStringLiteral("a.jpg"));
    PhotoDetailsController::shared()->discard();
    lib.model->setViewerHandoff(nullptr);
}

TEST(PhotoViewers, ReturnAndCtrlIInTheMainWindowOpenThem) {
    test::ViewerLibrary lib({{QStringLiteral("a.jpg")}, {QStringLiteral("b.jpg")}, {QStringLiteral("offline/c.jpg")}});
    test::FakeThumbnails thumbs;
    test::FakeDevices devices;
    ManualScheduler scheduler;
    PhotoViewers viewers({&thumbs, nullptr});
    lib.model->setViewerHandoff(&viewers);
    MainWindow window(*lib.model, test::services(thumbs, devices, scheduler));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    FullscreenPhotoController* fullscreen = FullscreenPhotoController::shared();

    // Nothing selected: Return opens nothing.
    EXPECT_FALSE(window.openViewerAction()->isEnabled());
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(fullscreen->window(), nullptr);

    lib.select(lib.photos[1]);
    EXPECT_TRUE(window.openViewerAction()->isEnabled());
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_NE(fullscreen->window(), nullptr);
    EXPECT_EQ(fullscreen->window()->state()->photo().url, lib.photos[1].url);
    fullscreen->discard();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }));

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.showDetailsAction()->isEnabled(); }));
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
    ASSERT_NE(PhotoDetailsController::shared()->panel(), nullptr);
    EXPECT_EQ(PhotoDetailsController::shared()->panel()->view()->nameText(), QStringLiteral("b.jpg"));
    PhotoDetailsController::shared()->discard();

    // An offline photo has no original to show.
    lib.select(lib.photos[2]);
    EXPECT_FALSE(window.openViewerAction()->isEnabled());
    lib.model->setViewerHandoff(nullptr);
}

}  // namespace
}  // namespace kerravine
