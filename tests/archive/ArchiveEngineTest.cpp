#include "archive/ArchiveEngine.h"

#include "archive/ArchiveTestSupport.h"
#include "platform/Sha256.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using test::photoOf;
using test::readFile;
using test::ScopedTimeZone;
using test::writeFile;

constexpr size_t MiB = 1 << 20;

std::string bytesOf(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string sha(const std::string& s) {
    return toHex(Sha256::of({reinterpret_cast<const uint8_t*>(s.data()), s.size()}));
}

// A mutex that a copy or assignment of its owner leaves alone.
struct CopyableMutex : std::mutex {
    CopyableMutex() = default;
    CopyableMutex(const CopyableMutex&) {}
    CopyableMutex& operator=(const CopyableMutex&) { return *this; }
};

// Injected faults; everything else is the real file system. Sources are read on several
// threads, so their bookkeeping is locked (onRead runs under the lock).
class FaultOps : public ArchiveFileOps {
public:
    UniqueFd openSource(const fs::path& path) override {
        UniqueFd fd = ArchiveFileOps::openSource(path);
        std::lock_guard lock(mutex);
        sources[fd.get()] = path;
        return fd;
    }
    ssize_t read(int fd, void* buffer, size_t size) override {
        std::lock_guard lock(mutex);
        const fs::path path = sources[fd];
        if (readErrorFor == path) {
            errno = EIO;
            return -1;
        }
        const ssize_t n = ArchiveFileOps::read(fd, buffer, size);
        if (n > 0 && flipSourceByte) static_cast<char*>(buffer)[0] ^= 1;
        // A file is being read from its first read to its last (short) one.
        if (n == static_cast<ssize_t>(size)) reading.insert(path);
        else reading.erase(path);
        mostReadAtOnce = std::max(mostReadAtOnce, reading.size());
        if (n > 0) bytesRead[path] += n;
        if (n > 0 && onRead) onRead(path);
        return n;
    }
    ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
        const ssize_t n = ArchiveFileOps::pread(fd, buffer, size, offset);
        if (n > 0 && corruptVerify) static_cast<char*>(buffer)[0] ^= 1;
        return n;
    }
    ssize_t write(int fd, const void* buffer, size_t size) override {
        if (writeLimit >= 0 && written + static_cast<int64_t>(size) > writeLimit) {
            errno = ENOSPC;
            return -1;
        }
        written += static_cast<int64_t>(size);
        return ArchiveFileOps::write(fd, buffer, size);
    }
    int fsync(int fd) override {
        struct stat st {};
        std::error_code ec;
        if (!folderSyncFailing.empty() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
            fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).filename() == folderSyncFailing) {
            errno = EIO;
            return -1;
        }
        return ArchiveFileOps::fsync(fd);
    }
    int makeFolder(const fs::path& path, mode_t mode) override {
        if (folderErrno && path.filename() == folderFailing) {
            errno = folderErrno;
            return -1;
        }
        return ArchiveFileOps::makeFolder(path, mode);
    }
    void writeReport(const fs::path& path, std::string_view bytes) override {
        if (++reportWrites == failReportWrite) throw FileError(EIO, path);
        ArchiveFileOps::writeReport(path, bytes);
    }

    CopyableMutex mutex;
    std::map<int, fs::path> sources;
    std::map<fs::path, int64_t> bytesRead;
    std::set<fs::path> reading;
    size_t mostReadAtOnce = 0;
    std::function<void(const fs::path&)> onRead;
    fs::path readErrorFor;
    bool flipSourceByte = false;  // the bytes read differ from the file, its version does not
    bool corruptVerify = false;
    int64_t writeLimit = -1, written = 0;
    int folderErrno = 0;
    std::string folderFailing;
    std::string folderSyncFailing;  // fsync of a folder of this name fails
    int reportWrites = 0, failReportWrite = 0;
};

