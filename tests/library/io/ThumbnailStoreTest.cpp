// The thumbnail store's cache and decode queue, with a stand-in decoder that counts its
// calls and can be held at a gate.
#include "library/io/ThumbnailStore.h"

#include "platform/MemoryRelease.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kerravine {
namespace {

namespace fs = std::filesystem;

FileUrl url(const std::string& name) { return *FileUrl::fromPath("/photos/" + name); }

// Counts decodes per file; files named "bad*" fail; a closed gate holds decodes of "slow*".
class FakeDecoder {
public:
    QImage decode(const fs::path& p) {
        const std::string name = p.filename().native();
        {
            std::unique_lock lock(mutex_);
            ++calls_[name];
            ++running_;
            maxRunning_ = std::max(maxRunning_, running_);
            if (name.rfind("slow", 0) == 0) {
                ++waiting_;
                cv_.notify_all();
                cv_.wait(lock, [&] { return open_; });
            }
            --running_;
        }
        if (name.rfind("bad", 0) == 0) return {};
        if (name.rfind("throw", 0) == 0) throw std::runtime_error("decoder failure");
        QImage img(side_, side_ * 2 / 3, QImage::Format_RGB32);
        img.fill(Qt::gray);
        return img;
    }
    int calls(const std::string& name) {
        std::lock_guard lock(mutex_);
        return calls_[name];
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    int maxRunning() {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    int side_ = 900;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, int> calls_;
    int running_ = 0, maxRunning_ = 0, waiting_ = 0;
    bool open_ = false;
};

struct Fixture {
    std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
    std::optional<ThumbnailStore> store;
    QObject context;

    explicit Fixture(int64_t limit = ThumbnailStore::kCostLimit) {
        auto d = decoder;
        store.emplace([d](const fs::path& p) { return d->decode(p); }, limit);
    }
    ~Fixture() {
        decoder->open();
        store.reset();
    }

    // Requests and waits for the delivery.
    QImage load(const std::string& name, std::stop_token cancel = {}) {
        std::optional<QImage> got;
        store->image(url(name), &context, [&](QImage img) { got = img; }, cancel);
        EXPECT_TRUE(test::waitUntil([&] { return got.has_value(); }));
        return got.value_or(QImage());
    }
};

TEST(ThumbnailStore, SecondRequestIsServedFromTheCache) {
    Fixture f;
    const QImage first = f.load("a.jpg");
    const QImage second = f.load("a.jpg");
    EXPECT_EQ(first.size(), QSize(900, 600));
    EXPECT_EQ(second, first);
    EXPECT_EQ(f.decoder->calls("a.jpg"), 1);
    EXPECT_EQ(f.store->cachedBytes(), first.sizeInBytes());
}

TEST(ThumbnailStore, FailedDecodesAreNotCachedAndAreRetried) {
    Fixture f;
    for (const char* name : {"bad.jpg", "throw.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(f.load(name).isNull());
        EXPECT_TRUE(f.load(name).isNull());
        EXPECT_EQ(f.decoder->calls(name), 2);
    }
    EXPECT_EQ(f.store->cachedCount(), 0);
}

TEST(ThumbnailStore, CacheStaysWithinItsByteLimit) {
    Fixture f;
    f.decoder->side_ = 2400;  // 2400 x 1600 x 4 bytes = 14.6 MiB each
    for (int i = 0; i < 20; ++i) f.load("p" + std::to_string(i) + ".jpg");
    EXPECT_LE(f.store->cachedBytes(), ThumbnailStore::kCostLimit);
    EXPECT_EQ(f.store->cachedCount(), 8);  // 8 x 14.6 MiB fit in 120 MiB, 9 do not
    f.load("p19.jpg");                      // the newest is still there
    EXPECT_EQ(f.decoder->calls("p19.jpg"), 1);
    f.load("p0.jpg");                       // the oldest was dropped and is decoded again
    EXPECT_EQ(f.decoder->calls("p0.jpg"), 2);
}

TEST(ThumbnailStore, CancelledRequestsGetNothingWithoutDecoding) {
    Fixture f;
    std::stop_source before;
    before.request_stop();
    EXPECT_TRUE(f.load("a.jpg", before.get_token()).isNull());
    EXPECT_EQ(f.decoder->calls("a.jpg"), 0);

    // Queued behind a held decode, then cancelled before its own decode begins.
    std::optional<QImage> slow, queued;
    std::stop_source later;
    f.store->image(url("slow.jpg"), &f.context, [&](QImage i) { slow = i; });
    f.decoder->waitUntilHeld();
    f.store->image(url("b.jpg"), &f.context, [&](QImage i) { queued = i; }, later.get_token());
    later.request_stop();
    f.decoder->open();
    ASSERT_TRUE(test::waitUntil([&] { return slow && queued; }));
    EXPECT_TRUE(queued->isNull());
    EXPECT_EQ(f.decoder->calls("b.jpg"), 0);
    EXPECT_FALSE(slow->isNull());
}

TEST(ThumbnailStore, StartedDecodeFinishesAndIsCachedWhenCancelled) {
    Fixture f;
    std::stop_source stop;
    std::optional<QImage> got;
    f.store->image(url("slow.jpg"), &f.context, [&](QImage i) { got = i; }, stop.get_token());
    f.decoder->waitUntilHeld();
    stop.request_stop();
    f.decoder->open();
    ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(f.store->cachedCount(), 1);
    f.load("slow.jpg");
    EXPECT_EQ(f.decoder->calls("slow.jpg"), 1);
}

TEST(ThumbnailStore, HitsDoNotWaitBehindADecodeAndDecodesRunOneAtATime) {
    Fixture f;
    f.load("cached.jpg");
    std::optional<QImage> slow;
    std::vector<std::optional<QImage>> others(4);
    f.store->image(url("slow.jpg"), &f.context, [&](QImage i) { slow = i; });
    for (size_t i = 0; i < others.size(); ++i)
        f.store->image(url("o" + std::to_string(i) + ".jpg"), &f.context, [&, i](QImage img) { others[i] = img; });
    f.decoder->waitUntilHeld();
    EXPECT_FALSE(f.load("cached.jpg").isNull());  // answered while the decode is held
    EXPECT_FALSE(slow.has_value());
    f.decoder->open();
    ASSERT_TRUE(test::waitUntil([&] { return slow && std::all_of(others.begin(), others.end(), [](auto& o) { return o.has_value(); }); }));
    EXPECT_EQ(f.decoder->maxRunning(), 1);
}

TEST(ThumbnailStore, ClearEmptiesAndARunningDecodeDoesNotRefillIt) {
    Fixture f;
    f.load("a.jpg");
    std::optional<QImage> slow;
    f.store->image(url("slow.jpg"), &f.context, [&](QImage i) { slow = i; });
    f.decoder->waitUntilHeld();
    f.store->clear();
    EXPECT_EQ(f.store->cachedCount(), 0);
    f.decoder->open();
    ASSERT_TRUE(test::waitUntil([&] { return slow.has_value(); }));
    EXPECT_FALSE(slow->isNull());  // still delivered
    EXPECT_EQ(f.store->cachedCount(), 0);
    f.load("a.jpg");
    EXPECT_EQ(f.decoder->calls("a.jpg"), 2);
}

TEST(ThumbnailStore, DeliveryToADestroyedContextIsDropped) {
    Fixture f;
    auto context = std::make_unique<QObject>();
    bool called = false;
    f.store->image(url("slow.jpg"), context.get(), [&](QImage) { called = true; });
    f.decoder->waitUntilHeld();
    context.reset();
    f.decoder->open();
    f.load("after.jpg");  // delivered after the dropped one, in order
    EXPECT_EQ(f.store->cachedCount(), 2);
    EXPECT_FALSE(called);
}

// A scroll drains the decode queue again and again; the freed memory goes back once, after
// the requests pause, not at every drain (a trim stalls the frames that follow it).
TEST(ThumbnailStore, FreedMemoryGoesBackOnceTheRequestsPause) {
    std::atomic<int> trims{0};
    MemoryRelease::setTrimForTesting([&] { ++trims; });
    {
        Fixture f;
        for (int i = 0; i < 5; ++i) f.load("burst" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(test::waitUntil([&] { return trims.load() > 0; }, 10000));
        EXPECT_EQ(trims.load(), 1);
    }
    MemoryRelease::setTrimForTesting({});
}

}  // namespace
}  // namespace kerravine
