#include "library/KerravineLifecycle.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace kerravine;
using test::waitUntil;

TEST(KerravineLifecycle, QuitStopsHeldWorkAndWaitsUntilItIsDone) {
    KerravineLifecycle lifecycle;
    int quits = 0;
    lifecycle.setQuitFunction([&] { ++quits; });
    auto finished = std::make_shared<TaskHandle>();
    finished->finish();
    auto running = std::make_shared<TaskHandle>();
    lifecycle.holdQuitFor(finished);
    lifecycle.holdQuitFor(running);

    lifecycle.requestQuit();
    EXPECT_TRUE(running->cancelled());
    EXPECT_FALSE(finished->cancelled());
    EXPECT_TRUE(lifecycle.quitting());
    lifecycle.requestQuit();  // ignored while waiting
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
    running->finish();
    EXPECT_EQ(quits, 1);
}

TEST(KerravineLifecycle, WorkThatNeverStopsDelaysTheQuitOnlyForTheHoldWait) {
    KerravineLifecycle lifecycle;
    int quits = 0;
    lifecycle.setQuitFunction([&] { ++quits; });
    lifecycle.setHoldWaitMs(20);
    auto stuck = std::make_shared<TaskHandle>();
    lifecycle.holdQuitFor(stuck);
    lifecycle.requestQuit();
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    stuck->finish();  // late: no second quit
    EXPECT_EQ(quits, 1);
}

TEST(KerravineLifecycle, WorkThatEndedOrWasDroppedDoesNotHoldTheQuit) {
    KerravineLifecycle lifecycle;
    int quits = 0;
    lifecycle.setQuitFunction([&] { ++quits; });
    {
        auto dropped = std::make_shared<TaskHandle>();
        lifecycle.holdQuitFor(dropped);
    }
    lifecycle.requestQuit();
    EXPECT_EQ(quits, 1);
}
