#include "similarity/visual/VisionSimilarityEngine.h"

#include "platform/Scheduler.h"
#include "support/TestUtil.h"
#include "SyntheticPrints.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace kerravine {
namespace {

namespace engine = VisionSimilarityEngine;

Photo photoAt(const std::string& path) { return Photo{*FileUrl::fromPath(path), 1, 10, 10, {}}; }

// Photos whose "print" is one number; the raw distance is the difference. Flat ones fail
// as low-detail; stamps come from a table the test may change while the scan runs.
struct Fake {
    std::map<QString, float> value;
    std::map<QString, int64_t> size;
    std::map<QString, uint64_t> inode;
    std::set<QString> flat;
    std::atomic<int> prints = 0;
    std::function<void(const FileUrl&)> onSecondRead;
    std::mutex mutex;
    std::map<QString, int> reads;
    ManualScheduler clock;

    VisionScanServices services() {
        VisionScanServices s;
        s.readVersion = [this](const FileUrl& u) {
            std::lock_guard lock(mutex);
            if (++reads[u.path()] % 2 == 0 && onSecondRead) onSecondRead(u);
            return FileVersion{1, inode[u.path()], S_IFREG, size[u.path()], FileTime{978307201, 0}, {}, {}};
        };
        s.feature = [this](const FileUrl& u, const std::stop_token&) -> FeaturePrintPtr {
            ++prints;
            if (flat.count(u.path())) throw Error(engine::kDomain, engine::kLowDetailCode, engine::kLowDetailText);
            return std::make_shared<const FeaturePrint>(std::vector<float>{value.at(u.path()), 1.0f});
        };
        s.rawDistance = [](const FeaturePrint& a, const FeaturePrint& b) { return std::fabs(a.values()[0] - b.values()[0]); };
        s.clock = &clock;
        return s;
    }
    Photo add(const std::string& path, float v) {
        value[QString::fromStdString(path)] = v;
        size[QString::fromStdString(path)] = 100;
        return photoAt(path);
    }
};

using Reports = std::vector<std::pair<double, QString>>;

VisionScanResult run(Fake& fake, const PhotoList& photos, Reports* reports = nullptr,
                     SimilarityLevel level = SimilarityLevel::strict, const FeaturePrintCache& cache = {}) {
    return engine::scan(photos, level, cache, 4, [&](double f, const QString& t) {
        if (reports) reports->emplace_back(f, t);
    }, {}, fake.services());
}

TEST(VisionScanTest, ProgressSequences) {
    {
        Fake fake;
        Reports r;
        const auto result = run(fake, {}, &r);
        EXPECT_TRUE(result.groups.isEmpty() && result.cache.isEmpty() && result.failures.isEmpty());
        EXPECT_EQ(r, (Reports{{0.75, "Indexing visual features…"}, {0.8, "Grouping matches…"}}));
    }
    {
        Fake fake;
        Reports r;
        const auto result = run(fake, {fake.add("/p/a.jpg", 0.0f)}, &r);
        EXPECT_TRUE(result.groups.isEmpty());
        EXPECT_EQ(result.cache.size(), 1);
        EXPECT_EQ(r, (Reports{{0.75, "Analyzing 1 of 1…"}, {0.75, "Indexing visual features…"},
                              {0.8, "Grouping matches…"}, {1.0, "Grouping 1 of 1…"}}));
    }
    {
        // The clock stands still: after the first report only each phase's last one is due,
        // so "Grouping 1 of 3…" is skipped because the phases share the last-report time.
        Fake fake;
        Reports r;
        run(fake, {fake.add("/p/a.jpg", 0.0f), fake.add("/p/b.jpg", 5.0f), fake.add("/p/c.jpg", 9.0f)}, &r);
        EXPECT_EQ(r, (Reports{{0.25, "Analyzing 1 of 3…"}, {0.75, "Analyzing 3 of 3…"}, {0.75, "Indexing visual features…"},
                              {0.8, "Grouping matches…"}, {1.0, "Grouping 3 of 3…"}}));
    }
}

TEST(VisionScanTest, RadiusIsInclusiveAndGroupsFollowPathOrder) {
    Fake fake;
    PhotoList photos = {fake.add("/p/d.jpg", 0.31f), fake.add("/p/b.jpg", 0.30f), fake.add("/p/a.jpg", 0.0f),
                        fake.add("/p/c.jpg", 5.0f), fake.add("/p/e.jpg", 5.2f)};
    const auto expected = run(fake, photos);
    ASSERT_EQ(expected.groups.size(), 2);
    const SimilarityGroup& g = expected.groups[0];
    EXPECT_EQ(g.anchor.url.path(), "/p/a.jpg");
    ASSERT_EQ(g.photos.size(), 2);
    EXPECT_EQ(g.photos[1].url.path(), "/p/b.jpg");  // 0.30 joins; d at 0.31 does not
    EXPECT_EQ(g.distances.value(g.photos[1].url), 0.30f);
    EXPECT_FALSE(g.distances.contains(g.anchor.url));
    EXPECT_EQ(expected.groups[1].anchor.url.path(), "/p/c.jpg");

    std::mt19937 rng(3);
    for (int k = 0; k < 5; ++k) {
        std::shuffle(photos.begin(), photos.end(), rng);
        const auto again = run(fake, photos);
        ASSERT_EQ(again.groups.size(), expected.groups.size());
        for (qsizetype i = 0; i < again.groups.size(); ++i) {
            EXPECT_EQ(again.groups[i].photos, expected.groups[i].photos);
            EXPECT_EQ(again.groups[i].distances, expected.groups[i].distances);
        }
    }
}

TEST(VisionScanTest, CacheIsReusedOnlyForTheSameFileVersionAndRevision) {
    Fake fake;
    const PhotoList photos = {fake.add("/p/a.jpg", 0.0f), fake.add("/p/b.jpg", 1.0f), fake.add("/p/c.jpg", 2.0f),
                              fake.add("/p/d.jpg", 3.0f)};
    const auto first = run(fake, photos);
    ASSERT_EQ(first.cache.size(), 4);
    EXPECT_EQ(fake.prints.load(), 4);

    FeaturePrintCache cache = first.cache;
    cache[photos[1].url].revision = kFeaturePrintRevision + 1;  // another revision: recomputed
    fake.size["/p/c.jpg"] = 200;                                // file changed: recomputed
    fake.inode["/p/d.jpg"] = 7;                                 // another file, same stamp: recomputed
    cache.insert(*FileUrl::fromPath("/p/gone.jpg"), first.cache.value(photos[0].url));
    fake.prints = 0;
    const auto second = run(fake, photos, nullptr, SimilarityLevel::strict, cache);
    EXPECT_EQ(fake.prints.load(), 3);
    EXPECT_EQ(second.cache.size(), 4);  // the unscanned entry is dropped
    EXPECT_EQ(second.cache.value(photos[0].url).print, first.cache.value(photos[0].url).print);
    EXPECT_NE(second.cache.value(photos[3].url).print, first.cache.value(photos[3].url).print);
    EXPECT_EQ(second.cache.value(photos[1].url).revision, kFeaturePrintRevision);
    EXPECT_EQ(second.cache.value(photos[2].url).version.size, 200);
}

TEST(VisionScanTest, CachedPrintOfAFileOverwrittenWithTheSameStampIsNotReused) {
    test::TempDir dir;
    const auto path = dir / "a.jpg";
    test::writeFile(path, "first version");
    const PhotoList photos = {Photo{*FileUrl::fromPath(path.string()), 1, 13, 13, {}}};
    std::atomic<int> prints = 0;
    VisionScanServices services;  // the real file versions
    services.feature = [&](const FileUrl&, const std::stop_token&) {
        return std::make_shared<const FeaturePrint>(std::vector<float>{float(++prints), 1.0f});
    };
    services.rawDistance = [](const FeaturePrint& a, const FeaturePrint& b) { return std::fabs(a.values()[0] - b.values()[0]); };
    const auto scan = [&](const FeaturePrintCache& cache) {
        return engine::scan(photos, SimilarityLevel::strict, cache, 1, {}, {}, services);
    };
    const auto first = scan({});
    ASSERT_EQ(first.cache.size(), 1);
    const auto second = scan(first.cache);
    EXPECT_EQ(prints.load(), 1);

    const FingerprintStamp stamp = FingerprintStamp::read(path);
    ASSERT_TRUE(test::overwriteKeepingStamp(path, "other version"));
    ASSERT_EQ(FingerprintStamp::read(path), stamp);
    const auto third = scan(second.cache);
    EXPECT_EQ(prints.load(), 2);
    EXPECT_NE(third.cache.value(photos[0].url).print, first.cache.value(photos[0].url).print);
}

TEST(VisionScanTest, FileChangedBetweenStampReadsFails) {
    Fake fake;
    const PhotoList photos = {fake.add("/p/a.jpg", 0.0f), fake.add("/p/b.jpg", 0.1f)};
    const auto first = run(fake, photos);
    fake.onSecondRead = [&](const FileUrl& u) {
        if (u.path() == "/p/b.jpg") fake.size["/p/b.jpg"] += 1;
    };
    const auto second = run(fake, photos, nullptr, SimilarityLevel::strict, first.cache);  // b from the cache
    EXPECT_EQ(second.failures, QStringList{"b.jpg: The file changed while it was read."});
    EXPECT_FALSE(second.cache.contains(photos[1].url));
    EXPECT_TRUE(second.groups.isEmpty());
}

TEST(VisionScanTest, FailuresInPathOrderAndAllFlatIsAnError) {
    Fake fake;
    PhotoList photos = {fake.add("/p/z.jpg", 0.0f), fake.add("/p/m.jpg", 0.0f), fake.add("/p/a.jpg", 0.0f)};
    fake.flat = {"/p/z.jpg", "/p/m.jpg"};
    const auto some = run(fake, photos);
    EXPECT_EQ(some.failures, (QStringList{"m.jpg: Too little image detail; use Exact Copies.",
                                          "z.jpg: Too little image detail; use Exact Copies."}));
    fake.flat.insert("/p/a.jpg");
    try {
        run(fake, photos);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "Kerravine.Vision");
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), "Could not analyze any photos. a.jpg: Too little image detail; use Exact Copies.");
    }
}

