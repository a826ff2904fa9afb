// Quitting right after a film adjustment still writes it: the editors close and the
// adjustments store is drained before the event loop ends.
#include "film/editor/FilmEditorModel.h"
#include "support/TestUtil.h"
#include "ui/app/KerravineApp.h"
#include "ui/film/FilmEditorController.h"
#include "ui/film/FilmEditorWindow.h"
#include "ui/film/FilmTestPhoto.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

TEST(FilmQuit, TheLastChangeIsSavedBeforeTheLoopEnds) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "photos");
    test::writeFilmTestPhoto(dir / "photos/IMG_0007.DNG");
    bool quit = false;
    {
        KerravineApp app(dir / "library.json");
        app.lifecycle().setQuitFunction([&quit] { quit = true; });
        app.showMainWindow();
        Photo photo;
        photo.url = *FileUrl::fromFsPath(dir / "photos/IMG_0007.DNG");
        app.filmEditors()->show(photo);
        FilmEditorModel& model = app.filmEditors()->windowFor(photo.url)->model();
        ASSERT_TRUE(test::waitUntil([&] { return model.loaded(); }, 60000));
        FilmSettings s = model.settings();
        s.printExposure = 1.25;
        model.setSettings(s);  // still in its debounce
        app.lifecycle().requestQuit();
        ASSERT_TRUE(test::waitUntil([&] { return quit; }, 60000));
        EXPECT_EQ(app.filmEditors()->editorCount(), 0u);
        // Written by now, before the application object is gone.
        EXPECT_NE(test::readFile(dir / "film-edits.json").find("\"printExposure\":1.25"), std::string::npos);
    }
}

}  // namespace
}  // namespace kerravine
