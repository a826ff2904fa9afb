#include "library/devices/LibraryAvailability.h"

#include "PrintFileUrl.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace kerravine {
namespace {

FileUrl url(const fs::path& p) { return *FileUrl::fromFsPath(p); }
Photo photo(const fs::path& p) { return Photo{url(p), 1, 1, 1, std::nullopt}; }

TEST(FolderStateTest, RawValuesAreExactlyTheThreeTexts) {
    for (FolderState s : {FolderState::online, FolderState::offline, FolderState::unavailable})
        EXPECT_EQ(folderStateFromRaw(rawValue(s)), s);
    EXPECT_EQ(rawValue(FolderState::online), "Online");
    EXPECT_EQ(rawValue(FolderState::offline), "Offline");
    EXPECT_EQ(rawValue(FolderState::unavailable), "Unavailable");
    for (const char* bad : {"online", "ONLINE", " Online", "Online ", "", "Gone"})
        EXPECT_FALSE(folderStateFromRaw(QString::fromUtf8(bad)).has_value()) << bad;
}

// A probe over the real file system that can refuse reads (root passes every access()
// check) and fail calls with a chosen errno.
class ScriptedProbe : public FsProbe {
public:
    Status status(const fs::path& path, bool follow) const override {
        if (const auto it = errors.find(path.native()); it != errors.end()) return Status{it->second, 0, {}};
        return FsProbe::status(path, follow);
    }
    bool readable(const fs::path& path) const override {
        return !unreadable.contains(path.native()) && FsProbe::readable(path);
    }
    std::set<std::string> unreadable;
    std::map<std::string, int> errors;
};

class InspectTest : public ::testing::Test {
protected:
    fs::path make(const std::string& rel, const std::string& bytes = "jpeg") {
        test::writeFile(dir / rel, bytes);
        return dir / rel;
    }
    LibraryAvailability inspect(const std::vector<fs::path>& folders, const std::vector<fs::path>& photos) {
        QList<FileUrl> f;
        for (const auto& p : folders) f.push_back(url(p));
        PhotoList ph;
        for (const auto& p : photos) ph.push_back(photo(p));
        InspectOptions options;
        options.probe = probe;
        return LibraryAvailability::inspect(f, ph, options);
    }

    test::TempDir dir;
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
};

TEST_F(InspectTest, FolderStatesFromTheFileSystem) {
    const fs::path online = dir / "Online";
    fs::create_directories(online);
    make("File");
    fs::create_directories(dir / "Locked");
    probe->unreadable.insert((dir / "Locked").native());
    fs::create_directories(dir / "Yanked");
    probe->errors[(dir / "Yanked").native()] = EIO;
    fs::create_directory_symlink(online, dir / "Link");
    fs::create_directory_symlink(dir / "Nowhere", dir / "Dangling");

    const struct Case {
        const char* name;
        FolderState state;
    } cases[] = {
        {"Online", FolderState::online},
        {"Missing", FolderState::offline},
        {"File/Sub", FolderState::offline},     // ENOTDIR: nothing can be there
        {"File", FolderState::unavailable},     // a plain file where the folder was
        {"Locked", FolderState::unavailable},   // not readable
        {"Yanked", FolderState::unavailable},   // an I/O error is no proof that nothing is there
        {"Link", FolderState::online},          // followed
        {"Dangling", FolderState::offline},
    };
    std::vector<fs::path> folders;
    for (const Case& c : cases) folders.push_back(dir / c.name);
    folders.push_back(dir / "Online");  // listed twice: one entry
    const LibraryAvailability a = inspect(folders, {});
    EXPECT_EQ(a.folders.size(), std::size(cases));
    for (const Case& c : cases) EXPECT_EQ(a.folders.value(url(dir / c.name)), c.state) << c.name;
}

TEST_F(InspectTest, PhotosAreReadableOnlyAsRegularFilesUnderAnOnlineFolder) {
    fs::create_directories(dir / "A/B");
    fs::create_directories(dir / "Card2");
    const fs::path plain = make("A/plain.jpg");
    const fs::path deep = make("A/x/y/deep.jpg");
    const fs::path nested = dir / "A/B/gone.jpg";  // /A/B offline below an online /A
    const fs::path sibling = make("Card2/a.jpg");
    const fs::path outside = make("elsewhere.jpg");
    const fs::path dirPhoto = dir / "A/dir.jpg";
    fs::create_directories(dirPhoto);
    const fs::path fifo = dir / "A/fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path link = dir / "A/link.jpg";
    fs::create_symlink(plain, link);
    const fs::path denied = make("A/denied.jpg");
    probe->unreadable.insert(denied.native());
    const fs::path missing = dir / "A/missing.jpg";
    fs::remove_all(dir / "A/B");

    const LibraryAvailability a =
        inspect({dir / "A", dir / "A/B", dir / "Card"},
                {plain, deep, nested, sibling, outside, dirPhoto, fifo, link, denied, missing});
    EXPECT_EQ(a.folders.value(url(dir / "A")), FolderState::online);
    EXPECT_EQ(a.folders.value(url(dir / "A/B")), FolderState::offline);
    EXPECT_EQ(a.readable, (QSet<FileUrl>{url(plain), url(deep)}));
    EXPECT_EQ(a.stamps.size(), 2);
    EXPECT_EQ(a.stamps.value(url(plain)), FingerprintStamp::read(plain));
    EXPECT_EQ(a.stamps.value(url(deep)), FingerprintStamp::read(deep));
}

TEST_F(InspectTest, UnderAnOfflineFolderNoFileIsExamined) {
    const fs::path p = make("Card/a.jpg");
    probe->errors[(dir / "Card").native()] = ENOENT;  // the file itself is there and readable
    const LibraryAvailability a = inspect({dir / "Card"}, {p});
    EXPECT_EQ(a.folders.value(url(dir / "Card")), FolderState::offline);
    EXPECT_TRUE(a.readable.isEmpty());
    EXPECT_TRUE(a.stamps.isEmpty());
}

TEST_F(InspectTest, AChangedFileGivesADifferentValue) {
    fs::create_directories(dir / "A");
    const fs::path p = make("A/a.jpg");
    const LibraryAvailability before = inspect({dir / "A"}, {p});
    EXPECT_EQ(before, inspect({dir / "A"}, {p}));
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    const LibraryAvailability after = inspect({dir / "A"}, {p});
    EXPECT_TRUE(after.readable.contains(url(p)));
    EXPECT_NE(before, after);
}

// Answers every folder at once except `hung`, which blocks until released.
class HangingProbe : public FsProbe {
public:
    Status status(const fs::path& path, bool follow) const override {
        if (path == hung) {
            ++hungCalls;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return open; });
        }
        return FsProbe::status(path, follow);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
    fs::path hung;
    mutable std::atomic<int> hungCalls{0};
    mutable std::mutex mutex;
    mutable std::condition_variable released;
    bool open = false;
};

