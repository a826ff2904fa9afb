/*
 * Exercises runIndexed, TaskGroup, Spawned and Worker on real threads, steering their timing with
 * gates and condition variables instead of sleeps. The pool tests observe which items ran, in what
 * order and on which thread. BusyPool withholds the pool's threads so that the caller must do the
 * work, while Gate holds a job at a chosen point. Jobs capture locals by reference, so groups and
 * workers are declared after those locals and destroyed before them.
 */
#include "platform/TaskGroup.h"
#include "platform/Worker.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kerravine;

namespace {

using namespace std::chrono_literals;

// A gate that tests open; waits give up after two seconds so a fault fails instead of hanging.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        // Once open the gate stays open, so a wait that comes after open() returns true at once;
        // false means that two seconds passed.
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 2s, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A pool whose every thread is held until release(): helpers started on it run late.
struct BusyPool {
    explicit BusyPool(int threads) {
        pool.setMaxThreadCount(threads);
        for (int t = 0; t < threads; ++t) pool.start([this] { gate.wait(); });
    }
    // The held jobs use gate, which is declared after pool and so destroyed before it; they must
    // have ended before the members go. A second release() is harmless, as the gate is already
    // open.
    ~BusyPool() { release(); }
    void release() {
        gate.open();
        pool.waitForDone();
    }
    QThreadPool pool;
    Gate gate;
};

// Which items ran, and on which threads.
struct Ran {
    std::mutex m;
    std::vector<size_t> order;
    std::set<std::thread::id> threads;
    void add(size_t i) {
        std::lock_guard lock(m);
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so an item may call it while other workers are still
    // adding.
    std::vector<size_t> sorted() {
        std::lock_guard lock(m);
        std::vector<size_t> s = order;
        std::sort(s.begin(), s.end());
        return s;
    }
};

std::vector<size_t> upTo(size_t n) {
    std::vector<size_t> v(n);
    std::iota(v.begin(), v.end(), size_t{0});
    return v;
}

TEST(TaskGroup, WidthOneRunsEveryItemInOrderOnTheCaller) {
    QThreadPool pool;
    Ran ran;
    EXPECT_TRUE(runIndexed(50, 1, {}, [&](size_t i) { ran.add(i); }, &pool));
    EXPECT_EQ(ran.order, upTo(50));
    EXPECT_EQ(ran.threads, std::set{std::this_thread::get_id()});
    EXPECT_EQ(pool.activeThreadCount(), 0);  // no helper was asked for
    EXPECT_TRUE(runIndexed(0, 4, {}, [&](size_t) { ADD_FAILURE(); }, &pool));
}

TEST(TaskGroup, TheCallerDoesEverythingWhenThePoolHasNoRoom) {
    BusyPool busy(2);
    Ran ran;
    EXPECT_TRUE(runIndexed(20, 4, {}, [&](size_t i) { ran.add(i); }, &busy.pool));
    // Claimed in order by the caller alone.
    EXPECT_EQ(ran.order, upTo(20));
    EXPECT_EQ(ran.threads, std::set{std::this_thread::get_id()});
    busy.release();  // the late helpers find the group gone and touch nothing
}

TEST(TaskGroup, RunsUpToWidthItemsAtOnceAndStoresResultsByIndex) {
    for (const int width : {2, 3, 5}) {
        SCOPED_TRACE(width);
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        std::mutex m;
        std::condition_variable cv;
        int inside = 0, maxInside = 0;
        std::vector<size_t> out(200, 0);
        // The pool's 8 threads exceed each width tried, so the pool is not what limits the peak.
        // Waiting on cv drops the lock, which lets other items enter and raise the count.
        EXPECT_TRUE(runIndexed(out.size(), width, {}, [&](size_t i) {
            std::unique_lock lock(m);
            maxInside = std::max(maxInside, ++inside);
            cv.notify_all();
            // The first items wait until the group is as wide as it may be.
            if (i < static_cast<size_t>(width)) cv.wait_for(lock, 2s, [&] { return maxInside >= width; });
            --inside;
            out[i] = i * i;
        }, &pool));
        EXPECT_EQ(maxInside, width);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
    }
}

TEST(TaskGroup, AStopEndsTheClaimsAfterAPrefix) {
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    for (const int width : {1, 4}) {
        SCOPED_TRACE(width);
        std::stop_source stop;
        Ran ran;
        size_t ranAtStop = 0;
        EXPECT_FALSE(runIndexed(1000, width, stop.get_token(), [&](size_t i) {
            ran.add(i);
            if (i != 10) return;
            stop.request_stop();
            ranAtStop = ran.sorted().size();
        }, &pool));
        // Claims are in order: what ran is 0..k with no gap. After the stop nothing more is
        // claimed: only the items the other workers already held may still run.
        const std::vector<size_t> got = ran.sorted();
        EXPECT_EQ(got, upTo(got.size()));
        // With width 1 both bounds are 11: items 0 to 10 ran and nobody else held one. With width
        // 4, up to three other workers may hold an item not yet recorded when ranAtStop was taken.
        EXPECT_GE(got.size(), 11u);
        EXPECT_LE(got.size(), ranAtStop + static_cast<size_t>(width - 1));
    }
    std::stop_source before;
    before.request_stop();
    EXPECT_FALSE(runIndexed(5, 2, before.get_token(), [&](size_t) { ADD_FAILURE(); }, &pool));
}

TEST(TaskGroup, RethrowsTheLowestIndexAfterEveryClaimedItemEnded) {
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    Gate twoThrew;
    std::atomic<bool> oneEnded{false};
    std::atomic<int> inside{0};
    try {
        // Item 0 throws only after item 2 has opened the gate on the way to its own throw, so the
        // lower index must win even when it fails later. A rethrown logic_error would miss the
        // catch below and fail the test.
        runIndexed(100, 3, {}, [&](size_t i) {
            if (i == 0) {
                EXPECT_TRUE(twoThrew.wait());
                throw std::runtime_error("zero");
            }
            if (i == 1) {
                std::this_thread::yield();
                oneEnded = true;
                return;
            }
            if (i == 2) {
                twoThrew.open();
                throw std::logic_error("two");
            }
            // Counts the items from 3 on that are inside the body; runIndexed must not return
            // while one of them still uses the captured locals.
            ++inside;
            EXPECT_TRUE(twoThrew.wait());
            --inside;
        }, &pool);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "zero");
    }
    EXPECT_TRUE(oneEnded);
    EXPECT_EQ(inside.load(), 0);  // every claimed item had ended

