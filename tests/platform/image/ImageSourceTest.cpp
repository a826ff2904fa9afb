#include "platform/image/ImageSource.h"

#include "platform/image/ImageFixtures.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace kerravine::image {
namespace {

using test::ExifTags;
using test::quadrantColors;
using test::quadrants;
using test::writeBytes;

class ImageSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initializeLibraries(); }
    test::TempDir dir;
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        const auto p = dir / name;
        writeBytes(p, bytes);
        return p;
    }
};

QColor at(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// The stored position shown at upright (x, y) under EXIF orientation `o`; W, H stored size.
QPoint storedOf(int o, int x, int y, int W, int H) {
    switch (o) {
    case 2: return {W - 1 - x, y};
    case 3: return {W - 1 - x, H - 1 - y};
    case 4: return {x, H - 1 - y};
    case 5: return {y, x};
    case 6: return {y, H - 1 - x};
    case 7: return {W - 1 - y, H - 1 - x};
    case 8: return {W - 1 - y, x};
    default: return {x, y};
    }
}

QColor quadrantAt(QPoint p, int W, int H) {
    return quadrantColors[(p.y() >= H / 2 ? 2 : 0) + (p.x() >= W / 2 ? 1 : 0)];
}

TEST_F(ImageSourceTest, SniffsContentNotExtension) {
    const QImage img = quadrants(8, 8);
    const auto tiff = dir / "image.png";
    test::writeTiff(tiff, img, 8);
    struct Case {
        std::string name;
        std::string bytes;
        ImageFormat format;
    } cases[] = {
        {"png-named-jpg.jpg", test::pngBytes(img), ImageFormat::png},
        {"jpeg-named-png.png", test::jpegBytes(img), ImageFormat::jpeg},
        {"jpeg-without-extension", test::jpegBytes(img), ImageFormat::jpeg},
        {"text.jpg", "hello, this is not an image", ImageFormat::unknown},
        {"empty.jpg", "", ImageFormat::unknown},
        {"fuji.raf", "FUJIFILMCCD-RAW 0201FF383501", ImageFormat::raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniffFormat(file(c.name, c.bytes)), c.format);
    }
    EXPECT_EQ(sniffFormat(tiff), ImageFormat::tiff);
    const ImageProperties p = readProperties(dir / "png-named-jpg.jpg");
    EXPECT_EQ(p.format, ImageFormat::png);
    EXPECT_EQ(reducedUpright(dir / "png-named-jpg.jpg", 4).size(), QSize(4, 4));
}

TEST_F(ImageSourceTest, JpegPropertiesAreStoredSizeOrientationAndDate) {
    const auto p1 = file("a.jpg", test::jpegBytes(quadrants(64, 32), {6, "2024:03:05 14:07:09"}));
    const ImageProperties p = readProperties(p1);
    EXPECT_EQ(p.format, ImageFormat::jpeg);
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 32);
    EXPECT_EQ(p.orientation, 6);
    EXPECT_EQ(p.uprightWidth(), 32);
    ASSERT_TRUE(p.dateTimeOriginal);
    EXPECT_EQ(*p.dateTimeOriginal, "2024:03:05 14:07:09");

    const ImageProperties bare = readProperties(file("b.jpg", test::jpegBytes(quadrants(10, 20))));
    EXPECT_EQ(bare.width, 10);
    EXPECT_EQ(bare.height, 20);
    EXPECT_EQ(bare.orientation, 1);
    EXPECT_FALSE(bare.dateTimeOriginal);
}

