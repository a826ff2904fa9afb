#include "similarity/SimilarityEngine.h"

#include "platform/Errors.h"
#include "platform/image/ImageSource.h"

#include "Fixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace kerravine {
namespace {

Photo photoAt(const std::string& path) { return Photo{*FileUrl::fromPath(path), 1, 100, 100, {}}; }

// A file system and decoder in memory, with hooks at each step a scan takes.
class FakeFiles {
public:
    FakeFiles() { pool_.setMaxThreadCount(8); }

    void add(const std::string& path, const VisualFingerprint& f) {
        std::lock_guard lock(m_);
        FileVersion& v = versions_[path];
        v = FileVersion{1, next_++, S_IFREG, 100, FileTime{978307201, 0}, FileTime{5, 0}, FileTime{978307202, 0}};
        prints_[path] = f;
    }
    void remove(const std::string& path) {
        std::lock_guard lock(m_);
        versions_.erase(path);
    }
    void touch(const std::string& path) {
        std::lock_guard lock(m_);
        versions_[path].size += 1;
    }
    void replaceInode(const std::string& path) {  // same stamp, another file (cp -p)
        std::lock_guard lock(m_);
        versions_[path].inode = next_++;
    }
    void breakDecode(const std::string& path) {
        std::lock_guard lock(m_);
        prints_.erase(path);
    }
    int decodes(const std::string& path) {
        std::lock_guard lock(m_);
        return decodes_[path];
    }
    int maxInside() {
        std::lock_guard lock(m_);
        return maxInside_;
    }
    int inside() {
        std::lock_guard lock(m_);
        return inside_;
    }

    std::function<void(const std::string&, int readNumber)> onRead;  // readNumber counts per path from 1
    std::function<void(const std::string&)> onDecode;
    int holdUntilInside = 0;  // decodes wait (up to 2 s) until this many have run at once
    double now = 10.0;
    double tick = 0.0;        // the clock moves by this much at each reading

