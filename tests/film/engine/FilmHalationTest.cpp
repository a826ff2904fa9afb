/*
 * Checks the halation stage, which replaces a fraction of each layer's exposure with a mix of a
 * narrow core blur and a wide tail blur. Blur widths are given in micrometres and become pixels
 * through the physical length of the long edge. The stage works in place and reports whether it
 * did anything; unusable geometry throws, but only once there is an effect to apply. Its results
 * are compared with whole-plane blurs from gaussianBlurPlane() and with closed-form values.
 */
#include "film/engine/FilmHalation.h"

#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmMaterials.h"
#include "film/engine/FilmSpatialError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kerravine {
namespace {

FilmHalationParameters profile() { return FilmHalationParameters::from(FilmMaterials::portra400().halation); }

// The braces follow the member order of the struct (fraction, core, tail, weight), so reordering
// those members would silently swap meanings here.
FilmHalationParameters uniform(double fraction, double core, double tail, double weight) {
    return {{fraction, fraction, fraction}, {core, core, core}, {tail, tail, tail}, {weight, weight, weight}};
}

// Exposures run from 0.1 to 0.4 in steps of 0.05, shifted by one step of the pattern per channel.
FilmPlanes patterned(int w, int h) {
    FilmPlanes e(w, h);
    for (std::size_t c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) e[c].at(x, y) = float(0.1 + 0.05 * ((x * 3 + y * 5 + int(c)) % 7));
    return e;
}

bool same(const FilmPlanes& a, const FilmPlanes& b) {
    for (std::size_t c = 0; c < 3; ++c)
        if (!std::equal(a[c].data().begin(), a[c].data().end(), b[c].data().begin())) return false;
    return true;
}

TEST(FilmHalation, ValidationClampsEachFieldAsDocumented) {
    struct Case {
        double in, core, expected;
    };
    // Fractions above 0.5 are cut to 0.5, but infinity counts as unusable and gives 0, like NaN
    // and negative values.
    auto fraction = [](double f) { return uniform(f, 8, 35, 0.2).validated().scatteringFraction.y; };
    EXPECT_EQ(fraction(0.7), 0.5);
    EXPECT_EQ(fraction(0.3), 0.3);
    for (double f : {-0.1, double(NAN), double(INFINITY), -double(INFINITY)}) EXPECT_EQ(fraction(f), 0.0) << f;

    // The core is held to 0.1...150 µm, with 8 for NaN. The tail of 400 stays above each of these
    // cores.
    for (auto [in, expected] : {std::pair{double(NAN), 8.0}, {0.05, 0.1}, {200.0, 150.0}, {150.0, 150.0}, {20.0, 20.0}})
        EXPECT_EQ(uniform(0.1, in, 400, 0.2).validated().coreSigmaMicrometres.x, expected) << in;

    // The columns are the tail put in, the core and the tail expected. The tail may not exceed 500
    // nor fall below the core: 10 is raised to a core of 12, and NaN ends at the core of 50.
    const Case tails[] = {{10, 12, 12}, {double(NAN), 50, 50}, {900, 8, 500}, {40, 8, 40}};
    for (const Case& c : tails)
        EXPECT_EQ(uniform(0.1, c.core, c.in, 0.2).validated().tailSigmaMicrometres.z, c.expected) << c.in;

    for (auto [in, expected] : {std::pair{-1.0, 0.0}, {3.0, 1.0}, {double(NAN), 0.2}, {0.4, 0.4}})
        EXPECT_EQ(uniform(0.1, 8, 35, in).validated().tailWeight.x, expected) << in;
}

TEST(FilmHalation, NoEffectLeavesThePlanesUntouchedEvenForBadGeometry) {
    FilmPlanes e = patterned(5, 4);
    const FilmPlanes before = e;
    // The address is compared at the end: having no effect also means that the plane keeps its
    // buffer instead of receiving an equal copy.
    const float* data = e[0].data().data();
    for (double amount : {0.0, double(NAN), -1.0, double(INFINITY)}) {
        EXPECT_FALSE(applyHalation(e, 36, amount, profile())) << amount;
        FilmPlanes empty;
        // Default planes hold no pixels and would be rejected if geometry were checked before the
        // amount.
        EXPECT_FALSE(applyHalation(empty, 36, amount, profile()));
    }
    for (double f : {0.0, -0.1, double(NAN), double(INFINITY)}) {
        EXPECT_FALSE(applyHalation(e, 36, 1, uniform(f, 8, 35, 0.2))) << f;
        EXPECT_FALSE(applyHalation(e, -1, 1, uniform(f, 8, 35, 0.2))) << f;
    }
    EXPECT_TRUE(same(e, before));
    EXPECT_EQ(e[0].data().data(), data);
}

TEST(FilmHalation, AmountAndFractionAreClampedBeforeUse) {
    const FilmPlanes start = patterned(12, 9);
    FilmPlanes one = start, two = start, half = start, seventy = start;
    applyHalation(one, 36, 1, profile());
    applyHalation(two, 36, 2, profile());
    EXPECT_TRUE(same(one, two));
    // Both calls also have their sigmas clamped, to 150 and 500 µm, so the fraction is the only
    // input that differs, and 0.7 must act as 0.5.
    applyHalation(half, 36, 1, uniform(0.5, 9000, 20000, 0.3));
    applyHalation(seventy, 36, 1, uniform(0.7, 9000, 20000, 0.3));
    EXPECT_TRUE(same(half, seventy));
    EXPECT_FALSE(same(one, start));
}

TEST(FilmHalation, UnusableGeometryThrowsInvalidGeometry) {
    FilmPlanes empty(0, 4);
    try {
        applyHalation(empty, 36, 1, profile());
        ADD_FAILURE() << "no throw";
    } catch (const FilmSpatialException& x) {
        EXPECT_EQ(x.error(), FilmSpatialError::invalidGeometry);
        EXPECT_STREQ(x.what(), "The photo dimensions are not supported by the film renderer.");
    }
    for (double edge : {0.0, -36.0, double(NAN), double(INFINITY)}) {
        FilmPlanes e = patterned(4, 3);
        EXPECT_THROW(applyHalation(e, edge, 1, profile()), FilmSpatialException) << edge;
    }
    EXPECT_EQ(message(FilmSpatialError::unavailable), "The film texture renderer could not finish this photo.");
}

TEST(FilmHalation, RadiiFollowThePhysicalSizeOfThePixel) {
    // 3600 px over 36000 µm is 0.1 px/µm, so a red core of 1.2 px corresponds to 12 µm and its
    // tail of 4.5 px to 45 µm.
    const HalationRadii r = halationRadii(3600, 2400, 36, profile());
    EXPECT_DOUBLE_EQ(r.pixelsPerMicrometre, 0.1);
    const Vec3d core{1.2, 0.9, 0.6}, tail{4.5, 3.2, 2.0};
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(r.corePixels[c], core[c], 1e-12);
        EXPECT_NEAR(r.tailPixels[c], tail[c], 1e-12);
    }
    // The height is the long edge here: 3600 px / 60000 µm = 0.06.
    EXPECT_DOUBLE_EQ(halationRadii(2400, 3600, 60, profile()).pixelsPerMicrometre, 0.06);
    // The red layer keeps 1 − 0.025 of its own exposure at amount 1: an isolated impulse
    // far from the edges keeps 97.5 % plus what its own blur returns to it.
    FilmPlanes e(61, 61);
    e[0].at(30, 30) = 1;
    // 61 px over 0.61 mm keeps 0.1 px/µm, so the radii above apply to this small plane.
    applyHalation(e, 36 * 61 / 3600.0, 1, profile());
    // A two-dimensional Gaussian peaks at 1 / (2πσ²), here 0.1105 for the core and 0.0079 for the
    // tail. The centre is therefore 0.975 + 0.025 · 0.092 ≈ 0.9773.
    const double coreCentre = 1 / (2 * M_PI * 1.2 * 1.2), tailCentre = 1 / (2 * M_PI * 4.5 * 4.5);
    EXPECT_NEAR(e[0].at(30, 30), 0.975 + 0.025 * (0.82 * coreCentre + 0.18 * tailCentre), 2e-4);
}

