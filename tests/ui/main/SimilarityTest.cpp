// The similarity pickers' change rules through the model, the failures list, the running-scan
// states of the groups page, and the removal alert while a run keeps the model busy.
#include "UiFixture.h"

#include "ui/main/CardGridView.h"
#include "ui/main/HeaderBar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SimilarGroupsPage.h"
#include "ui/main/SimilarityControls.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::FakeDevices;
using test::FakeThumbnails;
using test::UiLibrary;
using test::waitUntil;

// The window is handed pointers to the three fakes, so they are declared before it and destroyed
// after it. For the same reason a test declares its UiLibrary before its Window, which works on
// that library's model.
struct Window {
    FakeThumbnails thumbs;
    FakeDevices devices;
    ManualScheduler scheduler;
    std::unique_ptr<MainWindow> window;
    explicit Window(LibraryModel& model) {
        window = std::make_unique<MainWindow>(model, test::services(thumbs, devices, scheduler));
        window->show();
        refresh();
    }
    void refresh() {
        // Queued work, such as painted thumbnails, is delivered first, so that the refresh after
        // it shows the result.
        QCoreApplication::processEvents();
        window->refreshNow();
    }
    SimilarityControls& controls() const { return *window->header()->similarityControls(); }
};

// How a table row prepares the model: fresh has had no run, complete has finished one, busy has
// one held inside the engine, and nothingAvailable has only offline photos.
enum class State { fresh, complete, busy, nothingAvailable };
enum class Action { otherMethod, otherLevel, sameMethod, sameLevel };

