// LibRaw's OpenMP team is capped on each decoding thread: a RAW decode on a thread of ours
// leaves at most kRawThreads - 1 helper threads behind (libgomp keeps a thread's team, idle,
// until that thread ends), not one per core.
#include "platform/image/ImageFixtures.h"
#include "platform/image/ImageSource.h"
#include "platform/image/RawDevelopment.h"
#include "platform/image/ThirdPartyThreads.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace kerravine {
namespace {

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(ThirdPartyThreads, ARawDecodeBringsAtMostTheCappedTeam) {
    test::TempDir dir;
    const std::filesystem::path raw = dir / "IMG_0001.DNG";
    test::writeDng(raw, 640, 480);
    int before = 0, after = 0, team = 0;
    QImage decoded;
    // A thread of its own, as every decoding thread of ours is; it ends after the counts.
    std::thread decoder([&] {
        before = threadCount();
        decoded = image::fullUpright(raw);
        after = threadCount();
        team = image::rawThreadsOfThisThread();
    });
    decoder.join();
    ASSERT_FALSE(decoded.isNull());
    EXPECT_LE(team, image::kRawThreads);  // 1 without OpenMP
    EXPECT_LE(after - before, image::kRawThreads - 1) << before << " " << after;
}

// The film's development runs alone on its thread, so it keeps the machine's whole team; a
// decode after it on the same thread is capped again.
TEST(ThirdPartyThreads, TheLinearDevelopmentTakesTheWholeTeam) {
    test::TempDir dir;
    const std::filesystem::path raw = dir / "IMG_0002.DNG";
    test::writeDng(raw, 640, 480);
    const int plain = image::rawThreadsOfThisThread();  // 1 when LibRaw has no OpenMP
    int developing = 0, afterDecode = 0;
    bool consumed = false;
    std::thread decoder([&] {
        image::developLinearRaw(raw, {}, [&](const image::LinearRawBuffer&) {
            consumed = true;
            developing = image::rawThreadsOfThisThread();
        });
        (void)image::fullUpright(raw);
        afterDecode = image::rawThreadsOfThisThread();
    });
    decoder.join();
    ASSERT_TRUE(consumed);
    if (plain == 1 && developing == 1) GTEST_SKIP() << "LibRaw runs without OpenMP here";
    EXPECT_EQ(developing, image::wholeRawTeam());
    EXPECT_EQ(afterDecode, std::min(image::kRawThreads, image::wholeRawTeam()));
}

}  // namespace
}  // namespace kerravine
