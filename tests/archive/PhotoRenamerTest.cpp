#include "archive/PhotoRenamer.h"

#include "platform/Files.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

class PhotoRenamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "IMG_1.JPG", "original");
        photo = Photo{*FileUrl::fromFsPath(dir / "IMG_1.JPG"), 8, 4000, 3000, 700000000.0};
    }
    // Expects `fn` to throw the rename error with `message`.
    template <typename Fn>
    void expectRefusal(Fn fn, const char* message) {
        try {
            fn();
            ADD_FAILURE() << "no refusal";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "Kerravine.Rename");
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.message(), message);
        }
    }
    test::TempDir dir;
    Photo photo;
};

TEST_F(PhotoRenamerTest, RefusesNamesThatAreEmptyHiddenOrChangeThePath) {
    const QString lone = QString(QChar(0xD800));
    const QStringList stems = {"", "   ", ".", "..", ".hidden", ".jpg", "a/b", "a:b", "a\tb", "a\nb",
                               QString::fromUtf8("a\u202Eb"), QString::fromUtf8("a\u200Bb"),
                               QString::fromUtf8("a\u2028b"), QString("a") + QChar(0) + "b", "a" + lone,
                               QString(300, QLatin1Char('x'))};
    for (const QString& stem : stems) {
        SCOPED_TRACE(stem.toStdString());
        bool moved = false;
        expectRefusal([&] { PhotoRenamer::rename(photo, stem, {}, [&](const fs::path&, const fs::path&) { moved = true; }); },
                      PhotoRenamer::kInvalidName);
        EXPECT_FALSE(moved);
    }
    EXPECT_EQ(readFile(dir / "IMG_1.JPG"), "original");
}

TEST_F(PhotoRenamerTest, MovesToTrimmedStemWithOldExtension) {
    struct Case {
        const char* stem;
        const char* file;
    };
    const Case cases[] = {{"  Beach day \t", "Beach day.JPG"}, {"a.b", "a.b.JPG"}, {"a.png", "a.png.JPG"},
                          {"caf\xC3\xA9", "caf\xC3\xA9.JPG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const Photo renamed = PhotoRenamer::rename(photo, QString::fromUtf8(c.stem));
        EXPECT_EQ(renamed.url.fsPath(), dir / c.file);
        EXPECT_EQ(readFile(dir / c.file), "original");
        EXPECT_FALSE(fs::exists(dir / "IMG_1.JPG"));
        EXPECT_EQ(renamed.bytes, photo.bytes);
        EXPECT_EQ(renamed.width, photo.width);
        EXPECT_EQ(renamed.height, photo.height);
        EXPECT_EQ(renamed.date, photo.date);
        // Back, for the next case.
        EXPECT_EQ(PhotoRenamer::rename(renamed, "IMG_1").url, photo.url);
    }
}

TEST_F(PhotoRenamerTest, SameNameTouchesNothing) {
    bool moved = false;
    const Photo same = PhotoRenamer::rename(photo, " IMG_1 ", {photo.url}, [&](const fs::path&, const fs::path&) { moved = true; });
    EXPECT_EQ(same, photo);
    EXPECT_FALSE(moved);
}

TEST_F(PhotoRenamerTest, NameWithoutExtensionGetsNoDot) {
    writeFile(dir / "scan", "bytes");
    const Photo bare{*FileUrl::fromFsPath(dir / "scan"), 5, 1, 1, std::nullopt};
    EXPECT_EQ(PhotoRenamer::rename(bare, "scan 2").url.fsPath(), dir / "scan 2");
}

TEST_F(PhotoRenamerTest, NeverReplacesWhatIsAtTheTarget) {
    writeFile(dir / "file.JPG", "other photo");
    fs::create_directory(dir / "folder.JPG");
    fs::create_symlink(dir / "missing", dir / "dangling.JPG");
    for (const char* stem : {"file", "folder", "dangling"}) {
        SCOPED_TRACE(stem);
        expectRefusal([&] { PhotoRenamer::rename(photo, stem); }, PhotoRenamer::kExists);
        EXPECT_EQ(readFile(dir / "IMG_1.JPG"), "original");
    }
    EXPECT_EQ(readFile(dir / "file.JPG"), "other photo");
    EXPECT_TRUE(fs::is_directory(dir / "folder.JPG"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.JPG"));
}

TEST_F(PhotoRenamerTest, TargetCreatedAfterTheChecksSurvives) {
    const auto raceThenMove = [&](const fs::path& from, const fs::path& to) {
        writeFile(to, "appeared meanwhile");
        placeNoReplace(from, to);
    };
    expectRefusal([&] { PhotoRenamer::rename(photo, "late", {}, raceThenMove); }, PhotoRenamer::kExists);
    EXPECT_EQ(readFile(dir / "late.JPG"), "appeared meanwhile");
    EXPECT_EQ(readFile(dir / "IMG_1.JPG"), "original");
}

TEST_F(PhotoRenamerTest, RefusesTheUrlOfAnotherLibraryRecord) {
    const FileUrl gone = *FileUrl::fromFsPath(dir / "gone.JPG");  // its file was deleted
    expectRefusal([&] { PhotoRenamer::rename(photo, "gone", {photo.url, gone}); }, PhotoRenamer::kExists);
    EXPECT_FALSE(fs::exists(dir / "gone.JPG"));
    EXPECT_EQ(readFile(dir / "IMG_1.JPG"), "original");
}

TEST_F(PhotoRenamerTest, FileSystemErrorsSurface) {
    // A name the volume forbids (vfat) reads as an invalid name; other errors pass unchanged.
    expectRefusal([&] { PhotoRenamer::rename(photo, "a?b", {}, [](const fs::path&, const fs::path& to) { throw FileError(EINVAL, to); }); },
                  PhotoRenamer::kInvalidName);
    try {
        PhotoRenamer::rename(photo, "x", {}, [](const fs::path&, const fs::path& to) { throw FileError(EROFS, to); });
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), EROFS);
    }
}

TEST(PhotoRenamerFailure, IsTheRenameError) {
    const Error e = PhotoRenamer::failure("Please wait for the current task to finish.");
    EXPECT_EQ(e.domain(), "Kerravine.Rename");
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(), "Please wait for the current task to finish.");
}

}  // namespace
}  // namespace kerravine
