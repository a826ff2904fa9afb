// The editor over the real store and render engine, on a generated DNG.
#include "film/editor/EngineFilmRenderer.h"
#include "film/editor/FakeFilmServices.h"
#include "film/editor/FilmEditStore.h"
#include "film/editor/FilmEditStoreActor.h"
#include "film/editor/FilmEditorModel.h"
#include "film/engine/FilmRenderEngine.h"
#include "platform/Scheduler.h"
#include "support/TestUtil.h"
#include "ui/film/FilmEditorView.h"
#include "ui/film/FilmEditorWindow.h"
#include "ui/film/FilmTestPhoto.h"

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

// Two minutes at most for one real render or export. The waits end as soon as their condition
// holds, so the full time passes only when something hangs.
constexpr int kRenderWaitMsecs = 120000;

// Takes one photo through load, preview, a change of stock, save and export. The scheduler is the
// real one, so the debounce takes real time. The services are declared before the model because it
// uses them until it is destroyed.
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
    // Waits for either outcome, so a failed render ends the wait at once and the next line prints
    // its message.
    ASSERT_TRUE(test::waitUntil([&] { return model.preview() || model.errorMessage(); }, kRenderWaitMsecs));
    ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
    // 480 x 320 is the default size of the generated photo: at this size the preview is not scaled
    // down.
    EXPECT_EQ(model.preview()->image.size(), QSize(480, 320));
    EXPECT_EQ(model.preview()->original.size(), QSize(480, 320));
    EXPECT_TRUE(model.preview()->isRaw);

    FilmSettings s = model.settings();
    s.stock = FilmStock::mono400;
    model.setSettings(s);
    // A change must count as rendering from the moment it is set, debounce included. Otherwise
    // this wait would end at once on the old colour preview.
    ASSERT_TRUE(test::waitUntil([&] { return !model.isRendering(); }, kRenderWaitMsecs));
    ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
    // Row 180 gives v = 180/319 = 0.56, inside the patch band from 0.45 to 0.7. Column 40 gives u
    // = 40/479 = 0.08, and int(0.08 * 6) = 0 picks the strongly red first patch. Nearly equal
    // channels there show that the monochrome stock was applied.
    const QColor patch = model.preview()->image.pixelColor(40, 180);
    EXPECT_NEAR(patch.red(), patch.green(), 3);
    EXPECT_NEAR(patch.green(), patch.blue(), 3);
    // A finished preview does not promise that the actor has finished its writing, so its queue is
    // drained before the file is read.
    ASSERT_TRUE(store.waitForPendingWork(10000));
    EXPECT_NE(test::readFile(dir / "film-edits.json").find("mono400"), std::string::npos);

    model.exportPhoto();
    ASSERT_EQ(picker.suggested, QStringLiteral("IMG_0001-film.tif"));
    picker.choose(dir / "IMG_0001-film.tif");
    ASSERT_TRUE(test::waitUntil([&] { return !model.isExporting(); }, kRenderWaitMsecs));
    ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
    EXPECT_EQ(model.exportedURL(), std::optional<fs::path>(dir / "IMG_0001-film.tif"));
    // The floor is 480 * 320 * 8 = 1,228,800 bytes, which an empty or cut-short file would not
    // reach.
    EXPECT_GT(fs::file_size(dir / "IMG_0001-film.tif"), 480u * 320u * 8u);
    model.close();
}

// The name typed in the window's own export panel: ".tif" only for a name without one; any
// other extension reaches the engine, whose refusal the editor's alert shows.
TEST(FilmEditorWithEngine, TheExportNameTable) {
    test::TempDir dir;
    test::writeFilmTestPhoto(dir / "IMG_0001.DNG");
    FilmEditStoreActor store(dir / "film-edits.json");
    FilmRenderEngine engine;
    EngineFilmRenderer renderer(engine);
    QtScheduler scheduler;
    Photo photo;
    photo.url = *FileUrl::fromFsPath(dir / "IMG_0001.DNG");
    FilmEditorModel model(photo, store, renderer, scheduler);
    // The window supplies the model's export picker, so none is set here and exportPhoto() opens
    // the window's own panel.
    FilmEditorWindow window(model, nullptr);
    model.start();
    ASSERT_TRUE(test::waitUntil([&] { return model.preview() || model.errorMessage(); }, kRenderWaitMsecs));
    ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();

    // Row order matters, as the second row needs the file of the first. "Print.TIFF" is accepted
    // beside "Print.tif" because the two names differ on a case-sensitive file system.
    const struct {
        const char* typed;
        const char* written;  // none: refused
    } cases[] = {{"Print", "Print.tif"}, {"Print.tif", nullptr}, {"Print.TIFF", "Print.TIFF"}, {"Print.png", nullptr}};
    const QString tiffRequired = QStringLiteral("Choose TIFF to preserve the 16-bit film output.");
    const QString exists = QStringLiteral("A file already exists at this location. Choose another name.");
    // Counts by prefix, each match adding 1, so a file written under an unexpected name shows up
    // as well.
    auto prints = [&dir] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().native().starts_with("Print");
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int before = prints();
        model.exportPhoto();
        QFileDialog* panel = window.exportPicker()->dialog();
        ASSERT_TRUE(panel);
        // A bare name lands in the folder the panel opened in, which is the photo's; the results
        // are looked for there.
        panel->selectFile(QString::fromUtf8(c.typed));
        static_cast<QDialog*>(panel)->accept();  // as "Export" does
        ASSERT_TRUE(test::waitUntil([&] { return !model.isExporting(); }, kRenderWaitMsecs));
        const int after = prints();
        if (c.written) {
            ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
            EXPECT_EQ(model.exportedURL(), std::optional<fs::path>(dir / c.written));
            EXPECT_EQ(after, before + 1);
            continue;
        }
        // "Print.tif" was written by the first row; "Print.png" is refused as it was typed.
        ASSERT_TRUE(model.errorMessage());
        EXPECT_EQ(*model.errorMessage(), std::string_view(c.typed) == "Print.png" ? tiffRequired : exists);
        ASSERT_TRUE(window.view()->alert()->isVisible());
        EXPECT_EQ(window.view()->alert()->text(), *model.errorMessage());
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(dir / "Print.png.tif"));
        // Clears the error along with the alert. Left standing, the refusal of row two would fail
        // the check for no error in row three.
        window.view()->alertOkButton()->click();
    }
    model.close();
}

}  // namespace
}  // namespace kerravine
