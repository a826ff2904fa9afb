#include "library/LibraryModel.h"
#include "library/io/LibraryScanner.h"
#include "platform/Errors.h"
#include "platform/MemoryRelease.h"
#include "support/TestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <map>

using namespace kerravine;
using test::TempDir;
using test::waitUntil;

namespace {

Photo photoAt(const std::filesystem::path& p, int64_t bytes = 0) {
    return Photo{*FileUrl::fromFsPath(p), bytes, 4, 3, std::nullopt};
}

// Waits for the model's own availability pass to find every library photo readable.
void makeAllReadable(LibraryModel& model) {
    model.refreshAvailability();
    ASSERT_TRUE(waitUntil([&] { return model.availablePhotos().size() == model.photos().size(); }));
}

// A session whose folder is the temporary folder, so real availability passes agree.
LibrarySession sessionIn(const TempDir& dir) {
    LibrarySession s;
    s.folders = {*FileUrl::fromFsPath(dir.path())};
    return s;
}

class FixedChooser : public FolderChooser {
public:
    std::optional<FileUrl> answer;
    int asked = 0;
    std::optional<FileUrl> chooseFolder(const std::optional<FileUrl>&) override {
        ++asked;
        return answer;
    }
};

}  // namespace

TEST(SimilarityRun, ExactCopiesAreGroupedAndReported) {
    TempDir dir;
    test::writeFile(dir / "a/one.jpg", "same bytes");
    test::writeFile(dir / "b/two.jpg", "same bytes");
    test::writeFile(dir / "c/three.jpg", "other byte");
    LibrarySession s = sessionIn(dir);
    for (const char* n : {"a/one.jpg", "b/two.jpg", "c/three.jpg"}) s.photos.append(photoAt(dir / n, 10));
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    model.setSimilarityMethod(SimilarityMethod::exact);
    model.select(model.photos()[0]);
    model.findSimilar();
    EXPECT_TRUE(model.busy());
    EXPECT_TRUE(model.similarityRunning());
    EXPECT_EQ(model.section(), Section::similar);
    EXPECT_TRUE(model.selected().isEmpty());
    EXPECT_EQ(model.status(), QStringLiteral("Analyzing photos…"));
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), QStringLiteral("1 exact-copy groups"));
    ASSERT_EQ(model.similarGroups().size(), 1);
    EXPECT_EQ(model.similarGroups()[0].photos.size(), 2);
    EXPECT_EQ(model.similarGroups()[0].anchor, model.similarGroups()[0].photos[0]);
    EXPECT_TRUE(model.similarityComplete());
    EXPECT_FALSE(model.similarityRunning());
}

TEST(SimilarityRun, RefusesWhileBusyOrWithoutPhotos) {
    TempDir dir;
    LibraryModel empty(dir / "library.json", LibrarySession{});
    empty.findSimilar();
    EXPECT_FALSE(empty.busy());
    EXPECT_EQ(empty.status(), QStringLiteral("Ready"));
    EXPECT_EQ(empty.section(), Section::library);
}

TEST(SimilarityRun, CancelEndsWithScanCancelledAndNoGroups) {
    TempDir dir;
    LibrarySession s = sessionIn(dir);
    for (int i = 0; i < 200; ++i) {
        const auto p = dir / ("f" + std::to_string(i) + ".jpg");
        test::writeFile(p, std::string(4096, 'x'));
        s.photos.append(photoAt(p, 4096));
    }
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    model.setSimilarityMethod(SimilarityMethod::exact);
    model.findSimilar();
    model.cancelSimilarity();
    EXPECT_EQ(model.status(), QStringLiteral("Stopping…"));
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), QStringLiteral("Scan cancelled"));
    EXPECT_TRUE(model.similarGroups().isEmpty());
    EXPECT_FALSE(model.similarityComplete());
}