TEST_F(ImageSourceTest, PngAndTiffProperties) {
    const ImageProperties png = readProperties(file("a.png", test::pngBytes(quadrants(30, 12), false, {}, {8, ""})));
    EXPECT_EQ(png.format, ImageFormat::png);
    EXPECT_EQ(png.width, 30);
    EXPECT_EQ(png.height, 12);
    EXPECT_EQ(png.orientation, 8);

    const auto tif = dir / "a.tif";
    test::writeTiff(tif, quadrants(40, 25), 16, 5);
    const ImageProperties t = readProperties(tif);
    EXPECT_EQ(t.format, ImageFormat::tiff);
    EXPECT_EQ(t.width, 40);
    EXPECT_EQ(t.height, 25);
    EXPECT_EQ(t.orientation, 5);
    EXPECT_FALSE(t.dateTimeOriginal);
}

// Every orientation gives the upright size and puts each stored quadrant where it shows.
TEST_F(ImageSourceTest, OrientationsOneToEightPlaceCorners) {
    constexpr int W = 48, H = 32;
    for (const char* format : {"jpeg", "tiff", "png"}) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(format) + " orientation " + std::to_string(o));
            std::filesystem::path p = dir / (std::string(format) + std::to_string(o));
            if (std::string(format) == "jpeg") writeBytes(p, test::jpegBytes(quadrants(W, H), {o, ""}));
            else if (std::string(format) == "png") writeBytes(p, test::pngBytes(quadrants(W, H), false, {}, {o, ""}));
            else test::writeTiff(p, quadrants(W, H), 8, o);
            for (const QImage& img : {reducedUpright(p, 1000), fullUpright(p)}) {
                const bool swapped = o >= 5;
                ASSERT_EQ(img.size(), swapped ? QSize(H, W) : QSize(W, H));
                EXPECT_EQ(img.format(), QImage::Format_RGB32);
                const int w = img.width(), h = img.height();
                for (const QPoint corner : {QPoint(2, 2), QPoint(w - 3, 2), QPoint(2, h - 3), QPoint(w - 3, h - 3)}) {
                    const QColor want = quadrantAt(storedOf(o, corner.x(), corner.y(), W, H), W, H);
                    EXPECT_TRUE(test::near(at(img, corner.x(), corner.y()), want))
                        << "corner " << corner.x() << "," << corner.y() << " is " << at(img, corner.x(), corner.y()).name().toStdString()
                        << ", want " << want.name().toStdString();
                }
            }
        }
    }
}

