// The grid's item model under QAbstractItemModelTester while the library changes under it.
#include "UiFixture.h"

#include "ui/main/PhotoGridModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace kerravine {
namespace {

using test::UiLibrary;
using Tester = QAbstractItemModelTester;

// What a model said while a change was applied.
struct Signals {
    // Recording starts here, so signals sent earlier are not counted. The photo test builds this
    // after the first refresh to leave the initial fill out; the group test builds it before the
    // first run, so the fill is checked too.
    explicit Signals(QAbstractItemModel* m)
        : reset(m, &QAbstractItemModel::modelReset),
          inserted(m, &QAbstractItemModel::rowsInserted),
          removed(m, &QAbstractItemModel::rowsRemoved),
          changed(m, &QAbstractItemModel::dataChanged) {}
    void clear() {
        reset.clear();
        inserted.clear();
        removed.clear();
        changed.clear();
    }
    // The dataChanged signals that name `role`, as (parent row, first, last).
    QList<std::array<int, 3>> changedFor(int role) const {
        // Call this before later changes move the rows: the spies hold plain indexes, and parent()
        // asks the model as it is now.
        QList<std::array<int, 3>> out;
        for (const QList<QVariant>& args : changed) {
            const auto roles = args[2].value<QList<int>>();
            // An empty role list in dataChanged means that any role may have changed, so such a
            // signal counts for whichever role is asked about.
            if (!roles.isEmpty() && !roles.contains(role)) continue;
            const auto top = args[0].value<QModelIndex>(), bottom = args[1].value<QModelIndex>();
            // A parent row of -1 stands for the top level. {-1, 2, 2} is top-level row 2 alone;
            // {1, 1, 1} is the second child of the second group.
            out.append({top.parent().isValid() ? top.parent().row() : -1, top.row(), bottom.row()});
        }
        return out;
    }
    QSignalSpy reset, inserted, removed, changed;
};

// Without a parent this reads a top-level row; for a photo inside a group, pass the group's index.
QString fileName(const PhotoGridModel& m, int row, const QModelIndex& parent = {}) {
    return m.index(row, 0, parent).data(PhotoGridModel::FileNameRole).toString();
}

TEST(PhotoGridModel, PhotoRowsFollowAdditionsMarksRenamesFiltersAndRemovals) {
    UiLibrary lib(6, 2);
    ASSERT_TRUE(lib.settleAvailability());
    LibraryModel& m = *lib.model;
    PhotoGridModel grid(m, PhotoGridModel::Shape::photos);
    // In this mode the tester reports a fault to Qt Test, which GoogleTest does not see. The
    // currentTestFailed() check at the end turns such a fault into a failure here.
    Tester tester(&grid, Tester::FailureReportingMode::QtTest);
    grid.refreshNow();
    // The session holds eight photos, but the two in the offline folder get no row.
    ASSERT_EQ(grid.rowCount(), 6);
    Signals said(&grid);

    // Added: the offline drive comes back, its two photos join the end in one batch.
    std::filesystem::create_directories(lib.offlineFolder.fsPath());
    LibraryAvailability back = lib.availability();
    // availability() lists this folder as offline; inserting the same key again replaces that
    // state.
    back.folders.insert(lib.offlineFolder, FolderState::online);
    for (const Photo& p : lib.missing) {
        test::writeFile(p.url.fsPath(), "x");
        back.readable.insert(p.url);
        back.stamps.insert(p.url, FingerprintStamp::read(p.url.fsPath()));
    }
    m.applyAvailability(back);
    grid.refreshNow();
    ASSERT_EQ(grid.rowCount(), 8);
    // The session lists the missing photos after the readable ones, so they arrive next to each
    // other as rows 6 and 7 and fit one insertion.
    EXPECT_EQ(said.inserted.size(), 1);
    EXPECT_EQ(said.reset.size(), 0);
    EXPECT_EQ(fileName(grid, 7), lib.missing[1].url.fileName());

    // Marked: one row changes, and says so.
    said.clear();
    lib.setMark(lib.readable[2], ReviewDecision::keep);
    grid.refreshNow();
    const auto decisionRows = said.changedFor(PhotoGridModel::DecisionRole);
    ASSERT_EQ(decisionRows.size(), 1);
    EXPECT_EQ(decisionRows[0], (std::array<int, 3>{-1, 2, 2}));
    EXPECT_EQ(grid.index(2, 0).data(PhotoGridModel::DecisionRole).value<ReviewDecision>(), ReviewDecision::keep);
    EXPECT_EQ(said.reset.size() + said.inserted.size() + said.removed.size(), 0);

    // Selected: one row.
    said.clear();
    // No refreshNow() follows: the selection signal has to be out by the time select() returns.
    m.select(lib.readable[4]);
    const auto selectedRows = said.changedFor(PhotoGridModel::SelectedRole);
    ASSERT_EQ(selectedRows.size(), 1);
    EXPECT_EQ(selectedRows[0], (std::array<int, 3>{-1, 4, 4}));
    EXPECT_TRUE(grid.index(4, 0).data(PhotoGridModel::SelectedRole).toBool());

    // Renamed: the row stays and shows the new name.
    said.clear();
    m.rename(lib.readable[1], QStringLiteral("Renamed"));
    grid.refreshNow();
    EXPECT_EQ(grid.rowCount(), 8);
    // Only the base name is passed to rename(); the extension carries over, so IMG_1001.jpg
    // becomes Renamed.jpg.
    EXPECT_EQ(fileName(grid, 1), QStringLiteral("Renamed.jpg"));
    EXPECT_EQ(said.reset.size() + said.inserted.size() + said.removed.size(), 0);
    EXPECT_FALSE(said.changedFor(PhotoGridModel::UrlRole).isEmpty());

    // Filtered: a search text replaces the list.
    said.clear();
    // Matching ignores case: the lower-case text finds IMG_1003.jpg.
    m.setQuery(QStringLiteral("img_1003"));
    grid.refreshNow();
    ASSERT_EQ(grid.rowCount(), 1);
    // Going from eight rows to one could also be told as two removals, rows 0 to 2 and 4 to 7. A
    // changed search has to arrive as a single reset instead, unlike in the group tree below.
    EXPECT_EQ(said.reset.size(), 1);
    m.setQuery(QString());
    grid.refreshNow();
    ASSERT_EQ(grid.rowCount(), 8);

    // Removed: the drive's folder leaves the library with its photos, in one batch.
    said.clear();
    m.removeFolder(lib.offlineFolder);
    grid.refreshNow();
    EXPECT_EQ(grid.rowCount(), 6);
    EXPECT_EQ(said.removed.size(), 1);
    EXPECT_EQ(said.reset.size(), 0);
    EXPECT_FALSE(QTest::currentTestFailed()) << "the model tester reported a fault (see the log)";
}

TEST(PhotoGridModel, GroupTreeFollowsRunsMarksSearchesRenamesAndClearing) {
    UiLibrary lib(8, 0);
    LibraryModel& m = *lib.model;
    // The model starts on the visual method, which the fake engines do not replace. Without this
    // line the run would not return the groups set below.
    m.setSimilarityMethod(SimilarityMethod::nearDuplicates);
    // These are indexes into the photos the run receives, and the engine reads them on its worker,
    // so set them before findSimilar().
    lib.engines.groups = {{0, 1}, {2, 3, 4}, {5, 6, 7}};
    ASSERT_TRUE(lib.settleAvailability());
    PhotoGridModel grid(m, PhotoGridModel::Shape::groups);
    Tester tester(&grid, Tester::FailureReportingMode::QtTest);
    Signals said(&grid);

    m.findSimilar();
    ASSERT_TRUE(test::waitUntil([&] { return !m.busy(); }));
    grid.refreshNow();
    ASSERT_EQ(grid.rowCount(), 3);
    // Even the first fill from an empty tree comes as insertions.
    EXPECT_EQ(said.reset.size(), 0);
    const QModelIndex second = grid.index(1, 0);
    EXPECT_TRUE(grid.isGroup(second));
    EXPECT_EQ(second.data().toString(), QStringLiteral("Group 2"));
    EXPECT_EQ(second.data(PhotoGridModel::SubtitleRole).toString(), QStringLiteral("3 photos"));
    EXPECT_EQ(grid.rowCount(second), 3);
    // The second group is {2, 3, 4}, so its child row 1 is photo 3, IMG_1003.jpg.
    EXPECT_EQ(fileName(grid, 1, second), lib.readable[3].url.fileName());

    // Marked: the one child row.
    said.clear();
    lib.setMark(lib.readable[3], ReviewDecision::cleanup);
    const auto rows = said.changedFor(PhotoGridModel::DecisionRole);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (std::array<int, 3>{1, 1, 1}));

