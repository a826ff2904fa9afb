// Similarity runs and import preparation with fake engines and a fake availability inspector.
#include "library/LibraryModel.h"
#include "library/devices/AvailabilityInspector.h"
#include "platform/Errors.h"
#include "similarity/visual/VisionSimilarityEngine.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace kerravine;
using test::waitUntil;

namespace {

Photo photo(const char* path) { return Photo{*FileUrl::fromPath(std::string_view(path)), 1, 1, 1, std::nullopt}; }

// Reports every photo readable with a fixed stamp; can be held until released.
class FakeInspector : public AvailabilityInspector {
public:
    std::atomic<bool> hold{false};
    std::atomic<int> held{0};  // passes that reached the hold
    std::atomic<int> passes{0};
    LibraryAvailability inspect(const QList<FileUrl>& folders, const PhotoList& photos) override {
        if (hold) ++held;
        while (hold) QThread::msleep(1);
        ++passes;
        LibraryAvailability a;
        for (const FileUrl& f : folders) a.folders.insert(f, FolderState::online);
        for (const Photo& p : photos) {
            a.readable.insert(p.url);
            a.stamps.insert(p.url, FingerprintStamp{1, 1.0, std::nullopt});
        }
        return a;
    }
};

struct Fixture {
    std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>();
    QStringList statuses;
    std::unique_ptr<LibraryModel> model;

    explicit Fixture(SimilarityEngines engines, ReviewMarks marks = {},
                     PhotoList photos = {photo("/lib/a.jpg"), photo("/lib/b.jpg"), photo("/lib/c.jpg")}) {
        LibrarySession s;
        s.folders = {*FileUrl::fromPath(std::string_view("/lib"))};
        s.photos = photos;
        s.reviewMarks = marks;
        LibraryModelOptions options;
        options.inspector = inspector;
        options.engines = std::move(engines);
        model = std::make_unique<LibraryModel>("/nonexistent/kerravine/library.json", s, options);
        EXPECT_TRUE(waitUntil([&] { return model->availablePhotos().size() == photos.size(); }));
        QObject::connect(model.get(), &LibraryModel::statusChanged, [this] { statuses << model->status(); });
        model->setSimilarityMethod(SimilarityMethod::nearDuplicates);
    }
};

}  // namespace

TEST(SimilarityRunFakes, ProgressAfterStopIsDroppedAndTheRunEndsCancelled) {
    std::atomic<bool> proceed{false};
    SimilarityEngines engines;
    engines.near = [&](const PhotoList&, SimilarityLevel, const FingerprintCache&,
                       const std::function<void(int64_t, int64_t)>& progress, const std::stop_token&) {
        progress(1, 3);
        while (!proceed) QThread::msleep(1);
        progress(2, 3);  // the engine has not noticed the stop yet
        return SimilarityResult{};
    };
    Fixture f(engines);
    f.model->findSimilar();
    ASSERT_TRUE(waitUntil([&] { return f.model->status() == QStringLiteral("Analyzing 1 of 3…"); }));
    f.model->cancelSimilarity();
    EXPECT_EQ(f.model->status(), QStringLiteral("Stopping…"));
    proceed = true;
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }));
    EXPECT_EQ(f.model->status(), QStringLiteral("Scan cancelled"));
    EXPECT_FALSE(f.statuses.contains(QStringLiteral("Analyzing 2 of 3…")));
    EXPECT_TRUE(f.model->similarGroups().isEmpty());
    EXPECT_FALSE(f.model->similarityComplete());
    EXPECT_FALSE(f.model->similarityRunning());
}

TEST(SimilarityRunFakes, ProgressOfAnEarlierRunIsDropped) {
    std::function<void(int64_t, int64_t)> firstRunProgress;
    std::atomic<int> runs{0};
    std::atomic<bool> releaseSecond{false};
    std::mutex m;
    SimilarityEngines engines;
    engines.near = [&](const PhotoList&, SimilarityLevel, const FingerprintCache&,
                       const std::function<void(int64_t, int64_t)>& progress, const std::stop_token&) {
        if (runs.fetch_add(1) == 0) {
            std::lock_guard lock(m);
            firstRunProgress = progress;
            return SimilarityResult{};
        }
        while (!releaseSecond) QThread::msleep(1);
        return SimilarityResult{};
    };
    Fixture f(engines);
    f.model->findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }));
    EXPECT_EQ(f.model->status(), QStringLiteral("0 near-duplicate groups"));
    EXPECT_TRUE(f.model->similarityComplete());
    f.model->findSimilar();
    ASSERT_TRUE(f.model->busy());
    {
        std::lock_guard lock(m);
        firstRunProgress(5, 10);
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_NE(f.model->status(), QStringLiteral("Analyzing 5 of 10…"));
    // A second run cannot start while one is running.
    f.model->findSimilar();
    releaseSecond = true;
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }));
    EXPECT_EQ(runs.load(), 2);
}

