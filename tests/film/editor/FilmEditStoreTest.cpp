/*
 * Checks how film settings travel from the editor to a JSON file and back, from the plain
 * functions up to the asynchronous actor. A save compares the caller's stamp with the photo's
 * current one, clamps the settings and writes the document; a load finds the entry by the photo's
 * resolved path, returns it while the stamp still matches and falls back to defaults otherwise.
 * The first tests cover clamping, encoding and decoding without a store. The store tests then use
 * temporary folders and mostly injected stamps, and often open a second store on the same path, so
 * that the result comes from the disk and not from the first store's cache.
 */
#include "film/editor/FilmEditSettings.h"
#include "film/editor/FilmEditStore.h"
#include "film/editor/FilmEditStoreActor.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "records/ReviewMark.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <variant>

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// In field order: size, modified, created. The same numbers stand in the JSON written by hand
// further down, so a change here must be made there too, or that entry stops matching.
const FingerprintStamp kStampA{2048, 787654321.25, 787654300.5};

// Reads a reference file from the folder given at build time. The bytes are compared exactly, so a
// change of key order, spacing or number format in the encoder shows up as a failure. Some tests
// also use these files as valid input.
std::string golden(const std::string& name) { return readFile(fs::path(KERRAVINE_GOLDEN_DIR) / name); }

// Stands in for reading stamps from disk, so paths such as /p/a.CR3 need not exist. The map is
// copied into the reader: changing the caller's map later has no effect on a store already built.
// A path not in the map fails with ENOENT, as a missing photo would.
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
        // A pointer to member, so that one loop can set and read whichever field the row names.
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
        FilmSettings s;
        // A stock other than the default, so that clamping which rebuilt the settings from
        // defaults would be noticed below.
        s.stock = FilmStock::mono400;
        s.*c.field = c.input;
        const FilmSettings v = validatedForEditing(s);
        EXPECT_EQ(v.*c.field, c.stored);
        EXPECT_EQ(v.stock, FilmStock::mono400);
    }
    // The defaults must pass through unchanged; otherwise an untouched photo would come back with
    // settings nobody chose.
    EXPECT_EQ(validatedForEditing(FilmSettings()), FilmSettings());
}

TEST(FilmEditsFile, GoldenBytes) {
    // The first document holds one photo with default settings, which shows that defaults are
    // written too. The second adds a photo whose values all differ from the defaults.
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
    // The quotes in the path must be escaped in the key. This stamp also has a negative date and
    // no creation date, so both an early date and an absent member are covered.
    doc.photos["/p/b \"q\".NEF"] = {b, FingerprintStamp{7, -3.5, std::nullopt}};
    const std::string bytes = encodeFilmEdits(doc);
    EXPECT_EQ(bytes, golden("two-photos.json"));
    // And back.
    const FilmEditsDocument back = decodeFilmEdits(bytes);
    EXPECT_EQ(back.photos, doc.photos);
}

TEST(FilmEditsFile, NumbersRoundTripExactly) {
    FilmEditsDocument doc;
    FilmSettings s;
    // Neither this sum nor 1.0 / 3 survives being written with few digits. The comparison at the
    // end is exact, so the encoder must write enough digits to get the same double back.
    s.exposure = 0.1 + 0.2;  // 0.30000000000000004
    s.grain = 1.0 / 3;
    doc.photos["/x"] = {s, FingerprintStamp{1, 787654321.123456789, 1e-7}};
    // The key mixes a backslash, a control character, a tab and a letter outside ASCII.
    doc.photos["/odd\\name\x01\t\u00e9.NEF"] = {FilmSettings(), FingerprintStamp{2, std::nullopt, std::nullopt}};
    const std::string bytes = encodeFilmEdits(doc);
    EXPECT_NE(bytes.find(R"("\/odd\\name\u0001\té.NEF")"), std::string::npos) << bytes;
    const FilmEditsDocument back = decodeFilmEdits(bytes);
    EXPECT_EQ(back.photos, doc.photos);
}

