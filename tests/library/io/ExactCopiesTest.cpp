#include "library/io/LibraryScanner.h"

#include "platform/Errors.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

Photo photoAt(const fs::path& p) {
    Photo photo;
    photo.url = *FileUrl::fromFsPath(p);
    photo.bytes = 1;  // a stale size from an earlier scan
    photo.width = 10;
    photo.height = 20;
    return photo;
}

PhotoList photosAt(const test::TempDir& dir, const std::vector<std::string>& names) {
    PhotoList out;
    for (const std::string& n : names) out.push_back(photoAt(dir / n));
    return out;
}

// Groups as names relative to the temporary folder.
std::vector<std::vector<std::string>> namesOf(const test::TempDir& dir, const ExactCopiesResult& r) {
    std::vector<std::vector<std::string>> out;
    const std::string prefix = dir.path().native() + "/";
    for (const PhotoList& g : r.groups) {
        std::vector<std::string> names;
        for (const Photo& p : g) names.push_back(p.url.pathUtf8().substr(prefix.size()));
        out.push_back(names);
    }
    return out;
}

struct Case {
    const char* name;
    std::map<std::string, std::string> files;    // name -> content
    std::vector<std::string> symlinks;           // "link=target" pairs, target relative
    std::vector<std::string> hardLinks;          // "link=target" pairs
    std::vector<std::string> photos;             // input order
    std::vector<std::vector<std::string>> groups;
    int64_t failed;
};

// The ways of hashing, each given a hook that runs as a file is reached.
struct SearchWay {
    const char* name;
    std::function<ExactCopiesResult(const PhotoList&, std::function<void(const FileUrl&)>)> search;
};

LibraryScanner::ExactSearchHooks hooksWith(int threads, bool rotational, std::function<void(const FileUrl&)> reached,
                                           bool cached = true) {
    LibraryScanner::ExactSearchHooks hooks;
    hooks.threads = threads;
    hooks.rotational = [rotational](uint64_t) { return rotational; };
    hooks.cached = [cached](const FileUrl&) { return cached; };
    hooks.beforeDigest = std::move(reached);
    return hooks;
}

const SearchWay kRuns[] = {
    {"with a callback, one thread",
     [](const PhotoList& photos, std::function<void(const FileUrl&)> reached) {
         return LibraryScanner::duplicates(photos, [](const FileUrl&, int64_t) {}, {}, hooksWith(4, false, reached));
     }},
    {"four threads", [](const PhotoList& photos,
                        std::function<void(const FileUrl&)> reached) { return LibraryScanner::duplicates(photos, {}, {}, hooksWith(4, false, reached)); }},
    {"spinning disk, files cached", [](const PhotoList& photos,
                         std::function<void(const FileUrl&)> reached) { return LibraryScanner::duplicates(photos, {}, {}, hooksWith(4, true, reached)); }},
    {"spinning disk, nothing cached",
     [](const PhotoList& photos, std::function<void(const FileUrl&)> reached) {
         return LibraryScanner::duplicates(photos, {}, {}, hooksWith(4, true, reached, false));
     }},
    {"defaults", [](const PhotoList& photos, std::function<void(const FileUrl&)> reached) {
         LibraryScanner::ExactSearchHooks hooks;
         hooks.beforeDigest = std::move(reached);
         return LibraryScanner::duplicates(photos, {}, {}, hooks);
     }},
};

const std::string kA = "identical bytes of a photo";
const std::string kB = "different bytes of photo!!";  // same length as kA

