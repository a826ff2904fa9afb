#include "library/KerravineLifecycle.h"
#include "library/LibraryLock.h"
#include "library/LibraryModel.h"
#include "library/SessionStore.h"
#include "platform/Errors.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kerravine;
using test::TempDir;
using test::waitUntil;

namespace {

Photo photo(const std::string& path) {
    return Photo{*FileUrl::fromPath(std::string_view(path)), 10, 4, 3, std::nullopt};
}

LibrarySession sessionWith(std::initializer_list<const char*> paths) {
    LibrarySession s;
    for (const char* p : paths) s.photos.append(photo(p));
    s.folders = {*FileUrl::fromPath(std::string_view("/lib"))};
    return s;
}

bool finishedLoading(LibraryModel& m) { return !m.busy(); }

}  // namespace

TEST(LibraryModelLoad, MissingFileLeavesReadyAndWritesNothing) {
    TempDir dir;
    const auto path = dir / "Kerravine/library.json";
    LibraryModel model(path, std::nullopt);
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(waitUntil([&] { return finishedLoading(model); }));
    EXPECT_EQ(model.status(), QStringLiteral("Ready"));
    EXPECT_TRUE(model.photos().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LibraryModelLoad, RestoresPhotosFoldersAndMarks) {
    TempDir dir;
    const auto path = dir / "library.json";
    LibrarySession s = sessionWith({"/lib/a.jpg", "/lib/b.jpg"});
    ReviewMarks marks;
    marks.insert(QStringLiteral("/lib/a.jpg"), ReviewMark{ReviewDecision::keep, {10, 1.0, std::nullopt}});
    s.reviewMarks = marks;
    SessionStore::save(s, path);
    LibraryModel model(path, std::nullopt);
    QStringList statuses;
    QObject::connect(&model, &LibraryModel::statusChanged, [&] { statuses << model.status(); });
    ASSERT_TRUE(waitUntil([&] { return finishedLoading(model); }));
    // The availability pass that follows may already have replaced the text with its counts.
    EXPECT_EQ(statuses.value(0), QStringLiteral("Library restored"));
    EXPECT_EQ(model.photos(), s.photos);
    EXPECT_EQ(model.folders(), s.folders);
    EXPECT_EQ(model.reviewMarks(), marks);
    // Nothing is readable before an availability pass.
    EXPECT_EQ(model.unavailablePhotos().size(), 2);
    EXPECT_EQ(model.importCount(), 0);
}

// Every unreadable library file is reported, set aside and never replaced by the next save.
TEST(LibraryModelLoad, BadFilesAreReportedAndSetAside) {
    struct Case {
        const char* name;
        std::string content;
        bool asFolder;
    } cases[] = {
        {"truncated", "{\"photos\":[{\"url\":", false},
        {"wrong type", R"({"photos":{},"folders":[]})", false},
        {"huge number", R"({"photos":[{"url":"file:///a","bytes":1e400,"width":1,"height":1}],"folders":[]})", false},
        {"nul in url", R"({"photos":[{"url":"file:///a%00.jpg","bytes":1,"width":1,"height":1}],"folders":[]})", false},
        {"date out of range", R"({"photos":[{"url":"file:///a","bytes":1,"width":1,"height":1,"date":1e200}],"folders":[]})", false},
        {"invalid utf8", std::string("{\"photos\":[],\"folders\":[\"file:///\xFF\"]}"), false},
        {"folder in the way", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "library.json";
        if (c.asFolder) std::filesystem::create_directory(path);
        else test::writeFile(path, c.content);
        LibraryModel model(path, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return finishedLoading(model); }));
        const QString status = model.status();
        EXPECT_TRUE(status.startsWith(QStringLiteral("Could not restore library: "))) << status.toStdString();
        EXPECT_FALSE(status.contains(QStringLiteral("json.exception"))) << status.toStdString();
        EXPECT_TRUE(status.contains(QStringLiteral("previous file kept as library.json.unreadable-")))
            << status.toStdString();
        EXPECT_TRUE(model.photos().isEmpty());
        EXPECT_FALSE(std::filesystem::exists(path));
        int kept = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().native().rfind("library.json.unreadable-", 0) == 0) ++kept;
        EXPECT_EQ(kept, 1);
    }
}

TEST(LibraryModelLoad, SetAsideFailureDisablesSaving) {
    TempDir dir;
    const auto path = dir / "library.json";
    test::writeFile(path, "not json");
    LibraryModelOptions options;
    options.setAside = [](const std::filesystem::path& p) -> std::filesystem::path { throw FileError(EACCES, p); };
    LibraryModel model(path, std::nullopt, options);
    ASSERT_TRUE(waitUntil([&] { return finishedLoading(model); }));
    EXPECT_TRUE(model.status().endsWith(QStringLiteral(" · changes will not be saved")));
    EXPECT_TRUE(model.savingDisabled());
    bool flushed = false;
    model.mark({}, ReviewDecision::keep);
    model.flushSession([&](std::optional<QString>) { flushed = true; });
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
    EXPECT_EQ(test::readFile(path), "not json");
}

class SavingTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path path = dir / "sub/library.json";
    ManualScheduler clock;
    std::atomic<int> writes{0};
    std::vector<LibrarySession> written;
    std::mutex mutex;

    // A real file in the library's folder, so availability passes find it readable.
    Photo writePhoto(const std::string& name) {
        test::writeFile(dir / name, "0123456789");
        return photo((dir / name).native());
    }
    LibrarySession sessionOf(const Photo& p) {
        LibrarySession s;
        s.photos = {p};
        s.folders = {*FileUrl::fromFsPath(dir.path())};
        return s;
    }

    std::unique_ptr<LibraryModel> makeModel(LibrarySession initial) {
        LibraryModelOptions options;
        options.scheduler = &clock;
        auto model = std::make_unique<LibraryModel>(path, initial, options);
        // Let the start-up availability pass settle, so its status cannot race the test's.
        bool settled = false;
        model->whenAvailabilityIdle([&] { settled = true; });
        EXPECT_TRUE(waitUntil([&] { return settled; }));
        return model;
    }
};

TEST_F(SavingTest, ThreeRequestsHundredMsApartGiveOneWriteOfTheThird) {
    const Photo a = writePhoto("photos/a.jpg");
    auto model = makeModel(sessionOf(a));
    ASSERT_TRUE(model->isReadable(a));
    int saved = 0;
    QObject::connect(model.get(), &LibraryModel::sessionSaved, [&] { ++saved; });

    // Each mark requests a save once its stamp is read; the three states differ.
    const std::optional<ReviewDecision> states[] = {ReviewDecision::keep, ReviewDecision::cleanup, std::nullopt};
    for (int i = 0; i < 3; ++i) {
        model->mark({a}, states[i]);
        ASSERT_TRUE(waitUntil([&] { return !model->marking(); }));
        if (i < 2) clock.advance(100);
    }
    clock.advance(299);
    QCoreApplication::processEvents();
    EXPECT_FALSE(std::filesystem::exists(path));
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return saved == 1; }));
    const LibrarySession written = SessionStore::load(path);
    ASSERT_TRUE(written.reviewMarks);
    EXPECT_TRUE(written.reviewMarks->isEmpty());  // the third state: the mark cleared
    EXPECT_EQ(written.photos, model->photos());
    clock.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(saved, 1);
}

