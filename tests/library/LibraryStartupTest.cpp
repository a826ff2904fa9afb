// Start-up access to the library's folder: the lock, the folder's mode, unwritable folders,
// symlinked library files and temporary files left by a killed run.
#include "library/LibraryLock.h"
#include "library/LibraryModel.h"
#include "library/SessionStore.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kerravine;
using test::TempDir;
using test::waitUntil;

namespace {

LibrarySession oneFolderSession() {
    LibrarySession s;
    s.photos = {Photo{*FileUrl::fromPath(std::string_view("/lib/a.jpg")), 10, 4, 3, std::nullopt}};
    s.folders = {*FileUrl::fromPath(std::string_view("/lib"))};
    return s;
}

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

TEST(LibraryStartup, NewFolderIsPrivateAndHoldsTheLock) {
    TempDir dir;
    const auto path = dir / "data/Kerravine/library.json";
    const mode_t old = ::umask(022);
    LibraryLock lock(path);
    const LibraryAccess access = openLibraryFolder(path, lock);
    ::umask(old);
    EXPECT_EQ(access.outcome, LibraryLock::Outcome::acquired);
    EXPECT_EQ(modeOf(dir / "data/Kerravine"), 0700u);
    EXPECT_TRUE(std::filesystem::exists(LibraryLock::lockPath(path)));
}

TEST(LibraryStartup, ExistingFolderKeepsItsMode) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Kerravine");
    ::chmod((dir / "Kerravine").c_str(), 0755);
    LibraryLock lock(dir / "Kerravine/library.json");
    EXPECT_EQ(openLibraryFolder(dir / "Kerravine/library.json", lock).outcome, LibraryLock::Outcome::acquired);
    EXPECT_EQ(modeOf(dir / "Kerravine"), 0755u);
}

TEST(LibraryStartup, UnwritableFolderIsNotMistakenForARunningKerravine) {
    TempDir dir;
    test::writeFile(dir / "file", "x");  // a file where the folder should be: no root bypasses this
    LibraryLock lock(dir / "file/Kerravine/library.json");
    const LibraryAccess access = openLibraryFolder(dir / "file/Kerravine/library.json", lock);
    EXPECT_EQ(access.outcome, LibraryLock::Outcome::unwritable);
    EXPECT_FALSE(access.problem.isEmpty());
}

TEST(LibraryStartup, ReadOnlyFolderIsUnwritable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    std::filesystem::create_directories(dir / "Kerravine");
    ::chmod((dir / "Kerravine").c_str(), 0500);
    LibraryLock lock(dir / "Kerravine/library.json");
    const LibraryAccess access = openLibraryFolder(dir / "Kerravine/library.json", lock);
    ::chmod((dir / "Kerravine").c_str(), 0700);
    EXPECT_EQ(access.outcome, LibraryLock::Outcome::unwritable);
    EXPECT_EQ(access.problem, QStringLiteral("Permission denied"));
}

TEST(LibraryStartup, ModelWithASaveProblemSaysSoAndWritesNothing) {
    TempDir dir;
    const auto path = dir / "library.json";
    SessionStore::save(oneFolderSession(), path);
    const std::string before = test::readFile(path);
    LibraryModelOptions options;
    options.saveProblem = QStringLiteral("Read-only file system");
    LibraryModel model(path, std::nullopt, options);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), QStringLiteral("Could not save library: Read-only file system · changes will not be "
                                             "saved · a second Kerravine is not kept from this library"));
    EXPECT_TRUE(model.savingDisabled());
    EXPECT_EQ(model.photos().size(), 1);  // the library itself still opens
    model.removeFolder(model.folders().first());
    bool flushed = false;
    model.flushSession([&](std::optional<QString>) { flushed = true; });
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
    EXPECT_EQ(test::readFile(path), before);
}

TEST(LibraryStartup, SymlinkedLibraryIsReadAndWrittenThroughTheLink) {
    TempDir dir;
    std::filesystem::create_directories(dir / "dotfiles");
    std::filesystem::create_directories(dir / "Kerravine");
    SessionStore::save(oneFolderSession(), dir / "dotfiles/library.json");
    std::filesystem::create_symlink("../dotfiles/library.json", dir / "Kerravine/library.json");

    const auto resolved = SessionStore::followLinks(dir / "Kerravine/library.json");
    EXPECT_EQ(resolved, (dir / "dotfiles/library.json").lexically_normal());
    LibraryModel model(resolved, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), QStringLiteral("Library restored"));
    model.removeFolder(model.folders().first());
    bool flushed = false;
    model.flushSession([&](std::optional<QString>) { flushed = true; });
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "Kerravine/library.json"));
    EXPECT_TRUE(SessionStore::load(resolved).folders.isEmpty());
}

TEST(LibraryStartup, LinkLoopsAndPlainFilesResolveWithoutHanging) {
    TempDir dir;
    std::filesystem::create_symlink("b", dir / "a");
    std::filesystem::create_symlink("a", dir / "b");
    SessionStore::followLinks(dir / "a");  // gives up; reading then fails and is reported
    EXPECT_EQ(SessionStore::followLinks(dir / "plain.json"), dir / "plain.json");
}

TEST(LibraryStartup, OnlyOurOwnStaleTemporariesAreRemoved) {
    TempDir dir;
    const auto path = dir / "library.json";
    const char* ours[] = {".library.json.AbC123", ".library.json.zzzzzz"};
    const char* others[] = {"library.json", ".library.json.abc12", ".library.json.abc1234", ".library.json.ab-123",
                            ".film-edits.json.abc123", "library.json.unreadable-20260101-000000"};
    for (const char* n : ours) test::writeFile(dir / n, "partial");
    for (const char* n : others) test::writeFile(dir / n, "keep");
    std::filesystem::create_directory(dir / ".library.json.folder");
    EXPECT_EQ(SessionStore::removeStaleTemporaries(path), 2);
    for (const char* n : ours) EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
    for (const char* n : others) EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
    EXPECT_TRUE(std::filesystem::exists(dir / ".library.json.folder"));
}
