/*
 * Exercises the grain stage from its parameters to the changed planes: validated radii and the
 * frame size give a pixel footprint per channel, a grain field holds the modes and amplitudes, and
 * the resulting noise alters densities stored as fractions of a scale. The stage returns false and
 * touches nothing when there is no grain to add, throws on unusable geometry, and otherwise stays
 * inside the density range. Output must be bit-identical for equal seeds on one thread or many, so
 * planes are compared exactly. The field cache outlives a single test, which is why its test needs
 * a key of its own.
 */
#include "film/engine/FilmGrain.h"

#include "film/engine/FilmSpatialError.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cmath>

namespace kerravine {
namespace {

// The three radii differ, so a mix-up of channels changes the footprints. The fields not set here
// keep their defaults.
FilmGrainParameters stock() {
    FilmGrainParameters g;
    g.meanRadiusMicrometres = {0.8, 0.7, 0.6};
    g.densityAmount = 0.075;
    return g;
}

// Together with the scale 3.2 these bounds make the stored values run over exactly 0...1.
const Vec3d kMinimum{0, 0, 0}, kRange{3.2, 3.2, 3.2};

// Densities / 3.2 across the whole range, bounds included.
FilmPlanes densities(int w, int h) {
    // The pattern steps through k / 22 for k = 0...22. In channel 0, pixel (0, 0) gives 0 and
    // pixel (2, 4) gives (10 + 12) / 22 = 1, so both bounds occur once the plane is large enough.
    FilmPlanes d(w, h);
    for (std::size_t c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) d[c].at(x, y) = float(((x * 5 + y * 3 + int(c) * 7) % 23) / 22.0);
    return d;
}

// Exact comparison without tolerance. std::equal takes its length from a alone, so b must have
// planes at least as large.
bool same(const FilmPlanes& a, const FilmPlanes& b) {
    for (std::size_t c = 0; c < 3; ++c)
        if (!std::equal(a[c].data().begin(), a[c].data().end(), b[c].data().begin())) return false;
    return true;
}

TEST(FilmGrain, ParametersAreValidatedFieldByField) {
    // Radii are clamped to 0.1...40 µm, and NaN becomes 4.
    for (auto [in, out] : {std::pair{double(NAN), 4.0}, {0.05, 0.1}, {50.0, 40.0}, {40.0, 40.0}, {2.0, 2.0}}) {
        FilmGrainParameters g;
        g.meanRadiusMicrometres = {in, in, in};
        EXPECT_EQ(g.validated().meanRadiusMicrometres.y, out) << in;
    }
    FilmGrainParameters mono = stock();
    mono.isMonochrome = true;
    // A monochrome stock has a single grain size: the first radius, 0.8, replaces the other two.
    EXPECT_EQ(mono.validated().meanRadiusMicrometres, (Vec3d{0.8, 0.8, 0.8}));
    // Starts from the defaults, lets the caller set one field and validates, so that each check
    // below sees the effect of that field alone.
    auto with = [](auto set) {
        FilmGrainParameters g;
        set(g);
        return g.validated();
    };
    // Limits 0...0.65, with NaN giving 0.35, as in FilmGrainStatistics::make.
    for (auto [in, out] : {std::pair{1.0, 0.65}, {double(NAN), 0.35}, {-1.0, 0.0}})
        EXPECT_EQ(with([&](auto& g) { g.radiusCoefficientOfVariation = in; }).radiusCoefficientOfVariation, out);
    // Limits 0...0.3, with NaN giving 0.04 rather than switching the grain off.
    for (auto [in, out] : {std::pair{0.5, 0.3}, {double(NAN), 0.04}, {-0.1, 0.0}})
        EXPECT_EQ(with([&](auto& g) { g.densityAmount = in; }).densityAmount, out);
    for (auto [in, out] : {std::pair{2.0, 1.0}, {-0.5, 0.0}, {double(NAN), 0.35}})
        EXPECT_EQ(with([&](auto& g) { g.correlation = in; }).correlation, out);
}

TEST(FilmGrain, NoGrainLeavesThePlanesUntouchedEvenForBadGeometry) {
    FilmPlanes d = densities(6, 4);
    const FilmPlanes before = d;
    FilmPlanes empty(0, 3);
    // NaN, negative and infinite amounts count as no grain; infinity is not clamped to full
    // strength. The decision has to come before the geometry check, because the empty planes with
    // scale 0 and edge −1 would otherwise throw.
    for (double amount : {0.0, double(NAN), -0.5, double(INFINITY)}) {
        EXPECT_FALSE(applyGrain(d, 3.2, kMinimum, kRange, 36, amount, stock(), 1)) << amount;
        EXPECT_FALSE(applyGrain(empty, 0, kMinimum, kRange, -1, amount, stock(), 1)) << amount;
    }
    // Validation turns −0.1 into 0, so both values take the same early exit.
    for (double densityAmount : {0.0, -0.1}) {
        FilmGrainParameters g = stock();
        g.densityAmount = densityAmount;
        EXPECT_FALSE(applyGrain(d, 3.2, kMinimum, kRange, 36, 1, g, 1));
        EXPECT_FALSE(applyGrain(empty, 3.2, kMinimum, kRange, 36, 1, g, 1));
    }
    EXPECT_TRUE(same(d, before));
}

TEST(FilmGrain, UnusableDensityBoundsOrGeometryThrowInvalidGeometry) {
    struct Case {
        double scale;
        Vec3d minimum, range;
        double edge;
        int width;
    };
    const double nan = NAN, inf = INFINITY;
    // Each row spoils one value and leaves the others usable, so the exception can be traced to a
    // single check: the scale, a component of the minimum or of the range, the edge length, or a
    // width of 0.
    const Case cases[] = {
        {0, kMinimum, kRange, 36, 4},          {-1, kMinimum, kRange, 36, 4},         {nan, kMinimum, kRange, 36, 4},
        {inf, kMinimum, kRange, 36, 4},        {3.2, {nan, 0, 0}, kRange, 36, 4},     {3.2, {0, nan, 0}, kRange, 36, 4},
        {3.2, {0, 0, nan}, kRange, 36, 4},     {3.2, kMinimum, {0, 1, 1}, 36, 4},     {3.2, kMinimum, {1, nan, 1}, 36, 4},
        {3.2, kMinimum, {1, 1, -2}, 36, 4},    {3.2, kMinimum, kRange, 0, 4},         {3.2, kMinimum, kRange, nan, 4},
        {3.2, kMinimum, kRange, 36, 0},
    };
    for (const Case& c : cases) {
        FilmPlanes d = densities(c.width, 3);
        try {
            applyGrain(d, c.scale, c.minimum, c.range, c.edge, 1, stock(), 1);
            // ADD_FAILURE records the failure and carries on, so the remaining rows still run. The
            // try block is needed to read the error code, which EXPECT_THROW does not expose.
            ADD_FAILURE() << "no throw for scale " << c.scale << " edge " << c.edge;
        } catch (const FilmSpatialException& x) {
            EXPECT_EQ(x.error(), FilmSpatialError::invalidGeometry);
        }
    }
}

TEST(FilmGrain, FootprintIsThePixelSideInGrainRadii) {
    // The long side of 7200 px spans 36 mm, so a pixel is 5 µm wide: 5 / 0.8 = 6.25, 5 / 0.7 ≈
    // 7.143 and 5 / 0.6 ≈ 8.333 grain radii.
    const Vec3d f = grainFootprint(7200, 4800, 36, stock().validated());
    EXPECT_DOUBLE_EQ(f.x, 6.25);
    EXPECT_DOUBLE_EQ(f.y, 7.142857142857143);
    EXPECT_DOUBLE_EQ(f.z, 8.333333333333334);
    // In portrait format the height is the long side: 60 mm / 7200 px ≈ 8.33 µm, or about 10.4
    // grain radii of 0.8 µm.
    EXPECT_DOUBLE_EQ(grainFootprint(4800, 7200, 60, stock().validated()).x, 60.0 / 7200 * 1000 / 0.8);
}

TEST(FilmGrain, OutputStaysInsideTheDensityRangeAndBoundsKeepTheirValue) {
    struct Case {
        double scale;
        Vec3d minimum, range;
    };
    // The second case has a minimum above 0 and a range end beyond the scale: the stored bounds
    // are 0.25 / 2 = 0.125 and 2.75 / 2 = 1.375, so a clamp fixed to 0...1 would fail.
    for (const Case& c : {Case{3.2, kMinimum, kRange}, Case{2.0, {0.25, 0.25, 0.25}, {2.5, 2.5, 2.5}}}) {
        SCOPED_TRACE(c.scale);
        FilmPlanes d = densities(40, 30);
        const float low = float(c.minimum.x / c.scale), high = float((c.minimum.x + c.range.x) / c.scale);
        for (std::size_t ch = 0; ch < 3; ++ch)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    float& v = d[ch].at(x, y);
                    // Two of nine columns sit exactly on the bounds, and the rest are spread
                    // between them.
                    v = (x % 9 == 0) ? low : (x % 9 == 1 ? high : low + (high - low) * v);
                }
        const FilmPlanes before = d;
        FilmGrainParameters g = stock();
        g.densityAmount = 0.3;  // strong, so the clamp is reached
        ASSERT_TRUE(applyGrain(d, c.scale, c.minimum, c.range, 0.5, 1, g, 77));
        int changed = 0;
        for (std::size_t ch = 0; ch < 3; ++ch)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    const float v = d[ch].at(x, y), v0 = before[ch].at(x, y);
                    if (v0 == low || v0 == high) {
                        // A density on a bound must come back bit for bit, in line with the
                        // variance tables, which are 0 at both end nodes.
                        ASSERT_EQ(v, v0) << x << "," << y;
                    }
                    ASSERT_GE(v, low);
                    ASSERT_LE(v, high);
                    changed += v != v0;
                }
        // The bound columns take 10 of 40, which leaves at most 2700 of the 3600 values free to
        // move. Requiring over 1000 keeps a stage that does nothing from passing.
        EXPECT_GT(changed, 1000);
    }
}

