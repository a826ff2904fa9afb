// Originals decode into the memory of originals no longer held, so the next decode does not
// fault in a fresh 100 MB first. The recycler is process-wide: each test uses sizes of its own.
#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"
#include "ui/review/DecodedOriginal.h"
#include "ui/review/OriginalLoader.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kerravine {
namespace {

TEST(OriginalMemoryTest, MemoryOfAGoneImageIsHandedToTheNext) {
    const uchar* first = nullptr;
    {
        QImage a = originalImage(QSize(1001, 700), QImage::Format_RGB32);
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a.bytesPerLine(), 1001 * 4);
        a.fill(Qt::blue);  // writable in place
        EXPECT_EQ(a.pixel(1000, 699), qRgb(0, 0, 255));
        first = a.constBits();
        EXPECT_EQ(a.bits(), first);  // no copy on write
    }
    const size_t idle = idleOriginalBytes();
    EXPECT_GE(idle, size_t(1001) * 700 * 4);
    // A slightly smaller image of another format fits the same block.
    const QImage b = originalImage(QSize(1000, 700), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(b.constBits(), first);
    EXPECT_LT(idleOriginalBytes(), idle);
    // One far smaller does not take a block more than twice its size.
    const QImage c = originalImage(QSize(1001, 300), QImage::Format_RGB32);
    EXPECT_NE(c.constBits(), first);
}

TEST(OriginalMemoryTest, SmallImagesAndIdleMemoryStayBounded) {
    const QImage tiny = originalImage(QSize(64, 64), QImage::Format_RGB32);
    EXPECT_EQ(tiny.size(), QSize(64, 64));
    EXPECT_TRUE(originalImage(QSize(0, 10), QImage::Format_RGB32).isNull());
    {
        std::vector<QImage> many;
        for (int i = 0; i < 8; ++i) many.push_back(originalImage(QSize(4093, 3001), QImage::Format_RGB32));
    }  // 8 × 49 MB given back at once
    EXPECT_LE(idleOriginalBytes(), kIdleOriginalBytes);
}

TEST(OriginalMemoryTest, IdleMemoryIsFreedAfterAPause) {
    (void)originalImage(QSize(1500, 1500), QImage::Format_RGB32);  // given back at once
    EXPECT_GT(idleOriginalBytes(), 0u);
    releaseIdleOriginalMemory();
    EXPECT_EQ(idleOriginalBytes(), 0u);
    setIdleOriginalRelease(std::chrono::milliseconds(20));
    (void)originalImage(QSize(1500, 1500), QImage::Format_RGB32);
    EXPECT_GT(idleOriginalBytes(), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(idleOriginalBytes(), size_t(0), 5000);
    setIdleOriginalRelease(std::chrono::minutes(1));
}

// JPEG's rounding aside.
bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 8 && std::abs(qGreen(a) - b.green()) < 8 && std::abs(qBlue(a) - b.blue()) < 8;
}

TEST(OriginalMemoryTest, LoaderDecodesIntoTheLastOriginalsMemory) {
    test::TempDir dir;
    test::writeBytes(dir / "a.jpg", test::jpegBytes(test::quadrants(1203, 905)));
    test::writeBytes(dir / "b.jpg", test::jpegBytes(test::quadrants(1203, 905), {.orientation = 6}));
    const uchar* memory = nullptr;
    {
        const auto a = OriginalLoader::load(dir / "a.jpg");
        memory = a->full.constBits();
        ASSERT_FALSE(a->mips.empty());
    }
    const auto again = OriginalLoader::load(dir / "a.jpg");
    EXPECT_EQ(again->full.constBits(), memory);
    EXPECT_TRUE(near(again->full.pixel(0, 0), test::quadrantColors[0]));
    // A turned photo ends upright in recycled memory too.
    const auto b = OriginalLoader::load(dir / "b.jpg");
    EXPECT_EQ(b->size(), QSize(905, 1203));
    EXPECT_TRUE(near(b->full.pixel(904, 0), test::quadrantColors[0]));  // top-left turned to top-right
}

}  // namespace
}  // namespace kerravine