TEST(ExactCopies, TableOfCases) {
    ASSERT_EQ(kA.size(), kB.size());
    const std::vector<Case> cases = {
        {"empty list", {}, {}, {}, {}, {}, 0},
        {"identical files in different folders",
         {{"x/one.jpg", kA}, {"y/two.jpg", kA}}, {}, {}, {"y/two.jpg", "x/one.jpg"}, {{"x/one.jpg", "y/two.jpg"}}, 0},
        {"same size, different content", {{"a.jpg", kA}, {"b.jpg", kB}}, {}, {}, {"a.jpg", "b.jpg"}, {}, 0},
        {"three of one size, two identical",
         {{"a.jpg", kA}, {"b.jpg", kB}, {"c.jpg", kA}}, {}, {}, {"a.jpg", "b.jpg", "c.jpg"}, {{"a.jpg", "c.jpg"}}, 0},
        {"path order b, a, c", {{"b/p.jpg", kA}, {"a/p.jpg", kA}, {"c/p.jpg", kA}}, {}, {},
         {"b/p.jpg", "a/p.jpg", "c/p.jpg"}, {{"a/p.jpg", "b/p.jpg", "c/p.jpg"}}, 0},
        {"groups ordered by first path",
         {{"z1.jpg", kB}, {"z2.jpg", kB}, {"m1.jpg", kA}, {"m2.jpg", kA}}, {}, {},
         {"z1.jpg", "z2.jpg", "m2.jpg", "m1.jpg"}, {{"m1.jpg", "m2.jpg"}, {"z1.jpg", "z2.jpg"}}, 0},
        // Code-point order puts U+E000 before U+1F600; UTF-16 order would not.
        {"plain Unicode order", {{"\xF0\x9F\x98\x80.jpg", kA}, {"\xEE\x80\x80.jpg", kA}}, {}, {},
         {"\xF0\x9F\x98\x80.jpg", "\xEE\x80\x80.jpg"}, {{"\xEE\x80\x80.jpg", "\xF0\x9F\x98\x80.jpg"}}, 0},
        {"deleted file", {{"a.jpg", kA}, {"b.jpg", kA}}, {}, {}, {"a.jpg", "b.jpg", "gone.jpg"}, {{"a.jpg", "b.jpg"}}, 1},
        {"symlink to an identical file", {{"a.jpg", kA}, {"b.jpg", kA}}, {"link.jpg=a.jpg"}, {},
         {"a.jpg", "link.jpg", "b.jpg"}, {{"a.jpg", "b.jpg"}}, 1},
        {"folder named like a photo", {{"a.jpg", kA}, {"dir.jpg/inner.txt", kA}}, {}, {}, {"a.jpg", "dir.jpg"}, {}, 1},
        {"hard links are copies", {{"a.jpg", kA}}, {}, {"b.jpg=a.jpg"}, {"a.jpg", "b.jpg"}, {{"a.jpg", "b.jpg"}}, 0},
        {"empty files form one group", {{"e1.jpg", ""}, {"e2.jpg", ""}, {"e3.jpg", ""}}, {}, {},
         {"e3.jpg", "e1.jpg", "e2.jpg"}, {{"e1.jpg", "e2.jpg", "e3.jpg"}}, 0},
        {"lone survivor is no failure", {{"a.jpg", kA}, {"b.jpg", kB}}, {}, {}, {"a.jpg", "b.jpg"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& [name, content] : c.files) test::writeFile(dir / name, content);
        for (const std::string& l : c.symlinks) {
            const auto eq = l.find('=');
            fs::create_symlink(dir / l.substr(eq + 1), dir / l.substr(0, eq));
        }
        for (const std::string& l : c.hardLinks) {
            const auto eq = l.find('=');
            fs::create_hard_link(dir / l.substr(eq + 1), dir / l.substr(0, eq));
        }
        for (const SearchWay& run : kRuns) {
            SCOPED_TRACE(run.name);
            const ExactCopiesResult r = run.search(photosAt(dir, c.photos), {});
            EXPECT_EQ(namesOf(dir, r), c.groups);
            EXPECT_EQ(r.failed, c.failed);
        }
    }
}

// Many size buckets, some members lost or changed as they are reached: every way of
// hashing finds the same groups in the same order and the same failures.
TEST(ExactCopies, ParallelHashingFindsWhatOneThreadFinds) {
    test::TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        const int size = 1 + i % 7;                       // seven buckets
        const char fill = static_cast<char>('a' + i % 3);  // three contents per bucket
        const std::string name = "d" + std::to_string(i % 4) + "/p" + std::to_string(59 - i) + ".jpg";
        test::writeFile(dir / name, std::string(static_cast<size_t>(size) * 1000, fill));
        names.push_back(name);
    }
    names.push_back("missing.jpg");
    // Runs after the first: restore what the previous run changed.
    const auto prepare = [&] {
        test::writeFile(dir / "d1/p58.jpg", std::string(2000, 'b'));
        test::writeFile(dir / "d2/p57.jpg", std::string(3000, 'c'));
    };
    const auto damage = [&](const FileUrl& u) {
        if (u.fsPath() == dir / "d1/p58.jpg") fs::remove(u.fsPath());
        if (u.fsPath() == dir / "d2/p57.jpg") std::ofstream(u.fsPath(), std::ios::app) << "x";
    };
    std::vector<std::vector<std::vector<std::string>>> found;
    std::vector<int64_t> failed;
    for (const SearchWay& run : kRuns) {
        SCOPED_TRACE(run.name);
        prepare();
        const ExactCopiesResult r = run.search(photosAt(dir, names), damage);
        found.push_back(namesOf(dir, r));
        failed.push_back(r.failed);
        EXPECT_EQ(found.back(), found.front());
        EXPECT_EQ(failed.back(), failed.front());
    }
    EXPECT_EQ(failed.front(), 3);  // the missing file, the removed one and the grown one
    EXPECT_EQ(found.front().size(), 21u);
}

