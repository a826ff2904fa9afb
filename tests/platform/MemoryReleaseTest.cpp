#include "platform/MemoryRelease.h"

#include "platform/Background.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kerravine {
namespace {

// Anonymous resident memory, (resident - shared) pages of /proc/self/statm, in MiB.
double anonymousMiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = 0, shared = 0;
    const int n = std::fscanf(f, "%ld %ld %ld", &size, &resident, &shared);
    std::fclose(f);
    return n == 3 ? double(resident - shared) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0 : -1;
}

// Writes every page through a volatile pointer: a malloc, memset and free of the same block
// may otherwise be dropped by the compiler altogether.
void touch(void* p, size_t bytes) {
    auto* bytesOf = static_cast<volatile char*>(p);
    for (size_t i = 0; i < bytes; i += 4096) bytesOf[i] = 1;
}

struct HeldTrim {
    std::mutex m;
    std::condition_variable changed;
    int started = 0;
    bool hold = true;
    std::vector<std::thread::id> threads;

    void run() {
        std::unique_lock lock(m);
        ++started;
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
    }
    void waitForStarts(int n) {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return started >= n; });
    }
    void release() {
        std::lock_guard lock(m);
        hold = false;
        changed.notify_all();
    }
};

class MemoryReleaseTest : public ::testing::Test {
protected:
    void TearDown() override {
        pools::utility().waitForDone();
        MemoryRelease::setTrimForTesting({});
    }
};

TEST_F(MemoryReleaseTest, JobsEndingDuringATrimShareOneMoreTrimOffTheCallersThread) {
    HeldTrim trim;
    MemoryRelease::setTrimForTesting([&] { trim.run(); });
    MemoryRelease::afterJob();
    trim.waitForStarts(1);
    // Three jobs end while the first trim runs: their memory needs one trim after it, not three.
    MemoryRelease::afterJob();
    MemoryRelease::afterJob();
    MemoryRelease::afterJob();
    trim.release();
    ASSERT_TRUE(pools::utility().waitForDone(10000));
    EXPECT_EQ(trim.started, 2);
    for (const std::thread::id& id : trim.threads) EXPECT_NE(id, std::this_thread::get_id());

    // Idle again: the next job gets a trim of its own.
    MemoryRelease::afterJob();
    ASSERT_TRUE(pools::utility().waitForDone(10000));
    EXPECT_EQ(trim.started, 3);
}

// A worker's freed blocks below the top of its arena stay resident until trimmed.
TEST_F(MemoryReleaseTest, ReleaseNowGivesBackWhatAWorkersArenaHolds) {
    constexpr size_t kBlock = 64 << 10;  // below any mmap threshold: from the arena
    constexpr int kBlocks = 2048;        // 128 MiB
    void* last = nullptr;
    std::thread worker([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i) {
            blocks.push_back(std::malloc(kBlock));
            touch(blocks.back(), kBlock);
        }
        // The newest block stays: the freed ones below it cannot merge into the arena's top.
        last = blocks.back();
        blocks.pop_back();
        for (void* p : blocks) std::free(p);
    });
    worker.join();
    const double held = anonymousMiB();
    MemoryRelease::releaseNow();
    const double released = anonymousMiB();
    std::free(last);
    EXPECT_GT(held - released, 100.0) << "held " << held << " MiB, after the trim " << released << " MiB";
}

// Large blocks freed by a worker: without fixed thresholds glibc raises its trim threshold
// to twice the largest block freed and keeps that much at the top of the worker's arena.
TEST_F(MemoryReleaseTest, ConfiguredAllocatorGivesBackAWorkersLargeBlocksWhenFreed) {
    MemoryRelease::configureAllocator();
    constexpr size_t kBlock = 24 << 20;  // below the configured mmap threshold: from the arena
    const double before = anonymousMiB();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            void* p = std::malloc(kBlock);
            touch(p, kBlock);
            std::free(p);
        }
    });
    worker.join();
    const double after = anonymousMiB();
    EXPECT_LT(after - before, 12.0) << "before " << before << " MiB, after " << after << " MiB";
}

}  // namespace
}  // namespace kerravine