    ScanServices services() {
        ScanServices s;
        s.readVersion = [this](const FileUrl& url) {
            const std::string path = url.pathUtf8();
            int n;
            {
                std::lock_guard lock(m_);
                n = ++reads_[path];
            }
            if (onRead) onRead(path, n);
            std::lock_guard lock(m_);
            const auto it = versions_.find(path);
            if (it == versions_.end()) throw FileError(ENOENT, url.fsPath());
            return it->second;
        };
        s.fingerprint = [this](const FileUrl& url) {
            const std::string path = url.pathUtf8();
            if (onDecode) onDecode(path);
            std::unique_lock lock(m_);
            ++decodes_[path];
            ++inside_;
            maxInside_ = std::max(maxInside_, inside_);
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(2), [&] { return maxInside_ >= holdUntilInside; });
            --inside_;
            const auto it = prints_.find(path);
            if (it == prints_.end()) throw image::ImageError(259, "corrupt");
            return it->second;
        };
        s.clock = [this] {
            std::lock_guard lock(m_);
            now += tick;
            return now;
        };
        s.pool = &pool_;
        return s;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::map<std::string, FileVersion> versions_;
    std::map<std::string, VisualFingerprint> prints_;
    std::map<std::string, int> decodes_, reads_;
    int inside_ = 0, maxInside_ = 0;
    uint64_t next_ = 1;
    QThreadPool pool_;
};

struct Progress {
    std::mutex m;
    std::vector<std::pair<int64_t, int64_t>> calls;
    ScanProgress callback() {
        return [this](int64_t done, int64_t total) {
            std::lock_guard lock(m);
            calls.emplace_back(done, total);
        };
    }
};

SimilarityResult scanWith(FakeFiles& files, const PhotoList& photos, const FingerprintCache& cache = {},
                          int concurrency = 4, ScanProgress progress = {}, std::stop_token token = {},
                          SimilarityLevel level = SimilarityLevel::balanced) {
    return SimilarityEngine::scan(photos, level, cache, concurrency, progress, token, files.services());
}

VisualFingerprint detailed(uint64_t seed) {
    std::mt19937_64 rng(seed);
    return test::handMade(rng);
}

TEST(Scan, EmptyListReturnsNothingAndReportsNothing) {
    FakeFiles files;
    Progress progress;
    const SimilarityResult r = scanWith(files, {}, {}, 4, progress.callback());
    EXPECT_TRUE(r.groups.isEmpty());
    EXPECT_TRUE(r.cache.isEmpty());
    EXPECT_EQ(r.unreadable, 0);
    EXPECT_EQ(r.lowDetail, 0);
    EXPECT_TRUE(progress.calls.empty());
}

TEST(Scan, ReusesCachedFingerprintsOnlyWhileTheFileIsUnchanged) {
    FakeFiles files;
    const PhotoList photos = {photoAt("/p/a.jpg"), photoAt("/p/b.jpg"), photoAt("/p/c.jpg")};
    for (const auto& p : photos) files.add(p.url.pathUtf8(), detailed(qHash(p.url.path())));
    const SimilarityResult first = scanWith(files, photos);
    ASSERT_EQ(first.cache.size(), 3);

    const SimilarityResult second = scanWith(files, photos, first.cache);
    for (const auto& p : photos) {
        EXPECT_EQ(files.decodes(p.url.pathUtf8()), 1) << p.url.pathUtf8();
        EXPECT_EQ(second.cache[p.url].fingerprint, first.cache[p.url].fingerprint);  // the same entry, shared
    }

    files.touch("/p/a.jpg");         // a new version
    files.replaceInode("/p/b.jpg");  // another file with the same stamp
    const SimilarityResult third = scanWith(files, photos, second.cache);
    EXPECT_EQ(files.decodes("/p/a.jpg"), 2);
    EXPECT_EQ(files.decodes("/p/b.jpg"), 2);
    EXPECT_EQ(files.decodes("/p/c.jpg"), 1);
    EXPECT_EQ(third.cache[photos[0].url].version.size, 101);
    EXPECT_EQ(third.unreadable, 0);
}

TEST(Scan, CachedFingerprintOfAFileOverwrittenWithTheSameStampIsNotReused) {
    test::TempDir dir;
    const auto path = dir / "a.jpg";
    test::writeFile(path, "first version");
    const PhotoList photos = {Photo{*FileUrl::fromPath(path.string()), 1, 13, 13, {}}};
    int decodes = 0;
    ScanServices services;  // the real file versions
    services.fingerprint = [&](const FileUrl&) {
        ++decodes;
        return detailed(decodes);
    };
    const auto scan = [&](const FingerprintCache& cache) {
        return SimilarityEngine::scan(photos, SimilarityLevel::balanced, cache, 1, {}, {}, services);
    };
    const SimilarityResult first = scan({});
    ASSERT_EQ(first.cache.size(), 1);
    const SimilarityResult second = scan(first.cache);
    EXPECT_EQ(decodes, 1);

    const FingerprintStamp stamp = FingerprintStamp::read(path);
    ASSERT_TRUE(test::overwriteKeepingStamp(path, "other version"));
    ASSERT_EQ(FingerprintStamp::read(path), stamp);
    const SimilarityResult third = scan(second.cache);
    EXPECT_EQ(decodes, 2);
    EXPECT_NE(third.cache[photos[0].url].fingerprint, first.cache[photos[0].url].fingerprint);
}

TEST(Scan, UnreadablePhotosLeaveTheCache) {
    FakeFiles files;
    const PhotoList photos = {photoAt("/p/gone.jpg"), photoAt("/p/changing.jpg"), photoAt("/p/broken.jpg"),
                              photoAt("/p/flat.jpg"), photoAt("/p/fine.jpg")};
    for (const auto& p : photos) files.add(p.url.pathUtf8(), detailed(1));
    VisualFingerprint flat = detailed(2);
    flat.deviation = 0.0249;
    files.add("/p/flat.jpg", flat);
    FingerprintCache cache = scanWith(files, photos).cache;
    ASSERT_EQ(cache.size(), 5);

    files.remove("/p/gone.jpg");
    files.breakDecode("/p/broken.jpg");
    files.touch("/p/broken.jpg");
    files.onRead = [&](const std::string& path, int n) {
        if (path == "/p/changing.jpg" && n == 4) files.touch(path);  // between this scan's two reads
    };
    const SimilarityResult r = scanWith(files, photos, cache);
    EXPECT_EQ(r.unreadable, 3);
    EXPECT_EQ(r.lowDetail, 1);
    EXPECT_EQ(r.cache.size(), 2);
    EXPECT_TRUE(r.cache.contains(photos[3].url));  // low detail is cached, never grouped
    EXPECT_TRUE(r.cache.contains(photos[4].url));
    EXPECT_TRUE(r.groups.isEmpty());
}

TEST(Scan, ProgressIsThrottledButAlwaysReportsTheLast) {
    FakeFiles files;
    PhotoList photos;
    for (int i = 0; i < 3; ++i) {
        photos.append(photoAt("/p/" + std::to_string(i)));
        files.add(photos.back().url.pathUtf8(), detailed(1));
    }
    Progress quick;
    scanWith(files, photos, {}, 4, quick.callback());
    EXPECT_EQ(quick.calls, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {3, 3}}));

    files.tick = 0.25;
    Progress slow;
    scanWith(files, photos, {}, 1, slow.callback());
    EXPECT_EQ(slow.calls, (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST(Scan, RunsAtMostFourChildrenAndAtLeastOne) {
    const struct {
        int concurrency;
        int expected;
    } rows[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}, {10, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.concurrency);
        FakeFiles files;
        PhotoList photos;
        for (int i = 0; i < 2 * row.expected; ++i) {
            photos.append(photoAt("/p/" + std::to_string(i)));
            files.add(photos.back().url.pathUtf8(), detailed(static_cast<uint64_t>(i)));
        }
        files.holdUntilInside = row.expected;
        const SimilarityResult r = scanWith(files, photos, {}, row.concurrency);
        EXPECT_EQ(files.maxInside(), row.expected);
        EXPECT_EQ(r.cache.size(), photos.size());
    }
}

TEST(Scan, CancellationAtEveryPointEndsWithCancelled) {
    enum Point { before, firstRead, decode, secondRead, firstProgress, lastProgress };
    for (const Point point : {before, firstRead, decode, secondRead, firstProgress, lastProgress}) {
        SCOPED_TRACE(static_cast<int>(point));
        FakeFiles files;
        PhotoList photos;
        for (int i = 0; i < 12; ++i) {
            photos.append(photoAt("/p/" + std::to_string(i)));
            files.add(photos.back().url.pathUtf8(), detailed(static_cast<uint64_t>(i % 3)));
        }
        std::stop_source stop;
        if (point == before) stop.request_stop();
        files.onRead = [&](const std::string& path, int n) {
            if (path != "/p/5") return;
            if ((point == firstRead && n == 1) || (point == secondRead && n == 2)) stop.request_stop();
        };
        files.onDecode = [&](const std::string& path) {
            if (point == decode && path == "/p/5") stop.request_stop();
        };
        const ScanProgress progress = [&](int64_t done, int64_t total) {
            if ((point == firstProgress && done == 1) || (point == lastProgress && done == total)) stop.request_stop();
        };
        EXPECT_THROW((void)scanWith(files, photos, {}, 4, progress, stop.get_token()), Cancelled);
        EXPECT_EQ(files.inside(), 0);  // no child outlives the scan
    }
}

TEST(Scan, GroupsDoNotDependOnInputOrder) {
    FakeFiles files;
    PhotoList photos;
    std::mt19937_64 rng(5);
    std::vector<VisualFingerprint> sources;
    for (int s = 0; s < 6; ++s) sources.push_back(test::handMade(rng));
    for (int i = 0; i < 40; ++i) {
        VisualFingerprint f = sources[static_cast<size_t>(i % 6)];
        f.hash = test::flipBits(f.hash, static_cast<int>(rng() % 7), rng);
        // Names whose path order is neither the creation order nor its reverse.
        photos.append(photoAt("/p/" + std::to_string((i * 7) % 40) + (i % 2 ? "B" : "a")));
        files.add(photos.back().url.pathUtf8(), f);
    }
    const SimilarityResult reference = scanWith(files, photos);
    ASSERT_GE(reference.groups.size(), 3);
    for (int trial = 0; trial < 4; ++trial) {
        std::shuffle(photos.begin(), photos.end(), rng);
        const SimilarityResult r = scanWith(files, photos, {}, 1 + trial);
        ASSERT_EQ(r.groups.size(), reference.groups.size());
        for (qsizetype g = 0; g < r.groups.size(); ++g) EXPECT_EQ(r.groups[g].photos, reference.groups[g].photos);
    }
    // Anchors come first in path order, and so do their groups.
    for (const auto& g : reference.groups) {
        EXPECT_EQ(g.photos.front(), g.anchor);
        EXPECT_EQ(inPathOrder(g.photos), g.photos);
    }
}

// Real files through the image module.
QImage pattern(int w, int h, double phase) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const int r = int(127 + 120 * std::sin(7 * u + phase) * std::cos(3 * v));
            const int g = int(127 + 120 * std::cos(5 * v * u + phase));
            const int b = int(127 + 120 * std::sin(11 * v - 2 * phase));
            img.setPixel(x, y, qRgb(r, g, b));
        }
    return img;
}