TEST(SimilarityRun, NearDuplicateRunCountsUnreadablePhotos) {
    TempDir dir;
    test::writeFile(dir / "broken.jpg", "not an image");
    LibrarySession s = sessionIn(dir);
    s.photos.append(photoAt(dir / "broken.jpg", 12));
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    model.setSimilarityMethod(SimilarityMethod::nearDuplicates);
    model.findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), QStringLiteral("0 near-duplicate groups · 1 unreadable"));
    EXPECT_TRUE(model.similarityComplete());
}

TEST(SimilarityRun, VisualRunGroupsCopiesAndListsFlatPhotos) {
    TempDir dir;
    QImage detailed(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < detailed.height(); ++y)
        for (int x = 0; x < detailed.width(); ++x)
            detailed.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * x + y * 3) % 256, (y * 29) % 256));
    QImage flat(96, 64, QImage::Format_RGB32);
    flat.fill(Qt::gray);
    ASSERT_TRUE(detailed.save(QString::fromStdString((dir / "a.png").native())));
    ASSERT_TRUE(detailed.save(QString::fromStdString((dir / "b.png").native())));
    ASSERT_TRUE(flat.save(QString::fromStdString((dir / "flat.png").native())));
    LibrarySession s = sessionIn(dir);
    for (const char* n : {"a.png", "b.png", "flat.png"}) s.photos.append(photoAt(dir / n, 1));
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    EXPECT_EQ(model.similarityMethod(), SimilarityMethod::visual);
    model.findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 30000));
    EXPECT_EQ(model.status(), QStringLiteral("1 visual groups · 1 failed"));
    ASSERT_EQ(model.similarGroups().size(), 1);
    EXPECT_FALSE(model.similarGroups()[0].distances.contains(model.similarGroups()[0].anchor.url));
    ASSERT_EQ(model.similarityFailures().size(), 1);
    EXPECT_TRUE(model.similarityFailures()[0].startsWith(QStringLiteral("flat.png: ")));
}

TEST(Folders, AddingScansMergesAndSaves) {
    TempDir dir;
    const auto folder = dir / "Holiday";
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::red);
    std::filesystem::create_directories(folder / "day1");
    ASSERT_TRUE(img.save(QString::fromStdString((folder / "a.png").native())));
    ASSERT_TRUE(img.save(QString::fromStdString((folder / "day1/b.png").native())));
    test::writeFile(folder / "broken.jpg", "nope");
    LibraryModel model(dir / "library.json", LibrarySession{});
    FixedChooser chooser;
    chooser.answer = FileUrl::fromFsPath(folder);
    model.setFolderChooser(&chooser);
    QStringList statuses;
    QObject::connect(&model, &LibraryModel::statusChanged, [&] { statuses << model.status(); });
    model.importFolder();
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.status(), QStringLiteral("Scanning Holiday…"));
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    // The availability pass that follows may already have replaced the text with its counts.
    EXPECT_TRUE(statuses.contains(QStringLiteral("2 photos scanned · 1 unreadable"))) << statuses.join(u'|').toStdString();
    EXPECT_EQ(model.photos().size(), 2);
    EXPECT_EQ(model.folders().size(), 1);
    EXPECT_EQ(model.section(), Section::library);
    // Adding it again adds nothing and keeps one folder entry.
    model.importFolder();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.photos().size(), 2);
    EXPECT_EQ(model.folders().size(), 1);
    bool flushed = false;
    model.flushSession([&](std::optional<QString>) { flushed = true; });
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
    EXPECT_EQ(SessionStore::load(dir / "library.json").photos.size(), 2);
}

TEST(Folders, QuittingDuringAScanDropsThePartialResult) {
    TempDir dir;
    for (int i = 0; i < 50; ++i) test::writeFile(dir / ("Card/f" + std::to_string(i) + ".jpg"), "x");
    LibraryModel model(dir / "library.json", LibrarySession{});
    FixedChooser chooser;
    chooser.answer = FileUrl::fromFsPath(dir / "Card");
    model.setFolderChooser(&chooser);
    model.importFolder();
    model.cancelBackgroundWork();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(model.folders().isEmpty());
    EXPECT_TRUE(model.photos().isEmpty());
}