// Two messages are told apart. A whole-number version other than 1 is unsupported, even when it
// comes after entries that could not be decoded, so a bad entry must not be reported before the
// version is known. Other damage is unreadable, including a version that is no integer (1.0, "1")
// or does not fit (18446744073709551615).
TEST(FilmEditsFile, RefusedDocuments) {
    // A valid entry, so that the rows built around it are refused for what surrounds it and not
    // for the entry itself.
    const std::string entry = R"({"settings":{},"stamp":{"size":1}})";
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
        {"empty", "", kUnreadableFilmEditsText},
        {"a number", "5", kUnreadableFilmEditsText},
        {"null", "null", kUnreadableFilmEditsText},
        {"trailing text", R"({"photos":{},"version":1} x)", kUnreadableFilmEditsText},
        {"photos a list", R"({"photos":[],"version":1})", kUnreadableFilmEditsText},
        {"photos null", R"({"photos":null,"version":1})", kUnreadableFilmEditsText},
        {"version a fraction", R"({"photos":{},"version":1.0})", kUnreadableFilmEditsText},
        {"version a text", R"({"photos":{},"version":"1"})", kUnreadableFilmEditsText},
        {"version an object", R"({"photos":{},"version":{"major":1}})", kUnreadableFilmEditsText},
        {"version too large", R"({"photos":{},"version":18446744073709551615})", kUnreadableFilmEditsText},
        {"version negative", R"({"photos":{"/a":)" + entry + R"(},"version":-1})", kUnsupportedFilmEditsText},
        {"version 2 after a bad entry", R"({"photos":{"/a":{"settings":{"stock":"velvia"}}},"version":2})",
         kUnsupportedFilmEditsText},
        {"an entry a number", R"({"photos":{"/a":1},"version":1})", kUnreadableFilmEditsText},
        {"an entry a list", R"({"photos":{"/a":[)" + entry + R"(]},"version":1})", kUnreadableFilmEditsText},
        {"settings a list", R"({"photos":{"/a":{"settings":[],"stamp":{"size":1}}},"version":1})", kUnreadableFilmEditsText},
        {"stamp a number", R"({"photos":{"/a":{"settings":{},"stamp":7}},"version":1})", kUnreadableFilmEditsText},
        {"grain a list", R"({"photos":{"/a":{"settings":{"grain":[1]},"stamp":{"size":1}}},"version":1})",
         kUnreadableFilmEditsText},
        {"size an object", R"({"photos":{"/a":{"settings":{},"stamp":{"size":{"bytes":1}}}},"version":1})",
         kUnreadableFilmEditsText},
        {"a good entry, then a bad one", R"({"photos":{"/a":)" + entry + R"(,"/b":{"stamp":{"size":1}}},"version":1})",
         kUnreadableFilmEditsText},
    };
    // The row's name goes into the trace because the input alone often does not show what is
    // wrong. Domain and message are both checked, since the message is what the store later passes
    // on as its reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeFilmEdits(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), kFilmEditsDomain);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// Member order is free, unknown members are skipped at any depth shown here, and null means