TEST(Scan, FindsNearDuplicateFilesOnDisk) {
    test::TempDir dir;
    const QImage original = pattern(300, 200, 0.3);
    const auto save = [&](const QImage& img, const std::string& name) {
        ASSERT_TRUE(img.save(QString::fromStdString((dir / name).string()), "PNG"));
    };
    save(original, "a.png");
    save(original, "b-copy.png");
    save(original.scaled(150, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "c-half.png");
    save(original.mirrored(true, false), "d-mirrored.png");
    save(pattern(300, 200, 2.1), "e-other.png");
    QImage flat(120, 80, QImage::Format_RGB32);
    flat.fill(qRgb(40, 90, 200));
    save(flat, "f-flat.png");
    test::writeFile(dir / "g-broken.png", "\x89PNG\r\n\x1a\n not really");

    PhotoList photos;
    for (const char* name : {"g-broken.png", "e-other.png", "d-mirrored.png", "c-half.png", "b-copy.png", "a.png", "f-flat.png"})
        photos.append(Photo{*FileUrl::fromFsPath(dir / name), 1, 1, 1, {}});
    const SimilarityResult r =
        SimilarityEngine::scan(photos, SimilarityLevel::balanced, {}, 4, {}, {});
    EXPECT_EQ(r.unreadable, 1);
    EXPECT_EQ(r.lowDetail, 1);
    EXPECT_EQ(r.cache.size(), 6);
    ASSERT_EQ(r.groups.size(), 1);
    PhotoList expected;
    for (const char* name : {"a.png", "b-copy.png", "c-half.png", "d-mirrored.png"})
        expected.append(Photo{*FileUrl::fromFsPath(dir / name), 1, 1, 1, {}});
    EXPECT_EQ(r.groups[0].photos, expected);
}

TEST(Scan, PanoramaAspectIsExact) {
    test::TempDir dir;
    ASSERT_TRUE(pattern(4000, 60, 0.0).save(QString::fromStdString((dir / "wide.png").string()), "PNG"));
    const VisualFingerprint f = SimilarityEngine::fingerprint(*FileUrl::fromFsPath(dir / "wide.png"));
    EXPECT_NEAR(f.aspect, 4000.0 / 60.0, 1e-9);
    test::writeFile(dir / "empty.png", "");
    try {
        (void)SimilarityEngine::fingerprint(*FileUrl::fromFsPath(dir / "empty.png"));
        ADD_FAILURE() << "an empty file has no fingerprint";
    } catch (const image::ImageError& e) {
        EXPECT_EQ(e.code(), 259);
    }
}

}  // namespace
}  // namespace kerravine
