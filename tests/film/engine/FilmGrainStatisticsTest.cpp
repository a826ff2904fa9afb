/*
 * Pins the statistical model behind film grain to reference numbers: the discrete spread of grain
 * radii, the wave modes that sample its spectrum, the random amplitudes of a realisation and the
 * variance tables for a given pixel size. Several tests read one shared statistics object with
 * coefficient 0.35 and 64 modes, and others are built where clamping or zero spread matters. The
 * tolerances are tight, so a change in sampling, in the order of random draws or in the table
 * layout fails here as a changed number.
 */
#include "film/engine/FilmGrainStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kerravine {
namespace {

double magnitude(const FilmGrainStatistics::Mode& m) { return std::hypot(m.kx, m.ky); }

// The local static is built at the first call and handed out as const, so tests can share it
// without affecting each other.
const FilmGrainStatistics& standard() {
    static const FilmGrainStatistics s = FilmGrainStatistics::make(0.35, 64);
    return s;
}

TEST(FilmGrainStatistics, CoefficientAndModeCountAreClamped) {
    // Without spread the distribution collapses to the single radius 1 with probability 1, which
    // makes the mean area π · 1².
    const FilmGrainStatistics zero = FilmGrainStatistics::make(0, 64);
    ASSERT_EQ(zero.radii.size(), 1u);
    EXPECT_EQ(zero.radii[0].radius, 1);
    EXPECT_EQ(zero.radii[0].probability, 1);
    EXPECT_DOUBLE_EQ(zero.meanArea, std::numbers::pi);
    EXPECT_EQ(zero.maximumRadius, 1);
    // NaN falls back to 0.35, while finite values are clamped to 0...0.65.
    EXPECT_EQ(FilmGrainStatistics::make(NAN, 16).coefficientOfVariation, 0.35);
    EXPECT_EQ(FilmGrainStatistics::make(0.9, 16).coefficientOfVariation, 0.65);
    EXPECT_EQ(FilmGrainStatistics::make(-1, 16).coefficientOfVariation, 0);
    // The mode count is held to 16...128: 10 becomes 16, 500 becomes 128 and 64 passes through.
    for (auto [asked, made] : {std::pair{10, 16u}, {500, 128u}, {64, 64u}})
        EXPECT_EQ(FilmGrainStatistics::make(0.35, asked).modes.size(), made) << asked;
}

TEST(FilmGrainStatistics, RadiusDistributionAtTheStandardCoefficient) {
    const FilmGrainStatistics& s = standard();
    ASSERT_EQ(s.radii.size(), 24u);
    double sum = 0, mean = 0, smallest = 1e9;
    for (const auto& r : s.radii) {
        sum += r.probability;
        mean += r.probability * r.radius;
        smallest = std::min(smallest, r.radius);
    }
    // This is σ of the logarithm for a log-normal variable with coefficient of variation 0.35:
    // √ln(1 + 0.1225) ≈ 0.33994.
    EXPECT_NEAR(std::sqrt(std::log1p(0.35 * 0.35)), 0.339938730706, 1e-12);
    EXPECT_NEAR(sum, 1, 1e-15);
    // A mean of 1 makes the mean grain radius the unit of length for the radii.
    EXPECT_NEAR(mean, 0.99999024, 1e-8);
    EXPECT_NEAR(smallest, 0.205946, 1e-6);
    EXPECT_NEAR(s.maximumRadius, 4.325739, 1e-6);
    // The mean area exceeds π because it averages r²: the continuous distribution would give π ·
    // (1 + 0.35²) ≈ 3.5264, and the 24 radii come out slightly lower.
    EXPECT_NEAR(s.meanArea, 3.526226136, 1e-9);
    // Half coverage by construction.
    EXPECT_NEAR(1 - std::exp(-(std::numbers::ln2 / s.meanArea) * s.meanArea), 0.5, 1e-15);
}

TEST(FilmGrainStatistics, ModesFollowTheSpectrumOnAGoldenAngleSpiral) {
    const FilmGrainStatistics& s = standard();
    EXPECT_NEAR(magnitude(s.modes[0]), 0.1403054, 1e-6);
    EXPECT_NEAR(s.modes[0].kx, 0.1307597, 1e-6);
    EXPECT_NEAR(s.modes[0].ky, 0.0508674, 1e-6);
    EXPECT_NEAR(magnitude(s.modes[31]), 1.601262, 1e-5);
    EXPECT_NEAR(magnitude(s.modes[63]), 26.63126, 1e-4);
    for (std::size_t q = 0; q < s.modes.size(); ++q) {
        EXPECT_LE(magnitude(s.modes[q]), 36.0);
        // Mode q points at q golden angles (about 137.5° each) plus 0.371 rad. For q = 0 that
        // gives 0.1403054 · cos 0.371 ≈ 0.13076, the kx expected above.
        const double theta = q * 2.399963229728653 + 0.371;
        EXPECT_NEAR(s.modes[q].kx, magnitude(s.modes[q]) * std::cos(theta), 1e-9) << q;
    }
    // Hankel inversion: the spectrum's total approaches C(0) = 0.25.
    EXPECT_NEAR(s.spectrumTotal, 0.244431, 1e-6);
    // 0.25 is the variance at half coverage, 0.5 · (1 − 0.5). The modes carry 0.244431 / 0.25 ≈ 98
    // % of it and must not exceed it.
    EXPECT_GE(s.spectrumTotal / 0.25, 0.95);
    EXPECT_LE(s.spectrumTotal / 0.25, 1.0);
    const FilmGrainStatistics zero = FilmGrainStatistics::make(0, 64);
    EXPECT_NEAR(magnitude(zero.modes[0]), 0.1922081, 1e-6);
    EXPECT_NEAR(magnitude(zero.modes[63]), 27.38279, 1e-4);
}

TEST(FilmGrainStatistics, PixelResponseAndVariance) {
    // A wave of zero frequency is constant, so its pixel average is 1; evaluated as sin(x) / x it
    // would be 0 / 0.
    EXPECT_EQ(FilmGrainStatistics::modePixelResponse({0, 0}, 3), 1);
    // Exactly one period fits into the pixel, 2π / 2.5 · 2.5 = 2π, so the average cancels up to
    // the rounding of π.
    EXPECT_LT(std::fabs(FilmGrainStatistics::modePixelResponse({2 * std::numbers::pi / 2.5, 0}, 2.5)), 1e-15);
    // A wider pixel averages over more grains, so the remaining variance falls from 0.83 at a side
    // of 0.5 to 0.18 at 4.
    for (auto [f, v] : {std::pair{0.5, 0.826504}, {1.0, 0.657992}, {2.0, 0.408683}, {4.0, 0.175145}})
        EXPECT_NEAR(standard().spectralPixelVariance(f), v, 1e-6) << f;
}

TEST(FilmGrainStatistics, SplitMixReferenceVector) {
    SpatialRandom r(0);
    EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(r.next(), 0x06C45D188009454Full);
}

TEST(FilmGrainStatistics, RealisationReferenceAmplitudes) {
    // The arguments are the mode count, the seed, the requested channel correlation and the
    // monochrome flag.
    const FilmGrainRealization r = FilmGrainRealization::make(1, 0, 0.5, false);
    const Vec3d cosine{-0.01037937, 0.42080867, -0.31787620}, sine{-0.52806348, 0.57111717, 0.24708954};
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(r.cosine[0][c], cosine[c], 1e-8);
        EXPECT_NEAR(r.sine[0][c], sine[c], 1e-8);
    }
    const FilmGrainRealization mono = FilmGrainRealization::make(1, 0, 0.5, true);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(mono.cosine[0][c], 0.78170350, 1e-8);
        EXPECT_NEAR(mono.sine[0][c], -0.44644239, 1e-8);
    }
    // SplitMix adds 0x9E3779B97F4A7C15 to its state per draw, so 16 draws add that constant
    // shifted left by 4 bits: 0x9E3779B900000000 + 0xE3779B97F4A7C150 wraps to 0x81AF1550F4A7C150.
    SpatialRandom state(0x9E3779B9ull << 32);
    for (int i = 0; i < 16; ++i) state.next();
    EXPECT_EQ(state.state(), 0x81AF1550F4A7C150ull);
    EXPECT_TRUE(FilmGrainRealization::make(0, 5, 0.3, false).cosine.empty());
}

