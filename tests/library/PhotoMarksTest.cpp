/*
 * Checks how stored review marks, file stamps and readability combine into a photo's current
 * decision and into the keep and cleanup counts. Each test builds a fresh eight-photo library
 * whose files differ in one respect each, such as a stale stamp, a missing stamp or no
 * readability. Marks are then queried, applied or moved to a new path. After applying, the counts
 * kept by the object are compared with a rebuilt copy and with a count made photo by photo.
 */
#include "library/PhotoMarks.h"

#include <gtest/gtest.h>

using namespace kerravine;

namespace {

// The result of fromPath is dereferenced unchecked, so pass only paths it accepts, like the
// absolute literals used here.
Photo photo(const char* path) { return Photo{*FileUrl::fromPath(std::string_view(path)), 10, 4, 3, std::nullopt}; }

// Only the size varies, so two stamps match exactly when their sizes do; a different size plays
// the part of a changed file.
FingerprintStamp stamp(int64_t size) { return FingerprintStamp{size, 100.0, std::nullopt}; }

// The counts as the per-photo rule gives them: available photos with a current decision.
std::pair<int, int> countedOneByOne(const PhotoMarks& m) {
    int keep = 0;
    int cleanup = 0;
    for (const Photo& p : m.availablePhotos()) {
        // An empty decision matches neither comparison, so unmarked and stale photos add to
        // neither count.
        const auto d = m.decisionFor(p.url);
        if (d == ReviewDecision::keep) ++keep;
        if (d == ReviewDecision::cleanup) ++cleanup;
    }
    return {keep, cleanup};
}

// a..f readable with stamps of size 1; g readable without a stamp; h not readable.
struct Library {
    PhotoList photos{photo("/l/a.jpg"), photo("/l/b.jpg"), photo("/l/c.jpg"), photo("/l/d.jpg"),
                     photo("/l/e.jpg"), photo("/l/f.jpg"), photo("/l/g.jpg"), photo("/l/h.jpg")};
    QSet<FileUrl> urls;
    PhotoMarks marks;

    Library() {
        LibraryAvailability a;
        for (const Photo& p : photos) {
            urls.insert(p.url);
            // h stays in urls, so it belongs to the library but has neither readability nor a
            // stamp.
            if (p.url.fileName() == QStringLiteral("h.jpg")) continue;
            a.readable.insert(p.url);
            if (p.url.fileName() != QStringLiteral("g.jpg")) a.stamps.insert(p.url, stamp(1));
        }
        marks.setAvailability(std::move(a));
        ReviewMarks stored;
        stored.insert(QStringLiteral("/l/a.jpg"), ReviewMark{ReviewDecision::keep, stamp(1)});
        stored.insert(QStringLiteral("/l/b.jpg"), ReviewMark{ReviewDecision::cleanup, stamp(1)});
        stored.insert(QStringLiteral("/l/c.jpg"), ReviewMark{ReviewDecision::keep, stamp(2)});  // file changed since
        stored.insert(QStringLiteral("/l/h.jpg"), ReviewMark{ReviewDecision::keep, stamp(1)});  // not readable
        marks.setReviewMarks(stored);
        // Runs once availability and marks are both set, since the counts and the available and
        // unavailable lists checked below depend on them.
        marks.rebuild(photos);
    }
};

}  // namespace

TEST(PhotoMarks, DecisionCountsOnlyWhileReadableAndUnchanged) {
    Library lib;
    const struct {
        const char* path;
        std::optional<ReviewDecision> expected;
    } cases[] = {
        {"/l/a.jpg", ReviewDecision::keep},
        {"/l/b.jpg", ReviewDecision::cleanup},
        {"/l/c.jpg", std::nullopt},  // stale stamp
        {"/l/d.jpg", std::nullopt},  // unmarked
        {"/l/h.jpg", std::nullopt},  // marked but not readable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lib.marks.decisionFor(*FileUrl::fromPath(std::string_view(c.path))), c.expected);
    }
    // Only a counts as keep: c's mark has stamp 2 against the file's 1, and h is unreadable.
    EXPECT_EQ(lib.marks.importCount(), 1);
    EXPECT_EQ(lib.marks.skipCount(), 1);
    EXPECT_EQ(lib.marks.availablePhotos().size(), 7);
    ASSERT_EQ(lib.marks.unavailablePhotos().size(), 1);
    EXPECT_EQ(lib.marks.unavailablePhotos().front().url.fileName(), QStringLiteral("h.jpg"));
}

