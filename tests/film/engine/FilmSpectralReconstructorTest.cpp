#include "film/engine/FilmSpectralReconstructor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace kerravine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Five samples; each channel's weights sum to 1 (exactly in binary), red long, blue short.
const std::vector<double> kWavelengths{400, 450, 500, 550, 600};
const std::vector<Vec3d> kUnitWeights{
    {0, 0.125, 0.5}, {0, 0.25, 0.25}, {0.125, 0.25, 0.125}, {0.25, 0.25, 0.125}, {0.625, 0.125, 0}};
// A box per channel: blue the short end, green the middle, red the long end.
const std::vector<Vec3d> kBoxBasis{{0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}};
const std::vector<Vec3d> kNoBasis(5, Vec3d{});

FilmSpectralReconstructor makeReconstructor(std::vector<Vec3d> weights = kUnitWeights,
                                            std::vector<Vec3d> basis = kBoxBasis, int iterations = 64) {
    return FilmSpectralReconstructor(std::move(weights), kWavelengths, std::move(basis), iterations);
}

// The spectrum's RGB summed plainly: the independent check of what reconstruct() reports.
Vec3d rgbOf(const FilmReconstructedSpectrum& s, const std::vector<Vec3d>& weights) {
    Vec3d f;
    for (size_t i = 0; i < weights.size(); ++i)
        for (size_t c = 0; c < 3; ++c) f[c] += weights[i][c] * s.reflectance[i] * s.scale;
    return f;
}

double relativeError(const Vec3d& got, const Vec3d& want) {
    const double m = std::max({want.x, want.y, want.z});
    return std::max({std::fabs(got.x - want.x), std::fabs(got.y - want.y), std::fabs(got.z - want.z)}) / m;
}

// The RGB of 0.7 × a sigmoid spectrum with coefficients a: a colour the fit can reach.
Vec3d sigmoidColour(const Vec3d& a) {
    const double t[] = {-1, -0.5, 0, 0.5, 1};
    Vec3d rgb;
    for (size_t i = 0; i < 5; ++i) {
        const double z = a.x * t[i] * t[i] + a.y * t[i] + a.z;
        rgb += kUnitWeights[i] * (0.7 * (0.5 + 0.5 * z / std::sqrt(1 + z * z)));
    }
    return rgb;
}

void expectSameExceptScale(const FilmReconstructedSpectrum& a, const FilmReconstructedSpectrum& b) {
    EXPECT_EQ(a.reflectance, b.reflectance);
    EXPECT_EQ(a.relativeRGBError, b.relativeRGBError);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.usedFallback, b.usedFallback);
}

TEST(FilmSpectralReconstructorTest, PrecomputesBasisAndTotals) {
    const auto r = makeReconstructor();
    const double t[] = {-1, -0.5, 0, 0.5, 1};
    ASSERT_EQ(r.polynomialBasis().size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r.polynomialBasis()[i], (Vec3d{t[i] * t[i], t[i], 1}));
    EXPECT_EQ(r.observerTotals(), (Vec3d{1, 1, 1}));
    EXPECT_EQ(FilmSpectralReconstructor(kUnitWeights, kWavelengths, kBoxBasis, -3).maximumIterations(), 0);
    EXPECT_EQ(FilmSpectralReconstructor::kInputCap, DBL_MAX / 64);
}

TEST(FilmSpectralReconstructorTest, BlackGivesZeros) {
    for (const Vec3d in : {Vec3d{0, 0, 0}, Vec3d{-0.0, 0, 0}}) {
        const auto s = makeReconstructor().reconstruct(in);
        EXPECT_EQ(s.reflectance, std::vector<double>(5, 0.0));
        EXPECT_EQ(s.scale, 0);
        EXPECT_EQ(s.relativeRGBError, 0);
        EXPECT_EQ(s.iterations, 0);
        EXPECT_FALSE(s.usedFallback);
        EXPECT_FALSE(s.inputWasClamped);
    }
    const auto negative = makeReconstructor().reconstruct({-1, kNaN, -kInf});
    EXPECT_EQ(negative.scale, 0);
    EXPECT_TRUE(negative.inputWasClamped);
}