TEST(VisionScanTest, CancellationEndsTheScanInEachPhase) {
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase);
        Fake fake;
        PhotoList photos;
        for (int i = 0; i < 40; ++i) photos.push_back(fake.add("/p/" + std::to_string(100 + i) + ".jpg", float(i)));
        std::stop_source stop;
        VisionScanServices s = fake.services();
        std::atomic<int> running = 0, started = 0;
        auto feature = s.feature;
        s.feature = [&](const FileUrl& u, const std::stop_token& t) {
            ++running;
            if (++started == 10 && phase == 0) stop.request_stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto p = feature(u, t);
            --running;
            return p;
        };
        auto raw = s.rawDistance;
        s.rawDistance = [&](const FeaturePrint& a, const FeaturePrint& b) {
            if (phase == 1) stop.request_stop();
            return raw(a, b);
        };
        EXPECT_THROW(engine::scan(photos, SimilarityLevel::loose, {}, 4, {}, stop.get_token(), s), Cancelled);
        EXPECT_EQ(running.load(), 0);  // no child outlives the scan
    }
}

// Real files through the real decoder: a scene, its re-encoded half-size copy and an
// unrelated picture.
TEST(VisionScanTest, GroupsRealJpegs) {
    test::TempDir dir;
    auto sceneImage = [](uint32_t seed) {
        QImage img(640, 480, QImage::Format_RGB32);
        QRandomGenerator rng(seed);
        img.fill(qRgb(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256))));
        for (int k = 0; k < 30; ++k) {
            const int x0 = int(rng.bounded(600)), y0 = int(rng.bounded(440)), w = 20 + int(rng.bounded(120)), h = 20 + int(rng.bounded(120));
            const QRgb c = qRgb(int(rng.bounded(256)), int(rng.bounded(256)), int(rng.bounded(256)));
            for (int y = y0; y < std::min(480, y0 + h); ++y)
                for (int x = x0; x < std::min(640, x0 + w); ++x) img.setPixel(x, y, c);
        }
        return img;
    };
    const QImage a = sceneImage(1);
    ASSERT_TRUE(a.save(QString::fromStdString((dir / "a.jpg").string()), "JPG", 92));
    ASSERT_TRUE(a.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .save(QString::fromStdString((dir / "b.jpg").string()), "JPG", 70));
    ASSERT_TRUE(sceneImage(2).save(QString::fromStdString((dir / "c.jpg").string()), "JPG", 90));
    QImage flat(200, 200, QImage::Format_RGB32);
    flat.fill(qRgb(90, 90, 90));
    ASSERT_TRUE(flat.save(QString::fromStdString((dir / "d.jpg").string()), "JPG", 90));
    PhotoList photos;
    for (const char* n : {"c.jpg", "b.jpg", "d.jpg", "a.jpg"}) photos.push_back(photoAt((dir / n).string()));

    const auto result = engine::scan(photos, SimilarityLevel::strict, {}, 4, {});
    ASSERT_EQ(result.groups.size(), 1);
    EXPECT_EQ(result.groups[0].photos.size(), 2);
    EXPECT_EQ(result.groups[0].anchor.url.fileName(), "a.jpg");
    EXPECT_EQ(result.failures, QStringList{"d.jpg: Too little image detail; use Exact Copies."});
    EXPECT_EQ(result.cache.size(), 3);
}