TEST(FilmGrain, SameInputsGiveIdenticalGrainForAnyThreadCountAndSeedsDiffer) {
    const FilmPlanes start = densities(150, 110);
    FilmPlanes a = start, b = start, single = start, other = start;
    applyGrain(a, 3.2, kMinimum, kRange, 36, 0.8, stock(), 12345);
    applyGrain(b, 3.2, kMinimum, kRange, 36, 0.8, stock(), 12345);
    {
        // The limit holds for the lifetime of this object, so the closing brace restores normal
        // parallelism before the next run.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        applyGrain(single, 3.2, kMinimum, kRange, 36, 0.8, stock(), 12345);
    }
    applyGrain(other, 3.2, kMinimum, kRange, 36, 0.8, stock(), 12346);
    EXPECT_TRUE(same(a, b));
    EXPECT_TRUE(same(a, single));
    EXPECT_FALSE(same(a, other));
    EXPECT_FALSE(same(a, start));
}

TEST(FilmGrain, MonochromeGrainIsTheSameInEveryChannel) {
    FilmPlanes d(50, 20);
    // A flat input makes differences between channels come from the noise alone.
    for (std::size_t c = 0; c < 3; ++c) std::fill(d[c].data().begin(), d[c].data().end(), 0.5f);
    FilmGrainParameters g = stock();
    g.isMonochrome = true;
    applyGrain(d, 3.2, kMinimum, kRange, 36, 1, g, 9);
    EXPECT_TRUE(std::equal(d[0].data().begin(), d[0].data().end(), d[2].data().begin()));
    // Confirms that grain was added, since untouched planes would pass the comparison above too.
    EXPECT_NE(d[0].at(3, 3), 0.5f);
}