// absent. When a member is repeated the last one wins, and an earlier photos object with an
// unknown stock and no stamp must not cause a refusal, because the later one replaces it.
TEST(FilmEditsFile, AcceptedShapes) {
    struct Case {
        const char* name;
        std::string bytes;
        double grain;  // of "/a"
    } cases[] = {
        {"version first", R"({"version":1,"photos":{"/a":{"stamp":{"size":1},"settings":{"grain":0.5}}}})", 0.5},
        {"unknown members nested deeply",
         R"({"extra":[[[{"photos":5}]]],"photos":{"/a":{"note":{"deep":[[[1]]],"settings":9},"settings":{"grain":0.5,)"
         R"("other":[1,{"grain":2}]},"stamp":{"size":1,"x":{"size":"no"}}}},"version":1,"z":{"version":2}})",
         0.5},
        {"a repeated member: the last counts", R"({"photos":{"/a":{"settings":{"grain":0.1,"grain":0.7},"stamp":{"size":1}}},"version":1})", 0.7},
        {"a repeated photos: the last counts",
         R"({"photos":{"/a":{"settings":{"stock":"velvia"}}},"photos":{"/a":{"settings":{"grain":0.25},"stamp":{"size":1}}},"version":1})",
         0.25},
        {"null members count as absent", R"({"photos":{"/a":{"settings":{"grain":null},"stamp":{"size":1,"created":null}}},"version":1})",
         0.35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Decoding stands inside the try so that a refusal is reported under the row's name
            // and the remaining rows still run.
            const FilmEditsDocument doc = decodeFilmEdits(c.bytes);
            ASSERT_EQ(doc.photos.size(), 1u);
            EXPECT_EQ(doc.photos.at("/a").settings.grain, c.grain);
            // Each row has a stamp of size 1 and no dates. The nested "size":"no" and the null
            // creation date must therefore leave no trace.
            EXPECT_EQ(doc.photos.at("/a").stamp, (FingerprintStamp{1, std::nullopt, std::nullopt}));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// The whole document parsed, then decoded: what the streaming decoder must agree with.
std::variant<FilmEditsDocument, int> decodeWhole(std::string_view bytes) {
    // The order of checks here defines the expected error. The text must parse, then version must
    // be an integer and photos an object, and only then is the version judged. So version 2
    // without photos gives 259, while version 2 with broken entries gives 1, because the entries
    // are not looked at.
    json::Value root;
    try {
        root = json::parse(bytes);
        json::requireObject(root, "");
        const int64_t version = json::requireInt64(root, "version", "");
        const json::Value& photos = json::requireObject(json::requireMember(root, "photos", ""), "photos");
        if (version != 1) return 1;
        FilmEditsDocument doc;
        // Entries are decoded only for version 1. One that lacks settings or stamp throws
        // JsonError and ends in the 259 branch like any other damage.
        for (auto it = photos.begin(); it != photos.end(); ++it)
            doc.photos.emplace(it.key(), FilmEditsEntry{filmSettingsFromJson(json::requireMember(it.value(), "settings", ""), ""),
                                                        stampFromJson(json::requireMember(it.value(), "stamp", ""), "")});
        return doc;
    } catch (const JsonError&) {
        return 259;
    }
}

std::variant<FilmEditsDocument, int> decodeStreaming(std::string_view bytes) {
    // Gives the same kind of result as decodeWhole: the document at index 0 or the error code at
    // index 1, so the two can be compared directly. Only Error is turned into a code; another
    // exception type escapes and fails the test.
    try {
        return decodeFilmEdits(bytes);
    } catch (const Error& e) {
        return e.code();
    }
}

// Every prefix of a file, and the file with each byte deleted or replaced by a character
// that matters to JSON: the streaming decoder accepts and refuses exactly as the whole
// parse does.
TEST(FilmEditsFile, StreamingAgreesWithTheWholeParseOnDamagedFiles) {
    const std::string files[] = {
        golden("two-photos.json"),
        R"({"extra":[1,{"a":[]}],"photos":{"\/a":{"n":{"m":[2]},"settings":{"grain":0.5,"q":{}},"stamp":{"size":1,"created":-2.5}}},"version":1})",
    };
    // Sixteen characters, so a file of 100 bytes yields 101 prefixes, 100 deletions and 1600
    // replacements, 1801 checks in all.
    const char replacements[] = {'"', '{', '}', '[', ']', ',', ':', '0', '9', '-', '.', 'e', 'x', 'n', ' ', '\\'};
    int accepted = 0, refused = 0;
    // The whole parse decides what is right and the streaming result must follow it, down to the
    // error code. ASSERT leaves only this lambda, so the loops go on after a mismatch; it is
    // needed because std::get would throw on the wrong alternative.
    const auto check = [&](const std::string& bytes) {
        const auto whole = decodeWhole(bytes);
        const auto streaming = decodeStreaming(bytes);
        if (whole.index() == 0) {
            ++accepted;
            ASSERT_EQ(streaming.index(), 0u) << bytes;
            EXPECT_EQ(std::get<0>(streaming).photos, std::get<0>(whole).photos) << bytes;
        } else {
            ++refused;
            ASSERT_EQ(streaming.index(), 1u) << bytes;
            EXPECT_EQ(std::get<1>(streaming), std::get<1>(whole)) << bytes;
        }
    };
    for (const std::string& file : files) {
        // The bound is inclusive: n runs from the empty text to the complete, undamaged file.
        for (size_t n = 0; n <= file.size(); ++n) check(file.substr(0, n));
        for (size_t i = 0; i < file.size(); ++i) {
            check(file.substr(0, i) + file.substr(i + 1));
            // A replacement may equal the byte already there. That repeats the intact file, which
            // does no harm because the expected result is worked out anew for each input.
            for (char r : replacements) {
                std::string mutated = file;
                mutated[i] = r;
                check(mutated);
            }
        }
    }
    // Both kinds were met, not only refusals.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 1000);
}

TEST(FilmEditsFile, UnknownMembersAndMissingSettingsKeys) {
    // Decoding does not clamp: 4.5 comes out as written, whereas the same value loaded through the
    // store becomes 3. Keys missing from settings take their defaults and do not refuse the file.
    const FilmEditsDocument doc = decodeFilmEdits(
        R"({"extra":true,"photos":{"/a":{"note":"x","settings":{"exposure":4.5},"stamp":{"size":3,"other":1}}},"version":1})");
    const FilmEditsEntry& e = doc.photos.at("/a");
    EXPECT_EQ(e.settings.exposure, 4.5);                  // clamping is the store's job
    EXPECT_EQ(e.settings.stock, FilmStock::color100);     // the settings' own decoding default
    EXPECT_EQ(e.stamp, (FingerprintStamp{3, std::nullopt, std::nullopt}));
}

TEST(FilmEditStore, LocationBesideTheLibrary) {
    // The last component of the path is replaced whatever it is called, so a library and a session
    // in one folder share one edits file.
    EXPECT_EQ(FilmEditStore::locationBeside("/data/k/library.json"), fs::path("/data/k/film-edits.json"));
    EXPECT_EQ(FilmEditStore::locationBeside("/data/k/no-such-session.json"), fs::path("/data/k/film-edits.json"));
}

TEST(FilmEditStore, NoFileGivesDefaultsAndTheFirstSaveCreatesIt) {
    test::TempDir dir;
    // The Kerravine folder is not created by the test, so the first save has to make it as well as
    // the file.
    const fs::path file = dir / "Kerravine/film-edits.json";
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    EXPECT_EQ(s.settings, FilmSettings());
    EXPECT_EQ(s.stamp, kStampA);
    EXPECT_FALSE(s.persistenceWarning);
    // Loading alone must leave the disk untouched; the file appears with the first save.
    EXPECT_FALSE(fs::exists(file));
    store.save(FilmSettings(), "/p/a.CR3", kStampA);
    EXPECT_EQ(readFile(file), golden("defaults.json"));
}

TEST(FilmEditStore, SavedSettingsApplyOnlyWhileTheStampMatches) {
    test::TempDir dir;
    std::map<std::string, FingerprintStamp> stamps{{"/p/a.CR3", kStampA}, {"/p/b.CR3", {5, 1.0, std::nullopt}}};
    const fs::path file = dir / "film-edits.json";
    FilmSettings s;
    // JSON has no way to write NaN, so clamping has to come before encoding. On the way to the
    // file grain becomes 0.35 and exposure goes from -10 to -3, while 0.5 is in range and stays.
    s.grain = std::numeric_limits<double>::quiet_NaN();
    s.exposure = -10;
    s.halation = 0.5;
    {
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
    EXPECT_LT(readFile(file).find("a.CR3"), readFile(file).find("b.CR3"));

    // The photo changed: defaults, no warning, and the old entry stays in the file.
    stamps["/p/a.CR3"].size += 1;
    // A new store is needed because fixedStamps copied the map before the size went from 2048 to
    // 2049.
    FilmEditStore changed(file, fixedStamps(stamps));
    const FilmEditSnapshot c = changed.loadForEditing("/p/a.CR3");
    EXPECT_EQ(c.settings, FilmSettings());
    EXPECT_FALSE(c.persistenceWarning);
    // A mismatch hides the entry from the caller but does not delete it, and the load does not
    // rewrite the file.
    EXPECT_NE(readFile(file).find("a.CR3"), std::string::npos);
}

TEST(FilmEditStore, OutOfRangeValuesInTheFileAreClampedOnLoad) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    // Written by hand because a save would clamp the values first. The stamp must equal kStampA;
    // if it did not, the load would return defaults and exposure would be 0 and not 3.
    writeFile(file, R"({"photos":{"\/p\/a.CR3":{"settings":{"exposure":4.5,"printExposure":-7,"stock":"portra400"},)"
                    R"("stamp":{"created":787654300.5,"modified":787654321.25,"size":2048}}},"version":1})");
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    EXPECT_EQ(s.settings.exposure, 3);
    EXPECT_EQ(s.settings.printExposure, -2);
    EXPECT_FALSE(s.persistenceWarning);
}

// Every kind of file that cannot be used is set aside, kept as it was, and never overwritten;
// the store starts empty, says so once, and saves again.
TEST(FilmEditStore, AFileThatCannotBeUsedIsSetAsideAndSavingGoesOn) {
    const std::string valid = golden("two-photos.json");
    struct Case {
        const char* name;
        // Puts the unusable thing at the given path. The expected reason is a function as well,
        // because the text of a file error is built from the path, which is known only once the
        // temporary folder exists.
        std::function<void(const fs::path&)> make;
        std::function<std::string(const fs::path&)> reason;  // of the file at the path
    };
    // Both helpers return a function that captures its argument by value, since it is called long
    // after the helper has returned.
    const auto text = [](const char* t) { return [t](const fs::path&) { return std::string(t); }; };
    const auto fileError = [](int err) { return [err](const fs::path& p) { return errorDescription(FileError(err, p)); }; };
    // Content the decoder refuses is expected to give the decoder's own text. Things that cannot
    // be read as an ordinary file are expected to give the description of a FileError with the
    // errno listed.
    const Case cases[] = {
        {"garbage", [](const fs::path& f) { writeFile(f, "\x7f" "ELF garbage"); }, text(kUnreadableFilmEditsText)},
        {"empty", [](const fs::path& f) { writeFile(f, ""); }, text(kUnreadableFilmEditsText)},
        {"truncated", [&](const fs::path& f) { writeFile(f, valid.substr(0, valid.size() / 2)); }, text(kUnreadableFilmEditsText)},
        {"wrong types", [](const fs::path& f) { writeFile(f, R"({"photos":{"\/p\/a.CR3":{"settings":{"grain":"high"},"stamp":{"size":1}}},"version":1})"); },
         text(kUnreadableFilmEditsText)},
        {"a newer version", [](const fs::path& f) { writeFile(f, R"({"photos":{},"version":2})"); }, text(kUnsupportedFilmEditsText)},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, fileError(EINVAL)},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); writeFile(f / "inside", "x"); }, fileError(EISDIR)},
        {"too large", [](const fs::path& f) {
             writeFile(f, "{");
             // One byte over the limit, the smallest size that must be refused.
             fs::resize_file(f, kMaxFilmEditsBytes + 1);  // sparse: nothing is written
         }, fileError(EFBIG)},
        {"a link loop", [](const fs::path& f) {
             // The targets are relative, so they resolve in the folder of the links:
             // film-edits.json leads to loop-a, that to loop-b, and that back to loop-a.
             fs::create_symlink("loop-b", f.parent_path() / "loop-a");
             fs::create_symlink("loop-a", f.parent_path() / "loop-b");
             fs::create_symlink("loop-a", f);
         }, fileError(ELOOP)},
    };
    // Describes what stands at a path so that it can be compared before and after the move. The
    // link itself is examined, not its target, and the kind is settled before anything is read:
    // opening a FIFO without a writer would block the test, and following the loop would fail. A
    // file above 1 MiB is described by its size alone.
    const auto described = [](const fs::path& p) {
        const auto st = fs::symlink_status(p);
        if (fs::is_symlink(st)) return "link to " + fs::read_symlink(p).native();
        // Made a std::string because all returns of the lambda must have the same type.
        if (fs::is_fifo(st)) return std::string("fifo");
        if (fs::is_directory(st)) return "folder with " + readFile(p / "inside");
        if (fs::file_size(p) > (1 << 20)) return "large file of " + std::to_string(fs::file_size(p));
        return "file of " + readFile(p);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "film-edits.json";
        c.make(file);
        // What stands where the store reads, before and after; a loop is our own link's fault.
        const fs::path read = followLinks(file);
        const std::string reason = c.reason(read);
        const fs::path aside = std::string(c.name) == "a link loop" ? file : read;
        // Taken before the store exists, since the first load moves the thing away.
        const std::string before = described(aside);
        FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));

        const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
        EXPECT_EQ(s.settings, FilmSettings());
        // Setting the file aside succeeded, so it is told through setAside; the warning is for the
        // case where edits cannot be kept.
        EXPECT_FALSE(s.persistenceWarning);
        ASSERT_TRUE(s.setAside);
        EXPECT_EQ(s.setAside->reason, reason);
        // rfind with position 0 can match only at the start, so this tests the prefix. The rest of
        // the name is left open.
        EXPECT_EQ(s.setAside->keptAs.rfind("film-edits.json.unreadable-", 0), 0u) << s.setAside->keptAs;
        // keptAs is a bare file name, relative to the folder of the thing that was moved. With a
        // link, that is the folder of the target and not of the link.
        const fs::path keptAs = aside.parent_path() / s.setAside->keptAs;
        EXPECT_EQ(described(keptAs), before);

        FilmSettings edited;
        edited.grain = 0.8;
        ASSERT_NO_THROW(store.save(edited, "/p/a.CR3", kStampA));
        EXPECT_EQ(described(keptAs), before);  // never overwritten
        EXPECT_FALSE(store.loadForEditing("/p/a.CR3").setAside);  // said once
        // A second store has to read the new file from disk, which shows that the save left a
        // complete, valid document at the original path.
        FilmEditStore reopened(file, fixedStamps({{"/p/a.CR3", kStampA}}));
        const FilmEditSnapshot back = reopened.loadForEditing("/p/a.CR3");
        EXPECT_FALSE(back.setAside);
        EXPECT_FALSE(back.persistenceWarning);
        EXPECT_EQ(back.settings.grain, 0.8);
    }
}