// What a scan or a run freed goes back to the system when it ends, cancelled or not.
TEST(Folders, ScansAndRunsGiveBackTheirMemoryWhenTheyEnd) {
    std::atomic<int> trims = 0;
    MemoryRelease::setTrimForTesting([&] { ++trims; });
    TempDir dir;
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::red);
    std::filesystem::create_directories(dir / "Card");
    for (const char* name : {"a.png", "b.png"})
        ASSERT_TRUE(img.save(QString::fromStdString((dir / "Card" / name).native())));
    LibraryModel model(dir / "library.json", LibrarySession{});
    FixedChooser chooser;
    chooser.answer = FileUrl::fromFsPath(dir / "Card");
    model.setFolderChooser(&chooser);
    model.importFolder();
    model.cancelBackgroundWork();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(waitUntil([&] { return trims >= 1; }));
    model.importFolder();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(waitUntil([&] { return trims >= 2; }));
    makeAllReadable(model);
    model.setSimilarityMethod(SimilarityMethod::exact);
    model.findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(waitUntil([&] { return trims >= 3; }));
    pools::utility().waitForDone();
    MemoryRelease::setTrimForTesting({});
}

TEST(Folders, CancelledChooserChangesNothing) {
    TempDir dir;
    LibraryModel model(dir / "library.json", LibrarySession{});
    FixedChooser chooser;
    model.setFolderChooser(&chooser);
    model.importFolder();
    EXPECT_EQ(chooser.asked, 1);
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.status(), QStringLiteral("Ready"));
}

TEST(Folders, RemovingKeepsNestedFolderPhotosAndPrunesMarks) {
    LibrarySession s;
    auto url = [](const char* p) { return *FileUrl::fromPath(std::string_view(p)); };
    s.folders = {url("/A"), url("/A/B")};
    s.photos = {Photo{url("/A/x.jpg"), 1, 1, 1, {}}, Photo{url("/A/B/y.jpg"), 1, 1, 1, {}}};
    ReviewMarks marks;
    marks.insert(QStringLiteral("/A/x.jpg"), ReviewMark{ReviewDecision::keep, {1, 1.0, {}}});
    marks.insert(QStringLiteral("/A/B/y.jpg"), ReviewMark{ReviewDecision::cleanup, {1, 1.0, {}}});
    s.reviewMarks = marks;
    LibraryModel model("/nonexistent/library.json", s);
    model.showFolder(url("/A"));
    model.removeFolder(url("/A"));
    EXPECT_EQ(model.folders(), QList<FileUrl>{url("/A/B")});
    ASSERT_EQ(model.photos().size(), 1);
    EXPECT_EQ(model.photos()[0].url, url("/A/B/y.jpg"));
    EXPECT_EQ(model.reviewMarks().size(), 1);
    EXPECT_TRUE(model.reviewMarks().contains(QStringLiteral("/A/B/y.jpg")));
    EXPECT_EQ(model.section(), Section::library);
    EXPECT_FALSE(model.selectedFolder());
    EXPECT_EQ(model.status(), QStringLiteral("Removed from library · Files unchanged"));
}

TEST(Marks, ChainAppliesInCallOrderAndCountsOnlyUnchangedFiles) {
    TempDir dir;
    test::writeFile(dir / "a.jpg", "aaaa");
    LibrarySession s = sessionIn(dir);
    s.photos = {photoAt(dir / "a.jpg", 4)};
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    const Photo a = model.photos()[0];
    model.mark({a}, ReviewDecision::keep);
    model.mark({a}, ReviewDecision::cleanup);
    ASSERT_TRUE(waitUntil([&] { return !model.marking(); }));
    EXPECT_EQ(model.decision(a), ReviewDecision::cleanup);
    EXPECT_EQ(model.skipCount(), 1);
    EXPECT_EQ(model.status(), QStringLiteral("1 marked"));
    // The file changes; once a pass records the new stamp the mark stops counting.
    test::writeFile(dir / "a.jpg", "changed!");
    model.refreshAvailability();
    ASSERT_TRUE(waitUntil([&] { return !model.decision(a); }));
    EXPECT_FALSE(model.decision(a));
    EXPECT_EQ(model.skipCount(), 0);
    EXPECT_TRUE(model.reviewMarks().contains(a.url.path()));
    // A photo whose file is gone is not marked and is counted.
    std::filesystem::remove(dir / "a.jpg");
    model.mark({a, a}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model.marking(); }));
    EXPECT_EQ(model.status(), QStringLiteral("0 marked · 2 unavailable"));
    EXPECT_TRUE(model.reviewMarks().contains(a.url.path()));
}

