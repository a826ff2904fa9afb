#include "ui/film/FilmCanvas.h"
#include "ui/film/FilmControls.h"
#include "ui/film/FilmEditorView.h"
#include "ui/film/FilmUiFixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kerravine {
namespace {

using FilmModelRig = test::FilmViewRig;
using Content = FilmEditorView::Content;

struct CanvasCase {
    const char* name;
    std::function<void(FilmModelRig&)> drive;
    Content content;
    bool barSpinner;
    bool badge;
    bool overlay;
};

TEST(FilmEditorView, CanvasStates) {
    const CanvasCase cases[] = {
        {"new window", [](FilmModelRig&) {}, Content::rendering, false, false, false},
        {"preview shown", [](FilmModelRig& r) { r.ready(); }, Content::image, false, true, false},
        {"newer preview rendering",
         [](FilmModelRig& r) {
             r.ready();
             r.setGrain(0.9);
         },
         Content::image, true, true, false},
        {"changed on disk under a preview", [](FilmModelRig& r) { r.changedOnDiskWhileEditing(); },
         Content::image, false, true, true},
        {"render failed, no preview",
         [](FilmModelRig& r) {
             r.load();
             r.engine.finishPreview(std::make_exception_ptr(Error("Kerravine.FilmRender", 1, "Bad RAW.")));
         },
         Content::failed, false, false, false},
        {"changed on disk, no preview",
         [](FilmModelRig& r) {
             r.model->start();
             r.store.replies.runAll();
             r.store.current.size += 1;
             r.settle();
         },
         Content::failed, false, false, false},
    };
    for (const CanvasCase& c : cases) {
        SCOPED_TRACE(c.name);
        FilmModelRig rig;
        FilmEditorView view(*rig.model, &rig.revealer);
        view.resize(900, 600);
        view.show();
        c.drive(rig);
        view.alert()->done(0);
        EXPECT_EQ(view.content(), c.content);
        EXPECT_EQ(!view.barSpinner()->isHidden(), c.barSpinner);
        EXPECT_EQ(!view.rawBadge()->isHidden(), c.badge);
        EXPECT_EQ(!view.overlay()->isHidden(), c.overlay);
        EXPECT_EQ(view.originalToggle()->isEnabled(), c.content == Content::image);
    }
}

TEST(FilmEditorView, OriginalToggleSwitchesImageAndName) {
    FilmModelRig rig;
    FilmEditorView view(*rig.model, &rig.revealer);
    rig.ready();
    EXPECT_EQ(view.canvas()->accessibleName(), QStringLiteral("Film preview"));
    EXPECT_EQ(view.canvas()->image().pixelColor(0, 0), QColor(Qt::red));
    view.originalToggle()->click();
    EXPECT_TRUE(rig.model->showsOriginal());
    EXPECT_EQ(view.canvas()->accessibleName(), QStringLiteral("Original photo"));
    EXPECT_EQ(view.canvas()->image().pixelColor(0, 0), QColor(Qt::gray));
    // The choice outlives a newer preview.
    FilmSettings s = rig.model->settings();
    s.grain = 0.9;
    rig.model->setSettings(s);
    rig.settle();
    rig.finishPreview(Qt::blue);
    EXPECT_TRUE(view.originalToggle()->isChecked());
    view.originalToggle()->click();
    EXPECT_EQ(view.canvas()->image().pixelColor(0, 0), QColor(Qt::blue));
}

TEST(FilmEditorView, TheImageIsFittedWithPadding) {
    FilmModelRig rig;
    FilmEditorView view(*rig.model, &rig.revealer);
    view.resize(1100, 760);
    view.show();
    rig.ready();
    const QRect r = view.canvas()->imageRect();
    const QRect area = view.canvas()->rect();
    EXPECT_GE(r.left(), FilmCanvas::kPadding);
    EXPECT_GE(r.top(), FilmCanvas::kPadding);
    EXPECT_TRUE(r.left() == FilmCanvas::kPadding || r.top() == FilmCanvas::kPadding);
    EXPECT_LE(r.right(), area.width() - FilmCanvas::kPadding);
    EXPECT_NEAR(double(r.width()) / r.height(), 40.0 / 30.0, 0.02);
}

TEST(FilmEditorView, AlertButtonsClearTheMessage) {
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        FilmModelRig rig;
        FilmEditorView view(*rig.model, &rig.revealer);
        view.show();
        rig.changedOnDiskWhileEditing();
        ASSERT_TRUE(view.alert()->isVisible());
        EXPECT_EQ(view.alert()->windowTitle(), QStringLiteral("Film"));
        EXPECT_EQ(view.alert()->text(), *rig.model->errorMessage());
        EXPECT_FALSE(view.alertReloadButton()->isHidden());
        const int loads = rig.store.loads;
        (reload ? view.alertReloadButton() : view.alertOkButton())->click();
        EXPECT_FALSE(rig.model->errorMessage());
        EXPECT_EQ(rig.store.loads, loads + (reload ? 1 : 0));
        EXPECT_FALSE(view.alert()->isVisible());
    }
}

