#include "film/engine/FilmPipelineKernels.h"

#include "film/engine/FilmImageOps.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cmath>
#include <cstring>

namespace kerravine {
namespace {

using K = FilmPipelineKernels;

const FilmSpectralModel& model() {
    static const FilmSpectralModel m = FilmSpectralModel::make(FilmStock::color400, FilmPaper::glossy);
    return m;
}

const FilmCurveTable& curves() {
    static const FilmCurveTable t = model().densityCurveImage();
    return t;
}

// A smooth, non-linear cube, cheap to build: node (r, g, b) → (r², √g, (r + b)/2, 1).
FilmLookupCube curvedCube() {
    const int d = 9;
    std::vector<float> nodes;
    for (int b = 0; b < d; ++b)
        for (int g = 0; g < d; ++g)
            for (int r = 0; r < d; ++r) {
                const double u = r / 8.0, v = g / 8.0, w = b / 8.0;
                nodes.insert(nodes.end(), {float(u * u), float(std::sqrt(v)), float((u + w) / 2), 1.0f});
            }
    return FilmLookupCube(std::move(nodes), d);
}

// Exposures from deep shadow to far beyond the shoulder, some channels off-neutral.
FilmPlanes exposureFixture() {
    const int w = 11, h = 7;
    FilmPlanes e(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double base = 0.18 * std::pow(10.0, -7.0 + 11.0 * (x + w * y) / double(w * h));
            e[0].at(x, y) = float(base * (1 + 0.5 * std::sin(x)));
            e[1].at(x, y) = float(base);
            e[2].at(x, y) = float(base * (1 + 0.4 * std::cos(y + x)));
        }
    e[0].at(0, 0) = 0.0f;
    e[1].at(1, 0) = -3.0f;
    e[2].at(2, 0) = NAN;
    return e;
}

Vec3d at(const FilmPlanes& p, int x, int y) {
    return {p[0].at(x, y), p[1].at(x, y), p[2].at(x, y)};
}

void expectNear(const Vec3d& actual, const Vec3d& expected, double tolerance) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
}

TEST(FilmPipelineKernels, ChromaticityAndExposeAtTheEdgeCaseValues) {
    expectNear(K::chromaticity({0, 0, 0}), {0, 0, 0}, 0);
    expectNear(K::chromaticity({-1, -0.5, 0}), {0, 0, 0}, 0);
    expectNear(K::chromaticity({0.5, 0.25, 0}), {1, 0.5, 0}, 1e-15);
    expectNear(K::chromaticity({2, 8, 4}), {0.25, 1, 0.5}, 1e-15);
    expectNear(K::chromaticity({1e-13, 0, 0}), {0.1, 0, 0}, 1e-15);  // the floor of the divisor
    expectNear(K::expose({0.3, 0.2, 0.1}, {-1, 0, -2}, 1, 4), {0, 0, 0}, 0);
    expectNear(K::expose({0.3, 0.2, 0.1}, {0.5, 0.25, 0}, 1, 4), {0.6, 0.4, 0.2}, 1e-15);
}

TEST(FilmPipelineKernels, CurvePositionFollowsTheTexelCentreRule) {
    EXPECT_NEAR(K::curvePosition(0.18), 0.5 + 6.0 / 9.0 * 2047.0, 1e-9);
    EXPECT_NEAR(K::curvePosition(0.18), 1365.1667, 1e-4);
    EXPECT_EQ(K::curvePosition(0), 0.5);
    EXPECT_EQ(K::curvePosition(-5), 0.5);
    EXPECT_EQ(K::curvePosition(NAN), 0.5);
    EXPECT_EQ(K::curvePosition(1000), 2047.5);
    EXPECT_EQ(K::curvePosition(180), 2047.5);
    EXPECT_NEAR(K::curvePosition(1.8e-7), 0.5, 1e-9);
    // 0.18 reads two texels, 1364 and 1365, blended by the position's fraction.
    const double w = K::curvePosition(0.18) - 0.5 - 1364;
    const double expected = curves().entries[1364][1] * (1 - w) + curves().entries[1365][1] * w;
    EXPECT_NEAR(K::densityAt(curves(), {0.18, 0.18, 0.18}).y, expected, 1e-7);
    EXPECT_EQ(K::densityAt(curves(), {0, 0, 0}).x, curves().entries[0][0]);
    EXPECT_EQ(K::densityAt(curves(), {1000, 1000, 1000}).z, curves().entries[2047][2]);
}

TEST(FilmPipelineKernels, DensityAtReadsBetweenTexelCentres) {
    FilmCurveTable ramp;
    for (int i = 0; i < FilmCurveTable::kSize; ++i) ramp.entries[std::size_t(i)] = {float(i), float(i), float(i), 1};
    for (double e : {0.0, 1e-9, 0.001, 0.05, 0.18, 0.7, 3.0, 90.0, 179.0, 5000.0}) {
        const double p = K::curvePosition(e);
        EXPECT_EQ(K::densityAt(ramp, {e, e, e}).y, p - 0.5) << e;
    }
    FilmPlanes e(4, 1);
    const float values[] = {0.0f, 0.01f, 0.18f, 40.0f};
    for (std::size_t c = 0; c < 3; ++c)
        for (int x = 0; x < 4; ++x) e[c].at(x, 0) = values[x];
    const FilmPlanes d = K::developPass(e, ramp);
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(d[0].at(x, 0), K::curvePosition(values[x]) - 0.5, 2e-3) << x;
}

TEST(FilmPipelineKernels, OffNeutralResidualVanishesForGreyAndHasTheSignOfTheDeparture) {
    expectNear(K::offNeutralDevelopment(curves(), {0.05, 0.05, 0.05}), {0, 0, 0}, 1e-12);
    const Vec3d warm = K::offNeutralDevelopment(curves(), {0.4, 0.18, 0.08});
    EXPECT_GT(warm.x, 0);
    EXPECT_LT(warm.z, 0);

    FilmPlanes grey(3, 1);
    for (std::size_t c = 0; c < 3; ++c)
        for (int x = 0; x < 3; ++x) grey[c].at(x, 0) = float(0.02 * std::pow(9.0, x));
    const FilmPlanes r = K::offNeutralPass(grey, curves());
    for (std::size_t c = 0; c < 3; ++c)
        for (int x = 0; x < 3; ++x) EXPECT_NEAR(r[c].at(x, 0), 0.0f, 1e-6);
}

TEST(FilmPipelineKernels, InterlayerWithoutAmountOrResidualIsExactlyDevelopment) {
    const FilmPlanes e = exposureFixture();
    const FilmPlanes developed = K::developPass(e, curves());
    FilmPlanes zero(e.width(), e.height());
    const FilmPlanes residual = K::offNeutralPass(e, curves());
    const FilmPlanes coupled[] = {K::interlayerPass(e, zero, curves(), 1.0), K::interlayerPass(e, residual, curves(), 0.0)};
    for (const FilmPlanes& d : coupled)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_TRUE(std::equal(developed[c].data().begin(), developed[c].data().end(), d[c].data().begin()));
    expectNear(K::interlayer(curves(), {0.3, 0.1, 0.05}, {0, 0, 0}, 1, 3.2),
               K::develop(curves(), {0.3, 0.1, 0.05}), 0);
}

TEST(FilmPipelineKernels, PrintPaperStaysInsideTheUnitRangeAndFallsWithNegativeDensity) {
    const Vec3d calibration{0.9, 1.0, 1.1};
    for (double n : {-1e6, -3.0, -1.0, 0.0, 0.4, 0.5, 1.0, 50.0, 1e6, double(NAN)}) {
        const Vec3d p = K::printPaper({n, n, n}, 0.018, 2.5, 2.3, calibration, 3.2);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_GE(p[c], 0.0) << n;
            EXPECT_LE(p[c], 1.0) << n;
        }
    }
    double previous = 2;
    for (double n = -1.0; n <= 1.0; n += 0.05) {
        const double p = K::printPaper({n, n, n}, 0.018, 2.5, 2.3, calibration, 3.2).y;
        EXPECT_LT(p, previous) << n;
        previous = p;
    }
}