TEST(FilmGrain, FieldCacheDropsTheOldestOfNineAndRebuildsIdentically) {
    const double cv = 0.123;  // no other test uses it
    // The handle is kept so that the first field can still be read after its eviction. While it
    // lives, a rebuilt field cannot take over its address, which makes the pointer comparison
    // below meaningful.
    const auto first = grainField(cv, 0.35, false, 1);
    // Seeds 1...8 fill the eight places, and entries left by earlier tests are older and drop out
    // first.
    for (std::uint32_t seed = 2; seed <= 8; ++seed) grainField(cv, 0.35, false, seed);
    EXPECT_TRUE(grainFieldIsCached(cv, 0.35, false, 1));
    grainField(cv, 0.35, false, 9);
    // Seed 1 goes although it was asked about just before: grainFieldIsCached() does not make an
    // entry younger.
    EXPECT_FALSE(grainFieldIsCached(cv, 0.35, false, 1));
    EXPECT_TRUE(grainFieldIsCached(cv, 0.35, false, 2));
    const auto again = grainField(cv, 0.35, false, 1);
    EXPECT_NE(first.get(), again.get());
    ASSERT_EQ(first->realization.cosine.size(), again->realization.cosine.size());
    for (std::size_t m = 0; m < first->realization.cosine.size(); ++m) {
        EXPECT_EQ(first->realization.cosine[m], again->realization.cosine[m]);
        EXPECT_EQ(first->realization.sine[m], again->realization.sine[m]);
        EXPECT_EQ(first->statistics.modes[m].kx, again->statistics.modes[m].kx);
    }
    EXPECT_FALSE(grainFieldIsCached(cv, 0.35, false, 2));  // the re-insert evicted the next oldest
}