class ArchiveEngineTest : public ::testing::Test {
protected:
    fs::path source(const std::string& name, const std::string& bytes) {
        writeFile(src / name, bytes);
        originals[src / name] = bytes;
        return src / name;
    }
    FileUrl destination() const { return *FileUrl::fromFsPath(dst.path()); }
    ArchiveRunOptions options() {
        ArchiveRunOptions o;
        o.ops = &ops;
        o.stop = stop.get_token();
        o.threads = threads;
        o.rotational = rotational;
        return o;
    }
    ArchiveReport run(const PhotoList& photos, bool skip = true, ArchiveEngine::Progress progress = {}) {
        return ArchiveEngine::copy(photos, destination(), skip, progress, options());
    }
    std::vector<fs::path> roots() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dst.path())) out.push_back(e.path());
        return out;
    }
    // After any run: originals intact, no temporary file, and the tree holds exactly the
    // copies the report lists (plus the report), each with its digest.
    void expectTruthfulTree(const ArchiveReport& report) {
        for (const auto& [path, bytes] : originals)
            if (fs::exists(path)) {
                EXPECT_EQ(readFile(path), bytes) << path;
            }
        if (!report.logURL) {
            EXPECT_TRUE(roots().empty());
            return;
        }
        const fs::path root = report.logURL->fsPath().parent_path();
        std::set<fs::path> expected{report.logURL->fsPath()};
        for (const ArchiveItem& item : report.copied) {
            expected.insert(item.destination.fsPath());
            EXPECT_EQ(sha(readFile(item.destination.fsPath())), item.digest) << item.destination.pathUtf8();
        }
        std::set<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (!e.is_directory()) files.insert(e.path());
        EXPECT_EQ(files, expected);
        EXPECT_EQ(ArchiveReport::fromJson(readFile(report.logURL->fsPath())), report);
    }
    // Runs a, b, c (a and c dated February) with `inject` at b's turn and no faults from
    // c's on: b alone fails, with `description`, and leaves no trace. Removes the run and b.
    void expectOnlyBFails(const PhotoList& photos, bool skip, const std::function<void()>& inject,
                          const std::string& description) {
        const ArchiveReport r = run(photos, skip, [&](double, const QString& t) {
            if (t.startsWith(QStringLiteral("Copying 2"))) inject();
            if (t.startsWith(QStringLiteral("Copying 3"))) ops = FaultOps{};
        });
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0].substr(0, (src / "b.jpg").string().size() + 2 + description.size()),
                  (src / "b.jpg").string() + ": " + description);
        EXPECT_EQ(relativeDestinations(r), (std::vector<std::string>{"2024/02/a.jpg", "2024/02/c.jpg"}));
        ASSERT_EQ(r.copied.size(), 2u);
        EXPECT_EQ(r.copied[1].digest, sha(originals[src / "c.jpg"]));
        expectTruthfulTree(r);
        fs::remove_all(r.logURL->fsPath().parent_path());
        fs::remove(src / "b.jpg");
    }
    // Runs undated a, b, c with a stop once `bytes` of b were read: a run without a failure
    // that copied a alone. Removes the run.
    void expectCancelledWhileCopyingB(const PhotoList& photos, bool skip, int64_t bytes) {
        ops.onRead = [&](const fs::path& p) {
            if (p == src / "b.jpg" && ops.bytesRead[p] >= bytes) stop.request_stop();
        };
        try {
            run(photos, skip);
            ADD_FAILURE() << "not cancelled";
        } catch (const ArchiveCancelled& e) {
            const ArchiveReport& r = e.report();
            EXPECT_TRUE(r.failures.empty());
            EXPECT_EQ(relativeDestinations(r), std::vector<std::string>{"Unknown Date/a.jpg"});
            expectTruthfulTree(r);
            fs::remove_all(r.logURL->fsPath().parent_path());
        }
    }
    static std::vector<std::string> relativeDestinations(const ArchiveReport& r) {
        std::vector<std::string> out;
        for (const auto& item : r.copied)
            out.push_back(item.destination.fsPath().lexically_relative(r.logURL->fsPath().parent_path()).string());
        return out;
    }

    ScopedTimeZone tz{"UTC0"};
    test::TempDir src, dst;
    std::map<fs::path, std::string> originals;
    FaultOps ops;
    std::stop_source stop;
    int threads = 0;
    std::function<bool(uint64_t)> rotational;
};

// How planning may read: the flag of the disk, or one file at a time, or several.
struct DiskCase {
    const char* name;
    std::function<bool(uint64_t)> rotational;
    int threads;
};
const DiskCase kDisks[] = {{"disk's own flag", {}, 0},
                           {"spinning", [](uint64_t) { return true; }, 0},
                           {"solid, 4 threads", [](uint64_t) { return false; }, 4}};

const double kFeb2024 = test::date2001(1707000000);  // 2024-02-03
const double kMar2024 = test::date2001(1710000000);  // 2024-03-09

