/*
 * Checks how film settings travel between memory and a JSON file: clamped for editing, encoded,
 * filed under the photo's path together with a stamp of the photo, and given back only while that
 * stamp still matches. Most store tests inject a stamp reader, so photo paths such as /p/a.CR3
 * need not exist, while the edits file lives in a temporary directory. A store keeps a cache, so
 * the tests open a second store on the same file to prove what was really written. The actor tests
 * use real photos on disk, and one of them needs a Qt application, because it compares the reply's
 * thread with the application's own.
 */
#include "film/editor/FilmEditSettings.h"
#include "film/editor/FilmEditStore.h"
#include "film/editor/FilmEditStoreActor.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The members are size, modified and created, in that order. The JSON text in
// OutOfRangeValuesInTheFileAreClampedOnLoad repeats these three numbers, so the two must change
// together.
const FingerprintStamp kStampA{2048, 787654321.25, 787654300.5};

// The result is compared byte for byte, so a golden file must match the encoder down to its last
// character.
std::string golden(const std::string& name) { return readFile(fs::path(KERRAVINE_GOLDEN_DIR) / name); }

// The map is copied into the reader, so a test that changes its own map afterwards must build a
// new store to see the change. The lookup takes the path text exactly as the store passes it, and
// a path that is not listed fails with ENOENT, as a missing photo would.
FilmEditStore::StampReader fixedStamps(std::map<std::string, FingerprintStamp> stamps) {
    return [stamps](const fs::path& p) {
        auto it = stamps.find(p.native());
        if (it == stamps.end()) throw FileError(ENOENT, p);
        return it->second;
    };
}

TEST(FilmEditSettings, ClampTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double FilmSettings::*field;
        double input;
        double stored;
    } cases[] = {
        {&FilmSettings::exposure, 4.5, 3},           {&FilmSettings::exposure, -10, -3},
        {&FilmSettings::printExposure, -7, -2},      {&FilmSettings::grain, nan, 0.35},
        {&FilmSettings::halation, inf, 0.2},         {&FilmSettings::colorSeparation, -0.1, 0},
        {&FilmSettings::colorSeparation, nan, 0.25}, {&FilmSettings::exposure, -inf, 0},
        {&FilmSettings::printExposure, 1.5, 1.5},    {&FilmSettings::grain, 1.01, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Each row starts from fresh settings, so one field differs at a time. The stock is set as
        // well, to show that validation leaves it alone.
        FilmSettings s;
        s.stock = FilmStock::mono400;
        s.*c.field = c.input;
        const FilmSettings v = validatedForEditing(s);
        // Exact comparison is enough here: a NaN that slipped through equals nothing, so it would
        // fail the row.
        EXPECT_EQ(v.*c.field, c.stored);
        EXPECT_EQ(v.stock, FilmStock::mono400);
    }
    // The defaults must pass through unchanged; otherwise an untouched photo would look edited
    // after validation.
    EXPECT_EQ(validatedForEditing(FilmSettings()), FilmSettings());
}

// Comparing the whole output fixes member order, spacing, number format and escaping at once. The
// document keeps its first photo when the second is added, so the second golden file holds both
// entries.
TEST(FilmEditsFile, GoldenBytes) {
    FilmEditsDocument doc;
    doc.photos["/p/a.CR3"] = {FilmSettings(), kStampA};
    EXPECT_EQ(encodeFilmEdits(doc), golden("defaults.json"));

    FilmSettings b;
    b.stock = FilmStock::mono400;
    b.paper = FilmPaper::soft;
    b.format = FilmFormat::mediumFormat;
    b.exposure = -1.25;
    b.printExposure = 2;
    b.grain = 1;
    b.halation = 0.125;
    b.colorSeparation = 0;
    // The quotes in the path need escaping inside a JSON key, and the stamp has no creation time,
    // so this entry covers both the optional member and a negative time.
    doc.photos["/p/b \"q\".NEF"] = {b, FingerprintStamp{7, -3.5, std::nullopt}};
    const std::string bytes = encodeFilmEdits(doc);
    EXPECT_EQ(bytes, golden("two-photos.json"));
    // And back.
    const FilmEditsDocument back = decodeFilmEdits(bytes);
    EXPECT_EQ(back.photos, doc.photos);
}

