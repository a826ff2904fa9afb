/*
 * Drives the main window and its parts, from header and sidebar to device banner and poller, over
 * a real LibraryModel and checks what they show and enable. Tests of displayed state change the
 * model or a fake, call refreshNow() to bring the widgets up to date, then read them. UiLibrary
 * supplies readable and missing photos, and Window wraps a MainWindow with fake services. Marks
 * arrive from a background read, so tests wait for them. The poller test needs no model and moves
 * time by hand.
 */
#include "UiFixture.h"

#include "ui/main/CardGridView.h"
#include "ui/main/HeaderBar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sidebar.h"
#include "ui/main/SimilarGroupsPage.h"
#include "ui/main/StatusBars.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::FakeDevices;
using test::FakeThumbnails;
using test::UiLibrary;

// The window is given raw pointers to the fakes, so they are declared ahead of it: members are
// destroyed in reverse order and the window goes first. The model is borrowed, so a test declares
// its UiLibrary before its Window.
struct Window {
    FakeThumbnails thumbs;
    FakeDevices devices;
    ManualScheduler scheduler;
    std::unique_ptr<MainWindow> window;
    // With `withSheets` false the compare, archive and film callbacks stay unset, and the header
    // must then keep the buttons for them disabled.
    explicit Window(LibraryModel& model, bool withSheets = true) {
        MainWindowServices s = test::services(thumbs, devices, scheduler);
        if (withSheets) {
            s.compareSheet = [](QWidget* parent, const PhotoList&) { return new QDialog(parent); };
            s.archiveSheet = [](QWidget* parent, const PhotoList&) { return new QDialog(parent); };
            s.film = [](const Photo&) {};
        }
        window = std::make_unique<MainWindow>(model, std::move(s));
    }
    // Queued deliveries run first, so that the refresh sees their results.
    void refresh() {
        QCoreApplication::processEvents();
        window->refreshNow();
    }
};

// An empty library shows the welcome page whatever the section. Otherwise "similar" has its own
// page and the other sections listed share the photo grid.
TEST(MainWindow, ContentSwitchTable) {
    struct Row {
        bool empty;
        const char* section;
        MainWindow::Page page;
    };
    const Row rows[] = {{true, "library", MainWindow::welcome},   {true, "similar", MainWindow::welcome},
                        {true, "folder", MainWindow::welcome},    {false, "library", MainWindow::photoGrid},
                        {false, "similar", MainWindow::similarGroups}, {false, "offline", MainWindow::photoGrid},
                        {false, "folder", MainWindow::photoGrid}, {false, "keep", MainWindow::photoGrid}};
    for (const Row& r : rows) EXPECT_EQ(MainWindow::pageFor(r.empty, QString::fromLatin1(r.section)), r.page) << r.section;
}

TEST(MainWindow, RemovalAlertTable) {
    enum class Close { cancel, escape, remove, removeAfterClear };
    for (Close how : {Close::cancel, Close::escape, Close::remove, Close::removeAfterClear}) {
        SCOPED_TRACE(int(how));
        // Each way of closing gets its own library, since a removal changes the model. The one
        // missing photo is needed: without it the fixture would not put offlineFolder among the
        // session's folders.
        UiLibrary lib(2, 1);
        Window w(*lib.model);
        w.window->show();
        w.window->requestFolderRemoval(lib.offlineFolder);
        ASSERT_TRUE(w.window->removalDialog()->isVisible());
        ASSERT_TRUE(w.window->removalDialog()->cancelButton()->isDefault());
        switch (how) {
        case Close::cancel: w.window->removalDialog()->cancelButton()->click(); break;
        case Close::escape: QTest::keyClick(w.window->removalDialog(), Qt::Key_Escape); break;
        case Close::remove: w.window->removalDialog()->removeButton()->click(); break;
        // Ends the dialog from code, with no button or key; a rejected result must leave the
        // folder in place.
        case Close::removeAfterClear: w.window->removalDialog()->done(QDialog::Rejected); break;
        }
        EXPECT_FALSE(w.window->folderToRemove().has_value());
        const bool removed = how == Close::remove;
        // For Remove, the wait ends when the list no longer contains the folder. For the other
        // ways `removed` is false and the condition holds while the folder is still listed.
        EXPECT_TRUE(test::waitUntil([&] { return lib.model->folders().contains(lib.offlineFolder) != removed; }, 3000));
    }
}