// Each layer against the formula applied to whole-plane blurs, narrow (fused passes) and wide.
TEST(FilmHalation, MatchesTheBlendOfWholePlaneBlurs) {
    // At 1.5 px/µm the tails become 67.5, 48 and 30 px wide.
    for (double edgeMM : {36 * 30 / 3600.0, 0.02}) {  // 0.1 px/µm, and 1.5 px/µm (tails above 24 px)
        SCOPED_TRACE(edgeMM);
        const FilmPlanes start = patterned(30, 20);
        FilmPlanes e = start;
        const FilmHalationParameters params = profile();
        ASSERT_TRUE(applyHalation(e, edgeMM, 0.8, params));
        const HalationRadii r = halationRadii(30, 20, edgeMM, params);
        for (std::size_t c = 0; c < 3; ++c) {
            const PlaneF core = gaussianBlurPlane(start[c], r.corePixels[c]);
            const PlaneF tail = gaussianBlurPlane(start[c], r.tailPixels[c]);
            // The comparison below is exact, so the point of conversion to float and the form of
            // the blend matter: k · (1 − w) + t · w is equal on paper but can round differently.
            const float f = float(0.8 * params.scatteringFraction[c]), w = float(params.tailWeight[c]);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 30; ++x) {
                    const float k = core.at(x, y), t = tail.at(x, y);
                    ASSERT_EQ(e[c].at(x, y), (1.0f - f) * start[c].at(x, y) + f * (k + (t - k) * w)) << c;
                }
        }
    }
}

TEST(FilmHalation, UniformStaysUniformAndAnImpulseKeepsItsEnergy) {
    FilmPlanes flat(40, 30);
    for (std::size_t c = 0; c < 3; ++c) std::fill(flat[c].data().begin(), flat[c].data().end(), 0.37f);
    // 40 px per millimetre is 0.04 px/µm, which gives sigmas of 2.4 and 12 px. Replicated edges
    // keep the flat plane flat up to its borders.
    applyHalation(flat, 1.0, 1, uniform(0.5, 60, 300, 0.5));
    for (std::size_t c = 0; c < 3; ++c)
        for (float v : flat[c].data()) ASSERT_NEAR(v, 0.37f, 1e-6);

    FilmPlanes impulse(81, 81);
    impulse[1].at(40, 40) = 1;
    // The impulse is 40 px, or 8 tail sigmas, from each edge, so practically no energy meets the
    // border.
    applyHalation(impulse, 81 / 200.0, 1, uniform(0.5, 8, 25, 0.4));  // 0.2 px/µm: σ 1.6 / 5 px
    double sum = 0;
    for (float v : impulse[1].data()) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // Half of the impulse stays in place and the blurs return about 0.02, so the centre should be
    // near 0.52.
    EXPECT_LT(impulse[1].at(40, 40), 0.6f);
}

}  // namespace
}  // namespace kerravine