// A stamp is compared for equality after loading, so a double that lost its last digits in the
// file would make an unchanged photo look changed.
TEST(FilmEditsFile, NumbersRoundTripExactly) {
    FilmEditsDocument doc;
    FilmSettings s;
    // Written with fewer digits this would read back as 0.3, which is a different double.
    s.exposure = 0.1 + 0.2;  // 0.30000000000000004
    s.grain = 1.0 / 3;
    doc.photos["/x"] = {s, FingerprintStamp{1, 787654321.123456789, 1e-7}};
    doc.photos["/odd\\name\x01\t\u00e9.NEF"] = {FilmSettings(), FingerprintStamp{2, std::nullopt, std::nullopt}};
    const std::string bytes = encodeFilmEdits(doc);
    EXPECT_NE(bytes.find(R"("\/odd\\name\u0001\té.NEF")"), std::string::npos) << bytes;
    const FilmEditsDocument back = decodeFilmEdits(bytes);
    EXPECT_EQ(back.photos, doc.photos);
}

// The version is judged before the entries: the photo entry "a":1 is malformed, yet under version
// 2 it gives the unsupported text and not the unreadable one. A missing version counts as
// unreadable. A size of 1.5 is refused and not rounded.
TEST(FilmEditsFile, RefusedDocuments) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"not json", "{\"photos\":", kUnreadableFilmEditsText},
        {"version 2", R"({"photos":{},"version":2})", kUnsupportedFilmEditsText},
        {"version 2 with odd entries", R"({"photos":{"a":1},"version":2})", kUnsupportedFilmEditsText},
        {"no photos", R"({"version":1})", kUnreadableFilmEditsText},
        {"no version", R"({"photos":{}})", kUnreadableFilmEditsText},
        {"unknown stock", R"({"photos":{"/a":{"settings":{"stock":"velvia"},"stamp":{"size":1}}},"version":1})",
         kUnreadableFilmEditsText},
        {"stamp without size", R"({"photos":{"/a":{"settings":{},"stamp":{"modified":1}}},"version":1})",
         kUnreadableFilmEditsText},
        {"fractional size", R"({"photos":{"/a":{"settings":{},"stamp":{"size":1.5}}},"version":1})",
         kUnreadableFilmEditsText},
        {"entry without settings", R"({"photos":{"/a":{"stamp":{"size":1}}},"version":1})", kUnreadableFilmEditsText},
        {"top level array", "[]", kUnreadableFilmEditsText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_THROW could not look at the domain and the message, so the exception is caught by
        // hand and ADD_FAILURE reports a document that was let through.
        try {
            decodeFilmEdits(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), kFilmEditsDomain);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(FilmEditsFile, UnknownMembersAndMissingSettingsKeys) {
    // Unknown members sit at three levels here, in the document, the entry and the stamp, and none
    // of them makes decoding fail.
    const FilmEditsDocument doc = decodeFilmEdits(
        R"({"extra":true,"photos":{"/a":{"note":"x","settings":{"exposure":4.5},"stamp":{"size":3,"other":1}}},"version":1})");
    const FilmEditsEntry& e = doc.photos.at("/a");
    EXPECT_EQ(e.settings.exposure, 4.5);                  // clamping is the store's job
    EXPECT_EQ(e.settings.stock, FilmStock::color100);     // the settings' own decoding default
    EXPECT_EQ(e.stamp, (FingerprintStamp{3, std::nullopt, std::nullopt}));
}

// Just the folder of the given path counts. Its file name is replaced, so both session files lead
// to the same edits file.
TEST(FilmEditStore, LocationBesideTheLibrary) {
    EXPECT_EQ(FilmEditStore::locationBeside("/data/k/library.json"), fs::path("/data/k/film-edits.json"));
    EXPECT_EQ(FilmEditStore::locationBeside("/data/k/no-such-session.json"), fs::path("/data/k/film-edits.json"));
}

// Loading must not create anything on disk. The folder Kerravine does not exist yet either, so the
// first save has to make it along with the file.
TEST(FilmEditStore, NoFileGivesDefaultsAndTheFirstSaveCreatesIt) {
    test::TempDir dir;
    const fs::path file = dir / "Kerravine/film-edits.json";
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    EXPECT_EQ(s.settings, FilmSettings());
    EXPECT_EQ(s.stamp, kStampA);
    EXPECT_FALSE(s.persistenceWarning);
    EXPECT_FALSE(fs::exists(file));
    store.save(FilmSettings(), "/p/a.CR3", kStampA);
    EXPECT_EQ(readFile(file), golden("defaults.json"));
}

TEST(FilmEditStore, SavedSettingsApplyOnlyWhileTheStampMatches) {
    test::TempDir dir;
    std::map<std::string, FingerprintStamp> stamps{{"/p/a.CR3", kStampA}, {"/p/b.CR3", {5, 1.0, std::nullopt}}};
    const fs::path file = dir / "film-edits.json";
    FilmSettings s;
    s.grain = std::numeric_limits<double>::quiet_NaN();
    s.exposure = -10;
    s.halation = 0.5;
    {
        // The inner scope ends this store before the next one opens the file, so nothing can come
        // from its cache.
        FilmEditStore store(file, fixedStamps(stamps));
        store.save(s, "/p/a.CR3", kStampA);
        store.save(FilmSettings(), "/p/b.CR3", stamps["/p/b.CR3"]);
    }
    // A new process reads the file: A's entry is kept beside B's, clamped as it was saved.
    FilmEditStore reopened(file, fixedStamps(stamps));
    const FilmEditSnapshot a = reopened.loadForEditing("/p/a.CR3");
    EXPECT_EQ(a.settings.grain, 0.35);
    EXPECT_EQ(a.settings.exposure, -3);
    EXPECT_EQ(a.settings.halation, 0.5);
    // Entries are ordered by path. If a.CR3 had been lost by the second save, find would return
    // npos, the largest value, and this would fail too.
    EXPECT_LT(readFile(file).find("a.CR3"), readFile(file).find("b.CR3"));

    // The photo changed: defaults, no warning, and the old entry stays in the file.
    stamps["/p/a.CR3"].size += 1;
    // The earlier readers hold their own copy of the stamps, so the new size reaches only a store
    // built after the change.
    FilmEditStore changed(file, fixedStamps(stamps));
    const FilmEditSnapshot c = changed.loadForEditing("/p/a.CR3");
    EXPECT_EQ(c.settings, FilmSettings());
    EXPECT_FALSE(c.persistenceWarning);
    EXPECT_NE(readFile(file).find("a.CR3"), std::string::npos);
}

TEST(FilmEditStore, OutOfRangeValuesInTheFileAreClampedOnLoad) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    // The file is written by hand because save would clamp the values first. The stamp equals
    // kStampA, so the entry applies, and the exposure of 4.5 loads as 3 without a warning.
    writeFile(file, R"({"photos":{"\/p\/a.CR3":{"settings":{"exposure":4.5,"printExposure":-7,"stock":"portra400"},)"
                    R"("stamp":{"created":787654300.5,"modified":787654321.25,"size":2048}}},"version":1})");
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    EXPECT_EQ(s.settings.exposure, 3);
    EXPECT_EQ(s.settings.printExposure, -2);
    EXPECT_FALSE(s.persistenceWarning);
}