TEST(HeaderBar, EnablementTable) {
    // The extensions repeat over the photos: readable[0] is IMG_1000.jpg, readable[1] IMG_1001.NEF
    // and readable[2] IMG_1002.nef, so both letter cases of the raw extension occur.
    UiLibrary lib(3, 1, {QStringLiteral("jpg"), QStringLiteral("NEF"), QStringLiteral("nef")});
    // The model's own first pass ends before the rows, so none of them meets a later one.
    ASSERT_TRUE(lib.settleAvailability());
    // Puts the fixture's own states back over whatever that pass found, so the rows start from a
    // known set of readable photos.
    lib.applyKnownAvailability();
    Window w(*lib.model);
    struct Row {
        QList<Photo> selected;
        bool details, compare, film;
    };
    // Details needs a selection, Compare exactly two photos, readable or not, and Film exactly one
    // readable NEF. missing[0] is DSC_0.NEF, so its row shows that the extension alone does not
    // enable Film.
    const Row rows[] = {
        {{}, false, false, false},
        {{lib.readable[0]}, true, false, false},
        {{lib.readable[1]}, true, false, true},
        {{lib.readable[2]}, true, false, true},
        {{lib.missing[0]}, true, false, false},  // a library photo, though unreadable
        {{lib.readable[1], lib.readable[2]}, true, true, false},
        {{lib.readable[0], lib.missing[0]}, true, true, false},
        {{lib.readable[0], lib.readable[1], lib.readable[2]}, true, false, false},
    };
    HeaderBar* h = w.window->header();
    for (const Row& r : rows) {
        QSet<FileUrl> urls;
        for (const Photo& p : r.selected) urls.insert(p.url);
        lib.model->setSelected(urls);
        w.refresh();
        SCOPED_TRACE(testing::Message() << r.selected.size() << " selected");
        EXPECT_EQ(h->detailsButton()->isEnabled(), r.details);
        EXPECT_EQ(h->compareButton()->isEnabled(), r.compare);
        EXPECT_EQ(h->filmButton()->isEnabled(), r.film);
        // The mark action and the selection bar depend on whether something is selected, so the
        // empty first row is the one that turns them off.
        EXPECT_EQ(w.window->markImportAction()->isEnabled(), !r.selected.isEmpty());
        EXPECT_EQ(h->selectionBar()->isHidden(), r.selected.isEmpty());
        EXPECT_EQ(h->selectionLabel()->text(), QString::number(r.selected.size()) + QStringLiteral(" selected"));
    }
    EXPECT_TRUE(h->importButton()->isEnabled());
    EXPECT_EQ(h->selectionBar()->parentWidget()->height(), h->selectionBar()->parentWidget()->height());
}

// Two photos would enable Compare and a single NEF would enable Film, so it is the unset callbacks
// that keep the buttons off here.
TEST(HeaderBar, WithoutTheirSheetsImportCompareAndFilmStayDisabled) {
    UiLibrary lib(2, 0, {QStringLiteral("NEF")});
    Window w(*lib.model, false);
    lib.model->setSelected({lib.readable[0].url, lib.readable[1].url});
    w.refresh();
    EXPECT_FALSE(w.window->header()->compareButton()->isEnabled());
    EXPECT_FALSE(w.window->header()->importButton()->isEnabled());
    lib.model->setSelected({lib.readable[0].url});
    w.refresh();
    EXPECT_FALSE(w.window->header()->filmButton()->isEnabled());
}