// Prints cached by the previous revision (of its own size) are made again with the real
// print, never compared with the new ones; the cache keeps only the new revision.
TEST(VisionScanTest, RevisionOnePrintsInTheCacheAreRecomputed) {
    test::TempDir dir;
    QImage img(480, 320, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb((x * 3) % 256, (y * 7) % 256, ((x / 16 + y / 16) % 2) * 200));
    ASSERT_TRUE(img.save(QString::fromStdString((dir / "a.jpg").string()), "JPG", 92));
    ASSERT_TRUE(img.scaled(240, 160, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .save(QString::fromStdString((dir / "b.jpg").string()), "JPG", 80));
    const PhotoList photos = {photoAt((dir / "a.jpg").string()), photoAt((dir / "b.jpg").string())};
    FeaturePrintCache cache;
    std::vector<float> old(632, 0.0f);  // revision 1's layout
    old[0] = 1.0f;
    const auto stale = std::make_shared<const FeaturePrint>(old);
    for (const Photo& p : photos) cache.insert(p.url, CachedFeaturePrint{FileVersion::read(p.url.fsPath()), stale, 1});

    const auto result = engine::scan(photos, SimilarityLevel::strict, cache, 2, {});
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.join("; ").toStdString();
    ASSERT_EQ(result.cache.size(), 2);
    for (const Photo& p : photos) {
        const CachedFeaturePrint& e = result.cache.value(p.url);
        EXPECT_EQ(e.revision, 2);
        EXPECT_NE(e.print, stale);
        EXPECT_EQ(e.print->values().size(), size_t(kFeaturePrintSize));
    }
    ASSERT_EQ(result.groups.size(), 1);  // the same picture at half size, by the new prints
}

// With the print distance the scan searches projected points; the groups and distances
// are those of the plain search (forced here by passing the same distance as a service).
TEST(VisionScanTest, ProjectedSearchGivesThePlainGroups) {
    const std::vector<FeaturePrintPtr>& prints = synthetic_prints::syntheticLibrary(500);
    PhotoList photos;
    std::map<QString, FeaturePrintPtr> byPath;
    for (size_t i = 0; i < prints.size(); ++i) {
        photos.push_back(photoAt("/lib/" + std::to_string(1000 + i) + ".jpg"));
        byPath[photos.back().url.path()] = prints[i];
    }
    ManualScheduler clock;
    VisionScanServices projected;
    projected.readVersion = [](const FileUrl&) { return FileVersion{1, 1, S_IFREG, 100, FileTime{978307201, 0}, {}, {}}; };
    projected.feature = [&](const FileUrl& u, const std::stop_token&) { return byPath.at(u.path()); };
    projected.clock = &clock;
    VisionScanServices plain = projected;
    plain.rawDistance = [](const FeaturePrint& a, const FeaturePrint& b) { return featureDistance(a, b); };
    for (SimilarityLevel level : {SimilarityLevel::strict, SimilarityLevel::balanced, SimilarityLevel::loose}) {
        const auto expected = engine::scan(photos, level, {}, 4, {}, {}, plain);
        const auto got = engine::scan(photos, level, {}, 4, {}, {}, projected);
        ASSERT_FALSE(expected.groups.isEmpty());
        ASSERT_EQ(got.groups.size(), expected.groups.size());
        for (qsizetype g = 0; g < got.groups.size(); ++g) {
            EXPECT_EQ(got.groups[g].anchor.url, expected.groups[g].anchor.url);
            EXPECT_EQ(got.groups[g].photos.size(), expected.groups[g].photos.size());
            EXPECT_EQ(got.groups[g].distances, expected.groups[g].distances);
        }
    }
}

}  // namespace
}  // namespace kerravine