// Loading still works, with defaults and a warning, but saving throws the same text. Writing a
// version 1 document here would wipe out whatever the other version holds.
TEST(FilmEditStore, UnsupportedVersionWarnsAndIsNeverOverwritten) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    const std::string bytes = R"({"photos":{},"version":2})";
    writeFile(file, bytes);
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    EXPECT_EQ(s.settings, FilmSettings());
    EXPECT_EQ(s.persistenceWarning, std::optional<std::string>(kUnsupportedFilmEditsText));
    try {
        store.save(FilmSettings(), "/p/a.CR3", kStampA);
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), kUnsupportedFilmEditsText);
    }
    EXPECT_EQ(readFile(file), bytes);
}

// The same store object is used for both loads. Had it remembered the failed read, the repaired
// file would go unnoticed until a restart.
TEST(FilmEditStore, AnInvalidFileIsReadAgainOnTheNextCall) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    writeFile(file, "{not json");
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    EXPECT_EQ(store.loadForEditing("/p/a.CR3").persistenceWarning,
              std::optional<std::string>(kUnreadableFilmEditsText));
    writeFile(file, golden("defaults.json"));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    EXPECT_FALSE(s.persistenceWarning);
}

// Save reads the stamp twice, on entry and again just before writing. The first read gives size
// 2048 and matches; the second gives 2049, so the save throws before the file exists.
TEST(FilmEditStore, AStampChangeDuringTheSaveWritesNothing) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    int calls = 0;
    FilmEditStore store(file, [&calls](const fs::path&) {
        FingerprintStamp s = kStampA;
        if (++calls >= 2) s.size += 1;  // the second read, just before the write
        return s;
    });
    EXPECT_THROW(store.save(FilmSettings(), "/p/a.CR3", kStampA), SourceChangedError);
    EXPECT_FALSE(fs::exists(file));
    // Nor did the cache take the entry: a later save writes only its own.
    calls = -100;
    const fs::path other = "/p/b.CR3";
    store.save(FilmSettings(), other, kStampA);
    EXPECT_EQ(readFile(file).find("a.CR3"), std::string::npos);
}

