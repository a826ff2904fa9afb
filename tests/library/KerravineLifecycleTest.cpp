#include "library/KerravineLifecycle.h"

#include <gtest/gtest.h>

#include <string>

namespace kerravine {
namespace {

TEST(KerravineLifecycle, QuitStepsRunOnceInOrderBeforeTheLoopEnds) {
    KerravineLifecycle lifecycle;
    std::string log;
    lifecycle.setQuitFunction([&log] { log += "quit;"; });
    lifecycle.addQuitStep([&log] { log += "editors;"; });
    lifecycle.addQuitStep([&log] { log += "drain;"; });
    lifecycle.requestQuit();
    EXPECT_EQ(log, "editors;drain;quit;");
    lifecycle.requestQuit();
    EXPECT_EQ(log, "editors;drain;quit;");
}

}  // namespace
}  // namespace kerravine
