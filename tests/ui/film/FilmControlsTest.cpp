/*
 * Checks that the film controls and a FilmEditorModel stay in step in both directions. A test
 * takes the model from a FilmViewRig, builds FilmControls on it, moves sliders, pickers or
 * buttons, and reads the model's settings back. Tests that look at the widgets after a change
 * first connect the model's changed signal to sync(). The rig's store, renderer and picker answer
 * when the test tells them to, so the states between a request and its answer can be checked too.
 */
#include "film/editor/FilmEditSettings.h"
#include "ui/film/FilmControls.h"
#include "ui/film/FilmUiFixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace kerravine {
namespace {

using FilmModelRig = test::FilmViewRig;

TEST(FilmValueText, Table) {
    const struct {
        double value;
        bool ev;
        const char* text;
    } cases[] = {
        {0, true, "+0.00 EV"},    {-1.25, true, "-1.25 EV"}, {3, true, "+3.00 EV"},  {-0.05, true, "-0.05 EV"},
        {-0.001, true, "-0.00 EV"}, {0.35, false, "35%"},     {0.125, false, "13%"},  {0, false, "0%"},
        {1, false, "100%"},       {0.25, false, "25%"},      {0.2, false, "20%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(filmValueText(c.value, c.ev), QString::fromLatin1(c.text));
    }
}

// Nothing changes after construction and sync() is not connected, so the constructor alone has to
// fill in every widget.
TEST(FilmControls, DefaultsReadAsDesigned) {
    FilmModelRig rig;
    rig.ready();
    FilmControls controls(*rig.model, &rig.revealer);
    EXPECT_EQ(controls.valueLabel(FilmAdjustment::exposure)->text(), QStringLiteral("+0.00 EV"));
    EXPECT_EQ(controls.valueLabel(FilmAdjustment::printExposure)->text(), QStringLiteral("+0.00 EV"));
    EXPECT_EQ(controls.valueLabel(FilmAdjustment::colorSeparation)->text(), QStringLiteral("25%"));
    EXPECT_EQ(controls.valueLabel(FilmAdjustment::grain)->text(), QStringLiteral("35%"));
    EXPECT_EQ(controls.valueLabel(FilmAdjustment::halation)->text(), QStringLiteral("20%"));
    EXPECT_EQ(controls.provenance()->text(), QStringLiteral("Research profile"));
    // Reset is offered only when the settings differ from the defaults.
    EXPECT_FALSE(controls.resetButton()->isEnabled());
    EXPECT_EQ(controls.stockPicker()->currentText(), QStringLiteral("Portrait 400 Study"));
    EXPECT_EQ(controls.paperPicker()->currentText(), QStringLiteral("Standard"));
    EXPECT_EQ(controls.formatPicker()->currentText(), QStringLiteral("35 mm"));
    QStringList stocks;
    for (int i = 0; i < controls.stockPicker()->count(); ++i) stocks << controls.stockPicker()->itemText(i);
    // The order counts as well as the names, since picker indexes stand for stocks: index 3 is the
    // mono one.
    EXPECT_EQ(stocks, (QStringList{"Portrait 400 Study", "Color 100", "Color 400", "Mono 400"}));
}

TEST(FilmControls, SlidersAndPickersReachTheModel) {
    FilmModelRig rig;
    rig.ready();
    FilmControls controls(*rig.model, &rig.revealer);
    QObject::connect(rig.model.get(), &FilmEditorModel::changed, &controls, &FilmControls::sync);
    // These sliders count in hundredths, so 80 is 0.8.
    controls.slider(FilmAdjustment::grain)->setValue(80);
    EXPECT_EQ(rig.model->settings().grain, 0.8);
    EXPECT_EQ(controls.valueLabel(FilmAdjustment::grain)->text(), QStringLiteral("80%"));
    EXPECT_TRUE(controls.resetButton()->isEnabled());
    // Exposure has 20 steps to one EV: -25 / 20 = -1.25.
    controls.slider(FilmAdjustment::exposure)->setValue(-25);
    EXPECT_EQ(rig.model->settings().exposure, -1.25);

    controls.stockPicker()->setCurrentIndex(3);
    // QComboBox sends activated only when a user picks an item, not from setCurrentIndex(), so the
    // test sends it by hand.
    Q_EMIT controls.stockPicker()->activated(3);
    EXPECT_EQ(rig.model->settings().stock, FilmStock::mono400);
    // A mono stock has no colors to separate, so that row is locked until a color stock is back.
    EXPECT_FALSE(controls.row(FilmAdjustment::colorSeparation)->isEnabled());
    EXPECT_EQ(controls.provenance()->text(), QStringLiteral("Simulated materials"));
    EXPECT_TRUE(controls.provenance()->toolTip().contains(QStringLiteral("generic film and paper")));

    QTest::mouseClick(controls.resetButton(), Qt::LeftButton);
    EXPECT_EQ(rig.model->settings(), FilmSettings());
    EXPECT_FALSE(controls.resetButton()->isEnabled());
    EXPECT_EQ(controls.slider(FilmAdjustment::grain)->value(), 35);
    EXPECT_TRUE(controls.row(FilmAdjustment::colorSeparation)->isEnabled());
    // A drag back to the default step gives the default exactly.
    controls.slider(FilmAdjustment::grain)->setValue(36);
    // The step to 36 has to come first, because a slider set to the value it already has emits no
    // valueChanged.
    controls.slider(FilmAdjustment::grain)->setValue(35);
    EXPECT_EQ(rig.model->settings(), FilmSettings());
}

// 0.123 EV is 2.46 steps, so the slider stands at 2, which by itself means 0.10. The label reads
// "+0.12 EV" because it comes from the model. Writing the slider's position back during a sync
// would change the photo's stored exposure.
TEST(FilmControls, ALoadedValueBetweenStepsIsShownButNeverWrittenBack) {
    FilmModelRig rig;
    // Set before ready(), which loads the snapshot into the model.
    rig.store.snapshot.settings.exposure = 0.123;
    rig.ready();
    FilmControls controls(*rig.model, &rig.revealer);
    QObject::connect(rig.model.get(), &FilmEditorModel::changed, &controls, &FilmControls::sync);
    EXPECT_EQ(controls.slider(FilmAdjustment::exposure)->value(), 2);
    EXPECT_EQ(controls.valueLabel(FilmAdjustment::exposure)->text(), QStringLiteral("+0.12 EV"));
    // Moving another slider saves the whole settings, so this would show an exposure rounded to
    // its step.
    controls.slider(FilmAdjustment::grain)->setValue(50);
    EXPECT_EQ(rig.model->settings().exposure, 0.123);
    rig.settle();
    ASSERT_EQ(rig.store.saves.size(), 1u);
    EXPECT_EQ(rig.store.saves[0].settings.exposure, 0.123);
}

TEST(FilmControls, ExposureSliderSpansItsRangeInStepsOfAFifth) {
    FilmModelRig rig;
    rig.ready();
    FilmControls controls(*rig.model, &rig.revealer);
    QSlider* s = controls.slider(FilmAdjustment::exposure);
    // From -3 to +3 EV in steps of 0.05 is 120 steps, so 121 positions with both ends.
    EXPECT_EQ(s->maximum() - s->minimum() + 1, 121);
    s->setValue(s->minimum());
    EXPECT_EQ(rig.model->settings().exposure, -3.0);
    s->setValue(s->maximum());
    EXPECT_EQ(rig.model->settings().exposure, 3.0);
    s->setValue(-1);
    EXPECT_EQ(rig.model->settings().exposure, -0.05);
    QSlider* p = controls.slider(FilmAdjustment::printExposure);
    // The same 20 steps to one EV over a narrower range, from -40 to 40.
    EXPECT_EQ(p->minimum() / 20.0, -2.0);
    EXPECT_EQ(p->maximum() / 20.0, 2.0);
}

TEST(FilmControls, EnabledStates) {
    // Before the load; loaded without preview; ready; source changed; exporting.
    FilmModelRig rig;
    FilmControls controls(*rig.model, &rig.revealer);
    QObject::connect(rig.model.get(), &FilmEditorModel::changed, &controls, &FilmControls::sync);
    // In order: the scroll area with the settings, the export button, the export action.
    auto state = [&] {
        return std::array<bool, 3>{controls.scrollArea()->isEnabled(), controls.exportButton()->isEnabled(),
                                   controls.exportAction()->isEnabled()};
    };
    EXPECT_EQ(state(), (std::array<bool, 3>{false, false, false}));
    rig.model->start();
    rig.store.replies.runAll();
    // Settings can be edited once they are loaded, but an export also needs a finished preview.
    EXPECT_EQ(state(), (std::array<bool, 3>{true, false, false}));  // no preview yet
    rig.settle();
    rig.finishPreview();
    EXPECT_EQ(state(), (std::array<bool, 3>{true, true, true}));
    rig.model->setExportPicker(&rig.picker);
    controls.exportAction()->trigger();
    // The export counts as running from the moment the picker opens, before a file is chosen,
    // which keeps a second one from starting.
    EXPECT_TRUE(rig.model->isExporting());
    EXPECT_EQ(state(), (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(controls.exportText(), QStringLiteral("Exporting…"));
    controls.exportAction()->trigger();  // refused: the picker opened once
    EXPECT_EQ(rig.picker.opens, 1);
    // A cancelled picker ends the export and brings the button text back.
    rig.picker.choose(std::nullopt);
    EXPECT_EQ(controls.exportText(), QStringLiteral("Export"));
    // The source now differs in size from the one that was loaded. The model does not notice by
    // itself, so a slider change and a settle follow to make it look.
    rig.store.current.size += 1;
    controls.slider(FilmAdjustment::grain)->setValue(50);
    rig.settle();
    ASSERT_TRUE(rig.model->sourceChanged());
    EXPECT_EQ(state(), (std::array<bool, 3>{false, false, false}));
}

TEST(FilmControls, ExportedRowShowsTheFileUntilTheNextChange) {
    FilmModelRig rig;
    rig.ready();
    rig.model->setExportPicker(&rig.picker);
    FilmControls controls(*rig.model, &rig.revealer);
    QObject::connect(rig.model.get(), &FilmEditorModel::changed, &controls, &FilmControls::sync);
    EXPECT_TRUE(controls.exportedRow()->isHidden());
    QTest::mouseClick(controls.exportButton(), Qt::LeftButton);
    rig.picker.choose(std::filesystem::path("/out/DSC01234-film.tif"));
    // The chosen path starts work in the store first; only after its replies does the renderer
    // have an export to finish.
    rig.store.replies.runAll();
    rig.engine.finishExport();
    EXPECT_FALSE(controls.exportedRow()->isHidden());
    QTest::mouseClick(controls.showButton(), Qt::LeftButton);
    ASSERT_EQ(rig.revealer.revealed.size(), 1u);
    EXPECT_EQ(rig.revealer.revealed[0].path(), QStringLiteral("/out/DSC01234-film.tif"));
    // The exported file no longer matches the settings, so its row goes away.
    controls.slider(FilmAdjustment::halation)->setValue(50);
    EXPECT_TRUE(controls.exportedRow()->isHidden());
}

}  // namespace
}  // namespace kerravine