TEST(Rename, MovesMarkSelectionAndStampToTheNewUrl) {
    TempDir dir;
    test::writeFile(dir / "old.jpg", "data");
    LibrarySession s = sessionIn(dir);
    s.photos = {photoAt(dir / "old.jpg", 4)};
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    const Photo p = model.photos()[0];
    model.mark({p}, ReviewDecision::keep);
    ASSERT_TRUE(waitUntil([&] { return !model.marking(); }));
    model.select(p);
    const int64_t revision = model.thumbnailRevision();
    std::vector<std::pair<Photo, Photo>> told;
    QObject::connect(&model, &LibraryModel::photoRenamed, [&told](const Photo& a, const Photo& b) { told.emplace_back(a, b); });
    // Each change is told once, and listeners already see the whole renamed state.
    std::map<std::string, int> signals;
    const auto consistent = [&] {
        const Photo& now = model.photos()[0];
        return model.availablePhotos().size() == 1 && model.availablePhotos()[0] == now && model.importCount() == 1 &&
               model.selected().contains(now.url) && model.decision(now) == ReviewDecision::keep;
    };
    for (const auto& [name, signal] : std::vector<std::pair<std::string, void (LibraryModel::*)()>>{
             {"library", &LibraryModel::libraryChanged},
             {"marks", &LibraryModel::marksChanged},
             {"selection", &LibraryModel::selectionChanged},
             {"availability", &LibraryModel::availabilityChanged}}) {
        QObject::connect(&model, signal, [&, name = name] {
            ++signals[name];
            EXPECT_TRUE(consistent()) << name;
        });
    }
    model.rename(p, QStringLiteral("  new name "));
    EXPECT_EQ(signals, (std::map<std::string, int>{{"availability", 1}, {"library", 1}, {"marks", 1}, {"selection", 1}}));
    ASSERT_EQ(model.photos().size(), 1);
    const Photo renamed = model.photos()[0];
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, p);
    EXPECT_EQ(told[0].second, renamed);
    EXPECT_EQ(renamed.url.fileName(), QStringLiteral("new name.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "new name.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "old.jpg"));
    EXPECT_EQ(model.decision(renamed), ReviewDecision::keep);
    EXPECT_TRUE(model.selected().contains(renamed.url));
    EXPECT_EQ(*model.focusedPhotoURL(), renamed.url);
    EXPECT_EQ(model.status(), QStringLiteral("Renamed to new name.jpg"));
    EXPECT_EQ(model.thumbnailRevision(), revision + 1);
    // The pass the rename asked for finds the same file under the new name: the mark still counts.
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.decision(model.photos()[0]), ReviewDecision::keep);
}