// The fast passes against the double references at every pixel of a small fixture.
TEST(FilmPipelineKernels, FastPassesMatchTheScalarReferences) {
    const FilmPlanes e = exposureFixture();
    const FilmPlanes developed = K::developPass(e, curves());
    const FilmPlanes residual = K::offNeutralPass(e, curves());
    FilmPlanes spread(e.width(), e.height());
    for (std::size_t c = 0; c < 3; ++c)
        for (int y = 0; y < e.height(); ++y)
            for (int x = 0; x < e.width(); ++x) spread[c].at(x, y) = residual[c].at(x, y) * (c == 1 ? -2.0f : 1.5f);
    const FilmPlanes coupled = K::interlayerPass(e, spread, curves(), 0.8);
    for (int y = 0; y < e.height(); ++y)
        for (int x = 0; x < e.width(); ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const Vec3d light = at(e, x, y);
            expectNear(at(developed, x, y), K::develop(curves(), light), 2e-5);
            expectNear(at(residual, x, y), K::offNeutralDevelopment(curves(), light), 2e-5);
            expectNear(at(coupled, x, y), K::interlayer(curves(), light, at(spread, x, y), 0.8, 3.2), 2e-5);
        }
}

TEST(FilmPipelineKernels, ExposureAndPrintPassesMatchTheScalarReferences) {
    const FilmLookupCube cube = curvedCube();
    ImageF source(6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            float* p = source.pixel(x, y);
            p[0] = float(0.3 * x - 0.2);
            p[1] = float(0.05 + 0.7 * y);
            p[2] = float(std::fabs(std::sin(x * y + 1.0)) * 3);
            p[3] = 1;
        }
    source.pixel(0, 0)[0] = NAN;
    const double gain = 1.7;
    const FilmPlanes e = K::exposurePass(source, cube, gain);
    FilmPrintStage stage{&cube, &cube, 0.018, 2.5, 2.3, {0.9, 1.0, 1.1}, {-0.1, -0.05, -0.2}, {1.3, 1.1, 1.4}};
    FilmPlanes density(6, 5);
    for (std::size_t c = 0; c < 3; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) density[c].at(x, y) = float(0.9 * std::fabs(std::sin(1.0 + x + 2.0 * y + c)));
    const ImageF print = K::printPass(density, stage);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const float* p = source.pixel(x, y);
            const Vec3d rgb{std::isnan(p[0]) ? 0.0 : p[0], p[1], p[2]};
            const Vec3d chroma = K::chromaticity(rgb);
            const auto s = cube.sample(float(chroma.x), float(chroma.y), float(chroma.z));
            expectNear(at(e, x, y), K::expose({s[0], s[1], s[2]}, rgb, gain, 4), 1e-5);

            const auto n = cube.sample(density[0].at(x, y), density[1].at(x, y), density[2].at(x, y));
            const Vec3d paper = K::printPaper({n[0], n[1], n[2]}, 0.018, 2.5, 2.3, stage.calibration, 3.2);
            const auto v = cube.sample(float(paper.x), float(paper.y), float(paper.z));
            const float* o = print.pixel(x, y);
            expectNear({o[0], o[1], o[2]}, Vec3d{v[0], v[1], v[2]} * stage.reflectionRange + stage.reflectionMinimum,
                       1e-5);
            EXPECT_EQ(o[3], 1.0f);
        }
}