TEST_F(SavingTest, ASaveRequestedDuringAWriteWritesAgainWithTheNewerState) {
    const Photo a = writePhoto("photos/a.jpg");
    auto model = makeModel(sessionOf(a));
    int saved = 0;
    QObject::connect(model.get(), &LibraryModel::sessionSaved, [&] { ++saved; });
    model->mark({a}, ReviewDecision::keep);
    ASSERT_TRUE(waitUntil([&] { return !model->marking(); }));
    clock.advance(300);  // the first write is on its way
    model->mark({a}, ReviewDecision::cleanup);
    ASSERT_TRUE(waitUntil([&] { return !model->marking(); }));
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return saved == 2; }));
    const LibrarySession written = SessionStore::load(path);
    EXPECT_EQ(written.reviewMarks->value(a.url.path()).decision, ReviewDecision::cleanup);
}

TEST_F(SavingTest, SaveIntoUnwritableFolderReportsAndKeepsThePreviousFile) {
    test::writeFile(dir / "sub", "a file where the folder should be");
    auto model = makeModel(sessionWith({}));
    int saved = 0;
    QObject::connect(model.get(), &LibraryModel::sessionSaved, [&] { ++saved; });
    model->mark({}, ReviewDecision::keep);
    ASSERT_TRUE(waitUntil([&] { return !model->marking(); }));
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return saved == 1; }));
    EXPECT_TRUE(model->status().startsWith(QStringLiteral("Could not save library: "))) << model->status().toStdString();
    EXPECT_EQ(test::readFile(dir / "sub"), "a file where the folder should be");
}