const char* name(State s) {
    switch (s) {
    case State::fresh: return "fresh";
    case State::complete: return "complete";
    case State::busy: return "busy";
    case State::nothingAvailable: return "nothing available";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new state has no name.
    return "";
}
const char* name(Action a) {
    switch (a) {
    case Action::otherMethod: return "other method";
    case Action::otherLevel: return "other level";
    case Action::sameMethod: return "same method";
    case Action::sameLevel: return "same level";
    }
    return "";
}

// Each table row gets its own library and window, is brought into its state, and then has one
// picker segment clicked. The model is checked twice: right after the click for what was cleared,
// and once idle for which engine ran and how often.
TEST(SimilarityControls, PickerClicksStartRunsAsTheRulesSay) {
    struct Row {
        State state;
        Action action;
        bool runStarts;
        // Also true where there were no groups to begin with; the check then still demands zero
        // groups and a completion flag that is off.
        bool groupsCleared;
        bool selectionCleared;
    };
    // Method change: groups, completion and selection cleared, then a run when one can start.
    // Level change: a run only after a completed one. The same value again: nothing.
    // While busy the pickers are disabled and a click does nothing.
    const Row rows[] = {
        {State::fresh, Action::otherMethod, true, true, true},
        {State::fresh, Action::otherLevel, false, false, false},
        {State::fresh, Action::sameMethod, false, false, false},
        {State::fresh, Action::sameLevel, false, false, false},
        {State::complete, Action::otherMethod, true, true, true},
        {State::complete, Action::otherLevel, true, true, true},
        {State::complete, Action::sameMethod, false, false, false},
        {State::complete, Action::sameLevel, false, false, false},
        {State::busy, Action::otherMethod, false, false, false},
        {State::busy, Action::otherLevel, false, false, false},
        {State::nothingAvailable, Action::otherMethod, false, true, true},
        {State::nothingAvailable, Action::otherLevel, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.state)) + " / " + name(r.action));
        const bool none = r.state == State::nothingAvailable;
        UiLibrary lib(none ? 0 : 4, none ? 2 : 0);
        // One pair among four photos, so a completed run has exactly one group that a change can
        // clear.
        lib.engines.groups = {{0, 1}};
        ASSERT_TRUE(lib.settleAvailability());
        LibraryModel& m = *lib.model;
        // Set before the window exists, so that a click on near duplicates really is the same
        // method. The model's own default is visual.
        m.setSimilarityMethod(SimilarityMethod::nearDuplicates);
        m.setSection(Section::similar);
        Window w(m);
        SimilarityControls& c = w.controls();
        EXPECT_EQ(lib.engines.runs(), 0) << "showing the section starts nothing";

        if (r.state == State::complete) {
            m.findSimilar();
            ASSERT_TRUE(waitUntil([&] { return !m.busy(); }));
            ASSERT_EQ(m.similarGroups().size(), 1);
            ASSERT_TRUE(m.similarityComplete());
        }
        if (r.state == State::busy) {
            // The near engine now waits until finishRun() lifts the hold, so the model stays busy
            // through the click and the checks after it.
            lib.engines.hold = true;
            m.findSimilar();
            ASSERT_TRUE(m.similarityRunning());
            // The run counts once its worker has started; under load that comes later.
            ASSERT_TRUE(waitUntil([&] { return lib.engines.runs() == 1; }));
        }
        // Only readable photos stay selected, so an empty library has no selection to clear.
        if (!none) m.setSelected({lib.readable[2].url});
        // The pickers learn of the state set up above through this refresh; their enabled state is
        // read next.
        w.refresh();
        EXPECT_EQ(c.methodPicker()->isEnabled(), r.state != State::busy);
        EXPECT_EQ(c.levelPicker()->isEnabled(), r.state != State::busy);
        // Taken after the set-up, whose own run is therefore not put down to the click: a complete
        // or busy row starts from 1, the others from 0.
        const int runsBefore = lib.engines.runs();
        const qsizetype groupsBefore = m.similarGroups().size();
        const bool completeBefore = m.similarityComplete();
        const bool runningBefore = m.similarityRunning();

        // click() does nothing on a disabled button, which is how the busy rows leave everything
        // as it was. Method segments are indexed by the enum value, level segments through
        // levelIndex().
        switch (r.action) {
        case Action::otherMethod: c.methodPicker()->segment(int(SimilarityMethod::exact))->click(); break;
        case Action::otherLevel: c.levelPicker()->segment(levelIndex(SimilarityLevel::strict))->click(); break;
        case Action::sameMethod: c.methodPicker()->segment(int(SimilarityMethod::nearDuplicates))->click(); break;
        case Action::sameLevel: c.levelPicker()->segment(levelIndex(SimilarityLevel::balanced))->click(); break;
        }

        // The state right after the click, before the run's worker answers.
        EXPECT_EQ(m.similarityRunning(), r.runStarts || runningBefore);
        EXPECT_EQ(m.similarGroups().size(), r.groupsCleared ? 0 : groupsBefore);
        if (r.groupsCleared) EXPECT_FALSE(m.similarityComplete());
        else EXPECT_EQ(m.similarityComplete(), completeBefore);
        EXPECT_EQ(m.selected().isEmpty(), r.selectionCleared || none);
        // The choice itself is stored even when no run follows: with nothing available the method
        // still becomes exact, and a fresh model still takes the strict level.
        const bool changesMethod = r.action == Action::otherMethod && r.state != State::busy;
        const bool changesLevel = r.action == Action::otherLevel && r.state != State::busy;
        EXPECT_EQ(m.similarityMethod(), changesMethod ? SimilarityMethod::exact : SimilarityMethod::nearDuplicates);
        EXPECT_EQ(m.similarityLevel(), changesLevel ? SimilarityLevel::strict : SimilarityLevel::balanced);
        w.refresh();
        // Exact copies have no level: the row hides and the level keeps its value.
        EXPECT_EQ(c.levelRow()->isHidden(), changesMethod);

        // Returns at once when no run is going; otherwise it waits for the end, so the run counts
        // below are final.
        ASSERT_TRUE(lib.finishRun());
        EXPECT_EQ(lib.engines.runs(), runsBefore + (r.runStarts ? 1 : 0));
        if (r.runStarts) {
            // A level change after a completed run uses the near engine a second time, once in the
            // set-up and once for the click, hence 2. A method change goes to the exact engine,
            // which has not run before, hence 1.
            EXPECT_EQ(r.action == Action::otherMethod ? lib.engines.exactRuns.load() : lib.engines.nearRuns.load(),
                      r.state == State::complete && r.action == Action::otherLevel ? 2 : 1);
            EXPECT_TRUE(m.similarityComplete());
        }
    }
}

