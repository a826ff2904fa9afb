// The editor over the real store and render engine, on a generated DNG.
#include "film/editor/EngineFilmRenderer.h"
#include "film/editor/FakeFilmServices.h"
#include "film/editor/FilmEditStore.h"
#include "film/editor/FilmEditStoreActor.h"
#include "film/editor/FilmEditorModel.h"
#include "film/engine/FilmRenderEngine.h"
#include "platform/Scheduler.h"
#include "support/TestUtil.h"
#include "ui/film/FilmTestPhoto.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

// A real render can be slow. The waits end as soon as their condition holds, so a high limit costs
// time only when something fails.
constexpr int kRenderWaitMsecs = 120000;

// One photo goes through load, preview, edit, save and export with the real store and engine. Only
// the picker is a fake, so that the test can name the output file.
TEST(FilmEditorWithEngine, PreviewsSavesAndExports) {
    test::TempDir dir;
    test::writeFilmTestPhoto(dir / "IMG_0001.DNG");
    FilmEditStoreActor store(dir / "film-edits.json");
    FilmRenderEngine engine;
    EngineFilmRenderer renderer(engine);
    QtScheduler scheduler;
    test::FakePicker picker;
    Photo photo;
    photo.url = *FileUrl::fromFsPath(dir / "IMG_0001.DNG");
    FilmEditorModel model(photo, store, renderer, scheduler);
    model.setExportPicker(&picker);
    model.start();
    // Waiting for an error as well lets a failed render stop the test at once with its message,
    // not at the time limit.
    ASSERT_TRUE(test::waitUntil([&] { return model.preview() || model.errorMessage(); }, kRenderWaitMsecs));
    ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
    EXPECT_EQ(model.preview()->image.size(), QSize(480, 320));
    EXPECT_EQ(model.preview()->original.size(), QSize(480, 320));
    EXPECT_TRUE(model.preview()->isRaw);

    FilmSettings s = model.settings();
    s.stock = FilmStock::mono400;
    model.setSettings(s);
    ASSERT_TRUE(test::waitUntil([&] { return !model.isRendering(); }, kRenderWaitMsecs));
    ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
    const QColor patch = model.preview()->image.pixelColor(40, 180);
    // A mono stock gives a gray picture, so the three channels must nearly agree; 3 levels are
    // left for rounding.
    EXPECT_NEAR(patch.red(), patch.green(), 3);
    EXPECT_NEAR(patch.green(), patch.blue(), 3);
    // The store writes on its own time, so its queue must be empty before the file is read.
    ASSERT_TRUE(store.waitForPendingWork(10000));
    EXPECT_NE(test::readFile(dir / "film-edits.json").find("mono400"), std::string::npos);

    model.exportPhoto();
    ASSERT_EQ(picker.suggested, QStringLiteral("IMG_0001-film.tif"));
    picker.choose(dir / "IMG_0001-film.tif");
    ASSERT_TRUE(test::waitUntil([&] { return !model.isExporting(); }, kRenderWaitMsecs));
    ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
    EXPECT_EQ(model.exportedURL(), std::optional<fs::path>(dir / "IMG_0001-film.tif"));
    // 480 x 320 x 8 is 1,228,800 bytes, so the file must hold more than 8 bytes for each pixel of
    // the full picture.
    EXPECT_GT(fs::file_size(dir / "IMG_0001-film.tif"), 480u * 320u * 8u);
    model.close();
}

}  // namespace
}  // namespace kerravine