TEST_F(SavingTest, FlushWithoutChangesWritesNothing) {
    auto model = makeModel(sessionWith({"/lib/a.jpg"}));
    bool done = false;
    model->flushSession([&](std::optional<QString> error) {
        EXPECT_FALSE(error);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SavingTest, FlushWaitsForMarksAndWritesThem) {
    const auto file = dir / "photos/a.jpg";
    test::writeFile(file, "0123456789");
    Photo p = photo(file.native());
    LibrarySession s;
    s.photos = {p};
    s.folders = {*FileUrl::fromFsPath(dir.path())};
    auto model = makeModel(s);
    LibraryAvailability a;
    a.readable = {p.url};
    a.stamps.insert(p.url, FingerprintStamp::read(file));
    model->applyAvailability(a);
    model->mark({p}, ReviewDecision::cleanup);
    bool done = false;
    model->flushSession([&](std::optional<QString> error) {
        EXPECT_FALSE(error);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const LibrarySession saved = SessionStore::load(path);
    ASSERT_TRUE(saved.reviewMarks);
    ASSERT_TRUE(saved.reviewMarks->contains(p.url.path()));
    EXPECT_EQ(saved.reviewMarks->value(p.url.path()).decision, ReviewDecision::cleanup);
    EXPECT_EQ(model->skipCount(), 1);
}

TEST(LibraryModelFlush, WaitsForTheLoadAndWritesNothingWhenUnchanged) {
    TempDir dir;
    const auto path = dir / "library.json";
    SessionStore::save(sessionWith({"/lib/a.jpg"}), path);
    const auto before = test::readFile(path);
    std::atomic<bool> release{false};
    LibraryModelOptions options;
    options.loader = [&](const std::filesystem::path& p) {
        while (!release) QThread::msleep(1);
        return SessionStore::load(p);
    };
    LibraryModel model(path, std::nullopt, options);
    bool done = false;
    model.flushSession([&](std::optional<QString>) { done = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(model.photos().size(), 1);
    EXPECT_EQ(test::readFile(path), before);
}

TEST(LibraryModelState, SelectionDetailAndPicked) {
    LibraryModel model("/nonexistent/library.json", sessionWith({"/lib/a.jpg", "/lib/b.jpg", "/lib/c.jpg"}));
    const Photo a = photo("/lib/a.jpg"), b = photo("/lib/b.jpg"), c = photo("/lib/c.jpg");
    LibraryAvailability av;
    av.readable = {a.url, b.url};
    model.applyAvailability(av);
    model.select(c);  // unreadable: nothing
    EXPECT_TRUE(model.selected().isEmpty());
    model.select(a);
    model.select(b);
    model.select(a);
    EXPECT_EQ(model.selected(), QSet<FileUrl>{b.url});
    EXPECT_EQ(*model.focusedPhotoURL(), a.url);
    EXPECT_EQ(model.detailPhoto()->url, a.url);
    // picked keeps library order and skips URLs of no photo.
    model.setSelected({c.url, a.url, *FileUrl::fromPath(std::string_view("/lib/zzz.jpg"))});
    const PhotoList picked = model.picked();
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(picked[0].url, a.url);
    EXPECT_EQ(picked[1].url, c.url);
    model.setSelected({});
    EXPECT_FALSE(model.focusedPhotoURL());
    EXPECT_FALSE(model.detailPhoto());
}

TEST(LibraryModelState, DetailFallsBackWhenFocusIsUnreadable) {
    LibraryModel model("/nonexistent/library.json", sessionWith({"/lib/a.jpg", "/lib/b.jpg"}));
    const Photo a = photo("/lib/a.jpg"), b = photo("/lib/b.jpg");
    LibraryAvailability av;
    av.readable = {a.url, b.url};
    model.applyAvailability(av);
    model.select(b);
    model.select(a);
    av.readable = {};
    model.applyAvailability(av);
    // Focus on a is unreadable: the first picked photo, even though it is unreadable too.
    EXPECT_EQ(model.detailPhoto()->url, a.url);
}

TEST(LibraryModelState, VisibleFollowsSectionFolderAndQuery) {
    LibraryModel model("/nonexistent/library.json",
                       sessionWith({"/Photos/Trip/img_0042.JPG", "/Photos/Trip/day1/b c.jpg", "/Photos/Trip 2/DSC0042.JPG"}));
    LibraryAvailability av;
    for (const Photo& p : model.photos()) av.readable.insert(p.url);
    model.applyAvailability(av);
    model.setQuery(QStringLiteral("IMG"));
    ASSERT_EQ(model.visible().size(), 1);
    EXPECT_EQ(model.visible()[0].url.fileName(), QStringLiteral("img_0042.JPG"));
    model.setQuery(QStringLiteral(" "));
    ASSERT_EQ(model.visible().size(), 1);
    model.setQuery({});
    model.showFolder(*FileUrl::fromPath(std::string_view("/Photos/Trip")));
    EXPECT_EQ(model.section(), Section::folder);
    EXPECT_EQ(model.visible().size(), 2);
}

TEST(LibraryLock, SecondInstanceIsRefused) {
    TempDir dir;
    const auto path = dir / "Kerravine/library.json";
    SessionStore::prepareFolder(path);
    LibraryLock first(path);
    ASSERT_EQ(first.acquire(), LibraryLock::Outcome::acquired);
    LibraryLock second(path);
    EXPECT_EQ(second.acquire(), LibraryLock::Outcome::heldElsewhere);
    EXPECT_TRUE(second.problem().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(KerravineLifecycle, QuitsAtOnceWithoutAModelAndAfterTheFlushWithOne) {
    KerravineLifecycle lifecycle;
    int quits = 0;
    lifecycle.setQuitFunction([&] { ++quits; });
    lifecycle.requestQuit();
    EXPECT_EQ(quits, 1);

    TempDir dir;
    KerravineLifecycle withModel;
    int quits2 = 0;
    withModel.setQuitFunction([&] { ++quits2; });
    LibraryModel model(dir / "library.json", sessionWith({}));
    withModel.setModel(&model);
    model.mark({}, ReviewDecision::keep);
    withModel.requestQuit(KerravineLifecycle::QuitReason::signal);
    withModel.requestQuit(KerravineLifecycle::QuitReason::signal);  // ignored while flushing
    ASSERT_TRUE(waitUntil([&] { return quits2 == 1; }));
    EXPECT_TRUE(std::filesystem::exists(dir / "library.json"));
}

TEST(KerravineLifecycle, FailedInteractiveFlushAsksAndCanCancelTheQuit) {
    TempDir dir;
    test::writeFile(dir / "blocker", "x");
    LibraryModel model(dir / "blocker/library.json", sessionWith({}));
    KerravineLifecycle lifecycle;
    int quits = 0;
    int asked = 0;
    lifecycle.setQuitFunction([&] { ++quits; });
    lifecycle.setSaveFailedHandler([&](const QString&) {
        ++asked;
        return false;
    });
    lifecycle.setModel(&model);
    model.mark({}, ReviewDecision::keep);
    lifecycle.requestQuit(KerravineLifecycle::QuitReason::interactive);
    ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(lifecycle.quitting());
}

TEST(KerravineLifecycle, QuitAfterALoadedLibraryFlushesAndQuits) {
    TempDir dir;
    SessionStore::save(sessionWith({"/lib/a.jpg"}), dir / "library.json");
    LibraryModel model(dir / "library.json", std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    KerravineLifecycle lifecycle;
    int quits = 0;
    lifecycle.setQuitFunction([&] { ++quits; });
    lifecycle.setModel(&model);
    lifecycle.requestQuit(KerravineLifecycle::QuitReason::signal);
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
}