    // Filtered: the groups without a match leave, keeping their numbers; all of a shown
    // group's photos stay.
    said.clear();
    m.setQuery(QStringLiteral("IMG_1003"));
    grid.refreshNow();
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.index(0, 0).data().toString(), QStringLiteral("Group 2"));
    EXPECT_EQ(grid.rowCount(grid.index(0, 0)), 3);
    EXPECT_EQ(said.reset.size(), 0);
    // Groups 1 and 3 sit at rows 0 and 2 with the kept group between them, so they cannot leave in
    // one batch.
    EXPECT_EQ(said.removed.size(), 2);
    m.setQuery(QString());
    grid.refreshNow();
    ASSERT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.index(2, 0).data().toString(), QStringLiteral("Group 3"));

    // Renamed: the photo keeps its row in its group.
    said.clear();
    // Photo 6 is the middle one of {5, 6, 7}: child row 1 under group row 2.
    m.rename(lib.readable[6], QStringLiteral("Renamed"));
    grid.refreshNow();
    EXPECT_EQ(fileName(grid, 1, grid.index(2, 0)), QStringLiteral("Renamed.jpg"));
    EXPECT_EQ(said.reset.size() + said.inserted.size() + said.removed.size(), 0);

    // Removed: the groups are cleared.
    said.clear();
    m.clearSimilarGroups();
    grid.refreshNow();
    EXPECT_EQ(grid.rowCount(), 0);
    // The three groups are adjacent, so clearing them is one removal of rows 0 to 2.
    EXPECT_EQ(said.removed.size(), 1);
    EXPECT_FALSE(QTest::currentTestFailed()) << "the model tester reported a fault (see the log)";
}