// "Show" of the exported file: a failure is told by the editor's alert, over its window.
TEST(FilmEditorView, AShowThatFailsSaysSoInTheEditorsAlert) {
    FilmModelRig rig;
    rig.ready();
    rig.model->setExportPicker(&rig.picker);
    FilmEditorView view(*rig.model, &rig.revealer);
    view.show();
    rig.model->exportPhoto();
    rig.picker.choose(std::filesystem::path("/out/DSC01234-film.tif"));
    rig.store.replies.runAll();
    rig.engine.finishExport();
    ASSERT_FALSE(view.controls()->exportedRow()->isHidden());

    const QString failure = QStringLiteral("Could not show DSC01234-film.tif in the File Manager: no file manager answered");
    rig.revealer.failure = failure;
    QTest::mouseClick(view.controls()->showButton(), Qt::LeftButton);
    ASSERT_TRUE(view.alert()->isVisible());
    EXPECT_EQ(view.alert()->text(), failure);
    EXPECT_EQ(view.alert()->parentWidget(), &view);
    EXPECT_TRUE(view.alertReloadButton()->isHidden());
    view.alertOkButton()->click();
    EXPECT_FALSE(rig.model->errorMessage());
    EXPECT_FALSE(view.controls()->exportedRow()->isHidden());  // the export still stands
    ASSERT_EQ(rig.revealer.revealed.size(), 1u);
}

TEST(FilmEditorView, AnErrorWithoutASourceChangeOffersOnlyOk) {
    FilmModelRig rig;
    FilmEditorView view(*rig.model, &rig.revealer);
    view.show();
    rig.load();
    rig.engine.finishPreview(std::make_exception_ptr(Error("Kerravine.FilmRender", 1, "Bad RAW.")));
    ASSERT_TRUE(view.alert()->isVisible());
    EXPECT_TRUE(view.alertReloadButton()->isHidden());
    EXPECT_EQ(view.alert()->text(), QStringLiteral("Bad RAW."));
    view.alertOkButton()->click();
    EXPECT_FALSE(rig.model->errorMessage());
    // Retry reloads.
    const int loads = rig.store.loads;
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    EXPECT_EQ(rig.store.loads, loads + 1);
}

TEST(FilmEditorView, OverlayReloadReloads) {
    FilmModelRig rig;
    FilmEditorView view(*rig.model, &rig.revealer);
    view.show();
    rig.changedOnDiskWhileEditing();
    view.alertOkButton()->click();
    ASSERT_FALSE(view.overlay()->isHidden());
    const int loads = rig.store.loads;
    view.overlayReloadButton()->click();
    EXPECT_EQ(rig.store.loads, loads + 1);
    EXPECT_TRUE(view.overlay()->isHidden());
    EXPECT_EQ(view.content(), Content::rendering);
}

TEST(FilmEditorView, ALongFileNameIsElidedInTheMiddle) {
    FilmModelRig rig;
    rig.model = std::make_unique<FilmEditorModel>(
        test::rawPhoto("/p/a-very-long-file-name-that-cannot-fit-into-the-bar-of-any-reasonable-window-at-all-1234.NEF"),
        rig.store, rig.engine, rig.clock);
    FilmEditorView view(*rig.model, &rig.revealer);
    view.resize(900, 600);
    view.show();
    rig.ready();
    const QString shown = view.fileNameLabel()->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("1234.NEF")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a-very")));
}

}  // namespace
}  // namespace kerravine
