#include "library/devices/AvailabilityLoop.h"

#include "PrintFileUrl.h"
#include "support/TestUtil.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace kerravine {
namespace {

FileUrl url(const char* p) { return *FileUrl::fromPath(p); }

// Each inspect() call blocks until the test releases it; the answer is every photo readable,
// unless `answer` says otherwise.
class GatedInspector : public AvailabilityInspector {
public:
    LibraryAvailability inspect(const QList<FileUrl>& folders, const PhotoList& photos) override {
        std::unique_lock lock(mutex_);
        const int mine = calls_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > mine; });
        if (throwNext_) {
            throwNext_ = false;
            throw std::runtime_error("inspection failed");
        }
        LibraryAvailability a;
        for (const FileUrl& f : folders) a.folders.insert(f, FolderState::online);
        for (const Photo& p : photos) {
            a.readable.insert(p.url);
            a.stamps.insert(p.url, FingerprintStamp{p.bytes, 1.0, std::nullopt});
        }
        return a;
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void throwOnNext() {
        std::lock_guard lock(mutex_);
        throwNext_ = true;
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    int released_ = 0;
    bool throwNext_ = false;
};

// The model's side of the loop: its inputs, its revision and what applying does.
class AvailabilityLoopTest : public ::testing::Test {
protected:
    AvailabilityLoopTest() {
        pool.setMaxThreadCount(1);
        folders = {url("/A")};
        photos = {Photo{url("/A/1.jpg"), 1, 1, 1, std::nullopt}};
        loop = std::make_unique<AvailabilityLoop>(
            inspector, [this] { return AvailabilityInputs{revision, folders, photos, current}; },
            [this] { return revision; },
            [this](LibraryAvailability result, std::function<void()> applied) {
                ++applyCount;
                current = std::move(result);
                if (holdApply)
                    pendingApplied = std::move(applied);
                else
                    applied();
            },
            pool);
    }

    ~AvailabilityLoopTest() override {
        // Let any blocked inspection go so the pool can finish.
        for (int i = 0; i < 10; ++i) inspector->release();
        pool.waitForDone();
    }

    bool waitForCalls(int n) { return test::waitUntil([&] { return inspector->calls() == n; }); }
    bool waitIdle() { return test::waitUntil([&] { return !loop->running(); }); }
    // Lets queued deliveries run, then checks nothing else started.
    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }

    std::shared_ptr<GatedInspector> inspector = std::make_shared<GatedInspector>();
    QThreadPool pool;
    uint64_t revision = 0;
    QList<FileUrl> folders;
    PhotoList photos;
    LibraryAvailability current;
    int applyCount = 0;
    bool holdApply = false;
    std::function<void()> pendingApplied;
    std::unique_ptr<AvailabilityLoop> loop;
};

TEST_F(AvailabilityLoopTest, RequestsDuringAPassCostExactlyOneMorePass) {
    loop->refresh();
    ASSERT_TRUE(waitForCalls(1));
    for (int i = 0; i < 5; ++i) loop->refresh();
    EXPECT_EQ(loop->state(), AvailabilityLoop::State::inspecting);
    inspector->release();
    ASSERT_TRUE(waitForCalls(2));
    inspector->release();
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_EQ(inspector->calls(), 2);
    EXPECT_EQ(loop->passesStarted(), 2u);
    EXPECT_EQ(applyCount, 1);  // the second pass found what the first applied
}

TEST_F(AvailabilityLoopTest, AResultForAnOlderRevisionIsDroppedAndThePassRepeated) {
    loop->refresh();
    ASSERT_TRUE(waitForCalls(1));
    // A folder is added while the inspection runs; nobody asks for another pass.
    folders.push_back(url("/B"));
    photos.push_back(Photo{url("/B/2.jpg"), 2, 1, 1, std::nullopt});
    ++revision;
    inspector->release();
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(applyCount, 0);
    inspector->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(applyCount, 1);
    EXPECT_TRUE(current.readable.contains(url("/B/2.jpg")));
    EXPECT_TRUE(current.folders.contains(url("/B")));
}

TEST_F(AvailabilityLoopTest, AnUnchangedResultChangesNothing) {
    loop->refresh();
    ASSERT_TRUE(waitForCalls(1));
    inspector->release();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(applyCount, 1);
    loop->refresh();
    ASSERT_TRUE(waitForCalls(2));
    inspector->release();
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_EQ(applyCount, 1);
}

TEST_F(AvailabilityLoopTest, TheNextPassWaitsUntilTheEffectsAreApplied) {
    holdApply = true;
    loop->refresh();
    ASSERT_TRUE(waitForCalls(1));
    inspector->release();
    ASSERT_TRUE(test::waitUntil([&] { return loop->state() == AvailabilityLoop::State::applying; }));
    loop->refresh();
    settle();
    EXPECT_EQ(inspector->calls(), 1);
    holdApply = false;
    photos.push_back(Photo{url("/A/3.jpg"), 3, 1, 1, std::nullopt});
    ++revision;
    auto applied = std::move(pendingApplied);
    applied();
    applied();  // a second call of the same completion is ignored
    ASSERT_TRUE(waitForCalls(2));
    inspector->release();
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_EQ(inspector->calls(), 2);
    EXPECT_EQ(applyCount, 2);
}

TEST_F(AvailabilityLoopTest, AFreshPassWaiterIgnoresPassesThatStartedBeforeIt) {
    loop->refresh();
    ASSERT_TRUE(waitForCalls(1));
    const TaskPtr fresh = loop->nextFreshPass();
    inspector->release();
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_FALSE(fresh->done()) << "released by a pass that began before the wait";
    // That pass is dropped by a library change: still not fresh.
    ++revision;
    inspector->release();
    ASSERT_TRUE(waitForCalls(3));
    EXPECT_FALSE(fresh->done());
    inspector->release();
    ASSERT_TRUE(test::waitUntil([&] { return fresh->done(); }));
    EXPECT_FALSE(loop->running());
}

TEST_F(AvailabilityLoopTest, AFreshPassWaiterIsReleasedByAnUnchangedPass) {
    current.folders.insert(url("/A"), FolderState::online);
    current.readable.insert(url("/A/1.jpg"));
    current.stamps.insert(url("/A/1.jpg"), FingerprintStamp{1, 1.0, std::nullopt});
    const TaskPtr fresh = loop->nextFreshPass();
    ASSERT_TRUE(waitForCalls(1));
    inspector->release();
    ASSERT_TRUE(test::waitUntil([&] { return fresh->done(); }));
    EXPECT_EQ(applyCount, 0);
}

TEST_F(AvailabilityLoopTest, AFailedInspectionLeavesTheValueAndEndsTheLoop) {
    inspector->throwOnNext();
    const TaskPtr fresh = loop->nextFreshPass();
    ASSERT_TRUE(waitForCalls(1));
    inspector->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(fresh->done());
    EXPECT_EQ(applyCount, 0);
}

TEST_F(AvailabilityLoopTest, DestroyingTheLoopDropsThePassInFlight) {
    loop->refresh();
    ASSERT_TRUE(waitForCalls(1));
    loop.reset();
    inspector->release();
    pool.waitForDone();
    settle();
    EXPECT_EQ(applyCount, 0);
}

}  // namespace
}  // namespace kerravine
