/*
 * Drives the import sheet through real runs over files in a temporary folder and checks both what
 * the sheet shows and what is left on disk. A test adds its photos to a scene, makes the sheet
 * from them, queues a folder answer, starts the run with copy() or the Import button and waits for
 * busy() to end. To look at a sheet in mid-run, a test sets holdAt before starting, waits for
 * held, and sets released to let the worker go on; without that last step the run cannot end.
 * Reports are compared between the sheet's memory and the JSON in the run's folder.
 */
#include "ArchiveFixture.h"

#include "library/KerravineLifecycle.h"
#include "ui/kit/ElidedLabel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kerravine;
using test::ArchiveScene;
using test::readFile;
using test::waitUntil;

namespace {

// True once the sheet is idle, whatever the outcome: a failed run satisfies it as well as a
// finished one, so callers go on to check the report, the error or the summary.
bool runDone(ArchiveView& v) { return waitUntil([&] { return !v.busy(); }); }

// Several passes, because an event handled in one pass can post another for the next. Used before
// asserting that something has not happened, so that a premature reaction gets its chance to show.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The first four are whether a control can be used; progress and summary are whether the row or
// label is shown.
struct Enablement {
    bool done, choose, toggle, import, progress, summary;
};

// The values are positional and must keep the field order. isHidden() reads a widget's own hidden
// state, so the answer does not depend on whether its parents are on screen.
Enablement enablement(const ArchiveView& v) {
    return {v.doneButton()->isEnabled(),   v.chooseButton()->isEnabled(),   v.skipToggle()->isEnabled(),
            v.importButton()->isEnabled(), !v.progressRow()->isHidden(), !v.summaryLabel()->isHidden()};
}

// EXPECT rather than ASSERT, so one failing state reports all its wrong controls together, under
// the name given in `state`.
void expectEnablement(const ArchiveView& v, Enablement want, const char* state) {
    const Enablement got = enablement(v);
    SCOPED_TRACE(state);
    EXPECT_EQ(got.done, want.done);
    EXPECT_EQ(got.choose, want.choose);
    EXPECT_EQ(got.toggle, want.toggle);
    EXPECT_EQ(got.import, want.import);
    EXPECT_EQ(got.progress, want.progress);
    EXPECT_EQ(got.summary, want.summary);
}

}  // namespace

// Import needs a destination, at least one photo, no run in progress and no report on show. Each
// state below takes away one of these, or meets them all.
TEST(ArchiveView, ControlsFollowDestinationPhotosRunAndReport) {
    {
        ArchiveScene empty;
        auto v = empty.sheet();
        empty.choose(*v, empty.destinationUrl());
        expectEnablement(*v, {true, true, true, false, false, false}, "destination, no photos");
    }
    ArchiveScene s;
    s.add("a.jpg", "aaaa");
    s.add("b.jpg", "bbbbbb");
    // Holds the worker before its first temporary copy, so the run cannot finish while the running
    // state is being checked.
    s.ops.holdAt = 1;
    auto v = s.sheet();
    expectEnablement(*v, {true, true, true, false, false, false}, "no destination");
    EXPECT_EQ(v->destinationLabel()->text(), QStringLiteral("Choose a destination"));
    EXPECT_TRUE(v->destinationLabel()->toolTip().isEmpty());
    EXPECT_EQ(v->scopeLabel()->text(), QStringLiteral("2 photos · Import and unmarked · Originals unchanged"));

    s.choose(*v, s.destinationUrl());
    EXPECT_EQ(v->destinationLabel()->toolTip(), s.destinationUrl().path());
    expectEnablement(*v, {true, true, true, true, false, false}, "destination and photos");

    v->copy();
    expectEnablement(*v, {false, false, false, false, true, false}, "running");
    // No progress report has been applied yet: the first text stands.
    EXPECT_EQ(v->statusLabel()->text(), QStringLiteral("Checking photos…"));
    // The queue of answers is empty by now, but a chooser that opened would still raise the count
    // to 2.
    v->chooseDestination();
    EXPECT_EQ(s.chooserCalls, 1);  // not offered while running

    ASSERT_TRUE(waitUntil([&] { return s.ops.held.load(); }));
    s.ops.released = true;
    ASSERT_TRUE(runDone(*v));
    // Import is off although destination and photos are still there: the shown report holds it
    // back until the result is cleared.
    expectEnablement(*v, {true, true, true, false, false, true}, "report shown");
}