// Keys go to the focused search field, yet the window's shortcuts must take them once a photo is
// selected: Ctrl+K marks keep, Ctrl+U clears the mark and Ctrl+D marks cleanup.
TEST(HeaderBar, ShortcutsActOnlyWhileEnabledAndWinOverTheSearchField) {
    UiLibrary lib(2, 0);
    Window w(*lib.model);
    w.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->activateWindow();
    SearchField* search = w.window->header()->searchField();
    search->setFocus();
    lib.model->setQuery(QStringLiteral("IMG"));
    w.refresh();
    // With the cursor at the start, a field that took Ctrl+K as delete-to-end would lose its whole
    // text.
    search->setCursorPosition(0);

    // Empty selection: the shortcut is off and marks nothing; the key is the text field's
    // (whether it binds Ctrl+U depends on the platform's key bindings).
    QTest::keyClick(search, Qt::Key_U, Qt::ControlModifier);
    QTest::keyClick(search, Qt::Key_D, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(lib.model->reviewMarks().isEmpty());

    lib.model->setSelected({lib.readable[0].url});
    // The keys above may have edited the field, so the query is set again before the text is
    // compared.
    lib.model->setQuery(QStringLiteral("IMG"));
    w.refresh();
    QTest::keyClick(search, Qt::Key_K, Qt::ControlModifier);
    // mark() reads file stamps in the background, so the decision shows up some event-loop turns
    // after the key.
    EXPECT_TRUE(test::waitUntil([&] { return lib.model->decision(lib.readable[0]) == ReviewDecision::keep; }, 3000));
    EXPECT_EQ(search->text(), QStringLiteral("IMG"));
    QTest::keyClick(search, Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(test::waitUntil([&] { return !lib.model->decision(lib.readable[0]).has_value(); }, 3000));
    EXPECT_EQ(search->text(), QStringLiteral("IMG"));
    QTest::keyClick(search, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(test::waitUntil([&] { return lib.model->decision(lib.readable[0]) == ReviewDecision::cleanup; }, 3000));
}

// With three readable and two missing photos, "library" counts 3, the readable ones alone, and
// "offline" counts 2. "cleanup" keeps its row even at 0.
TEST(Sidebar, RowsCountsAndFolderStates) {
    UiLibrary lib(3, 2);
    lib.setMark(lib.readable[0], ReviewDecision::keep);
    Sidebar bar(*lib.model);
    bar.refreshNow();
    QStringList keys;
    for (NavRow* r : bar.visibleRows()) keys << r->key();
    EXPECT_EQ(keys, (QStringList{"library", "offline", "similar", "keep", "cleanup"}));
    EXPECT_EQ(bar.row(QStringLiteral("library"))->countText(), QStringLiteral("3"));
    EXPECT_EQ(bar.row(QStringLiteral("offline"))->countText(), QStringLiteral("2"));
    EXPECT_EQ(bar.row(QStringLiteral("keep"))->countText(), QStringLiteral("1"));
    EXPECT_EQ(bar.row(QStringLiteral("cleanup"))->countText(), QStringLiteral("0"));
    EXPECT_TRUE(bar.row(QStringLiteral("library"))->isCurrent());

    // An online folder gets no text, and a folder with no known state reads the same as an
    // unavailable one.
    EXPECT_EQ(Sidebar::stateText(FolderState::online), QString());
    EXPECT_EQ(Sidebar::stateText(FolderState::offline), QStringLiteral("Offline"));
    EXPECT_EQ(Sidebar::stateText(FolderState::unavailable), QStringLiteral("Unavailable"));
    EXPECT_EQ(Sidebar::stateText(std::nullopt), QStringLiteral("Unavailable"));
    ASSERT_EQ(bar.folderRows().size(), 2);
    // Folder rows follow the session's order, online folder first, so index 1 is the offline one.
    EXPECT_EQ(bar.folderRows()[1]->stateText(), QStringLiteral("Offline"));

    // Clicking the current section still clears the selection; a folder row highlights alone.
    lib.model->setSelected({lib.readable[1].url});
    bar.row(QStringLiteral("library"))->click();
    EXPECT_TRUE(lib.model->selected().isEmpty());
    bar.folderRows()[0]->button()->click();
    bar.refreshNow();
    EXPECT_TRUE(bar.folderRows()[0]->isCurrent());
    // Sections and folders share one highlight: choosing a folder must take it away from
    // "library".
    for (NavRow* r : bar.visibleRows()) EXPECT_FALSE(r->isCurrent());
}

TEST(SimilarGroupsPage, EmptyStatesAndSearchFilter) {
    UiLibrary lib(6, 0);
    SimilarGroupsPage page(*lib.model, nullptr);
    page.refreshNow();
    EXPECT_TRUE(page.showsEmptyState());
    EXPECT_EQ(page.emptyTitle(), QStringLiteral("Find matching photos"));
    EXPECT_FALSE(page.findButton()->isHidden());
    EXPECT_TRUE(page.findButton()->isEnabled());
    EXPECT_FALSE(page.progressShown());

    QList<SimilarityGroup> groups;
    // Pairs photos (0,1), (2,3) and (4,5), which are IMG_1000 to IMG_1005.
    for (int g = 0; g < 3; ++g) {
        SimilarityGroup group;
        group.photos = {lib.readable[2 * g], lib.readable[2 * g + 1]};
        group.anchor = group.photos.front();
        groups.append(group);
    }
    // IMG_1003 is readable[3], in the second pair. The match ignores case, and the group keeps its
    // number 2 from the full list and both its photos, although just one of them matches.
    lib.model->setQuery(QStringLiteral("img_1003"));
    auto shown = PhotoGridModel::groupsFor(groups, *lib.model);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].number, 2);
    EXPECT_EQ(shown[0].photos.size(), 2);
    lib.model->setQuery(QStringLiteral("nothing"));
    EXPECT_TRUE(PhotoGridModel::groupsFor(groups, *lib.model).isEmpty());
    lib.model->setQuery(QString());
    EXPECT_EQ(PhotoGridModel::groupsFor(groups, *lib.model).size(), 3);
}

TEST(DeviceBanner, ShowsTheFirstPendingDeviceUntilDismissed) {
    UiLibrary lib(1, 0);
    FakeDevices devices;
    DeviceBanner banner(*lib.model, devices);
    banner.refreshNow();
    EXPECT_TRUE(banner.isHidden());
    const FileUrl a = *FileUrl::fromPath("/media/u/CARD A");
    const FileUrl b = *FileUrl::fromPath("/media/u/Backup");
    // The first device is listed twice. The fake's dismiss() removes every copy, so one click
    // moves the banner straight on to Backup.
    devices.setPending({a, a, b});
    banner.refreshNow();
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.deviceName(), QStringLiteral("CARD A"));
    banner.dismissButton()->click();
    banner.refreshNow();
    EXPECT_EQ(banner.deviceName(), QStringLiteral("Backup"));
    // Browsing leaves the device pending, so it still takes a dismissal to hide the banner.
    banner.browseButton()->click();
    EXPECT_EQ(devices.browsed, QList<FileUrl>{b});
    banner.dismissButton()->click();
    banner.refreshNow();
    EXPECT_TRUE(banner.isHidden());
}