TEST(FilmGrainStatistics, RealisationHasUnitVarianceAndTheRequestedCorrelation) {
    struct Case {
        double asked, expected;
    };
    // Requests outside 0...1 are clamped, and NaN counts as 0 here, whereas FilmGrainParameters
    // replaces it with 0.35.
    for (const Case& c : {Case{0, 0}, {0.5, 0.5}, {1, 1}, {-1, 0}, {double(NAN), 0}, {2, 1}}) {
        SCOPED_TRACE(c.asked);
        const FilmGrainRealization r = FilmGrainRealization::make(10000, 7, c.asked, false);
        double sum[3] = {}, square[3] = {}, cross = 0;
        for (std::size_t m = 0; m < r.cosine.size(); ++m)
            for (std::size_t ch = 0; ch < 3; ++ch) {
                sum[ch] += r.cosine[m][ch];
                square[ch] += r.cosine[m][ch] * r.cosine[m][ch];
            }
        for (std::size_t m = 0; m < r.cosine.size(); ++m) cross += r.cosine[m][0] * r.cosine[m][2];
        const double n = 10000;
        double var[3];
        for (std::size_t ch = 0; ch < 3; ++ch) {
            var[ch] = square[ch] / n - (sum[ch] / n) * (sum[ch] / n);
            EXPECT_NEAR(var[ch], 1, 0.05);
        }
        const double correlation = (cross / n - sum[0] / n * sum[2] / n) / std::sqrt(var[0] * var[2]);
        // With 10000 samples the statistical error of a correlation is about 1 / √10000 = 0.01, so
        // 0.03 leaves room; the fixed seed makes the result repeatable.
        EXPECT_NEAR(correlation, c.expected, 0.03);
    }
    EXPECT_NE(FilmGrainRealization::make(4, 1, 0.35, false).cosine[3].x,
              FilmGrainRealization::make(4, 2, 0.35, false).cosine[3].x);
}

