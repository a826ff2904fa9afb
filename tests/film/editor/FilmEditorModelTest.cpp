/*
 * Drives a film editor model through opening, editing, exporting, reloading and closing, with fake
 * store, engine, clock and export picker in place of the real services. Nothing runs on its own: a
 * test advances the clock, runs the queued store replies and finishes engine jobs by hand, so it
 * can place an event between two steps. Most tests start from a photo that is opened and
 * previewed, then change settings and check what reached the store and the engine. The order of
 * these calls is part of what is tested, because moving one changes which stage the event
 * interrupts.
 */
#include "film/editor/FakeFilmServices.h"
#include "film/editor/FilmEditSettings.h"
#include "film/editor/FilmEditorModel.h"
#include "platform/Scheduler.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

// GoogleTest builds a new fixture for each test, so stamps, errors and counts changed in one test
// do not carry over to the next.
class FilmEditorModelTest : public ::testing::Test, public test::FilmModelRig {
protected:
    // The file name matters later: the export test expects the suggested name IMG_0042-film.tif
    // from it.
    FilmEditorModelTest() : FilmModelRig("/p/IMG_0042.CR3") {}
    void SetUp() override { model->setExportPicker(&picker); }

    // Opens the photo and applies its first preview.
    void openReady() {
        // Leaves one finished preview, nothing unsaved and two validations counted; later tests
        // build on those numbers. Anything set on store.snapshot must be set before this call,
        // because the load happens here.
        model->start();
        settle();
        // A failed ASSERT in a helper leaves the helper, not the calling test, so the test body
        // would still go on after a failed opening.
        ASSERT_EQ(engine.unansweredPreviews(), 1u);
        engine.finishPreview();
        // The finished image is not shown yet at this point: the model checks the photo again
        // first, and that answer arrives as a store reply.
        store.replies.runAll();
        ASSERT_TRUE(model->preview());
    }
    // Starts from the model's current settings, so a call changes the grain and keeps whatever the
    // test set before.
    FilmSettings withGrain(double g) {
        FilmSettings s = model->settings();
        s.grain = g;
        return s;
    }
};

TEST_F(FilmEditorModelTest, OpeningWithSavedSettingsRendersOnceAndSavesNothing) {
    store.snapshot.settings.exposure = 1.25;
    // The model counts as rendering even before start(), so a window has no idle moment before its
    // first preview.
    EXPECT_TRUE(model->isRendering());
    openReady();
    EXPECT_TRUE(model->loaded());
    EXPECT_EQ(model->settings().exposure, 1.25);
    EXPECT_FALSE(model->isRendering());
    EXPECT_EQ(engine.previews.size(), 1u);
    EXPECT_EQ(engine.previews[0].settings.exposure, 1.25);
    EXPECT_TRUE(store.saves.empty());
    EXPECT_EQ(store.validations, 2);  // before and after the render
    model->start();                   // once only
    EXPECT_EQ(store.loads, 1);
}

// The changes come 50 ms apart, inside the 150 ms debounce. The revision counts all three, but
// only the last value, 0.7, is saved and rendered.
TEST_F(FilmEditorModelTest, ABurstOfChangesGivesOneSaveAndOneRender) {
    openReady();
    const uint64_t before = model->revision();
    model->setSettings(withGrain(0.5));
    clock.advance(50);
    model->setSettings(withGrain(0.6));
    clock.advance(50);
    model->setSettings(withGrain(0.7));
    EXPECT_EQ(model->revision(), before + 3);
    EXPECT_TRUE(model->isRendering());
    settle();
    ASSERT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(store.saves[0].settings.grain, 0.7);
    ASSERT_EQ(engine.previews.size(), 2u);
    EXPECT_EQ(engine.previews[1].settings.grain, 0.7);
}

TEST_F(FilmEditorModelTest, WritingTheSameSettingsOrResettingDefaultsDoesNothing) {
    openReady();
    const uint64_t revision = model->revision();
    model->setSettings(model->settings());
    model->reset();
    EXPECT_EQ(model->revision(), revision);
    // No pending timer shows that the equal writes were ignored outright, not merely postponed.
    EXPECT_EQ(clock.pendingCount(), 0u);
    model->setSettings(withGrain(0.9));
    settle();
    engine.finishPreview();
    store.replies.runAll();
    // This time the reset differs from the current grain of 0.9, so it counts as a change and
    // gives the second save.
    model->reset();
    settle();
    ASSERT_EQ(store.saves.size(), 2u);
    EXPECT_EQ(store.saves[1].settings, FilmSettings());
}