TEST_F(ArchiveEngineTest, UnreadablePhotosCreateNothing) {
    fs::create_directory(src / "folder.jpg");
    fs::create_symlink(src / "missing", src / "dangling.jpg");
    writeFile(src / "real.jpg", "x");
    fs::create_symlink(src / "real.jpg", src / "link.jpg");
    ASSERT_EQ(::mkfifo((src / "pipe.jpg").c_str(), 0600), 0);
    const PhotoList photos = {photoOf(src / "folder.jpg"), photoOf(src / "dangling.jpg"), photoOf(src / "deleted.jpg"),
                              photoOf(src / "pipe.jpg"), photoOf(src / "link.jpg")};
    const ArchiveReport report = run(photos);
    EXPECT_TRUE(report.copied.empty());
    ASSERT_EQ(report.failures.size(), 5u);
    EXPECT_EQ(report.failures[0], (src / "folder.jpg").string() + ": Is a directory");
    EXPECT_EQ(report.failures[1], (src / "dangling.jpg").string() + ": The item is a symbolic link, not a regular file.");
    EXPECT_EQ(report.failures[2], (src / "deleted.jpg").string() + ": No such file or directory");
    EXPECT_EQ(report.failures[3], (src / "pipe.jpg").string() + ": The item is not a regular file.");
    EXPECT_EQ(report.failures[4], (src / "link.jpg").string() + ": The item is a symbolic link, not a regular file.");
    expectTruthfulTree(report);
}

TEST_F(ArchiveEngineTest, ExactDuplicatesSkippedOrKept) {
    const std::string same = bytesOf(3000, 1);
    PhotoList photos;
    for (const char* folder : {"a", "b", "c"}) photos.append(photoOf(source(std::string(folder) + "/x.jpg", same), kFeb2024));
    photos.append(photoOf(source("d/y.jpg", bytesOf(3000, 2)), kFeb2024));  // same size, other bytes

    const ArchiveReport skipped = run(photos, true);
    EXPECT_EQ(skipped.duplicates, 2);
    EXPECT_EQ(relativeDestinations(skipped), (std::vector<std::string>{"2024/02/x.jpg", "2024/02/y.jpg"}));
    expectTruthfulTree(skipped);

    fs::remove_all(skipped.logURL->fsPath().parent_path());
    const ArchiveReport kept = run(photos, false);
    EXPECT_EQ(kept.duplicates, 0);
    EXPECT_EQ(relativeDestinations(kept),
              (std::vector<std::string>{"2024/02/x.jpg", "2024/02/x-2.jpg", "2024/02/x-3.jpg", "2024/02/y.jpg"}));
    EXPECT_TRUE(kept.failures.empty());
    expectTruthfulTree(kept);
}

TEST_F(ArchiveEngineTest, SourcesAreReadOnlyAsOftenAsDecisionsNeed) {
    const std::string a = bytesOf(2 * MiB + 3, 1), b = bytesOf(2 * MiB + 3, 2), c = bytesOf(MiB, 3);
    const PhotoList photos = {photoOf(source("a.jpg", a)), photoOf(source("b.jpg", b)), photoOf(source("c.jpg", c))};
    const ArchiveReport report = run(photos, true);
    ASSERT_EQ(report.copied.size(), 3u);
    // a and b share a size, so planning hashes them; c's digest comes from its copy.
    EXPECT_EQ(ops.bytesRead[src / "a.jpg"], 2 * static_cast<int64_t>(a.size()));
    EXPECT_EQ(ops.bytesRead[src / "b.jpg"], 2 * static_cast<int64_t>(b.size()));
    EXPECT_EQ(ops.bytesRead[src / "c.jpg"], static_cast<int64_t>(c.size()));
    EXPECT_EQ(report.copied[2].digest, sha(c));
    expectTruthfulTree(report);
}

