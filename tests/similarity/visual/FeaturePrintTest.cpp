#include "similarity/visual/VisionSimilarityEngine.h"

#include "CalibrationCorpus.h"
#include "support/TestUtil.h"
#include "SyntheticPrints.h"
#include "similarity/visual/PrintProjection.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace kerravine {
namespace {

namespace engine = VisionSimilarityEngine;
using calibration::VariantClass;

// A procedural "photo": a sky-to-ground gradient with random shapes, seeded.
QImage scene(uint32_t seed, int w = 800, int h = 533) {
    std::mt19937 rng(seed);
    QImage img(w, h, QImage::Format_RGB32);
    const int r0 = int(rng() % 256), g0 = int(rng() % 256), b0 = int(rng() % 256);
    const int r1 = int(rng() % 256), g1 = int(rng() % 256), b1 = int(rng() % 256);
    for (int y = 0; y < h; ++y) {
        const double t = double(y) / h;
        const QRgb c = qRgb(int(r0 + (r1 - r0) * t), int(g0 + (g1 - g0) * t), int(b0 + (b1 - b0) * t));
        std::fill_n(reinterpret_cast<QRgb*>(img.scanLine(y)), w, c);
    }
    for (int k = 0; k < 40; ++k) {
        const int cx = int(rng() % uint32_t(w)), cy = int(rng() % uint32_t(h)), rad = 10 + int(rng() % 80);
        const QRgb c = qRgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
        const bool disc = rng() % 2;
        for (int y = std::max(0, cy - rad); y < std::min(h, cy + rad); ++y)
            for (int x = std::max(0, cx - rad); x < std::min(w, cx + rad); ++x)
                if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad) img.setPixel(x, y, c);
    }
    return img;
}

float dist(const QImage& a, const QImage& b) { return featureDistance(*engine::feature(a), *engine::feature(b)); }

std::array<double, 1024> twoLevels(double spread) {
    std::array<double, 1024> s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = 128.0 + (i % 2 ? spread : -spread);
    return s;
}

TEST(FeaturePrintTest, DetailThresholdIsExclusive) {
    struct Row {
        double spread;
        bool enough;
    };
    EXPECT_EQ(engine::detailDeviation(twoLevels(6.375)), 6.375);  // exactly the threshold
    for (const Row r : {Row{0.0, false}, Row{6.37, false}, Row{6.375, true}, Row{6.38, true}, Row{40.0, true}}) {
        SCOPED_TRACE(r.spread);
        const auto s = twoLevels(r.spread);
        EXPECT_NEAR(engine::detailDeviation(s), r.spread, 1e-12);
        EXPECT_EQ(engine::hasEnoughDetail(engine::detailDeviation(s)), r.enough);
    }
}

TEST(FeaturePrintTest, FlatAndTransparentImagesAreLowDetail) {
    QImage flat(300, 200, QImage::Format_RGB32);
    flat.fill(qRgb(30, 120, 200));
    QImage clear(300, 200, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    for (int x = 0; x < 4; ++x) clear.setPixel(x, 0, qRgba(0, 0, 0, 255));  // a speck: still flat
    for (const QImage& img : {flat, clear}) {
        try {
            (void)engine::feature(img);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), "Kerravine.Vision");
            EXPECT_EQ(e.code(), 2);
            EXPECT_STREQ(e.what(), "Too little image detail; use Exact Copies.");
        }
    }
    // Transparent parts are white: black shapes on a clear background have detail.
    QImage shapes = clear;
    for (int y = 50; y < 150; ++y)
        for (int x = 0; x < 150; ++x) shapes.setPixel(x, y, qRgba(0, 0, 0, 255));
    EXPECT_TRUE(engine::feature(shapes)->isValid());
}