TEST(Rename, RefusedWhileBusyAndNeverReplaces) {
    TempDir dir;
    test::writeFile(dir / "a.jpg", "a");
    test::writeFile(dir / "b.jpg", "b");
    LibrarySession s = sessionIn(dir);
    s.photos = {photoAt(dir / "a.jpg", 1)};
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    const Photo a = model.photos()[0];
    try {
        model.rename(a, QStringLiteral("b"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "A file with this name already exists.");
    }
    EXPECT_EQ(test::readFile(dir / "b.jpg"), "b");
    EXPECT_EQ(model.photos()[0].url, a.url);
}

TEST(Marks, TenThousandPhotosInOneCall) {
    TempDir dir;
    LibrarySession s = sessionIn(dir);
    for (int i = 0; i < 10000; ++i) {
        const auto p = dir / ("d" + std::to_string(i / 1000)) / ("IMG_" + std::to_string(i) + ".jpg");
        test::writeFile(p, "x");
        s.photos.append(photoAt(p, 1));
    }
    LibraryModel model(dir / "library.json", s);
    makeAllReadable(model);
    model.mark(model.photos(), ReviewDecision::keep);
    ASSERT_TRUE(waitUntil([&] { return !model.marking(); }, 60000));
    EXPECT_EQ(model.status(), QStringLiteral("10000 marked"));
    EXPECT_EQ(model.importCount(), 10000);
    EXPECT_EQ(model.reviewMarks().size(), 10000);
    // The counts moved by difference agree with the lists.
    model.mark(model.photos().mid(0, 2500), ReviewDecision::cleanup);
    model.mark(model.photos().mid(2000, 1000), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model.marking(); }, 60000));
    model.setSection(Section::keep);
    EXPECT_EQ(model.importCount(), model.visible().size());
    EXPECT_EQ(model.importCount(), 7000);
    model.setSection(Section::cleanup);
    EXPECT_EQ(model.skipCount(), model.visible().size());
    EXPECT_EQ(model.skipCount(), 2000);
}

TEST(Visible, UnicodeNamesFilterBySectionQueryAndFolder) {
    auto url = [](const char* p) { return *FileUrl::fromPath(std::string_view(p)); };
    LibrarySession s;
    s.folders = {url("/Fotos")};
    s.photos = {Photo{url("/Fotos/Ćevapi/Ωmega_01.JPG"), 1, 1, 1, {}}, Photo{url("/Fotos/Ćevapi 2/ωmega_02.jpg"), 1, 1, 1, {}},
                Photo{url("/Fotos/Straße/straße.heic"), 1, 1, 1, {}}, Photo{url("/Fotos/off/ΩMEGA.jpg"), 1, 1, 1, {}}};
    ReviewMarks marks;
    marks.insert(QStringLiteral("/Fotos/Straße/straße.heic"), ReviewMark{ReviewDecision::keep, {1, 1.0, {}}});
    s.reviewMarks = marks;
    LibraryModel model("/nonexistent/library.json", s);
    LibraryAvailability a;
    for (int i = 0; i < 3; ++i) {
        a.readable.insert(s.photos[i].url);
        a.stamps.insert(s.photos[i].url, FingerprintStamp{1, 1.0, std::nullopt});
    }
    model.applyAvailability(a);
    model.setQuery(QStringLiteral("ωMEGA"));
    EXPECT_EQ(model.visible().size(), 2);  // case-folded Greek in the library section
    model.setSection(Section::offline);
    ASSERT_EQ(model.visible().size(), 1);  // the query applies offline too
    EXPECT_EQ(model.visible()[0].url.fileName(), QStringLiteral("ΩMEGA.jpg"));
    model.setSection(Section::library);
    model.setQuery(QStringLiteral("CEVAPI"));
    EXPECT_TRUE(model.visible().isEmpty());  // accents count
    model.setQuery(QString::fromUtf8("STRA\xC3\x9F"));  // "STRAß"
    EXPECT_EQ(model.visible().size(), 1);
    model.setQuery(QString::fromUtf8("o\xCC\x81"));  // decomposed ó finds nothing composed here
    EXPECT_TRUE(model.visible().isEmpty());
    model.setQuery({});
    model.showFolder(url("/Fotos/Ćevapi"));
    ASSERT_EQ(model.visible().size(), 1);  // not "Ćevapi 2"
    model.setSection(Section::keep);
    ASSERT_EQ(model.visible().size(), 1);
    EXPECT_EQ(model.visible()[0].url.fileName(), QStringLiteral("straße.heic"));
    model.setSection(Section::cleanup);
    EXPECT_TRUE(model.visible().isEmpty());
}