TEST_F(ArchiveEngineTest, EmptyFileIsCopied) {
    const ArchiveReport report = run({photoOf(source("empty.jpg", ""))});
    ASSERT_EQ(report.copied.size(), 1u);
    EXPECT_EQ(report.copied[0].digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(report.copied[0].bytes, 0);
    EXPECT_EQ(relativeDestinations(report), std::vector<std::string>{"Unknown Date/empty.jpg"});
    expectTruthfulTree(report);
}

TEST_F(ArchiveEngineTest, ProgressForTwoPhotos) {
    std::vector<std::pair<double, QString>> seen;
    run({photoOf(source("a.jpg", "a")), photoOf(source("b.jpg", "bb"))}, true,
        [&](double f, const QString& t) { seen.emplace_back(f, t); });
    const std::vector<std::pair<double, QString>> expected = {
        {1 * 0.4 / 2, QString::fromUtf8("Checking 1 of 2…")},
        {2 * 0.4 / 2, QString::fromUtf8("Checking 2 of 2…")},
        {0.4 + 1 * 0.6 / 2, QString::fromUtf8("Copying 1 of 2…")},
        {0.4 + 2 * 0.6 / 2, QString::fromUtf8("Copying 2 of 2…")}};
    EXPECT_EQ(seen, expected);
}

TEST_F(ArchiveEngineTest, NamesCollideWithinARunOnly) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<double>>> photos;  // source, date
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"case differs", {{"1/a.jpg", kFeb2024}, {"2/A.JPG", kFeb2024}}, {"2024/02/a.jpg", "2024/02/A-2.JPG"}},
        {"numbered name taken",
         {{"1/a.jpg", kFeb2024}, {"2/a.jpg", kFeb2024}, {"3/a-2.jpg", kFeb2024}},
         {"2024/02/a.jpg", "2024/02/a-2.jpg", "2024/02/a-2-2.jpg"}},
        {"two months", {{"1/a.jpg", kFeb2024}, {"2/a.jpg", kMar2024}}, {"2024/02/a.jpg", "2024/03/a.jpg"}},
        {"no date", {{"1/a.jpg", std::nullopt}, {"2/a.jpg", std::nullopt}}, {"Unknown Date/a.jpg", "Unknown Date/a-2.jpg"}},
    };
    unsigned seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoList photos;
        for (const auto& [name, date] : c.photos) photos.append(photoOf(source(c.name + ("/" + name), bytesOf(10, ++seed)), date));
        const ArchivePlan plan = ArchiveEngine::plan(photos, destination(), true, {}, options());
        std::vector<std::string> got;
        for (const auto& item : plan.items) got.push_back(item.destination.fsPath().lexically_relative(plan.root.fsPath()).string());
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(roots().empty()) << "planning created something";
    }
}

TEST_F(ArchiveEngineTest, ChangesOnDiskBetweenPlanningAndCopying) {
    const PhotoList photos = {photoOf(source("a.jpg", "aaaa"), kFeb2024), photoOf(source("b.jpg", "bbbb"), kFeb2024),
                              photoOf(source("c.jpg", "cccc"), kFeb2024)};
    // The callback runs on the engine's thread before each item: act at item 2's turn.
    fs::path existing;
    const auto atItem2 = [&](const std::function<void()>& act) {
        return [&, act](double, const QString& text) {
            if (text.startsWith(QStringLiteral("Copying 2"))) act();
        };
    };
    {
        SCOPED_TRACE("source rewritten");
        const ArchiveReport r = run(photos, false, atItem2([&] {
                                        // Same size; file times tick coarsely, so move mtime
                                        // on explicitly rather than hope a tick has passed.
                                        writeFile(src / "b.jpg", "BBBB");
                                        originals[src / "b.jpg"] = "BBBB";
                                        const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                                        ASSERT_EQ(::utimensat(AT_FDCWD, (src / "b.jpg").c_str(), times, 0), 0);
                                    }));
        EXPECT_EQ(r.failures, std::vector<std::string>{(src / "b.jpg").string() + ": " + ArchiveEngine::kSourceChanged});
        EXPECT_EQ(relativeDestinations(r), (std::vector<std::string>{"2024/02/a.jpg", "2024/02/c.jpg"}));
        expectTruthfulTree(r);
        fs::remove_all(r.logURL->fsPath().parent_path());
    }
    {
        SCOPED_TRACE("destination taken");
        const ArchiveReport r = run(photos, false, atItem2([&] {
                                        existing = roots().front() / "2024/02/b.jpg";
                                        writeFile(existing, "not ours");
                                    }));
        EXPECT_EQ(r.failures, std::vector<std::string>{(src / "b.jpg").string() + ": File exists (" + existing.string() + ")"});
        EXPECT_EQ(readFile(existing), "not ours");
        fs::remove(existing);
        expectTruthfulTree(r);
    }
}

TEST_F(ArchiveEngineTest, DestinationGoneMeansTheRunFailsAndWritesNothing) {
    const ArchivePlan plan = ArchiveEngine::plan({photoOf(source("a.jpg", "a"))}, destination(), true, {}, options());
    const fs::path gone = dst.path();
    fs::remove_all(gone);
    try {
        ArchiveEngine::execute(plan, {}, options());
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(gone));
    fs::create_directory(gone);  // for the TempDir's cleanup
}

TEST_F(ArchiveEngineTest, MissingDestinationFailsBeforeAnySourceIsRead) {
    const std::string bytes = bytesOf(MiB, 1);
    const PhotoList photos = {photoOf(source("a.jpg", bytes)), photoOf(source("b.jpg", bytesOf(MiB, 2)))};
    writeFile(dst.path() / "file", "x");
    const struct Case {
        fs::path destination;
        int errorNumber;
    } cases[] = {{dst.path() / "missing", ENOENT}, {dst.path() / "missing" / "deeper", ENOENT}, {dst.path() / "file", ENOTDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.string());
        int progressCalls = 0;
        try {
            ArchiveEngine::copy(photos, *FileUrl::fromFsPath(c.destination), true,
                                [&](double, const QString&) { ++progressCalls; }, options());
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.errorNumber(), c.errorNumber);
        }
        EXPECT_EQ(progressCalls, 0);
        EXPECT_TRUE(ops.bytesRead.empty());
        EXPECT_FALSE(fs::exists(c.destination / "missing"));
    }
    EXPECT_FALSE(fs::exists(dst.path() / "missing"));
}