TEST(SimilarityRunFakes, StatusTextsAndProgressRules) {
    SimilarityEngines engines;
    engines.near = [&](const PhotoList& photos, SimilarityLevel, const FingerprintCache&,
                       const std::function<void(int64_t, int64_t)>& progress, const std::stop_token&) {
        progress(0, 0);
        progress(1, 1);
        SimilarityResult r;
        r.groups.append(SimilarityGroup{photos[0], {photos[0], photos[1]}, {}});
        r.unreadable = 1;
        r.lowDetail = 2;
        return r;
    };
    Fixture f(engines);
    f.model->findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }));
    EXPECT_TRUE(f.statuses.contains(QStringLiteral("Grouping matches…")));
    EXPECT_EQ(f.model->similarityProgress(), 1.0);
    EXPECT_EQ(f.model->status(), QStringLiteral("1 near-duplicate groups · 1 unreadable · 2 low-detail skipped"));
    EXPECT_EQ(f.model->similarGroups().size(), 1);
    EXPECT_TRUE(f.model->similarityFailures().isEmpty());
}

TEST(SimilarityRunFakes, EngineFailureIsReportedNotCached) {
    SimilarityEngines engines;
    engines.near = [&](const PhotoList&, SimilarityLevel, const FingerprintCache&,
                       const std::function<void(int64_t, int64_t)>&, const std::stop_token&) -> SimilarityResult {
        throw Error("Kerravine", 1, "The disk went away.");
    };
    engines.exact = [&](const PhotoList&, const std::stop_token&) -> std::pair<QList<PhotoList>, int64_t> {
        throw Cancelled();
    };
    Fixture f(engines);
    f.model->findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }));
    EXPECT_EQ(f.model->status(), QStringLiteral("Similarity scan failed: The disk went away."));
    EXPECT_FALSE(f.model->similarityComplete());
    f.model->setSimilarityMethod(SimilarityMethod::exact);
    f.model->findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }));
    EXPECT_EQ(f.model->status(), QStringLiteral("Scan cancelled"));
}

// The run's prints are made by the model's four workers at once, whatever pools the run and
// its children take: each print waits (boundedly) until four are being made together.
TEST(SimilarityRunFakes, VisualRunMakesItsPrintsFourAtATime) {
    PhotoList photos;
    for (int i = 0; i < 12; ++i) photos.append(photo(("/lib/p" + std::to_string(i) + ".jpg").c_str()));
    std::mutex m;
    std::condition_variable changed;
    int inside = 0;
    int most = 0;
    bool released = false;
    auto services = std::make_shared<VisionScanServices>();
    services->readVersion = [](const FileUrl&) { return FileVersion{1, 1, S_IFREG, 100, FileTime{978307201, 0}, {}, {}}; };
    services->feature = [&](const FileUrl& url, const std::stop_token&) {
        std::unique_lock lock(m);
        most = std::max(most, ++inside);
        if (inside == 4) released = true;
        changed.notify_all();
        // Fewer workers never get there: the first to give up lets every later print through.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
        released = true;
        --inside;
        // Pairs of photos share a value: p0 with p1, p2 with p3 and so on.
        const float value = float(url.fileName().mid(1).section('.', 0, 0).toInt() / 2) * 10.0f;
        return std::make_shared<const FeaturePrint>(std::vector<float>{value, 1.0f});
    };
    services->rawDistance = [](const FeaturePrint& a, const FeaturePrint& b) {
        return std::fabs(a.values()[0] - b.values()[0]);
    };
    SimilarityEngines engines;
    engines.visual = services;
    Fixture f(engines, {}, photos);
    f.model->setSimilarityMethod(SimilarityMethod::visual);
    f.model->findSimilar();
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }, 60000));
    EXPECT_EQ(most, 4);
    EXPECT_EQ(f.model->status(), QStringLiteral("6 visual groups"));
}

TEST(ImportPreparation, WaitsForMarksAndAFreshPassThenOffersEligiblePhotosInLibraryOrder) {
    ReviewMarks marks;
    marks.insert(QStringLiteral("/lib/b.jpg"), ReviewMark{ReviewDecision::cleanup, {1, 1.0, std::nullopt}});
    // A stale Skip (the file changed since): copied all the same.
    marks.insert(QStringLiteral("/lib/c.jpg"), ReviewMark{ReviewDecision::cleanup, {99, 1.0, std::nullopt}});
    Fixture f(SimilarityEngines{}, marks);
    const int passesBefore = f.inspector->passes;
    f.inspector->hold = true;
    f.model->beginOrganize();
    EXPECT_TRUE(f.model->busy());
    // The fresh pass is under way and held: whatever the model does meanwhile, the sheet waits.
    ASSERT_TRUE(waitUntil([&] { return f.inspector->held > 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.model->organize());
    f.inspector->hold = false;
    ASSERT_TRUE(waitUntil([&] { return f.model->organize(); }));
    EXPECT_GT(f.inspector->passes, passesBefore);
    EXPECT_FALSE(f.model->busy());
    ASSERT_EQ(f.model->importPhotos().size(), 2);
    EXPECT_EQ(f.model->importPhotos()[0].url.fileName(), QStringLiteral("a.jpg"));
    EXPECT_EQ(f.model->importPhotos()[1].url.fileName(), QStringLiteral("c.jpg"));
}

TEST(ImportPreparation, NothingEligibleOpensNoSheet) {
    ReviewMarks marks;
    for (const char* p : {"/lib/a.jpg", "/lib/b.jpg", "/lib/c.jpg"})
        marks.insert(QString::fromUtf8(p), ReviewMark{ReviewDecision::cleanup, {1, 1.0, std::nullopt}});
    Fixture f(SimilarityEngines{}, marks);
    f.model->beginOrganize();
    ASSERT_TRUE(waitUntil([&] { return !f.model->busy(); }));
    EXPECT_FALSE(f.model->organize());
    EXPECT_TRUE(f.model->importPhotos().isEmpty());
}
