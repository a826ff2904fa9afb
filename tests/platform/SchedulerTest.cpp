#include "platform/Background.h"
#include "platform/Scheduler.h"
#include "platform/SerialExecutor.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace kerravine;

TEST(ManualScheduler, RunsInTimeOrderAndHonoursCancel) {
    ManualScheduler s;
    std::vector<int> ran;
    s.after(200, [&] { ran.push_back(2); });
    auto id = s.after(100, [&] { ran.push_back(1); });
    s.after(50, [&] { ran.push_back(0); });
    s.cancel(id);
    s.advance(150);
    EXPECT_EQ(ran, std::vector<int>{0});
    s.advance(50);
    EXPECT_EQ(ran, (std::vector<int>{0, 2}));
}

TEST(SerialExecutor, RunsJobsInOrderOneAtATime) {
    SerialExecutor ex("test");
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 50; ++i)
        futures.push_back(ex.submit([&, i] {
            if (running.fetch_add(1) != 0) overlap = true;
            order.push_back(i);
            running.fetch_sub(1);
        }));
    for (auto& f : futures) f.get();
    EXPECT_FALSE(overlap);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(Background, DeliversResultsAndErrorsOnTheContextThread) {
    QObject context;
    std::optional<int> got;
    std::exception_ptr error;
    runInBackground(pools::user(), &context, [] { return 42; }, [&](Outcome<int> r) { got = r.value; });
    runInBackground(pools::user(), &context, []() -> int { throw std::runtime_error("x"); },
                    [&](Outcome<int> r) { error = r.error; });
    ASSERT_TRUE(test::waitUntil([&] { return got.has_value() && error != nullptr; }));
    EXPECT_EQ(*got, 42);
}

TEST(Background, DestroyedContextDropsTheDelivery) {
    bool delivered = false;
    std::atomic<bool> release{false};
    {
        auto* context = new QObject;
        runInBackground(pools::user(), context, [&] { while (!release) QThread::msleep(1); return 1; },
                        [&](Outcome<int>) { delivered = true; });
        delete context;
    }
    release = true;
    pools::user().waitForDone(5000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}