TEST(FilmEditStore, SourceChangedCarriesItsText) {
    test::TempDir dir;
    FilmEditStore store(dir / "f.json", fixedStamps({{"/p/a.CR3", kStampA}}));
    FingerprintStamp other = kStampA;
    other.modified = 1;
    try {
        store.validateSource("/p/a.CR3", other);
        ADD_FAILURE();
    } catch (const SourceChangedError& e) {
        EXPECT_STREQ(e.what(), "This photo changed on disk. Reload it before making further adjustments or exporting.");
    }
    EXPECT_NO_THROW(store.validateSource("/p/a.CR3", kStampA));
    // A photo that is gone is a file error, kept apart from one that changed, both when validating
    // and when loading.
    EXPECT_THROW(store.validateSource("/p/missing.CR3", kStampA), FileError);
    EXPECT_THROW(store.loadForEditing("/p/missing.CR3"), FileError);
}

// Entries are keyed by the resolved path, so a linked file, a linked folder and a path with dots
// in it all reach the entry for real/a.DNG. Without a reader argument the store takes stamps from
// the disk.
TEST(FilmEditStore, SymlinkAndRealPathShareOneEntryWithRealStamps) {
    test::TempDir dir;
    writeFile(dir / "real/a.DNG", "raw bytes");
    fs::create_directories(dir / "links");
    fs::create_symlink(dir / "real/a.DNG", dir / "links/a.DNG");
    fs::create_directory_symlink(dir / "real", dir / "folder-link");
    FilmEditStore store(dir / "film-edits.json");
    // Opened through a link, the first check must not fail on the link's own stamp.
    const FilmEditSnapshot viaLink = store.loadForEditing(dir / "links/a.DNG");
    EXPECT_NO_THROW(store.validateSource(dir / "links/a.DNG", viaLink.stamp));
    FilmSettings s;
    s.grain = 0.9;
    store.save(s, dir / "links/a.DNG", viaLink.stamp);
    EXPECT_EQ(store.loadForEditing(dir / "real/a.DNG").settings.grain, 0.9);
    EXPECT_EQ(store.loadForEditing(dir / "folder-link/../real/./a.DNG").settings.grain, 0.9);
    EXPECT_EQ(store.loadForEditing(dir / "folder-link/a.DNG").settings.grain, 0.9);
    // The backslash is part of the search text because the encoder writes each slash as \/.
    EXPECT_NE(readFile(dir / "film-edits.json").find("real\\/a.DNG"), std::string::npos);
}