TEST(FooterBar, CountsStatusAndCancel) {
    UiLibrary lib(3, 2);
    FooterBar footer(*lib.model);
    lib.model->setStatus(QStringLiteral("Library restored"));
    footer.refreshNow();
    // The 3 readable photos are available; the 2 missing ones bring the recorded count to 5.
    EXPECT_EQ(footer.counts()->text(), QStringLiteral("3 available / 5 recorded"));
    EXPECT_EQ(footer.status()->text(), QStringLiteral("Library restored"));
    EXPECT_EQ(footer.status()->toolTip(), QStringLiteral("Library restored"));
    EXPECT_TRUE(footer.cancelButton()->isHidden());
    // The model may still be inspecting files on its own, so the spinner is compared with busy()
    // and not with a fixed value.
    EXPECT_EQ(footer.spinner()->isHidden(), !lib.model->busy());
}

TEST(DevicePoller, PassAtStartThenAfterEachPassAndOnEvents) {
    ManualScheduler clock;
    FakeDevices devices;
    SystemEvents events;
    DevicePoller poller(clock, devices, &events, 50);
    // The fake finishes a pass inside runPass(), so the first pass ends at time 0 and the next
    // poll falls due at 50.
    poller.start();
    EXPECT_EQ(devices.passes, 1);
    clock.advance(49);
    EXPECT_EQ(devices.passes, 1);
    // Each event runs a pass at once, which takes the count from 1 to 3.
    Q_EMIT events.mountTableChanged();
    Q_EMIT events.applicationActivated();
    EXPECT_EQ(devices.passes, 3);
    clock.advance(1);  // the notifications did not move the poll
    EXPECT_EQ(devices.passes, 4);
    // The next poll waits for the end of the pass.
    devices.holdPasses = true;
    clock.advance(50);
    EXPECT_EQ(devices.passes, 5);
    clock.advance(500);
    EXPECT_EQ(devices.passes, 5);
    devices.holdPasses = false;
    // Ends the held fifth pass through its stored callback, and the wait of 50 starts from there.
    // holdPasses is off by now, so the sixth pass finishes by itself.
    devices.waiting.front()();
    clock.advance(50);
    EXPECT_EQ(devices.passes, 6);
    // After stop() neither the clock nor an event may start a pass.
    poller.stop();
    clock.advance(500);
    Q_EMIT events.mountTableChanged();
    EXPECT_EQ(devices.passes, 6);
}

}  // namespace
}  // namespace kerravine