TEST(SimilarityControls, FailuresListIsCollapsedSelectableAndJoined) {
    // Two pictures and three files that are not: the visual method reports the three.
    UiLibrary lib(5, 0);
    // Replaces the one-byte content of the first two files. They hold PNG data under a .jpg name,
    // so they count as pictures only if the decoder goes by content and not by extension.
    for (int i = 0; i < 2; ++i) {
        QImage picture = FakeThumbnails::picture(lib.readable[i].url).scaled(240, 160);
        ASSERT_TRUE(picture.save(QString::fromStdString(lib.readable[i].url.fsPath().string()), "PNG"));
    }
    // Comes after the pictures are written: the fixture took its stamps from the old files, and a
    // change of availability noticed during the scan would cancel it.
    ASSERT_TRUE(lib.settleAvailability());
    LibraryModel& m = *lib.model;
    m.setSection(Section::similar);
    Window w(m);
    SimilarityControls& c = w.controls();
    EXPECT_FALSE(c.failuresToggle()->isVisible());
    ASSERT_EQ(m.similarityMethod(), SimilarityMethod::visual);
    m.findSimilar();
    // The visual method has no fake engine, so this run analyzes the files for real and gets a
    // longer limit.
    ASSERT_TRUE(waitUntil([&] { return !m.busy(); }, 20000));
    ASSERT_EQ(m.similarityFailures().size(), 3) << m.status().toStdString();
    w.refresh();

    EXPECT_TRUE(c.failuresToggle()->isVisible());
    EXPECT_EQ(c.failuresToggle()->text(), QStringLiteral("3 analysis failures"));
    EXPECT_FALSE(c.failuresToggle()->isChecked());
    EXPECT_FALSE(c.failuresText()->isVisible()) << "collapsed by default";

    c.failuresToggle()->click();
    EXPECT_TRUE(c.failuresText()->isVisible());
    EXPECT_LE(c.failuresText()->maximumHeight(), 80);
    // One failure per line, in the model's order.
    EXPECT_EQ(c.failuresText()->toPlainText(), m.similarityFailures().join(QLatin1Char('\n')));
    EXPECT_TRUE(c.failuresText()->isReadOnly());
    EXPECT_TRUE(c.failuresText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    c.failuresText()->selectAll();
    // Compared through the selection's fragment because selectedText() would separate the lines
    // with U+2029 instead of a newline.
    EXPECT_EQ(c.failuresText()->textCursor().selection().toPlainText(), c.failuresText()->toPlainText());

    // Leaving the section collapses the list; coming back shows it collapsed.
    m.setSection(Section::library);
    // Lets the controls act on leaving the section before it is shown again.
    w.refresh();
    m.setSection(Section::similar);
    w.refresh();
    EXPECT_FALSE(c.failuresToggle()->isChecked());
    EXPECT_FALSE(c.failuresText()->isVisible());

    // A new method clears the list of the old one.
    c.methodPicker()->segment(int(SimilarityMethod::exact))->click();
    w.refresh();
    EXPECT_FALSE(c.failuresToggle()->isVisible());
    // The click also started an exact run; wait for it so that the test ends idle.
    ASSERT_TRUE(lib.finishRun());
}

TEST(SimilarGroupsPage, RunningScanShowsProgressThenNoMatches) {
    UiLibrary lib(4, 0);
    ASSERT_TRUE(lib.settleAvailability());
    LibraryModel& m = *lib.model;
    m.setSimilarityMethod(SimilarityMethod::nearDuplicates);
    lib.engines.hold = true;
    lib.engines.progress = {1, 4};
    Window w(m);
    SimilarGroupsPage& page = *w.window->similarGroupsPage();
    m.findSimilar();
    // Waiting for busy() would not be enough: the first progress report comes from the worker some
    // time after the start.
    ASSERT_TRUE(waitUntil([&] { return m.similarityProgress() > 0; }));
    w.refresh();
    // Nothing here selects the section, so findSimilar() itself has to lead to this page.
    EXPECT_EQ(w.window->currentPage(), MainWindow::similarGroups);
    EXPECT_TRUE(page.showsEmptyState());
    EXPECT_EQ(page.emptyTitle(), QStringLiteral("Analyzing photos…"));
    EXPECT_TRUE(page.progressShown());
    // The bar counts in thousandths: 1 of 4 photos is 250.
    EXPECT_EQ(page.progressBar()->value(), 250);
    EXPECT_TRUE(page.findButton()->isHidden());

    // The fake has no groups set, so the run completes with nothing found.
    ASSERT_TRUE(lib.finishRun());
    w.refresh();
    EXPECT_TRUE(m.similarityComplete());
    EXPECT_TRUE(page.showsEmptyState());
    EXPECT_EQ(page.emptyTitle(), QStringLiteral("No matches"));
    EXPECT_FALSE(page.progressShown());
    EXPECT_TRUE(page.findButton()->isHidden());
}

TEST(SimilarGroupsPage, ThreeGroupsAreNumberedSectionsAndProgressDoesNotRebuildThem) {
    UiLibrary lib(8, 0);
    LibraryModel& m = *lib.model;
    m.setSimilarityMethod(SimilarityMethod::nearDuplicates);
    lib.engines.groups = {{0, 1}, {2, 3, 4}, {5, 6, 7}};
    ASSERT_TRUE(lib.settleAvailability());
    Window w(m);
    SimilarGroupsPage& page = *w.window->similarGroupsPage();
    m.findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !m.busy(); }));
    w.refresh();
    EXPECT_FALSE(page.showsEmptyState());
    ASSERT_EQ(page.grid()->sectionCount(), 3);
    EXPECT_EQ(page.grid()->sectionIndex(1).data().toString(), QStringLiteral("Group 2"));
    EXPECT_EQ(page.grid()->sectionIndex(1).data(PhotoGridModel::SubtitleRole).toString(), QStringLiteral("3 photos"));
    // Compared with the count before, since filling the page has already rebuilt the groups. A new
    // status text and a completion flag set to the value it already has both leave the groups
    // alone, so the count must not move.
    const int rebuilds = page.groupRebuilds();
    m.setStatus(QStringLiteral("Something else"));
    m.setSimilarityComplete(true);
    w.refresh();
    EXPECT_EQ(page.groupRebuilds(), rebuilds);
}