// Renaming leaves the photo's stamp as it was, so moving the entry to the new path is enough for
// it to apply again. The photo is renamed first, then the entry follows.
TEST(FilmEditStore, RenameMovesTheEntry) {
    test::TempDir dir;
    writeFile(dir / "a.DNG", "raw bytes");
    const fs::path file = dir / "film-edits.json";
    FilmEditStore store(file);
    FilmSettings s;
    s.exposure = 1;
    store.save(s, dir / "a.DNG", FingerprintStamp::read(dir / "a.DNG"));
    fs::rename(dir / "a.DNG", dir / "b.DNG");
    store.move(dir / "a.DNG", dir / "b.DNG");
    // A fresh store shows that the move reached the file and not just the cache.
    FilmEditStore reopened(file);
    EXPECT_EQ(reopened.loadForEditing(dir / "b.DNG").settings.exposure, 1);
    EXPECT_EQ(readFile(file).find("a.DNG"), std::string::npos);
    // No entry: nothing to write.
    const std::string before = readFile(file);
    store.move(dir / "none.DNG", dir / "c.DNG");
    EXPECT_EQ(readFile(file), before);
}

// The 41 saves carry grain 0, 0.025 and so on up to 40 / 40.0, which is exactly 1. If an earlier
// save landed last, the file would end with a smaller grain.
TEST(FilmEditStoreActor, SavesLandInTheOrderTheyWereMade) {
    test::TempDir dir;
    writeFile(dir / "a.DNG", "raw bytes");
    const fs::path file = dir / "film-edits.json";
    const FileUrl photo = *FileUrl::fromFsPath(dir / "a.DNG");
    const FingerprintStamp stamp = FingerprintStamp::read(dir / "a.DNG");
    {
        FilmEditStoreActor actor(file);
        for (int i = 0; i <= 40; ++i) {
            FilmSettings s;
            s.grain = i / 40.0;
            actor.save(s, photo, stamp, {});
        }
        // The queue must be empty before the file is read below, or the last saves could still be
        // missing.
        EXPECT_TRUE(actor.waitForPendingWork(10000));
    }
    FilmEditStore reopened(file);
    EXPECT_EQ(reopened.loadForEditing(dir / "a.DNG").settings.grain, 1.0);
}

TEST(FilmEditStoreActor, RepliesArriveOnTheGuiThread) {
    test::TempDir dir;
    writeFile(dir / "a.DNG", "raw bytes");
    FilmEditStoreActor actor(dir / "film-edits.json");
    std::optional<Outcome<FilmEditSnapshot>> got;
    // The callback writes to a local by reference, so the test has to wait for the reply before it
    // returns.
    actor.loadForEditing(*FileUrl::fromFsPath(dir / "a.DNG"), [&got](Outcome<FilmEditSnapshot> o) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        got = std::move(o);
    });
    ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }));
    ASSERT_TRUE(got->ok());
    // The photo holds the nine characters of "raw bytes", so the stamp was read from the real
    // file.
    EXPECT_EQ(got->value->stamp.size, 9);
}

}  // namespace
}  // namespace kerravine

namespace kerravine {
namespace {

// The earlier test starts with no entry; here one exists already. The refused save of 0.9 must
// change neither the file nor the cached 0.5, or the editor would show settings that were never
// stored.
TEST(FilmEditStore, AFailedSaveLeavesTheEarlierEntryInTheCache) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "film-edits.json";
    bool changeOnSecondRead = false;
    int reads = 0;
    FilmEditStore store(file, [&](const std::filesystem::path&) {
        FingerprintStamp s{2048, 787654321.25, 787654300.5};
        // The counter moves only while the flag is set, since && stops at a false left side. The
        // reads of the first save are therefore not counted, and the second read of the next save
        // is the one that differs.
        if (changeOnSecondRead && ++reads == 2) s.size += 1;
        return s;
    });
    const FingerprintStamp stamp{2048, 787654321.25, 787654300.5};
    FilmSettings s;
    s.grain = 0.5;
    store.save(s, "/p/a.CR3", stamp);
    const std::string before = test::readFile(file);
    changeOnSecondRead = true;
    s.grain = 0.9;
    EXPECT_THROW(store.save(s, "/p/a.CR3", stamp), SourceChangedError);
    EXPECT_EQ(test::readFile(file), before);
    // With the flag off the stamp matches the stored one again, so the load returns the entry and
    // not the defaults.
    changeOnSecondRead = false;
    EXPECT_EQ(store.loadForEditing("/p/a.CR3").settings.grain, 0.5);
}

}  // namespace
}  // namespace kerravine