TEST(ArchiveView, EscapeAndCloseAreIgnoredWhileARunGoesOn) {
    ArchiveScene s;
    s.add("a.jpg", "aaaa");
    s.ops.holdAt = 1;
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    v->copy();
    ASSERT_TRUE(waitUntil([&] { return s.ops.held.load(); }));

    QTest::keyClick(v.get(), Qt::Key_Escape);
    EXPECT_TRUE(v->isVisible());
    // QWidget::close() returns false when the widget refuses the close event.
    EXPECT_FALSE(v->close());
    EXPECT_TRUE(v->isVisible());
    v->doneButton()->click();  // disabled
    EXPECT_TRUE(v->isVisible());

    s.ops.released = true;
    ASSERT_TRUE(runDone(*v));
    // The same key now closes the sheet, so it was the run alone that made it refuse.
    QTest::keyClick(v.get(), Qt::Key_Escape);
    EXPECT_FALSE(v->isVisible());
}

TEST(ArchiveView, RunEndToEndShowsTheReportAndLeavesVerifiedCopies) {
    ArchiveScene s;
    s.add("IMG_0001.JPG", "first photo");
    s.add("IMG_0002.JPG", "second, larger photo");
    s.add("copy of first.jpg", "first photo");     // the same bytes: skipped
    // No date: the copy goes to "Unknown Date", while the default date of the others puts them in
    // 2024/05.
    s.add("scan.png", "undated scan", std::nullopt);
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    QSignalSpy finished(v.get(), &ArchiveView::runFinished);
    v->importButton()->click();
    // wait() notices only signals emitted while it is waiting; the count also accepts a run that
    // finished before it began.
    ASSERT_TRUE(finished.wait(10000) || finished.count() == 1);

    ASSERT_TRUE(v->report());
    EXPECT_FALSE(v->error());
    EXPECT_EQ(v->summaryLabel()->text(), QStringLiteral("3 copied · 1 skipped · 0 failed"));
    EXPECT_TRUE(v->detailsGroup()->isHidden());
    EXPECT_FALSE(v->revealButton()->isHidden());

    const auto roots = s.roots();
    ASSERT_EQ(roots.size(), 1u);
    const auto& root = roots[0];
    EXPECT_EQ(readFile(root / "2024/05/IMG_0001.JPG"), "first photo");
    EXPECT_EQ(readFile(root / "2024/05/IMG_0002.JPG"), "second, larger photo");
    EXPECT_EQ(readFile(root / "Unknown Date/scan.png"), "undated scan");
    EXPECT_FALSE(std::filesystem::exists(root / "2024/05/copy of first.jpg"));
    // The report on disk is the one shown.
    const ArchiveReport onDisk = ArchiveReport::fromJson(readFile(root / "Kerravine-report.json"));
    EXPECT_EQ(onDisk, *v->report());
    EXPECT_EQ(v->report()->logURL->fsPath(), root / "Kerravine-report.json");

    v->revealButton()->click();
    ASSERT_EQ(s.revealer.revealed.size(), 1);
    EXPECT_EQ(s.revealer.revealed[0], *v->report()->logURL);

    // A second run needs a fresh confirmation: the same folder again clears the summary.
    EXPECT_FALSE(v->importButton()->isEnabled());
    s.choose(*v, s.destinationUrl());
    EXPECT_FALSE(v->report());
    EXPECT_TRUE(v->summaryLabel()->isHidden());
    EXPECT_TRUE(v->importButton()->isEnabled());
}

