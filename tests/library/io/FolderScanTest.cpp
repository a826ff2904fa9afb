// The walk, order, counts, progress and cancellation of the folder scan, with a stand-in
// property reader: a candidate whose text starts with "img W H" is an image of that size,
// with the rest of the text as its DateTimeOriginal; anything else is unreadable.
#include "library/io/FolderScan.h"

#include "support/FileModes.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

image::ImageProperties fakeProperties(const fs::path& p) {
    std::istringstream in(test::readFile(p));
    std::string tag;
    image::ImageProperties props;
    if (!(in >> tag >> props.width >> props.height) || tag != "img") throw image::ImageError(259, "not an image");
    std::string date;
    std::getline(in >> std::ws, date);
    if (!date.empty()) props.dateTimeOriginal = date;
    return props;
}

ScanResult scanWithFake(const fs::path& folder, const LibraryScanner::ScanProgress& progress = {},
                        std::stop_token stop = {}) {
    return scanning::scanFolder(*FileUrl::fromFsPath(folder), progress, std::move(stop), &fakeProperties);
}

std::vector<std::string> relativeNames(const fs::path& root, const ScanResult& r) {
    std::vector<std::string> out;
    for (const Photo& p : r.photos) out.push_back(p.url.pathUtf8().substr(root.native().size() + 1));
    return out;
}

class PinnedZone : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> saved_;
};

TEST(FolderScan, SupportedExtensionsAreSixImageTypesAndTheRawList) {
    const QSet<QString>& s = LibraryScanner::supportedExtensions();
    EXPECT_EQ(s.size(), 30);
    for (const char* e : {"jpg", "jpeg", "heic", "png", "tif", "tiff", "nef", "dng", "x3f", "cr3"})
        EXPECT_TRUE(s.contains(QString::fromLatin1(e))) << e;
}

TEST(FolderScan, ChoosesCandidatesByNameAndType) {
    struct Entry {
        const char* path;
        bool found;
    };
    const Entry entries[] = {
        {"IMG_0001.JPG", true},          {"a.Jpeg", true},
        {"raw/photo.NEF", true},         {"x.heic", true},
        {"x.TIFF", true},                {"deep/er/still/x.png", true},
        {"photo.jpe", false},            {"photo.webp", false},
        {"noextension", false},          {"jpg", false},
        {".hidden.jpg", false},          {".hidden/inside.jpg", false},
        {"Lib.photoslibrary/in.jpg", false}, {"Tool.APP/in.jpg", false},
        {"folder.jpg/in.txt", false},
    };
    test::TempDir dir;
    for (const Entry& e : entries) test::writeFile(dir / e.path, "img 4 3");
    test::TempDir outside;
    test::writeFile(outside / "target.jpg", "img 4 3");
    fs::create_symlink(outside / "target.jpg", dir / "link.jpg");
    fs::create_directory_symlink(outside.path(), dir / "linked-folder");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);

    const ScanResult r = scanWithFake(dir.path());
    std::vector<std::string> expected;
    for (const Entry& e : entries)
        if (e.found) expected.push_back(e.path);
    std::vector<std::string> got = relativeNames(dir.path(), r);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.skipped, 0);  // nothing passed over is counted
}

TEST(FolderScan, FillsTheRecordFromTheFileAndItsHeader) {
    test::TempDir dir;
    test::writeFile(dir / "a.jpg", "img 6000 4000");
    const ScanResult r = scanWithFake(dir.path());
    ASSERT_EQ(r.photos.size(), 1);
    const Photo& p = r.photos[0];
    EXPECT_EQ(p.url.pathUtf8(), (dir / "a.jpg").native());
    EXPECT_EQ(p.bytes, 13);
    EXPECT_EQ(p.width, 6000);
    EXPECT_EQ(p.height, 4000);
    EXPECT_FALSE(p.date.has_value());
}

TEST(FolderScan, CountsCandidatesThatCannotBeRead) {
    test::TempDir dir;
    test::writeFile(dir / "good.jpg", "img 1 1");
    test::writeFile(dir / "text.jpg", "just some text");
    test::writeFile(dir / "empty.png", "");
    test::writeFile(dir / "sub/\xff\xfe.jpg", "img 1 1");  // not UTF-8
    test::writeFile(dir / "notes.txt", "not a candidate");
    const ScanResult r = scanWithFake(dir.path());
    EXPECT_EQ(relativeNames(dir.path(), r), std::vector<std::string>{"good.jpg"});
    EXPECT_EQ(r.skipped, 3);
    fs::remove_all(dir / "sub");  // QTemporaryDir cannot remove names that are not UTF-8
}

TEST(FolderScan, FolderThatCannotBeOpenedGivesSkippedOne) {
    test::TempDir dir;
    test::writeFile(dir / "file.jpg", "img 1 1");
    for (const fs::path& p : {dir / "missing", dir / "file.jpg"}) {
        SCOPED_TRACE(p.native());
        const ScanResult r = scanWithFake(p);
        EXPECT_TRUE(r.photos.isEmpty());
        EXPECT_EQ(r.skipped, 1);
    }
}

TEST(FolderScan, ChosenFolderIsFollowedWhenItIsASymlink) {
    test::TempDir dir;
    test::writeFile(dir / "real/a.jpg", "img 1 1");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    const ScanResult r = scanWithFake(dir / "alias");
    ASSERT_EQ(r.photos.size(), 1);
    EXPECT_EQ(r.photos[0].url.pathUtf8(), (dir / "alias/a.jpg").native());  // below the URL passed in
}