TEST(FilmSpectralReconstructorTest, ConditionsInputsBeforeFitting) {
    struct Case {
        const char* name;
        Vec3d input;
        Vec3d same;
    };
    const double cap = FilmSpectralReconstructor::kInputCap;
    const Case cases[] = {
        {"NaN", {kNaN, 0.5, 0.5}, {0, 0.5, 0.5}},
        {"negative", {-1, 0.5, 0.5}, {0, 0.5, 0.5}},
        {"+infinity reads as no signal", {kInf, 1, 1}, {0, 1, 1}},
        {"above the cap", {DBL_MAX, cap / 2, cap / 4}, {cap, cap / 2, cap / 4}},
    };
    const auto r = makeReconstructor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = r.reconstruct(c.input);
        const auto want = r.reconstruct(c.same);
        EXPECT_TRUE(got.inputWasClamped);
        EXPECT_FALSE(want.inputWasClamped);
        expectSameExceptScale(got, want);
        EXPECT_EQ(got.scale, want.scale);
    }
}

TEST(FilmSpectralReconstructorTest, GreyTakesTheShortcut) {
    for (double x : {1e-300, 0.18, 1.0, 1e300}) {
        SCOPED_TRACE(x);
        const auto s = makeReconstructor().reconstruct({x, x, x});
        EXPECT_EQ(s.reflectance, std::vector<double>(5, 0.5));
        EXPECT_EQ(s.scale, 2 * x);
        EXPECT_EQ(s.iterations, 0);
        EXPECT_FALSE(s.usedFallback);
        EXPECT_LE(s.relativeRGBError, 1e-15);
    }
}

TEST(FilmSpectralReconstructorTest, GreyWithoutUnitWeightsIsFitted) {
    std::vector<Vec3d> half = kUnitWeights;
    for (Vec3d& w : half) w = w * 1.5;  // the grey is now a flat reflectance of 1/3, not 0.5
    const auto s = makeReconstructor(half).reconstruct({0.2, 0.2, 0.2});
    for (double v : s.reflectance) EXPECT_NEAR(v, 1.0 / 3, 1e-5);
    EXPECT_GT(s.iterations, 0);
    EXPECT_FALSE(s.usedFallback);
    EXPECT_LE(s.relativeRGBError, 2e-5);
    EXPECT_LE(relativeError(rgbOf(s, half), {0.2, 0.2, 0.2}), 2e-5);
}

TEST(FilmSpectralReconstructorTest, ReachableColoursRoundTrip) {
    // Colours made from sigmoid spectra themselves, so an exact fit exists.
    const Vec3d coefficients[] = {{0, 0.4, 0.3}, {1, 0.5, -0.2}, {-2, 1, 0.5}, {0.5, -1.5, 0}, {3, 0, -2}};
    const auto r = makeReconstructor();
    for (const Vec3d& a : coefficients) {
        const Vec3d rgb = sigmoidColour(a);
        SCOPED_TRACE(testing::Message() << rgb.x << " " << rgb.y << " " << rgb.z);
        const auto s = r.reconstruct(rgb);
        EXPECT_FALSE(s.usedFallback);
        EXPECT_LE(s.relativeRGBError, 2e-5);
        EXPECT_NEAR(relativeError(rgbOf(s, kUnitWeights), rgb), s.relativeRGBError, 1e-12);
        for (double v : s.reflectance) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 1);
        }
        EXPECT_GE(s.iterations, 1);
        EXPECT_LE(s.iterations, 64);
    }
}

TEST(FilmSpectralReconstructorTest, PowersOfTwoScaleOnlyTheScale) {
    const auto r = makeReconstructor();
    for (const Vec3d in : {Vec3d{0.3, 0.7, 0.1}, Vec3d{1, 0, 0}, Vec3d{0.2, 0.25, 0.9}}) {
        const auto base = r.reconstruct(in);
        for (double factor : {2.0, 0.25, 1024.0}) {
            SCOPED_TRACE(factor);
            const auto scaled = r.reconstruct(in * factor);
            expectSameExceptScale(scaled, base);
            EXPECT_EQ(scaled.scale, base.scale * factor);
        }
    }
    // Any other factor changes the normalised input in its last bits only: a converged fit
    // lands on nearly the same spectrum.
    const Vec3d reachable = sigmoidColour({1, 0.5, -0.2});
    const auto base = r.reconstruct(reachable);
    const auto tripled = r.reconstruct(reachable * 3);
    ASSERT_LE(base.relativeRGBError, 2e-5);
    ASSERT_LE(tripled.relativeRGBError, 2e-5);
    EXPECT_NEAR(tripled.scale, base.scale * 3, 1e-12 * base.scale);
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(tripled.reflectance[i], base.reflectance[i], 1e-4);
}