TEST(FilmPipelineKernels, PassesAreThreadCountIndependentAndCancellable) {
    FilmPlanes e(300, 200);
    for (std::size_t c = 0; c < 3; ++c)
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) e[c].at(x, y) = float(0.001 * (x + 1) * (y + 1) * (c + 1));
    FilmPlanes single;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        single = K::offNeutralPass(e, curves());
    }
    const FilmPlanes many = K::offNeutralPass(e, curves());
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_TRUE(std::equal(single[c].data().begin(), single[c].data().end(), many[c].data().begin()));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(K::developPass(e, curves(), stop.get_token()), Cancelled);
}

// The in-place passes the pipeline runs give exactly the whole-plane passes: the residual's
// blur fused into the interlayer pass (with taps, and without a blur at all), and development.
TEST(FilmPipelineKernels, InPlacePassesEqualTheWholePlanePasses) {
    FilmPlanes e(40, 23);
    for (std::size_t c = 0; c < 3; ++c)
        for (int y = 0; y < e.height(); ++y)
            for (int x = 0; x < e.width(); ++x)
                e[c].at(x, y) = float(0.18 * std::pow(10.0, std::sin(0.3 * x + 0.7 * y + double(c)) * 2.5));
    e[1].at(3, 4) = NAN;
    e[2].at(5, 6) = -1;
    for (double sigma : {1.3, 0.6, 0.01}) {
        SCOPED_TRACE(sigma);
        FilmPlanes residual = K::offNeutralPass(e, curves());
        for (std::size_t c = 0; c < 3; ++c) residual[c] = gaussianBlurPlane(residual[c], sigma);
        const FilmPlanes expected = K::interlayerPass(e, residual, curves(), 0.7);

        FilmPlanes inPlace = e;
        const std::vector<float> taps = gaussianTaps(sigma);
        const FilmPlanes across = K::offNeutralAcross(inPlace, curves(), taps);
        K::interlayerInPlace(inPlace, across, taps, curves(), 0.7);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_TRUE(std::equal(expected[c].data().begin(), expected[c].data().end(), inPlace[c].data().begin()));
    }
    const FilmPlanes developed = K::developPass(e, curves());
    FilmPlanes inPlace = e;
    K::developInPlace(inPlace, curves());
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_TRUE(std::equal(developed[c].data().begin(), developed[c].data().end(), inPlace[c].data().begin()));
}