TEST(InspectDeadlineTest, AHungFolderCountsUnavailableAndIsNotProbedAgainWhileStuck) {
    test::TempDir dir;
    fs::create_directories(dir / "Nas");
    fs::create_directories(dir / "Local");
    test::writeFile(dir / "Local/a.jpg", "x");
    test::writeFile(dir / "Nas/b.jpg", "x");
    auto probe = std::make_shared<HangingProbe>();
    probe->hung = dir / "Nas";
    InspectOptions options;
    options.probe = probe;
    options.folderDeadline = std::chrono::milliseconds(100);
    const QList<FileUrl> folders{url(dir / "Nas"), url(dir / "Local")};
    const PhotoList photos{photo(dir / "Local/a.jpg"), photo(dir / "Nas/b.jpg")};

    LibraryAvailability a = LibraryAvailability::inspect(folders, photos, options);
    EXPECT_EQ(a.folders.value(url(dir / "Nas")), FolderState::unavailable);
    EXPECT_EQ(a.folders.value(url(dir / "Local")), FolderState::online);
    EXPECT_EQ(a.readable, QSet<FileUrl>{url(dir / "Local/a.jpg")});

    a = LibraryAvailability::inspect(folders, photos, options);
    EXPECT_EQ(a.folders.value(url(dir / "Nas")), FolderState::unavailable);
    EXPECT_EQ(probe->hungCalls.load(), 1);

    // Once the stuck call returns, the folder is probed again and answers.
    probe->release();
    ASSERT_TRUE(test::waitUntil([&] {
        return LibraryAvailability::inspect(folders, photos, options).folders.value(url(dir / "Nas")) ==
               FolderState::online;
    }));
    EXPECT_EQ(LibraryAvailability::inspect(folders, photos, options).readable.size(), 2);
}

TEST(RetainingTest, KeepsPhotosInsideAFolderInInputOrder) {
    const PhotoList photos{photo("/Volumes/Card/DCIM/b.jpg"), photo("/Volumes/Card2/a.jpg"), photo("/Volumes/Card"),
                           photo("/Volumes/Card/a.jpg"), photo("/Other/x.jpg"), photo("/Volumes/Card/../Card/c.jpg")};
    const PhotoList kept = LibraryAvailability::retaining(photos, {url("/Volumes/Card"), url("/Missing")});
    EXPECT_EQ(kept, (PhotoList{photos[0], photos[3], photos[5]}));
    EXPECT_TRUE(LibraryAvailability::retaining(photos, {}).isEmpty());
    EXPECT_EQ(LibraryAvailability::retaining(photos, {url("/")}).size(), photos.size());
    EXPECT_EQ(LibraryAvailability::retaining(photos, {url("/Volumes/./Card/")}).size(), 3);
    // Many folders take the hashed ancestor walk: the same answers.
    QList<FileUrl> many{url("/Volumes/Card")};
    for (int i = 0; i < 20; ++i) many.push_back(*FileUrl::fromPath("/Volumes/Card" + std::to_string(i + 3)));
    EXPECT_EQ(LibraryAvailability::retaining(photos, many), (PhotoList{photos[0], photos[3], photos[5]}));
    many.push_back(url("/"));
    EXPECT_EQ(LibraryAvailability::retaining(photos, many).size(), photos.size());
}

}  // namespace
}  // namespace kerravine