TEST_F(ArchiveEngineTest, FaultsFailOneItemAndLeaveNoTrace) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::string description;  // of item b's failure line
    };
    const std::string big = bytesOf(3 * MiB + 7, 9);
    const std::vector<Case> cases = {
        {"disk full mid-copy", [&] { ops.written = 0, ops.writeLimit = 2 * MiB; }, "No space left on device"},
        {"read error", [&] { ops.readErrorFor = src / "b.jpg"; }, "Input/output error"},
        {"copy differs on the disk", [&] { ops.corruptVerify = true; }, ArchiveEngine::kCopyMismatch},
        {"source grows during the copy",
         [&] {
             ops.onRead = [&](const fs::path& p) {
                 if (p != src / "b.jpg" || ops.bytesRead[p] != static_cast<int64_t>(MiB)) return;
                 std::ofstream(p, std::ios::app) << "more";
                 originals[p] = big + "more";
             };
         },
         ArchiveEngine::kSourceChanged},
        {"folder refused", [&] { ops.folderErrno = EROFS, ops.folderFailing = "03"; }, "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ops = FaultOps{};
        originals.clear();
        const PhotoList photos = {photoOf(source("a.jpg", bytesOf(MiB, 1)), kFeb2024), photoOf(source("b.jpg", big), kMar2024),
                                  photoOf(source("c.jpg", bytesOf(10, 3)), kFeb2024)};
        expectOnlyBFails(photos, false, c.inject, c.description);
    }
}

TEST_F(ArchiveEngineTest, PlansAreTheSameWhateverTheDisk) {
    // Same-size files (some byte-identical), lone sizes, and photos that cannot be read.
    PhotoList photos;
    std::vector<std::string> contents;
    for (int i = 0; i < 14; ++i) {
        const unsigned seed = i % 5 == 4 ? 1 : i + 1;  // 4 and 9 repeat photo 0
        const size_t size = i % 3 == 2 ? MiB + i : 2 * MiB + 5;
        contents.push_back(bytesOf(size, seed));
        photos.append(photoOf(source("p" + std::to_string(i) + ".jpg", contents.back()), kFeb2024));
    }
    photos.insert(3, photoOf(src / "missing.jpg"));
    fs::create_directory(src / "folder.jpg");
    photos.insert(7, photoOf(src / "folder.jpg"));
    ops.readErrorFor = src / "p10.jpg";

    std::optional<ArchivePlan> first;
    for (const DiskCase& disk : kDisks) {
        SCOPED_TRACE(disk.name);
        rotational = disk.rotational;
        threads = disk.threads;
        ops.reading.clear();
        ops.mostReadAtOnce = 0;
        const ArchivePlan plan = ArchiveEngine::plan(photos, destination(), true, {}, options());
        EXPECT_EQ(plan.duplicates, 2);
        EXPECT_EQ(plan.failures.size(), 3u);
        ASSERT_EQ(plan.items.size(), 14u - 2 - 1);
        ASSERT_EQ(plan.versions.size(), plan.items.size());
        for (size_t k = 0; k < plan.items.size(); ++k) {
            const ArchiveItem& item = plan.items[k];
            const std::string& bytes = originals[item.source.fsPath()];
            EXPECT_EQ(item.bytes, static_cast<int64_t>(bytes.size()));
            EXPECT_EQ(plan.versions[k].size, item.bytes);
            if (!item.digest.empty()) {
                EXPECT_EQ(item.digest, sha(bytes)) << item.source.pathUtf8();
            }
        }
        if (disk.rotational && disk.rotational(0)) {
            EXPECT_EQ(ops.mostReadAtOnce, 1u);
        }
        if (!first) {
            first = plan;
            continue;
        }
        EXPECT_EQ(plan.failures, first->failures);
        ASSERT_EQ(plan.items.size(), first->items.size());
        for (size_t k = 0; k < plan.items.size(); ++k) {
            EXPECT_EQ(plan.items[k].source, first->items[k].source);
            EXPECT_EQ(plan.items[k].digest, first->items[k].digest);
            EXPECT_EQ(plan.items[k].destination.fsPath().lexically_relative(plan.root.fsPath()),
                      first->items[k].destination.fsPath().lexically_relative(first->root.fsPath()));
        }
    }
    EXPECT_TRUE(roots().empty());
}