// The counterpart of the test above: an absent file and an empty but valid document are normal
// states and must raise no notice.
TEST(FilmEditStore, UsableFilesAreNeverSetAside) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
    } cases[] = {{"no file", std::nullopt}, {"a valid file", golden("two-photos.json")},
                 {"an empty document", std::string(R"({"photos":{},"version":1})")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (c.bytes) writeFile(dir / "film-edits.json", *c.bytes);
        FilmEditStore store(dir / "film-edits.json", fixedStamps({{"/p/a.CR3", kStampA}}));
        const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
        EXPECT_FALSE(s.setAside);
        EXPECT_FALSE(s.persistenceWarning);
        // Counting the folder's entries also catches a stray copy that the snapshot does not
        // mention: one entry when a file was written, none otherwise, since loading creates
        // nothing.
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, c.bytes ? 1 : 0);
    }
}

// The file cannot be moved (the seam stands for a read-only folder): it stays, saves fail
// without touching it, and the next call reads it again.
TEST(FilmEditStore, AFileThatCannotBeSetAsideWarnsBlocksSavesAndIsReadAgain) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    writeFile(file, "{not json");
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    int attempts = 0;
    // Replaces the step that moves the file away, so the failure does not depend on the
    // permissions the test runs with.
    store.setSetAsideFunction([&](const fs::path& p) -> fs::path {
        ++attempts;
        throw FileError(EROFS, p);
    });
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    // The warning gives the reason the file could not be read, not the EROFS from the failed move.
    EXPECT_EQ(s.persistenceWarning, std::optional<std::string>(kUnreadableFilmEditsText));
    EXPECT_FALSE(s.setAside);
    // Saving must fail here: writing would replace a file whose content has been kept nowhere
    // else.
    try {
        store.save(FilmSettings(), "/p/a.CR3", kStampA);
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), kUnreadableFilmEditsText);
    }
    EXPECT_EQ(readFile(file), "{not json");
    // One attempt by the load and one by the save, so the failure is not remembered and each call
    // tries afresh. That is also why the same store notices the repaired file below without being
    // reopened.
    EXPECT_EQ(attempts, 2);
    writeFile(file, golden("defaults.json"));
    const FilmEditSnapshot repaired = store.loadForEditing("/p/a.CR3");
    EXPECT_FALSE(repaired.persistenceWarning);
    EXPECT_FALSE(repaired.setAside);
}

