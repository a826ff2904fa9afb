// The list of running workers: the quit path's stop order, its bounded wait, and workers
// coming and going on many threads while it runs. Each test has a list of its own, so the
// process's list stays open for the other tests of this binary.
#include "platform/RunningWorkers.h"
#include "platform/SerialExecutor.h"
#include "platform/Worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kerravine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the controls of the fake workers were asked, in order.
struct Events {
    std::mutex mutex;
    std::vector<std::string> log;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(e));
    }
    size_t indexOf(const std::string& e) {
        std::lock_guard lock(mutex);
        return size_t(std::find(log.begin(), log.end(), e) - log.begin());
    }
};

TEST(RunningWorkers, StopsAllThenJoinsInOrderAndTheMonitorsLast) {
    RunningWorkers list;
    Events events;
    // Registered out of order; joins follow JoinOrder, then registration within one order.
    const std::vector<std::pair<std::string, JoinOrder>> table = {
        {"perf", JoinOrder::monitors},      {"writer", JoinOrder::general},
        {"thumbs", JoinOrder::smallDecodes}, {"render", JoinOrder::largeDecodes},
        {"edits", JoinOrder::general},       {"decode", JoinOrder::largeDecodes},
    };
    std::vector<RunningWorkers::Registration> entries;
    for (const auto& row : table) {
        const std::string& name = row.first;
        entries.push_back(list.add(name, row.second,
                                   {[&events, name] { events.add("stop " + name); },
                                    [&events, name](RunningWorkers::Deadline) {
                                        events.add("join " + name);
                                        return true;
                                    }}));
    }
    EXPECT_EQ(list.running(), (std::vector<std::string>{"render", "decode", "thumbs", "writer", "edits", "perf"}));

    const RunningWorkers::StopReport report = list.stopAll(Clock::now() + 10s, [&] { events.add("pools"); });

    EXPECT_TRUE(report.clean());
    EXPECT_EQ(events.log, (std::vector<std::string>{
                              "stop render", "stop decode", "stop thumbs", "stop writer", "stop edits",
                              "pools",
                              "join render", "join decode", "join thumbs", "join writer", "join edits",
                              "stop perf", "join perf",
                          }));
    EXPECT_TRUE(list.running().empty());
}

// A body that ignores its stop until the test lets it go.
struct Stubborn {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return released; });
    }
};

TEST(RunningWorkers, AWorkerIgnoringItsStopIsReportedAndNotWaitedOn) {
    RunningWorkers list;
    Stubborn stubborn;
    std::atomic<bool> politeStopped = false;
    Worker polite("polite", [&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        politeStopped = true;
    }, JoinOrder::general, list);
    Worker hung("hung", [&](std::stop_token) { stubborn.wait(); }, JoinOrder::largeDecodes, list);
    // The monitor after it still gets its stop and its join, with what time is left.
    Worker monitor("monitor", [](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
    }, JoinOrder::monitors, list);

    const RunningWorkers::StopReport report = list.stopAll(Clock::now() + 1s);

    EXPECT_EQ(report.stuck, std::vector<std::string>{"hung"});
    EXPECT_TRUE(politeStopped);
    EXPECT_FALSE(polite.running());
    EXPECT_FALSE(monitor.running());
    EXPECT_TRUE(hung.running());
    EXPECT_EQ(list.running(), std::vector<std::string>{"hung"});
    stubborn.release();
    hung.join();
    EXPECT_TRUE(list.running().empty());
}

TEST(RunningWorkers, WorkersComeAndGoOnManyThreadsWhileAStopRuns) {
    RunningWorkers list;
    constexpr int kThreads = 8;
    constexpr int kWorkersEach = 150;
    std::atomic<int> started = 0;
    std::atomic<int> sawStop = 0;
    std::vector<std::thread> owners;
    for (int t = 0; t < kThreads; ++t)
        owners.emplace_back([&, t] {
            for (int i = 0; i < kWorkersEach; ++i) {
                Worker w("w" + std::to_string(t), [&](std::stop_token stop) {
                    ++started;
                    std::mutex m;
                    std::condition_variable_any cv;
                    std::unique_lock lock(m);
                    cv.wait(lock, stop, [] { return false; });
                    ++sawStop;
                }, JoinOrder(i % 4), list);
                // Some go at once, some are left for the stop to join, which the owner's
                // destructor then races with.
                if (i % 3 == 0) w.join();
            }
        });
    // The stop lands while the owners are in full swing.
    while (started < kThreads * kWorkersEach / 3) std::this_thread::yield();
    const RunningWorkers::StopReport report = list.stopAll(Clock::now() + 30s);
    for (std::thread& t : owners) t.join();

    EXPECT_TRUE(report.clean());
    EXPECT_EQ(started, kThreads * kWorkersEach);
    EXPECT_EQ(sawStop, kThreads * kWorkersEach);
    EXPECT_TRUE(list.running().empty());
    // One registered after the stop is stopped as it comes: it never waits for a stop request.
    std::atomic<bool> ended = false;
    Worker late("late", [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        ended = true;
    }, JoinOrder::general, list);
    late.join();
    EXPECT_TRUE(ended);
}

// The quit path's whole call, in a child process: it stops the process's own list for good.
TEST(RunningWorkers, TheQuitPathCountsAHungProbeAndReturnsByItsDeadline) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Stubborn mount;  // a stat() that never returns
            startProbe("test-probe", [&] { mount.wait(); });
            std::atomic<bool> stopped = false;
            Worker worker("test-worker", [&](std::stop_token stop) {
                while (!stop.stop_requested()) std::this_thread::yield();
                stopped = true;
            });
            const QuitReport report = stopRunningWork(200ms);
            const bool ok = report.stuck == std::vector<std::string>{"probe"} && stopped &&
                            RunningWorkers::process().running().empty();
            std::fprintf(stderr, "stuck: %zu\n", report.stuck.size());
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SerialExecutor, AStoppedExecutorRunsWhatWasQueuedAndRefusesTheRest) {
    RunningWorkers list;
    SerialExecutor executor("test-serial", JoinOrder::general, list);
    Stubborn first;
    std::vector<int> ran;  // the executor's thread only, read after the join
    std::atomic<bool> firstRunning = false;
    executor.post([&] {
        firstRunning = true;
        first.wait();
        ran.push_back(1);
    });
    std::future<bool> queued = executor.submit([&] {
        ran.push_back(2);
        return executor.stopToken().stop_requested();  // a long job sees the stop
    });
    while (!firstRunning) std::this_thread::yield();

    std::thread stopper([&] { EXPECT_TRUE(list.stopAll(Clock::now() + 30s).clean()); });
    while (!executor.stopping()) std::this_thread::yield();
    EXPECT_FALSE(executor.post([&] { ran.push_back(3); }));
    std::future<int> refused = executor.submit([] { return 4; });
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    EXPECT_THROW(refused.get(), Cancelled);
    first.release();
    stopper.join();

    EXPECT_TRUE(queued.get());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(executor.post([] {}));
}

}  // namespace
}  // namespace kerravine