// Sources that planning hashed are copied without a second digest of their own: the copy
// must then show the planned digest, and their version must hold throughout.
TEST_F(ArchiveEngineTest, HashedSourcesFailAloneWhenTheyChangeOrTheCopyFails) {
    struct Case {
        const char* name;
        std::function<void()> inject;  // at item b's turn
        std::string description;       // of item b's failure line
    };
    size_t size = 0;  // set below: read whole, or streamed in chunks
    const std::vector<Case> cases = {
        {"rewritten after planning",
         [&] {
             const std::string other = bytesOf(size, 99);
             writeFile(src / "b.jpg", other);
             originals[src / "b.jpg"] = other;
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (src / "b.jpg").c_str(), times, 0), 0);
         },
         ArchiveEngine::kSourceChanged},
        {"bytes read differ, version the same", [&] { ops.flipSourceByte = true; }, ArchiveEngine::kCopyMismatch},
        {"source grows during the copy",
         [&] {
             ops.onRead = [&](const fs::path& p) {
                 if (p != src / "b.jpg" || ops.bytesRead[p] < static_cast<int64_t>(size + MiB)) return;
                 ops.onRead = {};
                 std::ofstream(p, std::ios::app) << "more";
                 originals[p] += "more";
             };
         },
         ArchiveEngine::kSourceChanged},
        {"disk full mid-copy", [&] { ops.written = 0, ops.writeLimit = static_cast<int64_t>(size / 2); }, "No space left on device"},
        {"read error", [&] { ops.readErrorFor = src / "b.jpg"; }, "Input/output error"},
        {"copy differs on the disk", [&] { ops.corruptVerify = true; }, ArchiveEngine::kCopyMismatch},
    };
    // A file read whole, and one streamed in chunks, with planning's two ways of hashing.
    const std::pair<size_t, const DiskCase*> runs[] = {{MiB + 7, &kDisks[1]}, {5 * MiB + 7, &kDisks[1]}, {5 * MiB + 7, &kDisks[2]}};
    for (const auto& [bytes, disk] : runs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, " + disk->name + ", " + c.name);
            size = bytes;
            rotational = disk->rotational;
            threads = disk->threads;
            ops = FaultOps{};
            originals.clear();
            const PhotoList photos = {photoOf(source("a.jpg", bytesOf(size, 1)), kFeb2024),
                                      photoOf(source("b.jpg", bytesOf(size, 2)), kMar2024),
                                      photoOf(source("c.jpg", bytesOf(size, 3)), kFeb2024)};
            expectOnlyBFails(photos, true, c.inject, c.description);
        }
    }
}

TEST_F(ArchiveEngineTest, CancellingWithChunksInFlightLeavesNoTemporaryFile) {
    for (const DiskCase& disk : kDisks) {
        for (const bool skip : {true, false}) {
            SCOPED_TRACE(std::string(disk.name) + (skip ? ", hashed while planning" : ", hashed while copying"));
            rotational = disk.rotational;
            threads = disk.threads;
            ops = FaultOps{};
            stop = std::stop_source();
            originals.clear();
            // Larger than a file that is read whole.
            const PhotoList photos = {photoOf(source("a.jpg", bytesOf(6 * MiB, 1))), photoOf(source("b.jpg", bytesOf(6 * MiB, 2))),
                                      photoOf(source("c.jpg", bytesOf(6 * MiB, 3)))};
            const int64_t planned = skip ? 6 * MiB : 0;  // what planning read of b
            expectCancelledWhileCopyingB(photos, skip, planned + static_cast<int64_t>(MiB));
        }
    }
}

TEST_F(ArchiveEngineTest, CancellingWhileHashingSideBySideCreatesNothing) {
    rotational = [](uint64_t) { return false; };
    threads = 4;
    PhotoList photos;
    for (int i = 0; i < 12; ++i) photos.append(photoOf(source("p" + std::to_string(i) + ".jpg", bytesOf(3 * MiB, i + 1))));
    ops.onRead = [&](const fs::path& p) {
        if (p == src / "p5.jpg") stop.request_stop();
    };
    EXPECT_THROW(run(photos), Cancelled);
    EXPECT_TRUE(roots().empty());
    for (int i = 0; i < 12; ++i) EXPECT_LE(ops.bytesRead[src / ("p" + std::to_string(i) + ".jpg")], 3 * static_cast<int64_t>(MiB));
}