// A set aside during a save (no load came first) is told by the next load.
TEST(FilmEditStore, ASetAsideDuringASaveIsToldByTheNextLoad) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    writeFile(file, R"({"photos":{},"version":7})");
    FilmEditStore store(file, fixedStamps({{"/p/a.CR3", kStampA}}));
    // This save is the store's first access. It has to set the version 7 file aside before
    // writing, and save returns no snapshot that could say so, so the notice must wait for the
    // load.
    store.save(FilmSettings(), "/p/a.CR3", kStampA);
    EXPECT_EQ(readFile(file), golden("defaults.json"));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    ASSERT_TRUE(s.setAside);
    EXPECT_EQ(s.setAside->reason, kUnsupportedFilmEditsText);
    EXPECT_EQ(readFile(dir / s.setAside->keptAs), R"({"photos":{},"version":7})");
}

// Dotfiles kept elsewhere: reads and writes go through the link, which stays a link.
TEST(FilmEditStore, ASymlinkedFileIsReadAndWrittenThroughTheLink) {
    test::TempDir dir;
    const fs::path target = dir / "dotfiles/film-edits.json";
    writeFile(target, golden("defaults.json"));
    fs::create_directories(dir / "Kerravine");
    // A relative target resolves from the folder of the link, hence the step up out of Kerravine.
    fs::create_symlink("../dotfiles/film-edits.json", dir / "Kerravine/film-edits.json");
    FilmEditStore store(dir / "Kerravine/film-edits.json", fixedStamps({{"/p/a.CR3", kStampA}}));
    const FilmEditSnapshot s = store.loadForEditing("/p/a.CR3");
    EXPECT_FALSE(s.persistenceWarning);
    EXPECT_FALSE(s.setAside);
    FilmSettings edited;
    edited.exposure = 1.5;
    store.save(edited, "/p/a.CR3", kStampA);
    // Renaming a new file over the link's own path would turn the link into a regular file and
    // leave the target stale. The two checks together rule that out.
    EXPECT_TRUE(fs::is_symlink(dir / "Kerravine/film-edits.json"));
    EXPECT_NE(readFile(target).find("\"exposure\":1.5"), std::string::npos);

    // A damaged target is set aside beside itself; the link then leads to the new file.
    writeFile(target, "{damaged");
    // Opened afresh so that the damaged bytes are read from disk.
    FilmEditStore reopened(dir / "Kerravine/film-edits.json", fixedStamps({{"/p/a.CR3", kStampA}}));
    const FilmEditSnapshot damaged = reopened.loadForEditing("/p/a.CR3");
    ASSERT_TRUE(damaged.setAside);
    EXPECT_EQ(readFile(dir / "dotfiles" / damaged.setAside->keptAs), "{damaged");
    reopened.save(edited, "/p/a.CR3", kStampA);
    EXPECT_TRUE(fs::is_symlink(dir / "Kerravine/film-edits.json"));
    EXPECT_NE(readFile(target).find("\"exposure\":1.5"), std::string::npos);
}