// Applying marks moves the counts by the difference; they must agree with a full rebuild and
// with the per-photo rule, whatever mix of photos one call gets.
TEST(PhotoMarks, AppliedMarksKeepTheCountsOfAFullRebuild) {
    // In the second case a and d join b as cleanup, giving 0 keep and 3 cleanup; counting the
    // repeated a twice would give 4. In the last case only e is marked, so three of four are
    // skipped.
    const struct {
        const char* name;
        std::vector<const char*> paths;
        std::optional<ReviewDecision> decision;
        int skipped;
    } cases[] = {
        {"keep over cleanup and a stale mark", {"/l/b.jpg", "/l/c.jpg"}, ReviewDecision::keep, 0},
        {"cleanup over keep, twice the same photo", {"/l/a.jpg", "/l/a.jpg", "/l/d.jpg"}, ReviewDecision::cleanup, 0},
        {"clearing", {"/l/a.jpg", "/l/b.jpg"}, std::nullopt, 0},
        {"unreadable, unstamped and foreign photos are skipped",
         {"/l/h.jpg", "/l/g.jpg", "/elsewhere/x.jpg", "/l/e.jpg"},
         ReviewDecision::keep,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        PhotoList given;
        QHash<FileUrl, FingerprintStamp> read;
        for (const char* p : c.paths) {
            given.append(photo(p));
            // The stamps read now: every file but g's could be read, c's at its new size.
            if (QString::fromUtf8(p) != QStringLiteral("/l/g.jpg"))
                read.insert(given.back().url, stamp(QString::fromUtf8(p) == QStringLiteral("/l/c.jpg") ? 2 : 1));
        }
        const PhotoMarks::Applied applied = lib.marks.applyMarks(given, c.decision, read, lib.urls);
        EXPECT_EQ(applied.skipped, c.skipped);
        // Converting to a set drops duplicates, so equal sizes prove that each affected photo is
        // listed once.
        EXPECT_EQ(QSet<FileUrl>(applied.affected.cbegin(), applied.affected.cend()).size(), applied.affected.size());

        // The rebuild runs on a copy, leaving the counts that applyMarks adjusted in lib.marks
        // untouched for the comparison.
        PhotoMarks rebuilt = lib.marks;
        rebuilt.rebuild(lib.photos);
        EXPECT_EQ(lib.marks.importCount(), rebuilt.importCount());
        EXPECT_EQ(lib.marks.skipCount(), rebuilt.skipCount());
        EXPECT_EQ(countedOneByOne(lib.marks), std::make_pair(rebuilt.importCount(), rebuilt.skipCount()));
        for (const Photo& p : given) {
            // Leaves out photos that are foreign, unstamped or unreadable, the same ones the table
            // expects to be skipped.
            if (!lib.urls.contains(p.url) || !read.contains(p.url) || !lib.marks.isReadable(p.url)) continue;
            EXPECT_EQ(lib.marks.decisionFor(p.url), c.decision) << p.url.path().toStdString();
        }
    }
}

TEST(PhotoMarks, ARenamedFileKeepsItsMarkStampAndReadability) {
    Library lib;
    const FileUrl from = *FileUrl::fromPath(std::string_view("/l/a.jpg"));
    const FileUrl to = *FileUrl::fromPath(std::string_view("/l/renamed.jpg"));
    EXPECT_TRUE(lib.marks.rekey(from, to));
    // A decision at the new path needs the mark, the stamp and the readability there together, so
    // this one check covers all three.
    EXPECT_EQ(lib.marks.decisionFor(to), ReviewDecision::keep);
    EXPECT_FALSE(lib.marks.isReadable(from));
    EXPECT_FALSE(lib.marks.reviewMarks().contains(from.path()));
    // An unmarked photo moves its readability and stamp, and reports no mark moved.
    const FileUrl d = *FileUrl::fromPath(std::string_view("/l/d.jpg"));
    const FileUrl dNew = *FileUrl::fromPath(std::string_view("/l/d2.jpg"));
    EXPECT_FALSE(lib.marks.rekey(d, dNew));
    EXPECT_TRUE(lib.marks.isReadable(dNew));
    EXPECT_EQ(lib.marks.availability().stamps.value(dNew), stamp(1));
}