// Said in the sheet's own error line, not behind it; the result and its controls stay.
TEST(ArchiveView, ARevealThatFailsSaysSoInTheSheet) {
    ArchiveScene s;
    s.add("IMG_0001.JPG", "first photo");
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    v->importButton()->click();
    ASSERT_TRUE(runDone(*v));
    ASSERT_TRUE(v->report());
    EXPECT_TRUE(v->errorLabel()->isHidden());

    const QString failure = QStringLiteral("Could not show Kerravine-report.json in the File Manager: no file manager answered");
    s.revealer.failure = failure;
    v->revealButton()->click();
    EXPECT_FALSE(v->errorLabel()->isHidden());
    EXPECT_EQ(v->errorLabel()->text(), failure);
    EXPECT_FALSE(v->error());  // a reveal is no failed run: Import stays as it was
    EXPECT_FALSE(v->importButton()->isEnabled());
    EXPECT_FALSE(v->summaryLabel()->isHidden());
    EXPECT_FALSE(v->revealButton()->isHidden());

    // A reveal that works clears the message left by the one before.
    s.revealer.failure.reset();
    v->revealButton()->click();
    EXPECT_TRUE(v->errorLabel()->isHidden());
    // Fails once more, so that there is a message for the toggle to clear.
    s.revealer.failure = failure;
    v->revealButton()->click();
    v->skipToggle()->toggle();  // a cleared result takes the message with it
    EXPECT_TRUE(v->errorLabel()->isHidden());
    // Failed, shown, failed: the recorder notes the file before it answers, so failures count too.
    EXPECT_EQ(s.revealer.revealed.size(), 3);
}

TEST(ArchiveView, FailedPhotosAreCountedAndListedUnderDetails) {
    ArchiveScene s;
    s.add("good.jpg", "good");
    const Photo gone1 = s.addMissing("gone 1.jpg");
    const Photo gone2 = s.addMissing("gone 2.jpg");
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    v->copy();
    ASSERT_TRUE(runDone(*v));

    EXPECT_EQ(v->summaryLabel()->text(), QStringLiteral("1 copied · 0 skipped · 2 failed"));
    EXPECT_FALSE(v->detailsGroup()->isHidden());
    EXPECT_TRUE(v->detailsText()->isHidden());  // closed at first
    v->detailsToggle()->click();
    EXPECT_FALSE(v->detailsText()->isHidden());
    EXPECT_LE(v->detailsText()->maximumHeight(), 100);
    // One line for each failure, in the order of the photos, as path, colon and reason.
    const QStringList lines = v->detailsText()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(gone1.url.path() + QStringLiteral(": ")));
    EXPECT_TRUE(lines[1].startsWith(gone2.url.path() + QStringLiteral(": ")));
    EXPECT_FALSE(v->revealButton()->isHidden());
}

TEST(ArchiveView, ARunWhereNothingCouldBePlannedShowsNoRevealAndWritesNothing) {
    ArchiveScene s;
    s.addMissing("a.jpg");
    s.addMissing("b.jpg");
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    v->copy();
    ASSERT_TRUE(runDone(*v));
    EXPECT_EQ(v->summaryLabel()->text(), QStringLiteral("0 copied · 0 skipped · 2 failed"));
    EXPECT_FALSE(v->detailsGroup()->isHidden());
    EXPECT_TRUE(v->revealButton()->isHidden());
    // Not even an empty run folder is created, which is why there is nothing to reveal.
    EXPECT_TRUE(s.roots().empty());
}