TEST(ExactCopies, StopWhileHashingInParallelEndsWithCancelled) {
    test::TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("p" + std::to_string(i) + ".jpg");
        test::writeFile(dir / names.back(), std::string(2 << 20, 'z'));
    }
    std::stop_source stop;
    std::atomic<int> opened = 0;
    LibraryScanner::ExactSearchHooks hooks;
    hooks.threads = 4;
    hooks.rotational = [](uint64_t) { return false; };
    hooks.beforeDigest = [&](const FileUrl&) {
        if (++opened == 3) stop.request_stop();
    };
    EXPECT_THROW(LibraryScanner::duplicates(photosAt(dir, names), {}, stop.get_token(), hooks), Cancelled);
    // Files already claimed finish (cut short per chunk); no new one starts after the stop.
    EXPECT_LE(opened.load(), 6);
}

// On a spinning disk only what the page cache holds is read in parallel; files that need
// the disk follow on the caller's thread, in input order.
TEST(ExactCopies, SpinningDiskReadsUncachedFilesOneAtATime) {
    test::TempDir dir;
    std::vector<std::string> names, uncached;
    for (int i = 0; i < 12; ++i) {
        names.push_back("p" + std::to_string(i) + ".jpg");
        test::writeFile(dir / names.back(), kA);
        if (i % 3 != 0) uncached.push_back(names.back());
    }
    std::mutex mutex;
    std::set<std::thread::id> uncachedThreads;
    std::vector<std::string> order;
    LibraryScanner::ExactSearchHooks hooks;
    hooks.threads = 4;
    hooks.rotational = [](uint64_t) { return true; };
    hooks.cached = [&](const FileUrl& u) {
        return std::find(uncached.begin(), uncached.end(), u.fileName().toStdString()) == uncached.end();
    };
    hooks.beforeDigest = [&](const FileUrl& u) {
        std::lock_guard lock(mutex);
        const std::string name = u.fileName().toStdString();
        if (std::find(uncached.begin(), uncached.end(), name) == uncached.end()) return;
        uncachedThreads.insert(std::this_thread::get_id());
        order.push_back(name);
    };
    const ExactCopiesResult r = LibraryScanner::duplicates(photosAt(dir, names), {}, {}, hooks);
    EXPECT_EQ(uncachedThreads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(order, uncached);
    ASSERT_EQ(r.groups.size(), 1);
    EXPECT_EQ(r.groups[0].size(), 12);
}

TEST(ExactCopies, ReportedPhotosCarryTheCurrentSize) {
    test::TempDir dir;
    test::writeFile(dir / "a.jpg", kA);
    test::writeFile(dir / "b.jpg", kA);
    const ExactCopiesResult r = LibraryScanner::duplicates(photosAt(dir, {"a.jpg", "b.jpg"}));
    ASSERT_EQ(r.groups.size(), 1);
    for (const Photo& p : r.groups[0]) {
        EXPECT_EQ(p.bytes, static_cast<int64_t>(kA.size()));
        EXPECT_EQ(p.width, 10);  // everything else is copied unchanged
        EXPECT_EQ(p.height, 20);
    }
}

TEST(ExactCopies, FileOfUniqueSizeIsNeverOpened) {
    test::TempDir dir;
    test::writeFile(dir / "a.jpg", kA);
    test::writeFile(dir / "short.jpg", "x");
    int calls = 0;
    const ExactCopiesResult r =
        LibraryScanner::duplicates(photosAt(dir, {"a.jpg", "short.jpg"}), [&](const FileUrl&, int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(r.groups.isEmpty());
    EXPECT_EQ(r.failed, 0);
}

TEST(ExactCopies, ChunksReportRunningTotalsOfOneMebibyte) {
    test::TempDir dir;
    const std::string big((5 << 19) + 7, 'q');  // 2.5 MiB + 7
    test::writeFile(dir / "a.jpg", big);
    test::writeFile(dir / "b.jpg", big);
    std::vector<int64_t> totals;
    const ExactCopiesResult r = LibraryScanner::duplicates(
        photosAt(dir, {"a.jpg", "b.jpg"}), [&](const FileUrl& u, int64_t n) {
            if (u.fileName() == QStringLiteral("a.jpg")) totals.push_back(n);
        });
    EXPECT_EQ(totals, (std::vector<int64_t>{1 << 20, 2 << 20, int64_t(big.size())}));
    EXPECT_EQ(r.groups.size(), 1);
}

TEST(ExactCopies, FileAppendedWhileHashedFails) {
    test::TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) test::writeFile(dir / n, kA);
    const fs::path grown = dir / "b.jpg";
    bool appended = false;
    const ExactCopiesResult r = LibraryScanner::duplicates(
        photosAt(dir, {"a.jpg", "b.jpg", "c.jpg"}), [&](const FileUrl& u, int64_t) {
            if (appended || u.fsPath() != grown) return;
            appended = true;
            std::ofstream(grown, std::ios::app) << "more";
        });
    EXPECT_TRUE(appended);
    EXPECT_EQ(namesOf(dir, r), (std::vector<std::vector<std::string>>{{"a.jpg", "c.jpg"}}));
    EXPECT_EQ(r.failed, 1);
}

TEST(ExactCopies, FileTouchedBeforeConfirmationFailsAndItsGroupGoes) {
    test::TempDir dir;
    test::writeFile(dir / "a.jpg", kA);
    test::writeFile(dir / "b.jpg", kA);
    LibraryScanner::ExactSearchHooks hooks;
    hooks.afterHashing = [&] {
        struct timeval times[2] = {{1000000, 0}, {1000000, 0}};
        ASSERT_EQ(::utimes((dir / "b.jpg").c_str(), times), 0);
    };
    const ExactCopiesResult r = LibraryScanner::duplicates(photosAt(dir, {"a.jpg", "b.jpg"}), {}, {}, hooks);
    EXPECT_TRUE(r.groups.isEmpty());
    EXPECT_EQ(r.failed, 1);
}

TEST(ExactCopies, FileDeletedBeforeConfirmationFails) {
    test::TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) test::writeFile(dir / n, kA);
    LibraryScanner::ExactSearchHooks hooks;
    hooks.afterHashing = [&] { fs::remove(dir / "a.jpg"); };
    const ExactCopiesResult r = LibraryScanner::duplicates(photosAt(dir, {"a.jpg", "b.jpg", "c.jpg"}), {}, {}, hooks);
    EXPECT_EQ(namesOf(dir, r), (std::vector<std::vector<std::string>>{{"b.jpg", "c.jpg"}}));
    EXPECT_EQ(r.failed, 1);
}

TEST(ExactCopies, CallbackFailureFailsOnlyThatFile) {
    test::TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) test::writeFile(dir / n, kA);
    const ExactCopiesResult r = LibraryScanner::duplicates(
        photosAt(dir, {"a.jpg", "b.jpg", "c.jpg"}), [&](const FileUrl& u, int64_t) {
            if (u.fileName() == QStringLiteral("a.jpg")) throw std::runtime_error("refused");
        });
    EXPECT_EQ(namesOf(dir, r), (std::vector<std::vector<std::string>>{{"b.jpg", "c.jpg"}}));
    EXPECT_EQ(r.failed, 1);
}