// The flat starting curve is exact here: totals (1.25, 1, 0.75) make (1, 0.8, 0.6) the RGB of
// a flat 0.4 reflectance at scale 2, and the mean target is 0.4. The first pass finds nothing
// to do and is still counted.
TEST(FilmSpectralReconstructorTest, AnExactStartCountsOnePass) {
    std::vector<Vec3d> weights(5);
    for (size_t i = 0; i < 5; ++i) weights[i] = kUnitWeights[i] * Vec3d{1.25, 1, 0.75};
    const auto s = makeReconstructor(weights).reconstruct({1, 0.8, 0.6});
    EXPECT_EQ(s.iterations, 1);
    EXPECT_FALSE(s.usedFallback);
    for (double v : s.reflectance) EXPECT_NEAR(v, 0.4, 1e-15);
    EXPECT_LE(s.relativeRGBError, 1e-15);
}

TEST(FilmSpectralReconstructorTest, NoIterationsJudgesTheFlatGuess) {
    const auto r = makeReconstructor(kUnitWeights, kNoBasis, 0);
    const auto s = r.reconstruct({1, 0.5, 0.25});
    // Mean target (0.5 + 0.25 + 0.125) / 3; flat reflectance y has RGB (y, y, y) at scale 1.
    const double y = 0.875 / 3;
    EXPECT_EQ(s.iterations, 0);
    for (double v : s.reflectance) EXPECT_NEAR(v, y, 1e-15);
    EXPECT_NEAR(s.relativeRGBError, std::max({std::fabs(2 * y - 1), std::fabs(2 * y - 0.5), std::fabs(2 * y - 0.25)}),
                1e-15);
    EXPECT_TRUE(s.usedFallback);  // missed 2e-5; the empty basis leaves the fit in place
}

// The RGB of a reflectance that is 1 on the last sample only: the sigmoid can only approach
// such a step, so the fit misses 2e-5.
TEST(FilmSpectralReconstructorTest, UnreachableColourUsesTheBetterOfFitAndFallback) {
    const Vec3d in = kUnitWeights[4];  // (0.625, 0.125, 0)
    const auto fit = makeReconstructor(kUnitWeights, kNoBasis).reconstruct(in);
    ASSERT_TRUE(fit.usedFallback);
    ASSERT_GT(fit.relativeRGBError, 2e-5);
    ASSERT_LT(fit.relativeRGBError, 1e-3);

    // A basis that puts red on the last sample at 1 / 0.625: q = T.r × 1.6 there, so the
    // fallback is the box (0, 0, 0, 0, 1) at scale 2m·p = 1.25 × 0.8, and reproduces the input.
    std::vector<Vec3d> exact = kNoBasis;
    exact[4] = {1.6, 0, 0};
    const auto better = makeReconstructor(kUnitWeights, exact).reconstruct(in);
    EXPECT_TRUE(better.usedFallback);
    EXPECT_EQ(better.iterations, fit.iterations);
    EXPECT_EQ(better.reflectance, (std::vector<double>{0, 0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(better.scale, 1.0);
    EXPECT_LE(better.relativeRGBError, 1e-15);
    EXPECT_LE(relativeError(rgbOf(better, kUnitWeights), in), 1e-15);

    // A unit box there is too dark by 0.625 (error 0.609): worse than the fit, so the fit stays.
    std::vector<Vec3d> dim = kNoBasis;
    dim[4] = {1, 0, 0};
    const auto worse = makeReconstructor(kUnitWeights, dim).reconstruct(in);
    EXPECT_TRUE(worse.usedFallback);
    expectSameExceptScale(worse, fit);
    EXPECT_EQ(worse.scale, fit.scale);
}

TEST(FilmSpectralReconstructorTest, IsDeterministic) {
    const auto r = makeReconstructor();
    const auto a = r.reconstruct({0.31, 0.62, 0.07});
    const auto b = r.reconstruct({0.31, 0.62, 0.07});
    expectSameExceptScale(a, b);
    EXPECT_EQ(a.scale, b.scale);
}

TEST(FilmSpectralReconstructorDeathTest, RefusesBrokenGrids) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<Vec3d> three(3, Vec3d{1, 1, 1});
    EXPECT_DEATH(FilmSpectralReconstructor(std::vector<Vec3d>(2), {400, 500}, std::vector<Vec3d>(2), 8),
                 "at least 3");
    EXPECT_DEATH(FilmSpectralReconstructor(three, {400, 450, 500}, std::vector<Vec3d>(2), 8), "fallback");
    EXPECT_DEATH(FilmSpectralReconstructor(std::vector<Vec3d>(4), {400, 450, 500}, three, 8), "observer");
    EXPECT_DEATH(FilmSpectralReconstructor(three, {500, 450, 400}, three, 8), "below the last");
    EXPECT_DEATH(FilmSpectralReconstructor(three, {400, kNaN, 500}, three, 8), "finite");
}

}  // namespace
}  // namespace kerravine
