#include "similarity/VisualFingerprint.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <bit>
#include <cmath>
#include <numbers>

namespace kerravine {
namespace {

TEST(VisualFingerprint, OrientationHashesMatchThePhysicallyTransformedCanvas) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 12; ++trial) {
        const Canvas canvas = test::randomCanvas(rng);
        const VisualFingerprint original = fingerprintFromCanvas(canvas, 1.0);
        for (int k = 0; k < kOrientationCount; ++k) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", orientation " + std::to_string(k));
            const auto o = static_cast<FingerprintOrientation>(k);
            const VisualFingerprint turned = fingerprintFromCanvas(test::transformed(canvas, o), 1.0);
            EXPECT_EQ(turned.hash, original.orientationHashes[static_cast<size_t>(k)]);
            // The colour grid is seen through the same mapping: a perfect layout match.
            if (o != FingerprintOrientation::identity) {
                const auto r = turned.structureCorrelation(original, o);
                ASSERT_TRUE(r.has_value());
                EXPECT_NEAR(*r, 1.0, 1e-9);
            }
            EXPECT_EQ(turned.matchDistance(original, SimilarityLevel::strict), 0);
        }
    }
}

TEST(VisualFingerprint, HashesKeepBit63ClearAndAtMost31BitsSet) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const VisualFingerprint f = fingerprintFromCanvas(test::randomCanvas(rng), 1.0);
        EXPECT_EQ(f.hash, f.orientationHashes[0]);
        for (uint64_t h : f.orientationHashes) {
            EXPECT_EQ(h >> 63, 0u);
            EXPECT_EQ(std::popcount(h), 31);  // distinct coefficients: exactly 31 above the median
        }
    }
}

TEST(VisualFingerprint, CoefficientsAreTheScaledDctOfLuma) {
    // A horizontal cosine at U = 1 puts its energy into coefficient (1, 0) alone.
    Canvas c{};
    for (int y = 0; y < kCanvasSide; ++y)
        for (int x = 0; x < kCanvasSide; ++x) {
            const auto v = static_cast<uint8_t>(std::lround(127.5 + 100 * std::cos((2 * x + 1) * std::numbers::pi / 64)));
            uint8_t* p = &c[4 * static_cast<size_t>(y * kCanvasSide + x)];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    const DctCoefficients d = dctCoefficients(c);
    const size_t u1v0 = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        if (i == u1v0) continue;
        EXPECT_LT(std::abs(d[i]), 0.05 * std::abs(d[u1v0])) << "coefficient " << i;
    }
    // 32 rows x sum of cos^2 over a row (16) x amplitude, times 1/sqrt(2) for V = 0.
    EXPECT_NEAR(d[u1v0], 32 * 16 * (100.0 / 255.0) * (1 / std::numbers::sqrt2), 0.5);
}

TEST(VisualFingerprint, FlatCanvasHasNoDeviation) {
    Canvas c;
    c.fill(0x80);
    const VisualFingerprint f = fingerprintFromCanvas(c, 1.0);
    EXPECT_NEAR(f.deviation, 0.0, 1e-12);
    for (double v : f.colors) EXPECT_NEAR(v, 128.0 / 255.0, 1e-12);
}

TEST(VisualFingerprint, ColourGridHoldsCellMeans) {
    Canvas c{};
    for (int y = 0; y < kCanvasSide; ++y)
        for (int x = 0; x < kCanvasSide; ++x) {
            uint8_t* p = &c[4 * static_cast<size_t>(y * kCanvasSide + x)];
            p[0] = static_cast<uint8_t>(x * 8);  // red grows to the right
            p[1] = static_cast<uint8_t>(y * 8);  // green grows downwards
            p[2] = 0;
            p[3] = 255;
        }
    const VisualFingerprint f = fingerprintFromCanvas(c, 1.0);
    // Cell (row 2, column 5): x 20..23, y 8..11.
    const size_t cell = 3 * (8 * 2 + 5);
    EXPECT_NEAR(f.colors[cell], (20 + 21 + 22 + 23) * 8 / 4.0 / 255.0, 1e-12);
    EXPECT_NEAR(f.colors[cell + 1], (8 + 9 + 10 + 11) * 8 / 4.0 / 255.0, 1e-12);
    EXPECT_EQ(f.colors[cell + 2], 0.0);
}

// Exact area average by brute force over the rectangle overlaps.
Canvas naiveCanvas(const QImage& img) {
    Canvas c{};
    const double sx = img.width() / 32.0, sy = img.height() / 32.0;
    for (int oy = 0; oy < 32; ++oy)
        for (int ox = 0; ox < 32; ++ox) {
            double acc[3] = {0, 0, 0};
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const double wx = std::max(0.0, std::min(x + 1.0, (ox + 1) * sx) - std::max(double(x), ox * sx));
                    const double wy = std::max(0.0, std::min(y + 1.0, (oy + 1) * sy) - std::max(double(y), oy * sy));
                    const QRgb p = img.pixel(x, y);
                    acc[0] += wx * wy * qRed(p);
                    acc[1] += wx * wy * qGreen(p);
                    acc[2] += wx * wy * qBlue(p);
                }
            for (int ch = 0; ch < 3; ++ch)
                c[4 * static_cast<size_t>(oy * 32 + ox) + ch] = static_cast<uint8_t>(std::lround(acc[ch] / (sx * sy)));
            c[4 * static_cast<size_t>(oy * 32 + ox) + 3] = 255;
        }
    return c;
}

TEST(VisualFingerprint, CanvasIsTheExactAreaAverage) {
    std::mt19937 rng(3);
    for (const QSize size : {QSize(96, 40), QSize(37, 251), QSize(20, 7), QSize(32, 32)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QImage img(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) img.setPixel(x, y, qRgb(rng() % 256, rng() % 256, rng() % 256));
        const Canvas got = canvasFromImage(img);
        const Canvas want = naiveCanvas(img);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), 1) << "byte " << i;
    }
}

TEST(VisualFingerprint, TransparentPartsAreLaidOnWhite) {
    std::mt19937 rng(5);
    QImage transparent(64, 64, QImage::Format_ARGB32_Premultiplied);
    QImage onWhite(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int a = (x < 32) ? 255 : (y < 32 ? 128 : 0);
            const int r = int(rng() % 256) * a / 255, g = int(rng() % 256) * a / 255, b = int(rng() % 256) * a / 255;
            transparent.setPixel(x, y, qRgba(r, g, b, a));
            onWhite.setPixel(x, y, qRgb(r + 255 - a, g + 255 - a, b + 255 - a));
        }
    EXPECT_EQ(canvasFromImage(transparent), canvasFromImage(onWhite));
    const VisualFingerprint f = fingerprintFromImage(transparent);
    EXPECT_EQ(f, fingerprintFromImage(onWhite));
    // The fully transparent quarter is white.
    EXPECT_NEAR(f.colors[3 * (8 * 7 + 7)], 1.0, 1e-12);
}

TEST(VisualFingerprint, AspectIsTheImageShape) {
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::gray);
    EXPECT_EQ(fingerprintFromImage(wide).aspect, 4.0);
    EXPECT_EQ(fingerprintFromImage(wide.transformed(QTransform().rotate(90))).aspect, 0.25);
}

}  // namespace
}  // namespace kerravine