TEST(ArchiveView, AWholeRunFailureShowsTheErrorAndAllowsAnotherRun) {
    ArchiveScene s;
    s.add("a.jpg", "aaaa");
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    std::filesystem::remove_all(s.destination);  // the drive went away after choosing
    v->copy();
    ASSERT_TRUE(runDone(*v));
    ASSERT_TRUE(v->error());
    EXPECT_FALSE(v->errorLabel()->isHidden());
    EXPECT_EQ(v->errorLabel()->text(), *v->error());
    EXPECT_FALSE(v->errorLabel()->text().isEmpty());
    EXPECT_TRUE(v->errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Nothing was copied, so there is an error and no report, and Import stays on without choosing
    // the folder again.
    EXPECT_FALSE(v->report());
    EXPECT_TRUE(v->summaryLabel()->isHidden());
    EXPECT_TRUE(v->importButton()->isEnabled());

    // The drive is back: the next run clears the error and succeeds.
    std::filesystem::create_directories(s.destination);
    v->copy();
    // Checked before any event is processed: starting a run clears the old error at once, not when
    // the run ends.
    EXPECT_FALSE(v->error());
    ASSERT_TRUE(runDone(*v));
    EXPECT_EQ(v->summaryLabel()->text(), QStringLiteral("1 copied · 0 skipped · 0 failed"));
}

TEST(ArchiveView, AnUnwritableReportShowsTheErrorWithWhatWasCopied) {
    ArchiveScene s;
    s.add("1.jpg", "one");
    s.add("2.jpg", "two two");
    s.ops.failReportAt = 3;  // the saves before any copy and after the first work; the one after the last fails
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    v->copy();
    ASSERT_TRUE(runDone(*v));
    ASSERT_TRUE(v->error());
    EXPECT_FALSE(v->errorLabel()->isHidden());
    // Error and report stand together here. The summary counts both copies although the save after
    // the second one failed.
    ASSERT_TRUE(v->report());
    EXPECT_EQ(v->summaryLabel()->text(), QStringLiteral("2 copied · 0 skipped · 0 failed"));
    EXPECT_FALSE(v->summaryLabel()->isHidden());
    EXPECT_TRUE(v->importButton()->isEnabled());  // a failed run can be started again at once
}

TEST(ArchiveView, CancelledChooserKeepsEverythingAndTheToggleClearsTheResult) {
    ArchiveScene s;
    s.add("a.jpg", "aaaa");
    auto v = s.sheet();
    s.choose(*v, s.destinationUrl());
    v->copy();
    ASSERT_TRUE(runDone(*v));
    ASSERT_TRUE(v->report());

    s.choose(*v, std::nullopt);  // cancelled
    EXPECT_EQ(v->destination(), s.destinationUrl());
    EXPECT_TRUE(v->report());
    EXPECT_FALSE(v->summaryLabel()->isHidden());

    // Changing the option drops the old result and frees Import, with no new choice of folder.
    v->skipToggle()->click();
    EXPECT_FALSE(v->report());
    EXPECT_TRUE(v->summaryLabel()->isHidden());
    EXPECT_TRUE(v->importButton()->isEnabled());
}

TEST(ArchiveView, ScopeAndSummaryTexts) {
    EXPECT_EQ(ArchiveView::scopeText(1), QStringLiteral("1 photo · Import and unmarked · Originals unchanged"));
    // The number is written without a thousands separator, and only 1 takes the singular.
    EXPECT_EQ(ArchiveView::scopeText(1200), QStringLiteral("1200 photos · Import and unmarked · Originals unchanged"));
    ArchiveReport r;
    r.copied.resize(12);
    r.duplicates = 1000;
    r.failures = {"x: y"};
    EXPECT_EQ(ArchiveView::summaryText(r), QStringLiteral("12 copied · 1000 skipped · 1 failed"));
}

TEST(ArchiveView, QuittingDuringARunStopsItAndWaitsForTheReport) {
    ArchiveScene s;
    s.add("1.jpg", "one");
    s.add("2.jpg", "two two");
    s.add("3.jpg", "three three three");
    s.ops.holdAt = 2;  // the first copy is done when the run is held
    KerravineLifecycle lifecycle;
    int quits = 0;
    lifecycle.setQuitFunction([&] { ++quits; });
    ArchiveViewOptions o = s.options();
    o.lifecycle = &lifecycle;
    // Built directly, since the scene's sheet() passes options without a lifecycle. The view is
    // declared after the lifecycle and the scene, so it is destroyed before both.
    ArchiveView v(s.photos, o);
    v.show();
    s.choose(v, s.destinationUrl());
    v.copy();
    ASSERT_TRUE(waitUntil([&] { return s.ops.held.load(); }));

    lifecycle.requestQuit(KerravineLifecycle::QuitReason::signal);
    settle();
    EXPECT_EQ(quits, 0);  // the copy has not reached a safe point yet
    s.ops.released = true;
    // The quit function runs only after the release, and by then the sheet is idle and the report
    // is written.
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));

    EXPECT_FALSE(v.busy());
    const auto roots = s.roots();
    ASSERT_EQ(roots.size(), 1u);
    const ArchiveReport onDisk = ArchiveReport::fromJson(readFile(roots[0] / "Kerravine-report.json"));
    // The first of three photos is listed. The second was held before its temporary file existed
    // and is given up, so it has neither an entry nor a copy.
    ASSERT_EQ(onDisk.copied.size(), 1u);
    EXPECT_TRUE(onDisk.failures.empty());  // a stop is never a failure
    EXPECT_EQ(readFile(roots[0] / "2024/05/1.jpg"), "one");
    EXPECT_FALSE(std::filesystem::exists(roots[0] / "2024/05/2.jpg"));
    for (const auto& e : std::filesystem::directory_iterator(roots[0]))
        EXPECT_NE(e.path().extension(), ".partial") << e.path();
}