// The fused pass holds only a window of the residual: whatever its chunks (one row, chunks
// narrower than the taps' reach, a ragged last chunk, one chunk for the whole frame) it gives
// the two in-place passes bit for bit, rows at the chunk edges and the frame's edges included.
TEST(FilmPipelineKernels, WindowedInterlayerEqualsTheTwoPassesExactly) {
    FilmPlanes e(37, 29);
    for (std::size_t c = 0; c < 3; ++c)
        for (int y = 0; y < e.height(); ++y)
            for (int x = 0; x < e.width(); ++x)
                e[c].at(x, y) = float(0.18 * std::pow(10.0, std::sin(0.41 * x + 0.93 * y + 1.7 * double(c)) * 2.5));
    e[0].at(2, 9) = NAN;
    e[1].at(30, 28) = -1;
    for (double sigma : {2.2, 0.6, 0.01}) {
        const std::vector<float> taps = gaussianTaps(sigma);
        FilmPlanes expected = e;
        const FilmPlanes across = K::offNeutralAcross(expected, curves(), taps);
        K::interlayerInPlace(expected, across, taps, curves(), 0.7);
        for (int chunkRows : {1, 3, 8, 28, 29, 0}) {
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << " chunk rows " << chunkRows);
            FilmPlanes fused = e;
            K::offNeutralInterlayerInPlace(fused, curves(), taps, 0.7, {}, chunkRows);
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_EQ(std::memcmp(expected[c].data().data(), fused[c].data().data(), expected[c].data().size_bytes()),
                          0);
        }
    }
}

// Rows longer than one chunk of the fast passes, with a ragged end: every column is computed.
TEST(FilmPipelineKernels, FastPassesCoverRowsOfAnyLength) {
    for (int width : {1, 255, 256, 257, 700}) {
        SCOPED_TRACE(width);
        FilmPlanes e(width, 2);
        for (std::size_t c = 0; c < 3; ++c)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < width; ++x) e[c].at(x, y) = float(0.001 + 0.01 * ((x * 7 + y + int(c)) % 97));
        const FilmPlanes d = K::developPass(e, curves());
        for (std::size_t c = 0; c < 3; ++c)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < width; x += std::max(1, width / 9))
                    ASSERT_NEAR(d[c].at(x, y), K::develop(curves(), at(e, x, y))[c], 2e-5) << x;
        const FilmLookupCube cube = curvedCube();
        FilmPrintStage stage{&cube, &cube, 0.018, 2.5, 2.3, {0.9, 1.0, 1.1}, {-0.1, -0.05, -0.2}, {1.3, 1.1, 1.4}};
        const ImageF print = K::printPass(d, stage);
        for (int x = 0; x < width; ++x) ASSERT_EQ(print.pixel(x, 1)[3], 1.0f) << x;
        const auto n = cube.sample(d[0].at(width - 1, 1), d[1].at(width - 1, 1), d[2].at(width - 1, 1));
        const Vec3d paper = K::printPaper({n[0], n[1], n[2]}, 0.018, 2.5, 2.3, stage.calibration, 3.2);
        const auto v = cube.sample(float(paper.x), float(paper.y), float(paper.z));
        EXPECT_NEAR(print.pixel(width - 1, 1)[0], v[0] * 1.3 - 0.1, 1e-5);
    }
}

}  // namespace
}  // namespace kerravine