TEST(FilmEditStore, AStampChangeDuringTheSaveWritesNothing) {
    test::TempDir dir;
    const fs::path file = dir / "film-edits.json";
    int calls = 0;
    // A save reads the stamp twice, before the work and just before the write. The first read
    // gives size 2048 and matches; the second gives 2049, so the save must stop with nothing
    // written.
    FilmEditStore store(file, [&calls](const fs::path&) {
        FingerprintStamp s = kStampA;
        if (++calls >= 2) s.size += 1;  // the second read, just before the write
        return s;
    });
    EXPECT_THROW(store.save(FilmSettings(), "/p/a.CR3", kStampA), SourceChangedError);
    EXPECT_FALSE(fs::exists(file));
    // Nor did the cache take the entry: a later save writes only its own.
    calls = -100;
    // From -100 the counter stays below 2 for the reads that follow, so the stamp holds still and
    // this save succeeds. Had the failed entry reached the cache, it would be written along with
    // this one.
    const fs::path other = "/p/b.CR3";
    store.save(FilmSettings(), other, kStampA);
    EXPECT_EQ(readFile(file).find("a.CR3"), std::string::npos);
}

TEST(FilmEditStore, SourceChangedCarriesItsText) {
    test::TempDir dir;
    FilmEditStore store(dir / "f.json", fixedStamps({{"/p/a.CR3", kStampA}}));
    FingerprintStamp other = kStampA;
    // One differing field is enough for a mismatch, even with the size unchanged.
    other.modified = 1;
    try {
        store.validateSource("/p/a.CR3", other);
        ADD_FAILURE();
    } catch (const SourceChangedError& e) {
        EXPECT_STREQ(e.what(), "This photo changed on disk. Reload it before making further adjustments or exporting.");
    }
    EXPECT_NO_THROW(store.validateSource("/p/a.CR3", kStampA));
    // A missing photo is a FileError and not a changed source: the error of the stamp reader
    // passes through both calls.
    EXPECT_THROW(store.validateSource("/p/missing.CR3", kStampA), FileError);
    EXPECT_THROW(store.loadForEditing("/p/missing.CR3"), FileError);
}

