#include "ui/review/PhotoViewers.h"

#include "ViewerFixture.h"
#include "ui/review/FullscreenPhotoController.h"
#include "ui/review/FullscreenPhotoState.h"
#include "ui/review/PhotoDetailsController.h"

#include <QLabel>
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
    EXPECT_EQ(panel->view()->nameLabel()->text(), QStringLiteral("a.jpg"));
    PhotoDetailsController::shared()->discard();
    lib.model->setViewerHandoff(nullptr);
}

}  // namespace
}  // namespace kerravine