TEST_F(ImageSourceTest, ReducedSizeBounds) {
    struct Case {
        int w, h, orientation, max;
        QSize want;
    } cases[] = {
        {3000, 2000, 1, 900, {900, 600}}, {3000, 2000, 6, 900, {600, 900}}, {800, 600, 1, 900, {800, 600}},
        {1001, 3, 1, 100, {100, 1}},      {2000, 1000, 8, 256, {128, 256}}, {900, 900, 1, 900, {900, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " o" + std::to_string(c.orientation));
        const auto jpg = file("r.jpg", test::jpegBytes(quadrants(c.w, c.h), {c.orientation, ""}, 80));
        const QImage img = reducedUpright(jpg, c.max);
        EXPECT_EQ(img.size(), c.want);
        const auto png = file("r.png", test::pngBytes(quadrants(c.w, c.h), false, {}, {c.orientation, ""}));
        EXPECT_EQ(reducedUpright(png, c.max).size(), c.want);
    }
    // A reduced 4:1 photo stays 4:1 and keeps its colours in place.
    const QImage wide = reducedUpright(file("w.png", test::pngBytes(quadrants(4000, 1000))), 256);
    EXPECT_EQ(wide.size(), QSize(256, 64));
    EXPECT_TRUE(test::near(at(wide, 10, 10), quadrantColors[0], 2));
    EXPECT_TRUE(test::near(at(wide, 245, 54), quadrantColors[3], 2));
}

TEST_F(ImageSourceTest, InterlacedAndSixteenBitImages) {
    const QImage img = quadrants(37, 23);
    const QImage adam7 = fullUpright(file("i.png", test::pngBytes(img, true)));
    EXPECT_EQ(adam7.size(), QSize(37, 23));
    EXPECT_EQ(at(adam7, 36, 22), quadrantColors[3]);
    const auto tif = dir / "16.tif";
    test::writeTiff(tif, img, 16);
    const QImage t = fullUpright(tif);
    EXPECT_EQ(t.size(), QSize(37, 23));
    EXPECT_EQ(at(t, 0, 0), quadrantColors[0]);
    EXPECT_EQ(at(t, 36, 22), quadrantColors[3]);
}

TEST_F(ImageSourceTest, AlphaModes) {
    QImage src(4, 1, QImage::Format_ARGB32);
    src.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    src.setPixelColor(1, 0, QColor(255, 0, 0, 128));
    src.setPixelColor(2, 0, QColor(0, 0, 255, 0));
    src.setPixelColor(3, 0, QColor(0, 255, 0, 255));
    const auto png = file("a.png", test::pngBytes(src));
    const auto tif = dir / "a.tif";
    test::writeTiff(tif, src, 8);
    for (const auto& p : {png, tif}) {
        SCOPED_TRACE(p.filename().string());
        const QImage keep = fullUpright(p, Alpha::keep);
        EXPECT_EQ(keep.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_NEAR(at(keep, 1, 0).alpha(), 128, 1);
        EXPECT_NEAR(at(keep, 1, 0).red(), 255, 2);
        EXPECT_EQ(at(keep, 2, 0).alpha(), 0);
        const QImage white = fullUpright(p, Alpha::overWhite);
        EXPECT_EQ(white.format(), QImage::Format_RGB32);
        EXPECT_EQ(at(white, 2, 0), QColor(255, 255, 255));
        EXPECT_TRUE(test::near(at(white, 1, 0), QColor(255, 127, 127), 2));
        const QImage black = fullUpright(p, Alpha::overBlack);
        EXPECT_EQ(at(black, 2, 0), QColor(0, 0, 0));
        EXPECT_TRUE(test::near(at(black, 1, 0), QColor(128, 0, 0), 2));
        EXPECT_EQ(at(black, 3, 0), QColor(0, 255, 0));
    }
    // Transparent pixels add nothing to a reduced pixel's colour.
    QImage half(8, 8, QImage::Format_ARGB32);
    half.fill(QColor(0, 0, 0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) half.setPixelColor(x, y, QColor(0, 0, 255, 255));
    const QImage reduced = reducedUpright(file("h.png", test::pngBytes(half)), 1, Alpha::overWhite);
    EXPECT_EQ(reduced.size(), QSize(1, 1));
    EXPECT_TRUE(test::near(at(reduced, 0, 0), QColor(128, 128, 255), 3));
    EXPECT_EQ(fullUpright(file("o.jpg", test::jpegBytes(quadrants(8, 8))), Alpha::keep).format(),
              QImage::Format_RGB32);
}

TEST_F(ImageSourceTest, EmbeddedProfilesConvertToSrgb) {
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    const std::string icc = test::swappedPrimariesProfile();
    for (const auto& p : {file("p.png", test::pngBytes(red, false, icc)), file("p.jpg", test::jpegBytes(red, {}, 95, icc))}) {
        SCOPED_TRACE(p.filename().string());
        EXPECT_TRUE(test::near(at(fullUpright(p), 4, 4), QColor(0, 255, 0), 6)) << at(fullUpright(p), 4, 4).name().toStdString();
    }
    EXPECT_TRUE(test::near(at(fullUpright(file("n.png", test::pngBytes(red))), 4, 4), QColor(255, 0, 0), 1));
}

std::string truncated(const std::string& bytes, double fraction) {
    return bytes.substr(0, size_t(double(bytes.size()) * fraction));
}

// A header of `width` × `height` on a valid small JPEG: the SOF0 dimensions are patched.
std::string jpegClaiming(int width, int height) {
    std::string j = test::jpegBytes(quadrants(16, 16));
    const size_t sof = j.find("\xFF\xC0");
    j[sof + 5] = char(height >> 8);
    j[sof + 6] = char(height & 0xFF);
    j[sof + 7] = char(width >> 8);
    j[sof + 8] = char(width & 0xFF);
    return j;
}

std::string pngClaiming(uint32_t width, uint32_t height) { return test::pngByHand(width, height, test::kTinyPngData, false, 6, false); }

TEST_F(ImageSourceTest, HugeHeadersAreRefusedBeforeDecoding) {
    const auto png = file("huge.png", pngClaiming(100000, 100000));
    const auto jpg = file("huge.jpg", jpegClaiming(60000, 60000));
    EXPECT_EQ(readProperties(png).width, 100000);
    EXPECT_EQ(readProperties(jpg).height, 60000);
    for (const auto& p : {png, jpg}) {
        SCOPED_TRACE(p.filename().string());
        try {
            (void)reducedUpright(p, 256);
            ADD_FAILURE() << "decoded";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.code(), 256);
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos);
        }
        EXPECT_THROW((void)fullUpright(p), ImageError);
    }
    // A caller's tighter cap is honoured too.
    const auto small = file("s.jpg", test::jpegBytes(quadrants(100, 100)));
    EXPECT_THROW((void)fullUpright(small, Alpha::keep, {.maxPixels = 9999}), ImageError);
    EXPECT_NO_THROW((void)fullUpright(small, Alpha::keep, {.maxPixels = 10000}));
}

TEST_F(ImageSourceTest, DamagedFilesThrowQuietly) {
    const QImage img = quadrants(64, 48);
    const auto tiff = dir / "t.tif";
    test::writeTiff(tiff, img, 8);
    const std::string tiffBytes = test::readFile(tiff);
    const std::string jpeg = test::jpegBytes(img), png = test::pngBytes(img);
    struct Case {
        std::string name;
        std::string bytes;
        bool propertiesReadable;
    } cases[] = {
        {"truncated.jpg", truncated(jpeg, 0.6), true},
        {"header-only.jpg", truncated(jpeg, 0.1), false},
        {"truncated.png", truncated(png, 0.6), true},
        {"signature-only.png", png.substr(0, 8), false},
        {"truncated.tif", truncated(tiffBytes, 0.5), false},  // libtiff wrote the directory last
        {"garbage-after-magic.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(500, '\x55'), false},
        {"text.jpg", "not a photo at all", false},
        {"empty.jpg", "", false},
    };
    test::StderrCapture err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = file(c.name, c.bytes);
        if (c.propertiesReadable) EXPECT_NO_THROW((void)readProperties(p));
        else EXPECT_THROW((void)readProperties(p), ImageError);
        EXPECT_THROW((void)reducedUpright(p, 32), ImageError);
        EXPECT_THROW((void)fullUpright(p), ImageError);
    }
    EXPECT_EQ(err.text(), "");
}

TEST_F(ImageSourceTest, NonRegularFilesAreRefusedWithoutHanging) {
    const auto fifo = dir / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir / "photo.jpg";
    std::filesystem::create_directory(folder);
    const auto target = file("real.jpg", test::jpegBytes(quadrants(8, 8)));
    const auto link = dir / "link.jpg";
    std::filesystem::create_symlink(target, link);
    for (const auto& p : {fifo, folder, link, dir / "missing.jpg"}) {
        SCOPED_TRACE(p.filename().string());
        EXPECT_THROW((void)readProperties(p), FileError);
        EXPECT_THROW((void)reducedUpright(p, 64), FileError);
        EXPECT_THROW((void)sniffFormat(p), FileError);
    }
}

// Random bytes behind each magic: every call either works or throws one of our errors.
TEST_F(ImageSourceTest, GarbageBytesNeverCrash) {
    const std::string magics[] = {
        std::string("\xFF\xD8\xFF", 3), std::string("\x89PNG\r\n\x1A\n", 8), std::string("II*\0", 4),
        std::string("MM\0*", 4), std::string("\0\0\0\x18" "ftypheic", 12), "FUJIFILMCCD-RAW ",
    };
    const QImage img = quadrants(32, 32);
    const std::string seeds[] = {test::jpegBytes(img), test::pngBytes(img)};
    std::mt19937 rng(1234);
    test::StderrCapture err;
    int n = 0;
    const auto probe = [&](const std::string& bytes) {
        const auto p = file("g" + std::to_string(n++) + ".tif", bytes);
        try { (void)readProperties(p); } catch (const ImageError&) {}
        try { (void)reducedUpright(p, 16); } catch (const ImageError&) {}
    };
    for (const std::string& magic : magics)
        for (int i = 0; i < 12; ++i) {
            std::string bytes = magic;
            const int len = int(rng() % 4000);
            for (int k = 0; k < len; ++k) bytes += char(rng());
            probe(bytes);
        }
    // Valid files with flipped bytes.
    for (const std::string& seed : seeds)
        for (int i = 0; i < 20; ++i) {
            std::string bytes = seed;
            for (int k = 0; k < 8; ++k) bytes[20 + rng() % (bytes.size() - 20)] = char(rng());
            probe(bytes);
        }
    EXPECT_EQ(err.text(), "");
}

TEST_F(ImageSourceTest, HeicPropertiesAndTransforms) {
    constexpr int W = 64, H = 48;
    const auto plain = dir / "plain.heic";
    if (!test::writeHeic(plain, quadrants(W, H))) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const ImageProperties p = readProperties(plain);
    EXPECT_EQ(p.format, ImageFormat::heif);
    EXPECT_EQ(p.width, W);
    EXPECT_EQ(p.height, H);
    EXPECT_EQ(p.orientation, 1);
    EXPECT_EQ(reducedUpright(plain, 32).size(), QSize(32, 24));

    const auto turned = dir / "turned.heic";
    ASSERT_TRUE(test::writeHeic(turned, quadrants(W, H), 6));
    const ImageProperties t = readProperties(turned);
    // libheif's encoder puts the rotated grid's size in its ispe, so only the upright size is
    // fixed here.
    EXPECT_EQ(t.uprightWidth(), H);
    EXPECT_EQ(t.uprightHeight(), W);
    const QImage img = fullUpright(turned);
    ASSERT_EQ(img.size(), QSize(H, W));
    // Turned clockwise: the stored bottom-left (blue) shows at the top-left.
    EXPECT_TRUE(test::near(at(img, 3, 3), quadrantColors[2], 40)) << at(img, 3, 3).name().toStdString();
    const auto truncatedHeic = file("truncated.heic", truncated(test::readFile(plain), 0.5));
    test::StderrCapture err;
    EXPECT_THROW((void)fullUpright(truncatedHeic), ImageError);
    EXPECT_EQ(err.text(), "");
}

TEST_F(ImageSourceTest, DngIsDevelopedUpright) {
    const auto dng = dir / "a.dng";
    test::writeDng(dng, 64, 48, 6);
    EXPECT_EQ(sniffFormat(dng), ImageFormat::raw);
    const ImageProperties p = readProperties(dng);
    EXPECT_EQ(p.format, ImageFormat::raw);
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 48);
    EXPECT_EQ(p.orientation, 6);
    const QImage full = fullUpright(dng);
    ASSERT_EQ(full.size(), QSize(48, 64));
    // The bright stored top-left quadrant shows at the top-right after a clockwise turn.
    EXPECT_GT(qGray(full.pixel(40, 8)), qGray(full.pixel(8, 8)) + 60);
    EXPECT_GT(qGray(full.pixel(40, 8)), qGray(full.pixel(40, 56)) + 60);
    const QImage small = reducedUpright(dng, 32);
    EXPECT_EQ(small.size(), QSize(24, 32));
    EXPECT_GT(qGray(small.pixel(20, 4)), qGray(small.pixel(4, 28)) + 60);
}

}  // namespace
}  // namespace kerravine::image