TEST(FilmEditStore, SymlinkAndRealPathShareOneEntryWithRealStamps) {
    test::TempDir dir;
    writeFile(dir / "real/a.DNG", "raw bytes");
    fs::create_directories(dir / "links");
    fs::create_symlink(dir / "real/a.DNG", dir / "links/a.DNG");
    fs::create_directory_symlink(dir / "real", dir / "folder-link");
    // No reader is given, so stamps come from the real files and the links are really followed.
    FilmEditStore store(dir / "film-edits.json");
    // Opened through a link, the first check must not fail on the link's own stamp.
    const FilmEditSnapshot viaLink = store.loadForEditing(dir / "links/a.DNG");
    // A link has a size and dates of its own. Loading and validating must both take the stamp of
    // the target, or this check would report a change that never happened.
    EXPECT_NO_THROW(store.validateSource(dir / "links/a.DNG", viaLink.stamp));
    FilmSettings s;
    s.grain = 0.9;
    store.save(s, dir / "links/a.DNG", viaLink.stamp);
    EXPECT_EQ(store.loadForEditing(dir / "real/a.DNG").settings.grain, 0.9);
    // Links, dots and double dots all have to resolve to the one key under which the entry was
    // saved.
    EXPECT_EQ(store.loadForEditing(dir / "folder-link/../real/./a.DNG").settings.grain, 0.9);
    EXPECT_EQ(store.loadForEditing(dir / "folder-link/a.DNG").settings.grain, 0.9);
    // The key in the file is the real path, with its slash escaped as the encoder writes it.
    EXPECT_NE(readFile(dir / "film-edits.json").find("real\\/a.DNG"), std::string::npos);
}

