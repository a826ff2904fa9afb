#include "platform/Errors.h"
#include "platform/FileVersion.h"
#include "platform/Files.h"
#include "platform/FingerprintStamp.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kerravine;
using kerravine::test::TempDir;

TEST(Files, WriteAtomicallyCreatesFoldersAndReplacesWhole) {
    TempDir dir;
    const auto target = dir / "deep/er/library.json";
    writeAtomically(target, "first");
    writeAtomically(target, "second");
    EXPECT_EQ(test::readFile(target), "second");
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Files, WriteAtomicallyIntoAFileAsFolderFailsAndKeepsNothingHalfWritten) {
    TempDir dir;
    test::writeFile(dir / "blocker", "x");
    EXPECT_THROW(writeAtomically(dir / "blocker/library.json", "data"), FileError);
    EXPECT_EQ(test::readFile(dir / "blocker"), "x");
}

// Sets the umask for the scope and restores it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Files, WriteAtomicallyIsPrivateUnlessTheUmaskIsToDecide) {
    TempDir dir;
    struct Case {
        mode_t umask;
        unsigned fileMode;
        mode_t expected;
    } cases[] = {
        {022, kPrivateFileMode, 0600}, {0, kPrivateFileMode, 0600},   {077, kPrivateFileMode, 0600},
        {022, kSharedFileMode, 0644},  {027, kSharedFileMode, 0640},  {0, kSharedFileMode, 0666},
        {077, kSharedFileMode, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.umask << " " << c.fileMode);
        const auto target = dir / "report.json";
        {
            ScopedUmask mask(c.umask);
            writeAtomically(target, "first", 0755, c.fileMode);
            ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
            writeAtomically(target, "second", 0755, c.fileMode);  // a new file: the old mode goes
        }
        EXPECT_EQ(modeOf(target), c.expected);
        EXPECT_EQ(test::readFile(target), "second");
    }
}