TEST_F(ArchiveEngineTest, FolderThatCannotBeSyncedFailsItsCopiesInItemOrder) {
    const PhotoList photos = {photoOf(source("a.jpg", "a"), kFeb2024), photoOf(source("b.jpg", "b"), kMar2024),
                              photoOf(source("c.jpg", "c"), kFeb2024), photoOf(source("d.jpg", "d"), kMar2024)};
    ops.folderSyncFailing = "03";
    struct Case {
        const char* name;
        std::chrono::seconds perLook;  // how far the clock moves each time it is read
    };
    for (const Case c : {Case{"a save after every item", std::chrono::seconds(2)}, Case{"one save at the end", {}}}) {
        SCOPED_TRACE(c.name);
        auto t = std::chrono::steady_clock::time_point{};
        ArchiveRunOptions o = options();
        o.clock = [&] { return t += c.perLook; };
        const ArchiveReport r = ArchiveEngine::copy(photos, destination(), false, {}, o);
        const fs::path march = r.logURL->fsPath().parent_path() / "2024/03";
        EXPECT_EQ(r.failures, (std::vector<std::string>{(src / "b.jpg").string() + ": Input/output error (" + march.string() + ")",
                                                        (src / "d.jpg").string() + ": Input/output error (" + march.string() + ")"}));
        EXPECT_EQ(relativeDestinations(r), (std::vector<std::string>{"2024/02/a.jpg", "2024/02/c.jpg"}));
        expectTruthfulTree(r);
        fs::remove_all(r.logURL->fsPath().parent_path());
    }
}

TEST_F(ArchiveEngineTest, ReportWriteFailureEndsTheRunAndHandsOverTheReportAsItStands) {
    PhotoList photos;
    for (int i = 1; i <= 6; ++i) photos.append(photoOf(source("p" + std::to_string(i) + ".jpg", bytesOf(100, i))));
    // A clock that moves 2 s per look makes every item save; save 1 is the empty report,
    // save 6 the one after item 5.
    auto t = std::chrono::steady_clock::time_point{};
    ArchiveRunOptions o = options();
    o.clock = [&] { return t += std::chrono::seconds(2); };
    ops.failReportWrite = 6;
    const ArchivePlan plan = ArchiveEngine::plan(photos, destination(), false, {}, o);
    try {
        ArchiveEngine::execute(plan, {}, o);
        ADD_FAILURE() << "the run did not end";
    } catch (const ArchiveReportUnsaved& e) {
        // The run as it stands reaches the caller, ahead of the file on disk.
        EXPECT_EQ(e.errorNumber(), EIO);
        EXPECT_EQ(e.report().copied.size(), 5u);
    }
    const ArchiveReport onDisk = ArchiveReport::fromJson(readFile(plan.root.fsPath() / "Kerravine-report.json"));
    ASSERT_EQ(onDisk.copied.size(), 4u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(plan.items[i].destination.fsPath())) << i;
    EXPECT_FALSE(fs::exists(plan.items[5].destination.fsPath()));
}

TEST_F(ArchiveEngineTest, ReportIsRewrittenAtMostOnceASecond) {
    PhotoList photos;
    for (int i = 1; i <= 5; ++i) photos.append(photoOf(source("p" + std::to_string(i) + ".jpg", bytesOf(10, i))));
    const auto t = std::chrono::steady_clock::time_point{};
    ArchiveRunOptions o = options();
    o.clock = [&] { return t; };  // no time passes
    const ArchiveReport r = ArchiveEngine::copy(photos, destination(), true, {}, o);
    EXPECT_EQ(ops.reportWrites, 3);  // before the first copy, after it, and after the last
    EXPECT_EQ(r.copied.size(), 5u);
    expectTruthfulTree(r);
}