TEST(FilmEditStore, RenameMovesTheEntry) {
    test::TempDir dir;
    writeFile(dir / "a.DNG", "raw bytes");
    const fs::path file = dir / "film-edits.json";
    FilmEditStore store(file);
    FilmSettings s;
    s.exposure = 1;
    store.save(s, dir / "a.DNG", FingerprintStamp::read(dir / "a.DNG"));
    fs::rename(dir / "a.DNG", dir / "b.DNG");
    // Called after the rename on disk, when the old path no longer exists, so the store must find
    // the old entry without needing the photo there. Renaming keeps the size and modification
    // time, and the stored stamp still matches under the new name.
    store.move(dir / "a.DNG", dir / "b.DNG");
    FilmEditStore reopened(file);
    EXPECT_EQ(reopened.loadForEditing(dir / "b.DNG").settings.exposure, 1);
    EXPECT_EQ(readFile(file).find("a.DNG"), std::string::npos);
    // No entry: nothing to write.
    const std::string before = readFile(file);
    // Neither photo exists and neither has an entry. The move must be accepted quietly and leave
    // the file byte for byte the same.
    store.move(dir / "none.DNG", dir / "c.DNG");
    EXPECT_EQ(readFile(file), before);
}

TEST(FilmEditStoreActor, SavesLandInTheOrderTheyWereMade) {
    test::TempDir dir;
    writeFile(dir / "a.DNG", "raw bytes");
    const fs::path file = dir / "film-edits.json";
    const FileUrl photo = *FileUrl::fromFsPath(dir / "a.DNG");
    const FingerprintStamp stamp = FingerprintStamp::read(dir / "a.DNG");
    {
        FilmEditStoreActor actor(file);
        // Grain runs from 0 to 40 / 40.0, which is exactly 1. Were the save for i = 39 to land
        // last, the reopened store would show 0.975.
        for (int i = 0; i <= 40; ++i) {
            FilmSettings s;
            s.grain = i / 40.0;
            actor.save(s, photo, stamp, {});
        }
        // The queued saves must be finished before the actor goes out of scope and the file is
        // read again.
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
    // The expectation runs inside the reply and compares the current thread with the one the
    // application object lives in.
    actor.loadForEditing(*FileUrl::fromFsPath(dir / "a.DNG"), [&got](Outcome<FilmEditSnapshot> o) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        got = std::move(o);
    });
    // ASSERT ends the test here if no reply came, so the empty optional is not dereferenced below.
    ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }));
    ASSERT_TRUE(got->ok());
    // The text "raw bytes" is 9 bytes long, which shows that the stamp was read from the real
    // file.
    EXPECT_EQ(got->value->stamp.size, 9);
}

}  // namespace
}  // namespace kerravine

namespace kerravine {
namespace {

TEST(FilmEditStore, AFailedSaveLeavesTheEarlierEntryInTheCache) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "film-edits.json";
    bool changeOnSecondRead = false;
    int reads = 0;
    FilmEditStore store(file, [&](const std::filesystem::path&) {
        FingerprintStamp s{2048, 787654321.25, 787654300.5};
        // Reads are counted only while the flag is set, because && stops at a false left side. The
        // first save therefore does not count, and the second one sees size 2048 and then 2049.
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
    changeOnSecondRead = false;
    // Asked of the same store, after the stamp is back to its old value so that the entry matches.
    // A result of 0.9 would mean that the failed save had changed the cache although the file kept
    // 0.5.
    EXPECT_EQ(store.loadForEditing("/p/a.CR3").settings.grain, 0.5);
}

}  // namespace
}  // namespace kerravine
