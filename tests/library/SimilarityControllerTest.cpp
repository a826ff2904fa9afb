#include "library/SimilarityController.h"

#include "support/TestUtil.h"

#include <QObject>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace kerravine;
using test::waitUntil;

namespace {

Photo photo(const char* path) { return Photo{*FileUrl::fromPath(std::string_view(path)), 10, 4, 3, std::nullopt}; }

struct Recorder {
    QStringList statuses;
    int changes = 0;
    SimilarityController::Hooks hooks() {
        return {[this] { ++changes; }, [this](const QString& text) { statuses.append(text); }};
    }
};

// Runs the controller's chosen method to its end.
void runToEnd(SimilarityController& c, const PhotoList& photos) {
    bool finished = false;
    c.begin();
    c.run(photos, [&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

}  // namespace

// After a rename the groups name the new file, and neither name keeps the old fingerprint:
// the next run must print the renamed file afresh.
TEST(SimilarityController, ARenamedPhotoFollowsInTheGroupsAndLosesItsCachedPrint) {
    const Photo a = photo("/l/a.jpg");
    const Photo b = photo("/l/b.jpg");
    const Photo renamed = photo("/l/a-renamed.jpg");
    std::mutex lock;
    std::vector<FingerprintCache> given;
    SimilarityEngines engines;
    engines.near = [&](const PhotoList& photos, SimilarityLevel, const FingerprintCache& cache,
                       const std::function<void(int64_t, int64_t)>&, const std::stop_token&) {
        std::lock_guard g(lock);
        given.push_back(cache);
        SimilarityResult r;
        r.groups = {SimilarityGroup{photos.front(), photos, {}}};
        for (const Photo& p : photos) r.cache.insert(p.url, CachedFingerprint{});
        return r;
    };
    QObject context;
    Recorder recorder;
    SimilarityController c(engines, &context, recorder.hooks());
    c.setMethod(SimilarityMethod::nearDuplicates);

    runToEnd(c, {a, b});
    ASSERT_EQ(c.groups().size(), 1);
    EXPECT_TRUE(c.complete());
    EXPECT_EQ(recorder.statuses.back(), QStringLiteral("1 near-duplicate groups"));

    c.rekey(a.url, renamed);
    EXPECT_EQ(c.groups().front().anchor, renamed);
    EXPECT_EQ(c.groups().front().photos, (PhotoList{renamed, b}));

    runToEnd(c, {renamed, b});
    std::lock_guard g(lock);
    ASSERT_EQ(given.size(), 2u);
    EXPECT_TRUE(given[0].isEmpty());
    EXPECT_EQ(given[1].keys(), QList<FileUrl>{b.url});
}

// Once a stop is asked for, the run's later progress is not shown, and its end is a
// cancellation that leaves no groups and no completed run.
TEST(SimilarityController, AStoppedRunShowsNoLaterProgressAndDoesNotComplete) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    SimilarityEngines engines;
    engines.near = [released](const PhotoList& photos, SimilarityLevel, const FingerprintCache&,
                              const std::function<void(int64_t, int64_t)>& progress, const std::stop_token&) {
        progress(1, 4);
        released.wait();
        progress(3, 4);
        SimilarityResult r;
        r.groups = {SimilarityGroup{photos.front(), photos, {}}};
        return r;
    };
    QObject context;
    Recorder recorder;
    SimilarityController c(engines, &context, recorder.hooks());
    c.setMethod(SimilarityMethod::nearDuplicates);
    bool finished = false;
    c.begin();
    EXPECT_TRUE(c.running());
    c.run({photo("/l/a.jpg"), photo("/l/b.jpg")}, [&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return c.progress() == 0.25; }));
    EXPECT_EQ(recorder.statuses.back(), QStringLiteral("Analyzing 1 of 4…"));

    c.requestStop();
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(c.progress(), 0.25);
    EXPECT_FALSE(recorder.statuses.contains(QStringLiteral("Analyzing 3 of 4…")));
    EXPECT_EQ(recorder.statuses.back(), QStringLiteral("Scan cancelled"));
    EXPECT_TRUE(c.groups().isEmpty());
    EXPECT_FALSE(c.complete());
    EXPECT_FALSE(c.running());
}