// A run killed at any point after its first copy was placed has a report that lists it:
// what the disk holds as each item starts, with no time passing. p0 is dated March, the
// others February.
TEST_F(ArchiveEngineTest, TheFirstPlacedCopyIsListedBeforeTheNextItemStarts) {
    struct Case {
        const char* name;
        std::function<void(FaultOps&)> fault;
        std::vector<size_t> listedAtItem;  // copies the report on disk lists as item k starts
        int writes;
        size_t copied;
    } cases[] = {
        {"first copied", [](FaultOps&) {}, {0, 1, 1, 1}, 3, 4},
        {"first unreadable", [&](FaultOps& f) { f.readErrorFor = src / "p0.jpg"; }, {0, 0, 1, 1}, 3, 3},
        // Its folder fails its sync: placed, then removed, so the next copy is the first.
        {"first copy's folder unsynced", [](FaultOps& f) { f.folderSyncFailing = "03"; }, {0, 0, 1, 1}, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ops = FaultOps{};
        c.fault(ops);
        PhotoList photos;
        for (int i = 0; i < 4; ++i)
            photos.append(photoOf(source("p" + std::to_string(i) + ".jpg", bytesOf(10, i)), i == 0 ? kMar2024 : kFeb2024));
        ArchiveRunOptions o = options();
        const auto t = std::chrono::steady_clock::time_point{};
        o.clock = [&] { return t; };
        const ArchivePlan plan = ArchiveEngine::plan(photos, destination(), false, {}, o);
        const fs::path onDisk = plan.root.fsPath() / archive::kReportName;
        std::vector<size_t> listed;
        const ArchiveReport r = ArchiveEngine::execute(
            plan, [&](int, int) { listed.push_back(ArchiveReport::fromJson(readFile(onDisk)).copied.size()); }, o);
        EXPECT_EQ(listed, c.listedAtItem);
        EXPECT_EQ(ops.reportWrites, c.writes);
        EXPECT_EQ(r.copied.size(), c.copied);
        expectTruthfulTree(r);
        fs::remove_all(plan.root.fsPath());
    }
}

TEST_F(ArchiveEngineTest, TheReportsModeIsLeftToTheUmaskAsTheFoldersAre) {
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        ArchiveReport r;
        try {
            r = run({photoOf(source("a.jpg", "abc"), kFeb2024)});
        } catch (...) {
            ::umask(old);
            throw;
        }
        ::umask(old);
        struct stat report {}, folder {};
        ASSERT_EQ(::stat(r.logURL->fsPath().c_str(), &report), 0);
        ASSERT_EQ(::stat(r.logURL->fsPath().parent_path().c_str(), &folder), 0);
        EXPECT_EQ(report.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(folder.st_mode & 0777, 0777 & ~mask);
        fs::remove_all(r.logURL->fsPath().parent_path());
    }
}

TEST_F(ArchiveEngineTest, CancellingMidCopyIsNoFailure) {
    const PhotoList photos = {photoOf(source("a.jpg", bytesOf(10, 1))), photoOf(source("b.jpg", bytesOf(3 * MiB, 2))),
                              photoOf(source("c.jpg", bytesOf(10, 3)))};
    expectCancelledWhileCopyingB(photos, false, MiB);
}

TEST_F(ArchiveEngineTest, CancellingWhilePlanningCreatesNothing) {
    stop.request_stop();
    EXPECT_THROW(run({photoOf(source("a.jpg", "a"))}), Cancelled);
    EXPECT_TRUE(roots().empty());
}

TEST_F(ArchiveEngineTest, CopyKeepsModeAndModificationTime) {
    const fs::path p = source("a.jpg", "abc");
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    const timespec times[2] = {{1600000000, 0}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    const ArchiveReport r = run({photoOf(p)});
    ASSERT_EQ(r.copied.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(r.copied[0].destination.fsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(r.copied[0].digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ArchiveEngineTest, HashAcrossChunkBoundaries) {
    for (size_t size : {size_t{0}, size_t{1}, MiB - 1, MiB, MiB + 1, 3 * MiB + 7}) {
        SCOPED_TRACE(size);
        const std::string bytes = bytesOf(size, static_cast<unsigned>(size));
        EXPECT_EQ(ArchiveEngine::hash(*FileUrl::fromFsPath(source("h.bin", bytes))), sha(bytes));
    }
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(ArchiveEngine::hash(*FileUrl::fromFsPath(src / "h.bin"), cancelled.get_token()), Cancelled);
}

// A killed run leaves ".<UUID>.partial" files in its root: the next import into the same
// destination removes them, and nothing else.
TEST_F(ArchiveEngineTest, StalePartialCopiesOfKilledRunsAreRemoved) {
    const fs::path killed = dst / "Kerravine-2026-01-02-030405-ABCDEF12";
    const fs::path oldPartial = killed / ".0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial";
    const fs::path freshPartial = killed / ".11111111-2222-3333-4444-555555555555.partial";
    const fs::path notOurs[] = {killed / "photo.jpg", killed / ".notauuid.partial", dst / "Other/.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial",
                                dst / ".0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial"};
    writeFile(oldPartial, "half a photo");
    writeFile(freshPartial, "another run is still writing this");
    for (const auto& p : notOurs) writeFile(p, "keep");
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(oldPartial, hourAgo);
    for (const auto& p : notOurs) fs::last_write_time(p, hourAgo);

    const ArchiveReport report = run({photoOf(source("a.jpg", "abc"))});
    ASSERT_EQ(report.copied.size(), 1u);
    EXPECT_FALSE(fs::exists(oldPartial));
    EXPECT_TRUE(fs::exists(freshPartial));
    for (const auto& p : notOurs) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace kerravine
