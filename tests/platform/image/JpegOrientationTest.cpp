// Full JPEG decodes are turned upright inside the decoder: every orientation must land each
// pixel where QImage's own transforms (the reduced renditions' turn) put it, in the caller's
// memory when it gives some.
#include "platform/image/ImageFixtures.h"
#include "platform/image/ImageSource.h"
#include "platform/image/Orientation.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

namespace kerravine::image {
namespace {

TEST(JpegOrientationTest, EveryOrientationMatchesQImagesTransform) {
    test::TempDir dir;
    // Odd sides and more than one tile of the parallel turn in each direction.
    QImage picture(157, 93, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 255 / 156, y * 255 / 92, (x ^ y) & 255));
    test::writeBytes(dir / "1.jpg", test::jpegBytes(picture, {.orientation = 1}));
    const QImage stored = fullUpright(dir / "1.jpg").convertToFormat(QImage::Format_RGB32);
    int handedOut = 0;
    const PixelAllocator allocate = [&](QSize size, QImage::Format format) {
        ++handedOut;
        return QImage(size, format);
    };
    for (int o = 2; o <= 8; ++o) {
        const std::filesystem::path path = dir / (std::to_string(o) + ".jpg");
        test::writeBytes(path, test::jpegBytes(picture, {.orientation = o}));
        const QImage expected = detail::orient(stored, o).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(fullUpright(path).convertToFormat(QImage::Format_RGB32), expected) << "orientation " << o;
        handedOut = 0;
        EXPECT_EQ(fullUpright(path, Alpha::keep, {}, {}, allocate).convertToFormat(QImage::Format_RGB32), expected)
            << "orientation " << o;
        EXPECT_EQ(handedOut, 2);  // the decode and the turned image
        // A reduced rendition is turned the same way.
        const QImage small = reducedUpright(path, 50);
        EXPECT_EQ(small.width() > small.height(), o < 5) << "orientation " << o;
    }
}

TEST(JpegOrientationTest, AllocatorOfTheWrongShapeIsIgnored) {
    test::TempDir dir;
    test::writeBytes(dir / "a.jpg", test::jpegBytes(test::quadrants(40, 30)));
    const PixelAllocator wrong = [](QSize, QImage::Format) { return QImage(3, 3, QImage::Format_RGB32); };
    EXPECT_EQ(fullUpright(dir / "a.jpg", Alpha::keep, {}, {}, wrong).size(), QSize(40, 30));
    const PixelAllocator none = [](QSize, QImage::Format) { return QImage(); };
    EXPECT_EQ(fullUpright(dir / "a.jpg", Alpha::keep, {}, {}, none).size(), QSize(40, 30));
}

}  // namespace
}  // namespace kerravine::image