TEST(FolderScan, UnreadableSubfolderIsCounted) {
    test::TempDir dir;
    test::writeFile(dir / "a.jpg", "img 1 1");
    test::writeFile(dir / "locked/b.jpg", "img 1 1");
    fs::permissions(dir / "locked", fs::perms::none);
    ScanResult r;
    {
        test::OrdinaryUserFileAccess asUser;  // root reads every folder
        ASSERT_TRUE(asUser.active());
        r = scanWithFake(dir.path());
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(relativeNames(dir.path(), r), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(r.skipped, 1);
}

TEST(FolderScan, SortsInFileBrowserOrderByFullPath) {
    test::TempDir dir;
    for (const char* n : {"img10.jpg", "sub/a.jpg", "img2.jpg", "B.jpg", "a.jpg", "A.jpg", "z.jpg", "b/c.jpg"})
        test::writeFile(dir / n, "img 1 1");
    const ScanResult r = scanWithFake(dir.path());
    // Numeric runs by value, case ignored (ties by bytes: "A" before "a"), subfolders by path.
    EXPECT_EQ(relativeNames(dir.path(), r),
              (std::vector<std::string>{"A.jpg", "a.jpg", "B.jpg", "b/c.jpg", "img2.jpg", "img10.jpg", "sub/a.jpg",
                                        "z.jpg"}));
}

TEST(FolderScan, ReportsProgressAtEveryHundredPhotos) {
    const struct {
        int readable;
        int unreadable;
        std::vector<int64_t> calls;
    } cases[] = {{99, 5, {}}, {250, 30, {100, 200}}, {200, 0, {100, 200}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readable);
        test::TempDir dir;
        for (int i = 0; i < c.readable; ++i) test::writeFile(dir / ("p" + std::to_string(i) + ".jpg"), "img 1 1");
        for (int i = 0; i < c.unreadable; ++i) test::writeFile(dir / ("bad" + std::to_string(i) + ".jpg"), "x");
        std::vector<int64_t> calls;
        const ScanResult r = scanWithFake(dir.path(), [&](int64_t n) { calls.push_back(n); });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(r.photos.size(), c.readable);
        EXPECT_EQ(r.skipped, c.unreadable);
    }
}

TEST(FolderScan, StopEndsTheWalkAndReturnsWhatWasCollectedSorted) {
    test::TempDir dir;
    for (int i = 0; i < 150; ++i) test::writeFile(dir / ("p" + std::to_string(i) + ".jpg"), "img 1 1");
    std::stop_source stop;
    const ScanResult r = scanWithFake(dir.path(), [&](int64_t) { stop.request_stop(); }, stop.get_token());
    EXPECT_EQ(r.photos.size(), 100);
    PhotoList resorted = r.photos;
    scanning::sortInFileBrowserOrder(resorted);
    EXPECT_EQ(resorted, r.photos);

    std::stop_source early;
    early.request_stop();
    const ScanResult none = scanWithFake(dir.path(), {}, early.get_token());
    EXPECT_TRUE(none.photos.isEmpty());
    EXPECT_EQ(none.skipped, 0);
}

using CaptureDate = PinnedZone;

TEST_F(CaptureDate, ParsesOnlyTheExactPatternAsLocalTime) {
    const struct {
        std::string text;
        std::optional<double> date;
    } cases[] = {
        {"2024:03:05 14:07:09", 731336829.0},          // CET, UTC+1
        {"2024:07:01 12:00:00", 741520800.0},          // CEST, UTC+2
        {std::string("2024:03:05 14:07:09\0\0", 21), 731336829.0},
        {"2024:03:05 14:07:09  ", 731336829.0},
        {"2024:03:31 02:30:00", 733541400.0},          // in the spring gap: moved forward
        {"2024-03-05 14:07:09", std::nullopt},
        {"2024:03:05T14:07:09", std::nullopt},
        {"2024:03:05 14:07:09.123", std::nullopt},
        {"2024:03:05 14:07", std::nullopt},
        {" 2024:03:05 14:07:09", std::nullopt},
        {"0000:00:00 00:00:00", std::nullopt},
        {"    :  :     :  :  ", std::nullopt},
        {"2024:02:30 10:00:00", std::nullopt},
        {"2023:02:29 10:00:00", std::nullopt},
        {"2024:13:01 10:00:00", std::nullopt},
        {"2024:01:01 24:00:00", std::nullopt},
        {"2024:01:01 23:60:00", std::nullopt},
        {"2024:01:01 23:59:60", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scanning::parseCaptureDate(c.text), c.date);
    }
    EXPECT_TRUE(scanning::parseCaptureDate("2024:02:29 10:00:00").has_value());  // leap day
}

TEST_F(CaptureDate, ScanKeepsPhotosWithoutAUsableDate) {
    test::TempDir dir;
    test::writeFile(dir / "dated.jpg", "img 2 2 2024:03:05 14:07:09");
    test::writeFile(dir / "dashed.jpg", "img 2 2 2024-03-05 14:07:09");
    const ScanResult r = scanWithFake(dir.path());
    ASSERT_EQ(r.photos.size(), 2);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_FALSE(r.photos[0].date.has_value());  // dashed.jpg
    EXPECT_EQ(r.photos[1].date, 731336829.0);
}

}  // namespace
}  // namespace kerravine