TEST_F(FilmEditorModelTest, ARenderOvertakenByAChangeIsDropped) {
    openReady();
    model->setSettings(withGrain(0.5));
    settle();
    ASSERT_EQ(engine.unansweredPreviews(), 1u);
    model->setSettings(withGrain(0.8));  // while 0.5 is in the engine
    // The colours tell the renders apart: red is the opening preview, blue the overtaken 0.5
    // render and green the 0.8 render. Blue must never be shown, and the model stays in its
    // rendering state until green arrives.
    engine.finishPreview(nullptr, Qt::blue);
    store.replies.runAll();
    EXPECT_TRUE(model->isRendering());
    EXPECT_EQ(model->preview()->image.pixelColor(0, 0), QColor(Qt::red));  // the old one stays
    settle();
    engine.finishPreview(nullptr, Qt::green);
    store.replies.runAll();
    EXPECT_FALSE(model->isRendering());
    EXPECT_EQ(model->preview()->image.pixelColor(0, 0), QColor(Qt::green));
}

TEST_F(FilmEditorModelTest, SettingsAreClampedBeforeTheyLeaveTheModel) {
    openReady();
    FilmSettings s = model->settings();
    s.exposure = 4.5;
    // NaN compares false with every number, so a plain range check would let it through. Here it
    // comes out as 0.35, while the exposure of 4.5 is cut to 3.
    s.grain = std::numeric_limits<double>::quiet_NaN();
    model->setSettings(s);
    settle();
    ASSERT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(store.saves[0].settings.exposure, 3);
    EXPECT_EQ(store.saves[0].settings.grain, 0.35);
    EXPECT_EQ(engine.previews.back().settings.exposure, 3);
}

TEST_F(FilmEditorModelTest, APhotoChangedOnDiskStopsRenderingAndSaving) {
    openReady();
    // The photo's current stamp no longer matches the one taken at loading. The check before the
    // render notices it, so neither the save nor the render is requested.
    store.current.size += 1;
    model->setSettings(withGrain(0.5));
    settle();
    EXPECT_TRUE(model->sourceChanged());
    EXPECT_FALSE(model->isRendering());
    EXPECT_EQ(model->errorMessage(),
              QStringLiteral("This photo changed on disk. Reload it before making further adjustments or exporting."));
    // The changed state lasts: a later edit does not start the work again, and export does not
    // even open the panel.
    model->setSettings(withGrain(0.6));
    settle();
    EXPECT_TRUE(store.saves.empty());
    EXPECT_EQ(engine.previews.size(), 1u);
    model->exportPhoto();
    EXPECT_EQ(picker.opens, 0);

    // Reload takes the new version with its defaults.
    store.snapshot.stamp = store.current;
    model->reload();
    // The old state is cleared at once, before the new load has answered.
    EXPECT_FALSE(model->sourceChanged());
    EXPECT_FALSE(model->preview());
    EXPECT_FALSE(model->errorMessage());
    settle();
    EXPECT_EQ(model->settings(), FilmSettings());
    EXPECT_EQ(engine.previews.size(), 2u);
}