TEST(FilmGrainStatistics, VarianceTablesAtTheReferenceNodes) {
    const Vec3d zero{0, 0, 0}, range{3.2, 3.2, 3.2};
    // For a pixel far smaller than a grain, node i of 0...32 stands for coverage p = i / 32 and
    // holds 2·√(p(1 − p)): node 8 gives 2·√(0.25 · 0.75) ≈ 0.866, node 16 gives 1, and both ends
    // give 0.
    const FilmGrainTables tiny = grainVarianceTables(standard(), {1e-6, 1e-6, 1e-6}, 3.2, zero, range, 1);
    EXPECT_NEAR(tiny[0][8], 0.8660254, 1e-6);
    EXPECT_NEAR(tiny[1][16], 1.0, 1e-6);
    EXPECT_EQ(tiny[2][0], 0.0f);
    EXPECT_EQ(tiny[2][32], 0.0f);
    // A pixel two grain radii wide breaks the symmetry about the middle: node 8 holds 0.899, its
    // mirror node 24 only 0.785.
    const FilmGrainTables two = grainVarianceTables(standard(), {2, 2, 2}, 3.2, zero, range, 1);
    EXPECT_NEAR(two[0][8], 0.8988267, 1e-6);
    EXPECT_NEAR(two[1][16], 0.9896650, 1e-6);
    EXPECT_NEAR(two[2][24], 0.7849235, 1e-6);
    // A range of 0 or NaN never stores NaN.
    const FilmGrainTables bad = grainVarianceTables(standard(), {2, 2, 2}, 3.2, zero, {0, double(NAN), -1}, 1);
    for (const auto& table : bad)
        for (float v : table) EXPECT_EQ(v, 0.0f);

    const std::vector<float> cube = grainVarianceCube(two);
    ASSERT_EQ(cube.size(), 33u * 33 * 33 * 4);
    // Channel 0 varies fastest and channel 2 slowest, with four floats per node: ((24 · 33 + 16) ·
    // 33 + 8) · 4 = 106688. The fourth float is constantly 1 at this node.
    const std::size_t node = ((std::size_t(24) * 33 + 16) * 33 + 8) * 4;
    EXPECT_EQ(cube[node], two[0][8]);
    EXPECT_EQ(cube[node + 1], two[1][16]);
    EXPECT_EQ(cube[node + 2], two[2][24]);
    EXPECT_EQ(cube[node + 3], 1.0f);
}

}  // namespace
}  // namespace kerravine