TEST(FilmGrain, BakedNumbersUseTenSignificantDigits) {
    // Trailing zeros are dropped, and 2 / 3 is rounded in its tenth digit to 0.6666666667.
    EXPECT_EQ(grainKernelNumber(0.1), "0.1");
    EXPECT_EQ(grainKernelNumber(1e-12), "1e-12");
    EXPECT_EQ(grainKernelNumber(2.0 / 3.0), "0.6666666667");
    EXPECT_EQ(grainKernelNumber(-26.63126061), "-26.63126061");
}

// The key test of the separable evaluation: it catches axis, sign and phase errors.
TEST(FilmGrain, SeparableNoiseMatchesTheDirectSumOfWaves) {
    const auto field = grainField(0.35, 0.5, false, 4242);
    // Unequal footprints and a plane that is not square make swapped channels or axes visible.
    const Vec3d footprint{1.3, 2.1, 0.7};
    const int w = 17, h = 13;
    const FilmPlanes noise = grainNoise(*field, footprint, w, h);
    const auto& modes = field->statistics.modes;
    // Amplitudes have unit variance, so dividing by the root of the mode count keeps the variance
    // of the sum independent of how many waves are added.
    const double norm = 1 / std::sqrt(double(modes.size()));
    for (std::size_t c = 0; c < 3; ++c) {
        // An upper bound for the sum of waves. Rounding errors follow the size of the terms, not
        // of a result that may cancel to nearly 0, so the tolerance is scaled by this bound.
        double amplitude = 0;
        for (std::size_t m = 0; m < modes.size(); ++m) {
            const double r = FilmGrainStatistics::modePixelResponse(modes[m], footprint[c]) * norm;
            amplitude += std::fabs(r * field->realization.cosine[m][c]) + std::fabs(r * field->realization.sine[m][c]);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double direct = 0;
                for (std::size_t m = 0; m < modes.size(); ++m) {
                    const double r = FilmGrainStatistics::modePixelResponse(modes[m], footprint[c]) * norm;
                    // Waves are sampled at pixel centres, hence the 0.5, and the footprint
                    // converts pixels into grain radii. For channel 0 the first centre lies at 0.5
                    // · 1.3 = 0.65 radii.
                    const double angle = ((x + 0.5) * modes[m].kx + (y + 0.5) * modes[m].ky) * footprint[c];
                    direct += r * field->realization.cosine[m][c] * std::cos(angle) +
                              r * field->realization.sine[m][c] * std::sin(angle);
                }
                ASSERT_NEAR(noise[c].at(x, y), direct, 1e-5 * amplitude) << c << ": " << x << "," << y;
            }
    }
}

TEST(FilmGrain, CancellationStopsBeforeThePlanesChange) {
    FilmPlanes d = densities(20, 10);
    const FilmPlanes before = d;
    std::stop_source stop;
    // The stop is requested before the call, so the stage has to notice it by itself and throw
    // before writing a first value.
    stop.request_stop();
    EXPECT_THROW(applyGrain(d, 3.2, kMinimum, kRange, 36, 1, stock(), 5, stop.get_token()), Cancelled);
    EXPECT_TRUE(same(d, before));
}

}  // namespace
}  // namespace kerravine