TEST(MainWindow, RemovalAlertWhileBusyRemovesNothing) {
    // The alert has to be right in both orders: disabled from the start when a run is already
    // going, and disabled while open when the run starts later.
    for (bool openedWhileBusy : {false, true}) {
        SCOPED_TRACE(openedWhileBusy ? "opened while busy" : "busy after opening");
        UiLibrary lib(2, 1);
        ASSERT_TRUE(lib.settleAvailability());
        LibraryModel& m = *lib.model;
        m.setSimilarityMethod(SimilarityMethod::nearDuplicates);
        Window w(m);
        auto busy = [&] {
            lib.engines.hold = true;
            m.findSimilar();
            // A failed ASSERT in a lambda leaves only the lambda, so the test would go on to the
            // checks below.
            ASSERT_TRUE(m.busy());
        };
        if (openedWhileBusy) busy();
        w.window->requestFolderRemoval(lib.offlineFolder);
        FolderRemovalDialog* alert = w.window->removalDialog();
        ASSERT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->removeButton()->isEnabled(), !openedWhileBusy);
        if (!openedWhileBusy) busy();
        // No events are processed after the run starts, so the open alert has to follow the
        // model's busy state directly.
        EXPECT_FALSE(alert->removeButton()->isEnabled());
        alert->removeButton()->click();
        EXPECT_TRUE(alert->isVisible()) << "a disabled Remove does not close the alert";
        QTest::keyClick(alert, Qt::Key_Return);  // the default button is Cancel
        EXPECT_FALSE(alert->isVisible());
        // Cancel also drops the pending folder, so no removal is left waiting for the run to end.
        EXPECT_FALSE(w.window->folderToRemove().has_value());
        ASSERT_TRUE(lib.finishRun());
        QCoreApplication::processEvents();
        EXPECT_TRUE(m.folders().contains(lib.offlineFolder));
        // The alert is closed by now but still used through the same pointer, so the window has to
        // keep the dialog object when it closes.
        EXPECT_TRUE(alert->removeButton()->isEnabled()) << "Remove comes back when the model is idle";
    }
}

}  // namespace
}  // namespace kerravine