// Lists written as letters: "a" is /x/a.jpg; a capital is the same file with other bytes.
PhotoList lettersToPhotos(const char* letters) {
    PhotoList out;
    for (const char* c = letters; *c; ++c) {
        // Both cases of a letter give one path, so "abc" and "aBc" differ at row 1 only in the
        // number that follows the URL, 1 against 2.
        const char lower = char(std::tolower(*c));
        const QString path = QStringLiteral("/x/%1.jpg").arg(QLatin1Char(lower));
        out.append(Photo{*FileUrl::fromQString(path), std::isupper(*c) ? 2 : 1, 1, 1, {}});
    }
    return out;
}

TEST(PhotoGridModel, ListChangesBecomeBatchesOrOneReset) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        // These count signals, not rows: appending "de" to "abc" adds two rows but is one insert.
        int inserts, removes, changes;
        bool reset;
    };
    // Two cases look alike but differ. In "abc" to "axc" the other photos keep their rows, so x
    // taking b's place is one change. In "abcdef" to "axcdfy" f also moves from row 5 to row 4,
    // and the result is removals of b and e and insertions of x and y. Photos that stay but swap
    // order give a reset.
    constexpr Case cases[] = {
        {"from empty", "", "abc", 1, 0, 0, false},
        {"to empty", "abc", "", 0, 1, 0, false},
        {"appended", "abc", "abcde", 1, 0, 0, false},
        {"prepended", "abc", "xabc", 1, 0, 0, false},
        {"one removed", "abcde", "abde", 0, 1, 0, false},
        {"two removed apart", "abcdef", "acdf", 0, 2, 0, false},
        {"removed and inserted", "abcdef", "axcdfy", 2, 2, 0, false},
        {"replaced in place", "abc", "axc", 0, 0, 1, false},
        {"same file, new bytes", "abc", "aBc", 0, 0, 1, false},
        {"unchanged", "abc", "abc", 0, 0, 0, false},
        {"reordered", "abcd", "dcba", 0, 0, 0, true},
    };
    UiLibrary lib(1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the manual feed the rows come from setPhotos() alone, so one library can serve all
        // the cases while each gets a fresh grid.
        PhotoGridModel grid(*lib.model, PhotoGridModel::Shape::photos, PhotoGridModel::Feed::manual);
        Tester tester(&grid, Tester::FailureReportingMode::QtTest);
        grid.setPhotos(lettersToPhotos(c.before));
        Signals said(&grid);
        const PhotoList after = lettersToPhotos(c.after);
        grid.setPhotos(after);
        EXPECT_EQ(said.inserted.size(), c.inserts);
        EXPECT_EQ(said.removed.size(), c.removes);
        EXPECT_EQ(said.changed.size(), c.changes);
        EXPECT_EQ(said.reset.size(), c.reset ? 1 : 0);
        ASSERT_EQ(grid.rowCount(), after.size());
        // The counts could be right with wrong rows behind them, so the final list is compared as
        // well.
        for (int i = 0; i < after.size(); ++i) EXPECT_EQ(*grid.photo(grid.index(i, 0)), after[i]) << i;
    }
    EXPECT_FALSE(QTest::currentTestFailed()) << "the model tester reported a fault (see the log)";
}

