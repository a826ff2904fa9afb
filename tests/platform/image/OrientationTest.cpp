// The one meaning of EXIF orientation 1...8: the maps themselves against the definition, and
// each turn of pixels (both QImage turns, the decodes through them, LibRaw's own) held to them.
#include "platform/image/ImageFixtures.h"
#include "platform/image/ImageSource.h"
#include "platform/image/Orientation.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace kerravine::image {
namespace {

struct Point {
    int x, y;
};

// A 3 × 2 stored image: where its pixels (0, 0), (1, 0) and (0, 1) are seen upright.
struct MapCase {
    int orientation;
    int uprightWidth, uprightHeight;
    Point origin, right, below;
};

constexpr MapCase kMapCases[] = {
    {1, 3, 2, {0, 0}, {1, 0}, {0, 1}},
    {2, 3, 2, {2, 0}, {1, 0}, {2, 1}},  // mirrored left to right
    {3, 3, 2, {2, 1}, {1, 1}, {2, 0}},  // half turn
    {4, 3, 2, {0, 1}, {1, 1}, {0, 0}},  // mirrored top to bottom
    {5, 2, 3, {0, 0}, {0, 1}, {1, 0}},  // transposed
    {6, 2, 3, {1, 0}, {1, 1}, {0, 0}},  // quarter turn clockwise: the top row becomes the right column
    {7, 2, 3, {1, 2}, {1, 1}, {0, 2}},  // transverse
    {8, 2, 3, {0, 2}, {0, 1}, {1, 2}},  // quarter turn anticlockwise
    {0, 3, 2, {0, 0}, {1, 0}, {0, 1}},  // out of range reads as 1
    {9, 3, 2, {0, 0}, {1, 0}, {0, 1}},
};

TEST(OrientationTest, StoredPixelsLandWhereTheOrientationSays) {
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.orientation);
        const OrientationMap place = storedToUpright(c.orientation, 3, 2);
        EXPECT_EQ(place.width, 3);
        EXPECT_EQ(place.height, 2);
        const OrientationMap read = uprightToStored(c.orientation, 3, 2);
        EXPECT_EQ(read.width, c.uprightWidth);
        EXPECT_EQ(read.height, c.uprightHeight);
        EXPECT_EQ(orientationSwapsSides(c.orientation), c.uprightWidth == 2);
        for (const auto& [stored, upright] : {std::pair(Point{0, 0}, c.origin), std::pair(Point{1, 0}, c.right),
                                              std::pair(Point{0, 1}, c.below)}) {
            EXPECT_EQ(place.mapX(stored.x, stored.y), upright.x);
            EXPECT_EQ(place.mapY(stored.x, stored.y), upright.y);
        }
    }
}

// The two maps undo each other, and each visits every pixel once.
TEST(OrientationTest, ReadingAndPlacingAreInversesOverTheWholeImage) {
    constexpr int w = 5, h = 3;
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const OrientationMap read = uprightToStored(o, w, h), place = storedToUpright(o, w, h);
        std::set<std::pair<int, int>> seen;
        for (int y = 0; y < read.height; ++y)
            for (int x = 0; x < read.width; ++x) {
                const int sx = read.mapX(x, y), sy = read.mapY(x, y);
                ASSERT_TRUE(sx >= 0 && sx < w && sy >= 0 && sy < h) << x << "," << y;
                seen.insert({sx, sy});
                EXPECT_EQ(place.mapX(sx, sy), x);
                EXPECT_EQ(place.mapY(sx, sy), y);
            }
        EXPECT_EQ(seen.size(), size_t(w * h));
        EXPECT_EQ(inverseOrientation(inverseOrientation(o)), o);
    }
}

QImage numbered(int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgba(20 * x + 1, 40 * y + 1, 7 * x + 3 * y, 255));
    return image;
}

void expectFollowsTheMap(const QImage& upright, const QImage& stored, int orientation) {
    const OrientationMap read = uprightToStored(orientation, stored.width(), stored.height());
    ASSERT_EQ(upright.size(), QSize(read.width, read.height));
    int mismatches = 0;
    for (int y = 0; y < upright.height(); ++y)
        for (int x = 0; x < upright.width(); ++x)
            if (upright.pixel(x, y) != stored.pixel(read.mapX(x, y), read.mapY(x, y)) && ++mismatches <= 3)
                ADD_FAILURE() << "upright pixel " << x << "," << y;
    EXPECT_EQ(mismatches, 0);
}

// Both QImage turns: QImage's own transforms (orient) and the tiles walked through the map
// (orientInto, the full JPEG decode's turn into the caller's memory).
TEST(OrientationTest, QImageTurnsFollowTheMapInEveryFormat) {
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        // More than one 64-pixel tile of the parallel turn each way, odd sides.
        for (const QSize size : {QSize(5, 3), QSize(131, 70)}) {
            const QImage stored = numbered(size.width(), size.height(), format);
            for (int o = 0; o <= 9; ++o) {
                SCOPED_TRACE(testing::Message() << "format " << format << " size " << size.width() << " orientation "
                                                << o);
                const QImage upright = detail::orient(stored, o);
                EXPECT_EQ(upright.format(), format);
                expectFollowsTheMap(upright, stored, o);
                const OrientationMap read = uprightToStored(o, stored.width(), stored.height());
                QImage tiled(read.width, read.height, format);
                detail::orientInto(stored, tiled, o);
                expectFollowsTheMap(tiled, stored, o);
            }
        }
    }
}

// Lossless files through the decoders: the TIFF is turned by the shared finishing step,
// full and reduced; the DNG by LibRaw itself, which must agree with the map and report the
// orientation it applied, mirrored ones included.
TEST(OrientationTest, DecodedFilesAreTurnedByTheOneMap) {
    test::TempDir dir;
    const QImage stored = numbered(5, 3, QImage::Format_RGB32);
    test::writeDng(dir / "d1.dng", 64, 48, 1);
    const QImage dngStored = fullUpright(dir / "d1.dng").convertToFormat(QImage::Format_RGB32);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::filesystem::path tiff = dir / ("t" + std::to_string(o) + ".tif");
        test::writeTiff(tiff, stored, 8, o);
        EXPECT_EQ(readProperties(tiff).orientation, o);
        expectFollowsTheMap(fullUpright(tiff).convertToFormat(QImage::Format_RGB32), stored, o);
        expectFollowsTheMap(reducedUpright(tiff, 5).convertToFormat(QImage::Format_RGB32), stored, o);

        const std::filesystem::path dng = dir / ("d" + std::to_string(o) + ".dng");
        test::writeDng(dng, 64, 48, o);
        const ImageProperties p = readProperties(dng);
        EXPECT_EQ(p.orientation, o);
        const QImage developed = fullUpright(dng).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(developed.size(), QSize(int(p.uprightWidth()), int(p.uprightHeight())));
        expectFollowsTheMap(developed, dngStored, o);
    }
}

}  // namespace
}  // namespace kerravine::image