    // On one thread the claims end right at the failure.
    Ran ran;
    EXPECT_THROW(runIndexed(20, 1, {}, [&](size_t i) {
        ran.add(i);
        if (i == 5) throw std::runtime_error("five");
    }, &pool), std::runtime_error);
    EXPECT_EQ(ran.order, upTo(6));
}

TEST(TaskGroup, AwaitTakesResultsInOrderWhileHelpersRunAhead) {
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    std::vector<int> out(1000, -1);
    Gate sevenRan;
    TaskGroup group(out.size(), 3, {}, [&](size_t i) {
        if (i == 7) {
            sevenRan.open();
            throw std::runtime_error("seven");
        }
        // Later items wait until 7 is about to throw, so helpers cannot run through the remaining
        // 992 before the failure ends the claims.
        if (i > 7) {
            EXPECT_TRUE(sevenRan.wait());
        }
        out[i] = static_cast<int>(i);
    }, &pool);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(group.await(i));
        EXPECT_EQ(out[i], static_cast<int>(i));
    }
    EXPECT_THROW(group.await(7), std::runtime_error);
    // Nothing is claimed after a failure; an item never run reports so.
    bool anyUnrun = false;
    // await stands left of || so that it is called for each index, even after an unrun item was
    // found. It must not throw here: item 7's error belongs to await(7) alone.
    for (size_t i = 8; i < out.size(); ++i) anyUnrun = !group.await(i) || anyUnrun;
    EXPECT_TRUE(anyUnrun);
}

TEST(TaskGroup, AwaitRunsAnUnclaimedItemOnTheCaller) {
    BusyPool busy(1);
    std::thread::id where;
    // Only item 2 records its thread, so the check does not depend on who runs items 0 and 1. The
    // pool's single thread is held, which keeps a helper from taking item 2 first.
    TaskGroup group(3, 2, {}, [&](size_t i) {
        if (i == 2) where = std::this_thread::get_id();
    }, &busy.pool);
    EXPECT_TRUE(group.await(2));
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(Spawned, ComputesOnAFreePoolThreadOrInGet) {
    {
        QThreadPool pool;
        Gate started, release;
        // The test sees started open before it calls get(), which proves that the pool began the
        // job unasked; release keeps the job from finishing until then.
        Spawned<std::thread::id> s = Spawned<std::thread::id>::start([&] {
            started.open();
            EXPECT_TRUE(release.wait());
            return std::this_thread::get_id();
        }, &pool);
        EXPECT_TRUE(started.wait());  // runs before anyone asks
        release.open();
        EXPECT_NE(s.get(), std::this_thread::get_id());
    }
    {
        BusyPool busy(1);
        Spawned<std::thread::id> s = Spawned<std::thread::id>::start([] { return std::this_thread::get_id(); }, &busy.pool);
        EXPECT_EQ(s.get(), std::this_thread::get_id());
    }
    EXPECT_EQ(Spawned<int>::ready(4).get(), 4);
    BusyPool busy(1);
    Spawned<int> failing = Spawned<int>::start([]() -> int { throw std::runtime_error("no"); }, &busy.pool);
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Worker, TheDestructorStopsAndJoins) {
    std::atomic<bool> sawStop{false};
    Gate started;
    {
        // Nothing but the destructor at the end of this scope asks for a stop, and sawStop
        // outlives the scope so that it can be read after the join.
        Worker w("test-worker", [&](std::stop_token stop) {
            started.open();
            while (!stop.stop_requested()) std::this_thread::yield();
            sawStop = true;
        });
        EXPECT_TRUE(started.wait());
        EXPECT_TRUE(w.running());
    }
    EXPECT_TRUE(sawStop);
}

TEST(Worker, ProbesAreCountedUntilTheyReturn) {
    // Probes left running by other tests would be counted too, so they must end before a count of
    // exactly 1 can be expected.
    ASSERT_TRUE(probes::waitForAll(2s));
    Gate release;
    startProbe("test-probe", [&] { EXPECT_TRUE(release.wait()); });
    EXPECT_EQ(probes::running(), 1);
    EXPECT_FALSE(probes::waitForAll(0ms));
    release.open();
    EXPECT_TRUE(probes::waitForAll(2s));
    EXPECT_EQ(probes::running(), 0);
}

}  // namespace