TEST(FeaturePrintTest, FileThatIsNoImageIsCorruptNotLowDetail) {
    test::TempDir dir;
    test::writeFile(dir / "notes.jpg", "this is text, not a JPEG");
    try {
        (void)engine::feature(*FileUrl::fromFsPath(dir / "notes.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 259) << e.what();
    }
}

TEST(FeaturePrintTest, DistanceIsAMetricOnRealPrints) {
    std::vector<FeaturePrintPtr> prints;
    for (uint32_t s = 0; s < 6; ++s) {
        const QImage base = scene(s);
        prints.push_back(engine::feature(base));
        prints.push_back(engine::feature(calibration::makeVariant(base, VariantClass::sameMoment, s)));
    }
    for (size_t i = 0; i < prints.size(); ++i) {
        EXPECT_EQ(featureDistance(*prints[i], *prints[i]), 0.0f);
        for (size_t j = 0; j < prints.size(); ++j) {
            const float dij = featureDistance(*prints[i], *prints[j]);
            EXPECT_EQ(dij, featureDistance(*prints[j], *prints[i]));
            if (i != j) {
                EXPECT_GT(dij, 0.0f);
            }
            for (size_t k = 0; k < prints.size(); ++k)
                EXPECT_LE(dij, featureDistance(*prints[i], *prints[k]) + featureDistance(*prints[k], *prints[j]) + 1e-6f);
        }
    }
}

TEST(FeaturePrintTest, CalibrationMapIsConcaveThroughTheKnots) {
    EXPECT_EQ(calibratedDistance(0.0f), 0.0f);
    for (const CalibrationKnot& k : kCalibrationKnots) EXPECT_NEAR(calibratedDistance(k.raw), k.calibrated, 1e-6f);
    float previousSlope = std::numeric_limits<float>::infinity();
    for (float x = 0.0f; x < 3.0f; x += 0.01f) {
        const float slope = (calibratedDistance(x + 0.01f) - calibratedDistance(x)) / 0.01f;
        EXPECT_GE(slope, 0.0f);
        EXPECT_LE(slope, previousSlope + 1e-3f) << x;
        previousSlope = slope;
    }
    EXPECT_EQ(calibratedDistance(100.0f), kCalibratedCap);
}

// No raw distance beyond the bound maps into the radius, and the bound is not loose.
TEST(FeaturePrintTest, RawRadiusBoundCoversTheRadius) {
    for (float r : {0.0f, 0.1f, 0.30f, 0.4f, 0.55f, 0.6f, 0.70f, 1.0f, 1.999f}) {
        SCOPED_TRACE(r);
        const float b = rawRadiusBound(r);
        float x = b;
        for (int step = 0; step < 4000; ++step, x = std::nextafter(x, 10.0f)) ASSERT_GT(calibratedDistance(x), r) << x;
        for (x = b; x < 10.0f; x += 0.001f) ASSERT_GT(calibratedDistance(x), r) << x;
        EXPECT_LE(calibratedDistance(std::max(0.0f, b - 1e-4f)), r);
    }
    for (const CalibrationKnot& k : kCalibrationKnots) EXPECT_GE(rawRadiusBound(k.calibrated), k.raw);
    for (float r : {kCalibratedCap, 5.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(rawRadiusBound(r), std::numeric_limits<float>::infinity());
}

// The projected points never lie further apart than their prints, whether or not the
// prints were in the sample the axes were learned from.
TEST(FeaturePrintTest, ProjectionNeverStretches) {
    std::vector<FeaturePrintPtr> real;
    for (uint32_t s = 0; s < 6; ++s) {
        const QImage base = scene(s + 40);
        real.push_back(engine::feature(base));
        real.push_back(engine::feature(calibration::makeVariant(base, VariantClass::sameShot, s)));
    }
    const std::vector<FeaturePrintPtr>& many = synthetic_prints::syntheticLibrary(kProjectionSample + 500);
    for (const std::vector<FeaturePrintPtr>* prints : std::array<const std::vector<FeaturePrintPtr>*, 2>{&real, &many}) {
        const AnchorGrouping::AnchorBounds b = printBounds(*prints);
        const int n = int(prints->size());
        // Fewer prints than axes span fewer directions; the dependent axes are dropped.
        EXPECT_EQ(b.dimension, std::min(kProjectionAxes, n - 1) + 1);
        double kept = 0, whole = 0;
        for (int i = 0; i < n; i += std::max(1, n / 60)) {
            for (int j = 0; j < n; j += std::max(1, n / 40)) {
                const float raw = rawFeatureDistance(*(*prints)[size_t(i)], *(*prints)[size_t(j)]);
                ASSERT_LE(b.bound(i, j), raw + 1e-6f) << i << " " << j;
                kept += b.bound(i, j);
                whole += raw;
            }
        }
        EXPECT_GT(kept, 0.5 * whole);  // the axes keep much of the spread
    }
}

// The level radii keep their meaning on synthetic scenes.
TEST(FeaturePrintTest, LevelsMeanShotMomentScene) {
    for (uint32_t s = 100; s < 106; ++s) {
        SCOPED_TRACE(s);
        const QImage base = scene(s);
        // Same shot: half size, re-encoded, a little brighter.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        base.scaled(400, 266, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "JPG", 80);
        QImage shot;
        shot.loadFromData(jpeg, "JPG");
        EXPECT_LT(dist(base, shot), 0.30f);
        // Same moment: 20 % crop, shifted.
        EXPECT_LT(dist(base, base.copy(40, 20, 640, 426)), 0.55f);
        // Unrelated scenes. These are all flat shapes on a gradient, the same kinds of local
        // structure in other places and colours, which the print does not tell apart from
        // the same scene reframed at "Loose"; unrelated photos are measured on the
        // calibration corpus.
        EXPECT_GT(dist(base, scene(s + 1000)), 0.55f);
    }
}

TEST(FeaturePrintTest, DistanceRejectsValuesThatAreNoDistance) {
    EXPECT_EQ(engine::checkedDistance(0.25f), 0.25f);
    EXPECT_FALSE(std::signbit(engine::checkedDistance(-0.0f)));
    for (float bad : {-0.01f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
        EXPECT_THROW(engine::checkedDistance(bad), Error) << bad;
    const FeaturePrintPtr p = engine::feature(scene(1));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(engine::distance(*p, *p, stop.get_token()), Cancelled);
}

TEST(FeaturePrintTest, UnusablePrintIsRefused) {
    EXPECT_FALSE(FeaturePrint(std::vector<float>(8, 0.0f)).isValid());
    EXPECT_FALSE(FeaturePrint({1.0f, std::numeric_limits<float>::quiet_NaN()}).isValid());
    EXPECT_TRUE(FeaturePrint({0.0f, 1.0f}).isValid());
}

}  // namespace
}  // namespace kerravine