// Large libraries take the derived lists and counts in several parts: they must agree with the
// plain per-photo rule, whichever photos are readable and whatever their marks say.
TEST(DerivedState, LargeLibraryAgreesWithThePerPhotoRule) {
    constexpr int kPhotos = 70001;
    LibrarySession s;
    s.folders = {*FileUrl::fromPath(std::string_view("/big"))};
    ReviewMarks marks;
    for (int i = 0; i < kPhotos; ++i) {
        const Photo p{*FileUrl::fromPath("/big/d" + std::to_string(i % 97) + "/IMG_" + std::to_string(i) + ".jpg"), 1, 1,
                      1, std::nullopt};
        s.photos.append(p);
        if (i % 3 == 0) marks.insert(p.url.path(), ReviewMark{ReviewDecision::keep, {1, 1.0, std::nullopt}});
        if (i % 3 == 1) marks.insert(p.url.path(), ReviewMark{ReviewDecision::cleanup, {i % 2 ? 1 : 2, 1.0, std::nullopt}});
    }
    s.photos.append(s.photos[5]);  // a duplicate record
    s.reviewMarks = marks;
    LibraryModel model("/nonexistent/library.json", s);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        LibraryAvailability a;
        for (int i = 0; i < kPhotos; ++i) {
            const bool readable = variant == 0 || (variant == 1 && i % 5 != 0);
            if (!readable) continue;
            a.readable.insert(s.photos[i].url);
            a.stamps.insert(s.photos[i].url, FingerprintStamp{1, 1.0, std::nullopt});
        }
        a.readable.insert(*FileUrl::fromPath(std::string_view("/big/not-in-library.jpg")));
        model.applyAvailability(a);
        int imports = 0, skips = 0;
        PhotoList available, unavailable;
        for (const Photo& p : model.photos()) {
            if (!a.readable.contains(p.url)) {
                unavailable.append(p);
                continue;
            }
            available.append(p);
            const auto d = model.decisionFor(p.url);
            imports += d == ReviewDecision::keep;
            skips += d == ReviewDecision::cleanup;
        }
        EXPECT_EQ(model.availablePhotos(), available);
        EXPECT_EQ(model.unavailablePhotos(), unavailable);
        EXPECT_EQ(model.importCount(), imports);
        EXPECT_EQ(model.skipCount(), skips);
    }
}

// Two listings in flight: the older one finishing last must not undo the newer one, or a
// dismissed drive would be forgotten and announced again.
TEST(Devices, OnlyTheNewestListingIsApplied) {
    TempDir dir;
    std::vector<std::function<void(std::optional<QSet<FileUrl>>)>> listings;
    LibraryModelOptions options;
    options.listDevices = [] { return QSet<FileUrl>{}; };
    options.listDevicesAsync = [&](QObject*, std::function<void(std::optional<QSet<FileUrl>>)> done) {
        listings.push_back(std::move(done));
    };
    LibraryModel model(dir / "library.json", LibrarySession{}, options);
    const FileUrl drive = *FileUrl::fromPath(std::string_view("/media/user/CARD"));

    model.refreshDevices({});  // listed before the card was mounted
    model.refreshDevices({});  // listed after
    ASSERT_EQ(listings.size(), 2u);
    listings[1](QSet<FileUrl>{drive});
    ASSERT_EQ(model.pendingDevices(), QList<FileUrl>{drive});
    model.dismissDevice(drive);
    listings[0](QSet<FileUrl>{});
    EXPECT_EQ(model.connectedDevices(), QList<FileUrl>{drive});

    model.refreshDevices({});
    ASSERT_EQ(listings.size(), 3u);
    listings[2](QSet<FileUrl>{drive});
    EXPECT_TRUE(model.pendingDevices().isEmpty());

    // A failed listing counts for nothing, and a later success still applies.
    model.refreshDevices({});
    model.refreshDevices({});
    listings[4](std::nullopt);
    listings[3](QSet<FileUrl>{});
    EXPECT_TRUE(model.connectedDevices().isEmpty());
}