TEST(ExactCopies, StopMidFileEndsWithCancelled) {
    test::TempDir dir;
    const std::string big(3 << 20, 'z');
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) test::writeFile(dir / n, big);
    std::stop_source stop;
    std::vector<int64_t> seen;
    EXPECT_THROW(LibraryScanner::duplicates(photosAt(dir, {"a.jpg", "b.jpg", "c.jpg"}),
                                            [&](const FileUrl&, int64_t n) {
                                                seen.push_back(n);
                                                stop.request_stop();
                                            },
                                            stop.get_token()),
                 Cancelled);
    // Stopped after the first 1 MiB of the first file.
    EXPECT_EQ(seen, (std::vector<int64_t>{1 << 20}));
}

TEST(ExactCopies, CancelledFromCallbackEndsWithCancelled) {
    test::TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg"}) test::writeFile(dir / n, kA);
    int calls = 0;
    EXPECT_THROW(LibraryScanner::duplicates(photosAt(dir, {"a.jpg", "b.jpg"}), [&](const FileUrl&, int64_t) {
        ++calls;
        throw Cancelled();
    }),
                 Cancelled);
    EXPECT_EQ(calls, 1);
}

TEST(ExactCopies, StopBeforeStartEndsWithCancelled) {
    test::TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg"}) test::writeFile(dir / n, kA);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(LibraryScanner::duplicates(photosAt(dir, {"a.jpg", "b.jpg"}), {}, stop.get_token()), Cancelled);
}

TEST(ExactCopies, FifoNamedLikeAPhotoDoesNotBlock) {
    test::TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) test::writeFile(dir / n, kA);
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
    // c.jpg is stamped as a regular file, then swapped for a FIFO before it is opened: a
    // blocking open would wait forever for a writer.
    const fs::path swapped = dir / "c.jpg";
    bool swappedIt = false;
    const ExactCopiesResult r = LibraryScanner::duplicates(
        photosAt(dir, {"a.jpg", "b.jpg", "c.jpg", "pipe.jpg"}), [&](const FileUrl& u, int64_t) {
            if (swappedIt || u.fileName() != QStringLiteral("a.jpg")) return;
            swappedIt = true;
            fs::remove(swapped);
            ASSERT_EQ(::mkfifo(swapped.c_str(), 0644), 0);
        });
    EXPECT_TRUE(swappedIt);
    EXPECT_EQ(namesOf(dir, r), (std::vector<std::vector<std::string>>{{"a.jpg", "b.jpg"}}));
    EXPECT_EQ(r.failed, 2);  // the FIFO from the start, and the swapped file
}

}  // namespace
}  // namespace kerravine
