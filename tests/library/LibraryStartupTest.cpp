// Start-up access to the library's folder: the lock, the folder's mode, unwritable folders,
// symlinked library files and temporary files left by a killed run.
#include "library/LibraryLock.h"
#include "library/LibraryModel.h"
#include "library/SessionStore.h"
#include "platform/Errors.h"
#include "support/FileModes.h"
#include "support/TestUtil.h"

#include <QFileInfo>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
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

// This test program's name, as a lock of one of its processes records it.
QString ownProgram() {
    return QFileInfo(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").native())).fileName();
}

// A lock record as a Kerravine on this machine, in this boot, writes it.
QByteArray recordOf(qint64 pid, const QString& program = ownProgram(), const QString& host = QSysInfo::machineHostName(),
                    const QByteArray& hostId = QSysInfo::machineUniqueId(),
                    const QByteArray& bootId = QSysInfo::bootUniqueId()) {
    return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + host.toUtf8() + '\n' + hostId + '\n' + bootId +
           '\n';
}

// A process of this program that lives until the end of the test: a second Kerravine.
class LiveProcess {
public:
    LiveProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~LiveProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// The pid of a process that has ended: the holder of a lock left by kill -9.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void setAge(const std::filesystem::path& p, int seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Every status the model shows from now on, the current one first: a test that waits for the
// load may find a later status already in its place.
std::shared_ptr<QStringList> recordStatuses(LibraryModel& model) {
    auto seen = std::make_shared<QStringList>(QStringList{model.status()});
    QObject::connect(&model, &LibraryModel::statusChanged, &model, [&model, seen] { seen->append(model.status()); });
    return seen;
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
    TempDir dir;
    std::filesystem::create_directories(dir / "Kerravine");
    ::chmod((dir / "Kerravine").c_str(), 0555);
    LibraryAccess access;
    {
        test::OrdinaryUserFileAccess asUser;
        ASSERT_TRUE(asUser.active());
        LibraryLock lock(dir / "Kerravine/library.json");
        access = openLibraryFolder(dir / "Kerravine/library.json", lock);
    }
    ::chmod((dir / "Kerravine").c_str(), 0700);
    EXPECT_EQ(access.outcome, LibraryLock::Outcome::unwritable);
    EXPECT_EQ(access.problem, QStringLiteral("Permission denied (%1)").arg(QString::fromStdString((dir / "Kerravine").native())));
}

TEST(LibraryStartup, ALockIsJudgedByItsRecord) {
    LiveProcess live;
    const pid_t dead = deadPid();
    const QByteArray otherBoot = "00000000-0000-0000-0000-000000000000";
    const struct {
        const char* what;
        QByteArray record;
        int ageSeconds;
        LibraryLock::Outcome want;
    } cases[] = {
        {"a live Kerravine", recordOf(live.pid()), 0, LibraryLock::Outcome::heldElsewhere},
        {"a dead process", recordOf(dead), 0, LibraryLock::Outcome::acquired},
        {"a reused pid", recordOf(live.pid(), QStringLiteral("kerravine-of-old")), 0, LibraryLock::Outcome::acquired},
        {"an earlier boot", recordOf(live.pid(), ownProgram(), QSysInfo::machineHostName(), QSysInfo::machineUniqueId(),
                                     otherBoot),
         0, LibraryLock::Outcome::acquired},
        {"our own pid of an earlier run", recordOf(::getpid()), 0, LibraryLock::Outcome::acquired},
        {"another machine", recordOf(dead, ownProgram(), QStringLiteral("elsewhere.invalid"), "ffff", otherBoot), 0,
         LibraryLock::Outcome::heldElsewhere},
        {"a record being written", "", 0, LibraryLock::Outcome::heldElsewhere},
        {"a record cut by a crash", "", 60, LibraryLock::Outcome::acquired},
        {"a garbled record long ago", "12ab\n", 60, LibraryLock::Outcome::acquired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir / "library.json";
        test::writeFile(LibraryLock::lockPath(path), c.record.toStdString());
        if (c.ageSeconds) setAge(LibraryLock::lockPath(path), c.ageSeconds);
        LibraryLock lock(path);
        const LibraryAccess access = openLibraryFolder(path, lock);
        EXPECT_EQ(access.outcome, c.want);
        EXPECT_TRUE(access.problem.isEmpty()) << access.problem.toStdString();
        if (c.want == LibraryLock::Outcome::acquired) {
            EXPECT_EQ(test::readFile(LibraryLock::lockPath(path)).substr(0, std::to_string(::getpid()).size() + 1),
                      std::to_string(::getpid()) + "\n");  // the lock is ours now
        } else {
            EXPECT_EQ(test::readFile(LibraryLock::lockPath(path)), c.record.toStdString());  // left alone
        }
    }
}

// kill -9, then the disk comes back read-only: nothing runs, so the library opens with saving
// off; a live Kerravine in the same folder still keeps a second one out.
TEST(LibraryStartup, StaleLockInAReadOnlyFolderOpensWithSavingOff) {
    LiveProcess live;
    const struct {
        const char* what;
        QByteArray record;
        LibraryLock::Outcome want;
        bool unwritable;
    } cases[] = {
        {"stale", recordOf(deadPid()), LibraryLock::Outcome::unwritable, true},
        {"held", recordOf(live.pid()), LibraryLock::Outcome::heldElsewhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir / "Kerravine/library.json";
        SessionStore::save(oneFolderSession(), path);
        test::writeFile(LibraryLock::lockPath(path), c.record.toStdString());
        ::chmod((dir / "Kerravine").c_str(), 0555);
        LibraryAccess access;
        {
            test::OrdinaryUserFileAccess asUser;
            ASSERT_TRUE(asUser.active());
            LibraryLock lock(path);
            access = openLibraryFolder(path, lock);
        }
        ::chmod((dir / "Kerravine").c_str(), 0700);
        EXPECT_EQ(access.outcome, c.want);
        const QString denied = QStringLiteral("Permission denied (%1)").arg(QString::fromStdString((dir / "Kerravine").native()));
        EXPECT_EQ(access.problem, c.unwritable ? denied : QString());
        EXPECT_EQ(test::readFile(LibraryLock::lockPath(path)), c.record.toStdString());
    }
}

TEST(LibraryStartup, RecordsParseAsQLockFileWritesThem) {
    QLockFile qt(QDir::tempPath() + QStringLiteral("/kerravine-record-%1.lock").arg(::getpid()));
    ASSERT_TRUE(qt.tryLock(0));
    QFile file(qt.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto record = LibraryLock::parseRecord(file.readAll());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, ::getpid());
    EXPECT_EQ(record->program, ownProgram());
    EXPECT_EQ(record->host, QSysInfo::machineHostName());
    EXPECT_FALSE(LibraryLock::parseRecord(""));
    EXPECT_FALSE(LibraryLock::parseRecord("0\nkerravine\n"));
    EXPECT_FALSE(LibraryLock::parseRecord("-5\n"));
}

TEST(LibraryStartup, ModelWithASaveProblemSaysSoAndWritesNothing) {
    TempDir dir;
    const auto path = dir / "library.json";
    SessionStore::save(oneFolderSession(), path);
    const std::string before = test::readFile(path);
    LibraryModelOptions options;
    options.saveProblem = QStringLiteral("Read-only file system");
    LibraryModel model(path, std::nullopt, options);
    // The first availability pass may already have followed the load: every status is kept.
    const std::shared_ptr<QStringList> statuses = recordStatuses(model);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(statuses->contains(QStringLiteral("Could not save library: Read-only file system · changes will not be "
                                                 "saved · a second Kerravine is not kept from this library")))
        << statuses->join(" | ").toStdString();
    EXPECT_TRUE(model.savingDisabled());
    EXPECT_EQ(model.photos().size(), 1);  // the library itself still opens
    // Later statuses, the first availability pass's included, do not hide that saving is off.
    ASSERT_TRUE(waitUntil([&] { return model.status().startsWith(QStringLiteral("0 available")); }));
    EXPECT_EQ(model.status(), QStringLiteral("0 available · 1 unavailable · saving off: Read-only file system"));
    model.removeFolder(model.folders().first());
    EXPECT_EQ(model.status(), QStringLiteral("Removed from library · Files unchanged · saving off: Read-only file system"));
    // The quit is told that the change is lost, so that it can ask first.
    std::optional<std::optional<QString>> flushed;
    model.flushSession([&](std::optional<QString> error) { flushed = error; });
    ASSERT_TRUE(waitUntil([&] { return flushed.has_value(); }));
    EXPECT_EQ(*flushed, QStringLiteral("Read-only file system · saving is off"));
    EXPECT_EQ(test::readFile(path), before);
}

TEST(LibraryStartup, ModelWithASaveProblemAndNoChangeQuitsWithoutAWord) {
    TempDir dir;
    LibraryModelOptions options;
    options.saveProblem = QStringLiteral("Permission denied");
    LibraryModel model(dir / "library.json", std::nullopt, options);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.status(), QStringLiteral("Could not save library: Permission denied · changes will not be saved · a "
                                             "second Kerravine is not kept from this library"));
    std::optional<std::optional<QString>> flushed;
    model.flushSession([&](std::optional<QString> error) { flushed = error; });
    ASSERT_TRUE(waitUntil([&] { return flushed.has_value(); }));
    EXPECT_EQ(*flushed, std::nullopt);
}

TEST(LibraryStartup, AnUnreadableLibraryInAReadOnlyFolderKeepsBothReasons) {
    TempDir dir;
    test::writeFile(dir / "library.json", "not json");
    LibraryModelOptions options;
    options.saveProblem = QStringLiteral("Permission denied");
    options.setAside = [](const std::filesystem::path& p) -> std::filesystem::path { throw FileError(EACCES, p); };
    LibraryModel model(dir / "library.json", std::nullopt, options);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Could not restore library: "))) << model.status().toStdString();
    EXPECT_TRUE(model.status().endsWith(QStringLiteral(" · Could not save library: Permission denied · changes will not "
                                                       "be saved · a second Kerravine is not kept from this library")))
        << model.status().toStdString();
    EXPECT_EQ(model.status().count(QStringLiteral("changes will not be saved")), 1);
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
    const std::shared_ptr<QStringList> statuses = recordStatuses(model);
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(statuses->contains(QStringLiteral("Library restored"))) << statuses->join(" | ").toStdString();
    EXPECT_EQ(model.folders().size(), 1);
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