TEST(Files, HiddenTemporaryNamesAreTheStemAndSixLettersOrDigits) {
    TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::filesystem::path path;
        UniqueFd fd = createHiddenTemporary(dir.path(), "library.json", path);
        ASSERT_TRUE(fd);
        EXPECT_EQ(path.parent_path(), dir.path());
        const std::string name = path.filename().native();
        ASSERT_EQ(name.size(), std::string(".library.json.").size() + 6) << name;
        EXPECT_EQ(name.rfind(".library.json.", 0), 0u) << name;
        EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            << name;
        EXPECT_EQ(modeOf(path) & 077, 0u);
        // Open for writing and for reading back.
        writeAll(fd.get(), "abc", path);
        char back[3];
        EXPECT_EQ(readFully(fd.get(), back, 3, 0, path), 3u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST(Files, SetAsideUnreadableNeverReplacesAndTakesWhateverStands) {
    const char* oldTz = std::getenv("TZ");
    const std::optional<std::string> savedTz = oldTz ? std::optional<std::string>(oldTz) : std::nullopt;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const time_t now = 1798882800;  // 2027-01-02 09:40:00 UTC
    const std::string stamp = "film-edits.json.unreadable-20270102-094000";
    TempDir dir;
    const auto file = dir / "film-edits.json";
    test::writeFile(dir / stamp, "taken by an earlier run");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string expectedName;
    } cases[] = {
        {"garbage", [&] { test::writeFile(file, "{garbage"); }, stamp + "-1"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, stamp + "-2"},
        {"a folder", [&] { std::filesystem::create_directory(file); }, stamp + "-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const auto keptAs = setAsideUnreadable(file, now);
        EXPECT_EQ(keptAs, dir / c.expectedName);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(keptAs)));
    }
    EXPECT_EQ(test::readFile(dir / stamp), "taken by an earlier run");
    EXPECT_EQ(test::readFile(dir / (stamp + "-1")), "{garbage");
    EXPECT_TRUE(std::filesystem::is_fifo(dir / (stamp + "-2")));
    EXPECT_TRUE(std::filesystem::is_directory(dir / (stamp + "-3")));
    try {
        (void)setAsideUnreadable(file, now);
        FAIL() << "set aside nothing";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.isMissing());
    }
    if (savedTz) ::setenv("TZ", savedTz->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(Files, FollowLinksTakesRelativeLinksFromTheirFolder) {
    TempDir dir;
    test::writeFile(dir / "dotfiles/real.json", "x");
    std::filesystem::create_directories(dir / "Kerravine");
    std::filesystem::create_symlink("../dotfiles/middle.json", dir / "Kerravine/film-edits.json");
    std::filesystem::create_symlink(dir / "dotfiles/real.json", dir / "dotfiles/middle.json");
    EXPECT_EQ(followLinks(dir / "Kerravine/film-edits.json"), dir / "dotfiles/real.json");
    // A link to nothing yet names the file a first write creates.
    std::filesystem::create_symlink("missing.json", dir / "dangling.json");
    EXPECT_EQ(followLinks(dir / "dangling.json"), dir / "missing.json");
    EXPECT_EQ(followLinks(dir / "dotfiles/real.json"), dir / "dotfiles/real.json");
}

TEST(Files, PlaceNoReplaceNeverReplaces) {
    TempDir dir;
    test::writeFile(dir / "a", "new");
    test::writeFile(dir / "b", "old");
    try {
        placeNoReplace(dir / "a", dir / "b");
        FAIL() << "replaced an existing file";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), EEXIST);
    }
    EXPECT_EQ(test::readFile(dir / "b"), "old");
    EXPECT_EQ(test::readFile(dir / "a"), "new");
    placeNoReplace(dir / "a", dir / "c");
    EXPECT_EQ(test::readFile(dir / "c"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(Files, OpenRegularFileRefusesFifoSymlinkAndFolder) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    test::writeFile(dir / "real.jpg", "x");
    std::filesystem::create_symlink(dir / "real.jpg", dir / "link.jpg");
    EXPECT_THROW(openRegularFile(dir / "pipe.jpg"), FileError);  // must not block
    EXPECT_THROW(openRegularFile(dir / "link.jpg"), FileError);
    EXPECT_THROW(openRegularFile(dir.path()), FileError);
    EXPECT_TRUE(openRegularFile(dir / "real.jpg"));
}

TEST(Files, ReadRegularFileHonoursTheCap) {
    TempDir dir;
    test::writeFile(dir / "f", std::string(100, 'a'));
    EXPECT_EQ(readRegularFile(dir / "f", 100).size(), 100u);
    EXPECT_THROW((void)readRegularFile(dir / "f", 99), FileError);
}

TEST(Errors, FileErrorTextIsEnglishAndNamesThePath) {
    try {
        (void)openRegularFile("/nonexistent/kerravine");
        FAIL();
    } catch (const FileError& e) {
        EXPECT_TRUE(e.isMissing());
        EXPECT_EQ(errorDescription(e), "No such file or directory (/nonexistent/kerravine)");
    }
}

class StampDates : public ::testing::TestWithParam<std::pair<int64_t, long>> {};

TEST_P(StampDates, WrittenDatesReadBackExactly) {
    TempDir dir;
    const auto file = dir / "f.jpg";
    test::writeFile(file, "abc");
    const auto [sec, nsec] = GetParam();
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const FingerprintStamp s = FingerprintStamp::read(file);
    EXPECT_EQ(s.size, 3);
    ASSERT_TRUE(s.modified);
    EXPECT_EQ(*s.modified, dateFromUnix(sec, static_cast<uint32_t>(nsec)));
    EXPECT_EQ(FingerprintStamp::read(file), s);
}

INSTANTIATE_TEST_SUITE_P(Times, StampDates,
                         ::testing::Values(std::pair<int64_t, long>{-86400 * 400, 0},
                                           std::pair<int64_t, long>{900000000, 1},
                                           std::pair<int64_t, long>{1790000000, 123456789},
                                           std::pair<int64_t, long>{1790000000, 999999999}));

TEST(FingerprintStamp, ModificationDateChangeIsNoticed) {
    TempDir dir;
    const auto file = dir / "f.jpg";
    test::writeFile(file, "abc");
    const auto before = FingerprintStamp::read(file);
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_NE(FingerprintStamp::read(file), before);
    EXPECT_FALSE(before.matches(FingerprintStamp::read(file)));
}

TEST(FingerprintStamp, MissingCreationDateInStoredStampStillMatches) {
    FingerprintStamp stored{10, 5.5, std::nullopt};
    FingerprintStamp current{10, 5.5, 1.25};
    EXPECT_TRUE(stored.matches(current));
    EXPECT_FALSE(current.matches(stored));
    EXPECT_NE(stored, current);
}

TEST(FingerprintStamp, MissingFileThrows) {
    EXPECT_THROW((void)FingerprintStamp::read("/nonexistent/kerravine.jpg"), FileError);
}

TEST(FileVersion, PathAndDescriptorAgreeAndGiveTheStamp) {
    TempDir dir;
    const auto file = dir / "f.jpg";
    test::writeFile(file, "abcd");
    const FileVersion byPath = FileVersion::read(file);
    UniqueFd fd = openRegularFile(file);
    const FileVersion byFd = FileVersion::of(fd.get(), file);
    EXPECT_TRUE(byPath.isSameVersion(byFd));
    EXPECT_TRUE(byPath.isRegular());
    EXPECT_EQ(byPath.size, 4);
    EXPECT_EQ(byPath.stamp(), FingerprintStamp::read(file));
}

TEST(FileVersion, OverwriteWithTheSameStampIsAnotherVersion) {
    TempDir dir;
    const auto file = dir / "f.jpg";
    test::writeFile(file, "abcd");
    const FileVersion before = FileVersion::read(file);
    ASSERT_TRUE(test::overwriteKeepingStamp(file, "wxyz"));
    const FileVersion after = FileVersion::read(file);
    EXPECT_EQ(after.stamp(), before.stamp());
    EXPECT_FALSE(after.isSameVersion(before));
}

TEST(FileVersion, ReplacedFileIsAnotherVersion) {
    TempDir dir;
    const auto file = dir / "f.jpg";
    test::writeFile(file, "abcd");
    const FileVersion before = FileVersion::read(file);
    ASSERT_EQ(::link(file.c_str(), (dir / "kept").c_str()), 0);  // the old inode stays in use
    test::writeFile(dir / "new", "wxyz");
    ASSERT_EQ(::rename((dir / "new").c_str(), file.c_str()), 0);
    EXPECT_FALSE(FileVersion::read(file).isSameVersion(before));
}

TEST(FileVersion, SymlinksAndFailures) {
    TempDir dir;
    const auto file = dir / "f.jpg";
    test::writeFile(file, "abcd");
    ASSERT_EQ(::symlink(file.c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(FileVersion::read(dir / "link").type, static_cast<mode_t>(S_IFLNK));
    EXPECT_TRUE(FileVersion::read(dir / "link", FileVersion::Links::follow).isRegular());
    EXPECT_TRUE(FileVersion::read(dir.path()).isFolder());
    int error = 0;
    EXPECT_FALSE(FileVersion::tryRead(dir / "missing", FileVersion::Links::keep, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_THROW((void)FileVersion::read(dir / "missing"), FileError);
}