TEST_F(FilmEditorModelTest, ChangedAfterTheRenderDropsTheResult) {
    openReady();
    model->setSettings(withGrain(0.5));
    settle();
    // The stamp changes after the first check has passed and while the engine is working, so only
    // the check after the render can catch it.
    store.current.modified = 99;
    engine.finishPreview(nullptr, Qt::blue);
    store.replies.runAll();
    EXPECT_TRUE(model->sourceChanged());
    EXPECT_EQ(model->preview()->image.pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(FilmEditorModelTest, UnreadableAdjustmentsAllowEditingButNeverSave) {
    store.snapshot.persistenceWarning = "Saved film adjustments use an unsupported format.";
    openReady();
    EXPECT_EQ(model->errorMessage(),
              QStringLiteral("Saved adjustments could not be loaded. You can preview and export, but changes in this "
                             "window will not be saved. Saved film adjustments use an unsupported format."));
    model->setSettings(withGrain(0.5));
    settle();
    EXPECT_EQ(engine.previews.size(), 2u);
    // This change is still unsaved when close() runs, so the test covers the closing save as well
    // as the debounced one.
    model->setSettings(withGrain(0.6));
    model->close();
    store.replies.runAll();
    EXPECT_TRUE(store.saves.empty());
}

// Unlike a persistence warning, a set-aside file does not block saving; the message just tells the
// user where the old file went.
TEST_F(FilmEditorModelTest, ASetAsideFileIsReportedAndChangesAreStillSaved) {
    store.snapshot.setAside = FilmEditsSetAside{"Saved film adjustments use an unsupported format.",
                                                "film-edits.json.unreadable-20270102-194500"};
    openReady();
    EXPECT_EQ(model->errorMessage(),
              QStringLiteral("Saved adjustments could not be read. The file was kept as "
                             "film-edits.json.unreadable-20270102-194500 and adjustments are saved in a new one. "
                             "Saved film adjustments use an unsupported format."));
    model->setSettings(withGrain(0.5));
    settle();
    ASSERT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(store.saves[0].settings.grain, 0.5);
}

TEST_F(FilmEditorModelTest, ASaveFailureIsReportedAndThePreviewStillRenders) {
    openReady();
    store.saveError = std::make_exception_ptr(FileError(ENOSPC, "/x/film-edits.json"));
    model->setSettings(withGrain(0.5));
    settle();
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith(QStringLiteral("Adjustments could not be saved. ")));
    // The failed save does not hold back the render of the same change.
    EXPECT_EQ(engine.unansweredPreviews(), 1u);
    engine.finishPreview();
    store.replies.runAll();
    EXPECT_FALSE(model->isRendering());
    // Still dirty: closing tries again.
    store.saveError = nullptr;
    model->close();
    EXPECT_EQ(store.saves.size(), 1u);
}

TEST_F(FilmEditorModelTest, AFailedOpenShowsTheStampError) {
    store.loadError = std::make_exception_ptr(FileError(ENOENT, "/p/IMG_0042.CR3"));
    model->start();
    store.replies.runAll();
    EXPECT_FALSE(model->loaded());
    // A failed load must also end the rendering state that was on from the beginning.
    EXPECT_FALSE(model->isRendering());
    EXPECT_TRUE(model->errorMessage());
}

TEST_F(FilmEditorModelTest, AnEngineFailureShowsItsMessage) {
    model->start();
    settle();
    engine.finishPreview(std::make_exception_ptr(Error("Kerravine.FilmRender", 2, "This RAW file could not be read.")));
    // No store replies are run after the engine fails, so the error has to appear without a second
    // check of the photo.
    EXPECT_FALSE(model->isRendering());
    EXPECT_EQ(model->errorMessage(), QStringLiteral("This RAW file could not be read."));
    EXPECT_FALSE(model->sourceChanged());
}

TEST_F(FilmEditorModelTest, ExportNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"/p/DSC01234.ARW", "DSC01234-film.tif"},
        {"/p/IMG_0042.CR3", "IMG_0042-film.tif"},
        {"/p/a.b.NEF", "a.b-film.tif"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(FilmEditorModel::exportName(*FileUrl::fromPath(path)), name);
}

// The one rule behind the main window's Film button and the grid cards' Film action.
TEST_F(FilmEditorModelTest, FilmIsOfferedForReadableRawPhotosWhileTheLibraryIsIdle) {
    struct Case {
        const char* path;
        bool readable;
        bool busy;
        bool offered;
    };
    const Case cases[] = {
        {"/p/IMG_0042.CR3", true, false, true},
        {"/p/dsc01234.arw", true, false, true},  // extensions in any case
        {"/p/a.dng", true, false, true},
        {"/p/a.jpg", true, false, false},        // not RAW
        {"/p/a.tif", true, false, false},
        {"/p/raw", true, false, false},          // no extension
        {"/p/a.CR3", false, false, false},       // unreadable
        {"/p/a.CR3", true, true, false},         // the library is busy
    };
    for (const Case& c : cases) {
        const Photo photo{*FileUrl::fromPath(c.path)};
        EXPECT_EQ(FilmEditorModel::mayOpen(photo, c.readable, c.busy), c.offered) << c.path;
        // opens() looks at the photo alone, so an unreadable or busy row still expects true. This
        // works because those rows are all RAW; a busy JPEG row would need its own expected value.
        EXPECT_EQ(FilmEditorModel::opens(photo), c.offered || !c.readable || c.busy) << c.path;
    }
}

TEST_F(FilmEditorModelTest, ExportingTheShownSettingsRendersNothingMore) {
    openReady();
    model->exportPhoto();
    EXPECT_TRUE(model->isExporting());
    EXPECT_EQ(picker.suggested, QStringLiteral("IMG_0042-film.tif"));
    picker.choose(std::filesystem::path("/out/x.tif"));
    store.replies.runAll();
    ASSERT_EQ(engine.exports.size(), 1u);
    EXPECT_EQ(engine.exports[0].destination, "/out/x.tif");
    engine.finishExport();
    EXPECT_FALSE(model->isExporting());
    EXPECT_EQ(model->exportedURL(), std::optional<std::filesystem::path>("/out/x.tif"));
    // The shown preview already matches the exported settings, so no new render is scheduled.
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_EQ(engine.previews.size(), 1u);
    model->setSettings(withGrain(0.5));
    // The exported file no longer matches the edited settings, so its path is cleared at the next
    // change.
    EXPECT_FALSE(model->exportedURL());
}

TEST_F(FilmEditorModelTest, ExportSavesPendingChanges) {
    openReady();
    model->setSettings(withGrain(0.5));  // still in its debounce
    model->exportPhoto();
    picker.choose(std::filesystem::path("/out/x.tif"));
    // Exporting takes over the waiting change: 0.5 is saved and exported without the debounce
    // running out.
    store.replies.runAll();
    ASSERT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(engine.exports.at(0).settings.grain, 0.5);
    EXPECT_FALSE(model->isRendering());
    clock.advance(1000);
    store.replies.runAll();
    EXPECT_EQ(engine.previews.size(), 1u);  // the debounced preview was cancelled
    engine.finishExport();
    // The shown preview was made with other settings: render the exported ones.
    settle();
    EXPECT_EQ(engine.previews.size(), 2u);
    model->close();
    EXPECT_EQ(store.saves.size(), 1u);  // nothing left unsaved
}

TEST_F(FilmEditorModelTest, ExportFailureRePreviewsOnlyWhenTheSettingsDiffer) {
    openReady();
    model->exportPhoto();
    picker.choose(std::filesystem::path("/out/x.tif"));
    store.replies.runAll();
    engine.finishExport(std::make_exception_ptr(FileError(EACCES, "/out/x.tif")));
    EXPECT_FALSE(model->isExporting());
    EXPECT_TRUE(model->errorMessage());
    EXPECT_FALSE(model->exportedURL());
    // A failed export with unchanged settings leaves the preview valid, so nothing is scheduled.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(FilmEditorModelTest, CancellingThePanelChangesNothingAndReloadWaitsForIt) {
    openReady();
    model->exportPhoto();
    const uint64_t revision = model->revision();
    // While the panel is open, a reload is ignored and a second export request opens no second
    // panel.
    model->reload();
    EXPECT_EQ(model->revision(), revision);
    EXPECT_TRUE(model->preview());
    model->exportPhoto();
    EXPECT_EQ(picker.opens, 1);
    picker.choose(std::nullopt);
    EXPECT_FALSE(model->isExporting());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(engine.exports.empty());
}

TEST_F(FilmEditorModelTest, ExportNeedsAPreviewAndAPanel) {
    model->start();
    store.replies.runAll();
    model->exportPhoto();  // loaded, no preview yet
    EXPECT_EQ(picker.opens, 0);
    // Without a picker, the request is dropped even though a preview is now there.
    model->setExportPicker(nullptr);
    settle();
    engine.finishPreview();
    store.replies.runAll();
    model->exportPhoto();
    EXPECT_FALSE(model->isExporting());
}

TEST_F(FilmEditorModelTest, ClosingSavesUnsavedChangesExactlyOnce) {
    openReady();
    model->setSettings(withGrain(0.55));
    model->close();
    model->close();
    // The save is handed to the store inside close(), before any reply runs, and the second
    // close() adds none.
    EXPECT_EQ(store.saves.size(), 1u);
    EXPECT_EQ(store.saves[0].settings.grain, 0.55);
    // The model may be gone before the store runs the save.
    model.reset();
    store.replies.runAll();
    clock.advance(1000);
    EXPECT_TRUE(engine.previews.size() == 1u);
}

TEST_F(FilmEditorModelTest, ClosingWithNothingUnsavedSavesNothing) {
    openReady();
    model->setSettings(withGrain(0.55));
    settle();
    ASSERT_EQ(store.saves.size(), 1u);
    model->close();
    EXPECT_EQ(store.saves.size(), 1u);
}

TEST_F(FilmEditorModelTest, ClosingBeforeTheLoadDropsItsResult) {
    model->start();
    // The load is still unanswered here, so its late reply must neither mark the model as loaded
    // nor start a render.
    model->close();
    store.replies.runAll();
    clock.advance(1000);
    EXPECT_FALSE(model->loaded());
    EXPECT_TRUE(engine.previews.empty());
    EXPECT_TRUE(store.saves.empty());
}

TEST_F(FilmEditorModelTest, ClosingCancelsAnOpenPanelAndDropsARunningRender) {
    openReady();
    model->setSettings(withGrain(0.5));
    settle();
    model->exportPhoto();  // refused: nothing... the preview is shown, so the panel opens
    EXPECT_EQ(picker.opens, 1);
    model->close();
    EXPECT_EQ(picker.cancels, 1);
    // The 0.5 render finishes after closing, so its blue image is dropped and the red one stays.
    engine.finishPreview(nullptr, Qt::blue);
    store.replies.runAll();
    EXPECT_EQ(model->preview()->image.pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(FilmEditorModelTest, TheDebounceIsAHundredFiftyMilliseconds) {
    openReady();
    model->setSettings(withGrain(0.5));
    clock.advance(149);
    // Running the replies at 149 ms shows that the count stands still because the timer has not
    // fired, not because an answer is waiting. One millisecond later the third validation starts
    // the work for the change.
    store.replies.runAll();
    EXPECT_EQ(store.validations, 2);
    clock.advance(1);
    store.replies.runAll();
    EXPECT_EQ(store.validations, 3);
}

}  // namespace
}  // namespace kerravine