TEST(PhotoGridModel, LabelsAndRolesOfAPhotoRow) {
    UiLibrary lib(2, 1, {QStringLiteral("NEF")});
    lib.setMark(lib.readable[0], ReviewDecision::keep);
    PhotoGridModel grid(*lib.model, PhotoGridModel::Shape::photos, PhotoGridModel::Feed::manual);
    // A manual list shows what it is given, so the missing photo gets a row here, though the
    // library's own feed leaves it out.
    grid.setPhotos({lib.readable[0], lib.readable[1], lib.missing[0]});
    const QModelIndex kept = grid.index(0, 0), plain = grid.index(1, 0), missing = grid.index(2, 0);
    EXPECT_EQ(kept.data(Qt::AccessibleTextRole).toString(), QStringLiteral("IMG_1000.NEF, Import"));
    EXPECT_EQ(plain.data(Qt::AccessibleTextRole).toString(), QStringLiteral("IMG_1001.NEF"));
    // An unmarked photo answers with an invalid QVariant, not with some neutral decision.
    EXPECT_FALSE(plain.data(PhotoGridModel::DecisionRole).isValid());
    EXPECT_EQ(kept.data(Qt::ToolTipRole).toString(), lib.readable[0].url.path());
    EXPECT_TRUE(kept.data(PhotoGridModel::FilmEnabledRole).toBool());
    EXPECT_FALSE(missing.data(PhotoGridModel::ReadableRole).toBool());
    EXPECT_FALSE(missing.data(PhotoGridModel::FilmEnabledRole).toBool());
    const QString identity = kept.data(PhotoGridModel::IdentityRole).toString();
    EXPECT_TRUE(identity.startsWith(QStringLiteral("file://")));
    // The thumbnail revision ends the identity, so a new revision gives the same file a new
    // identity: at revision 3 it would end in "-3".
    EXPECT_TRUE(identity.endsWith(QLatin1Char('-') + QString::number(lib.model->thumbnailRevision())));
    EXPECT_EQ(PhotoGridModel::accessibleLabel(QStringLiteral("a.jpg"), ReviewDecision::cleanup), QStringLiteral("a.jpg, Skip"));
}

}  // namespace
}  // namespace kerravine
