#include "film/engine/FilmLookupCube.h"
#include "film/engine/FilmSpectralModel.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <stop_token>
#include <vector>

namespace kerravine {
namespace {

using M = FilmSpectralModel;
constexpr int kD = M::kCubeDimension;

size_t node(int r, int g, int b) { return ((size_t(b) * kD + g) * kD + r) * 4; }

void expectOpaqueCube(const std::vector<float>& cube) {
    ASSERT_EQ(cube.size(), size_t(kD) * kD * kD * 4);
    for (size_t i = 3; i < cube.size(); i += 4) ASSERT_EQ(cube[i], 1.0f) << i;
}

// One optical-cube node summed plainly in double from the model's tables.
Vec3d referenceOpticalNode(const M& m, bool reflection, int n0, int n1, int n2) {
    const auto& dyes = reflection ? m.paperDyes : m.dyes;
    const auto& weights = reflection ? m.reflectionWeights : m.paperWeights;
    const int n[3] = {n0, n1, n2};
    Vec3d v;
    for (int i = 0; i < M::kSampleCount; ++i) {
        double t = reflection ? 1 : std::pow(10.0, -m.baseDensities[i]);
        for (int k = 0; k < 3; ++k) t *= std::pow(10.0, -(n[k] / 32.0) * 3.2 * dyes[i][k]);
        v += weights[i] * t;
    }
    if (reflection) return (v - m.reflectionCubeMinimum()) / m.reflectionCubeRange();
    for (size_t c = 0; c < 3; ++c) v[c] = std::log10(std::max(v[c], 1e-12)) / -3.2;
    return v;
}

TEST(FilmSpectralCubesTest, OpticalCubesMatchAPlainReferenceAtChosenNodes) {
    const int nodes[][3] = {{0, 0, 0}, {32, 32, 32}, {5, 17, 29}, {32, 0, 11}, {1, 31, 2}};
    for (FilmStock stock : {FilmStock::portra400, FilmStock::color400}) {
        const M m = M::make(stock, FilmPaper::soft);
        for (bool reflection : {false, true}) {
            const auto cube = m.opticalCube(reflection);
            expectOpaqueCube(cube);
            for (const auto& n : nodes) {
                SCOPED_TRACE(testing::Message() << rawValue(stock) << " reflection=" << reflection << " node " << n[0]
                                                << "," << n[1] << "," << n[2]);
                const Vec3d want = referenceOpticalNode(m, reflection, n[0], n[1], n[2]);
                for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(cube[node(n[0], n[1], n[2]) + c], want[c], 2e-7);
            }
        }
    }
}

TEST(FilmSpectralCubesTest, ClearGenericNegativePrintsNoDensity) {
    for (FilmStock stock : {FilmStock::color100, FilmStock::color400, FilmStock::mono400}) {
        const auto cube = M::make(stock, FilmPaper::glossy).opticalCube(false);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(cube[c], 0.0f, 1e-7);
    }
}

TEST(FilmSpectralCubesTest, NegativeCubesNeverFallAlongAnAxis) {
    for (const auto& [stock, raw] : kFilmStocks) {
        SCOPED_TRACE(raw);
        const auto cube = M::make(stock, FilmPaper::glossy).opticalCube(false);
        for (int b = 0; b < kD; ++b)
            for (int g = 0; g < kD; ++g)
                for (int r = 0; r < kD; ++r)
                    for (int c = 0; c < 3; ++c) {
                        const float v = cube[node(r, g, b) + c];
                        if (r > 0) {
                            ASSERT_GE(v, cube[node(r - 1, g, b) + c]);
                        }
                        if (g > 0) {
                            ASSERT_GE(v, cube[node(r, g - 1, b) + c]);
                        }
                        if (b > 0) {
                            ASSERT_GE(v, cube[node(r, g, b - 1) + c]);
                        }
                    }
    }
}

TEST(FilmSpectralCubesTest, BarePaperIsTheMappedWhite) {
    const M m = M::make(FilmStock::color100, FilmPaper::glossy);
    const auto cube = m.opticalCube(true);
    const Vec3d want{0.750884, 0.894936, 0.907386};
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(cube[c], want[c], 1e-6);
        EXPECT_NEAR(cube[c], (1 - m.reflectionCubeMinimum()[c]) / m.reflectionCubeRange()[c], 1e-7);
    }
    for (size_t i = 0; i < cube.size(); ++i) {
        ASSERT_GE(cube[i], 0.0f);
        ASSERT_LE(cube[i], 1.0f);
    }
}

TEST(FilmSpectralCubesTest, ExposureCubeMatchesReconstructionAtChosenNodes) {
    const M m = M::make(FilmStock::portra400, FilmPaper::glossy);
    const auto cube = m.exposureCube();
    expectOpaqueCube(cube);
    const FilmSpectralReconstructor r = m.reconstructor();
    const int nodes[][3] = {{0, 0, 0}, {32, 32, 32}, {32, 0, 0}, {3, 32, 20}, {16, 8, 32}};
    for (const auto& n : nodes) {
        SCOPED_TRACE(testing::Message() << n[0] << "," << n[1] << "," << n[2]);
        const auto s = r.reconstruct({n[0] / 32.0, n[1] / 32.0, n[2] / 32.0});
        Vec3d e;
        for (int i = 0; i < M::kSampleCount; ++i)
            for (size_t c = 0; c < 3; ++c) e[c] += m.filmSensitivityWeights[i][c] * s.reflectance[i] * s.scale;
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(cube[node(n[0], n[1], n[2]) + c], 0.25 * e[c], 1e-7);
    }
    // White is a flat reflectance of 1: every layer gets its whole weight.
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(cube[c], 0.0f);
        EXPECT_NEAR(cube[node(32, 32, 32) + c], 0.25, 1e-7);
    }
}

TEST(FilmSpectralCubesTest, MonoExposureCubeIsNeutral) {
    const auto cube = M::make(FilmStock::mono400, FilmPaper::soft).exposureCube();
    for (size_t i = 0; i < cube.size(); i += 4) {
        ASSERT_EQ(cube[i], cube[i + 1]) << i;
        ASSERT_EQ(cube[i], cube[i + 2]) << i;
    }
}

TEST(FilmSpectralCubesTest, ResultsDoNotDependOnTheThreadCount) {
    const M m = M::make(FilmStock::color400, FilmPaper::glossy);
    auto build = [&m](int threads) {
        tbb::task_arena arena(threads);
        std::vector<std::vector<float>> cubes;
        arena.execute([&] { cubes = {m.exposureCube(), m.opticalCube(false), m.opticalCube(true)}; });
        return cubes;
    };
    const auto one = build(1);
    const auto many = build(std::max(4, tbb::info::default_concurrency()));
    ASSERT_EQ(one.size(), many.size());
    for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(one[i] == many[i]) << "cube " << i;
}

TEST(FilmSpectralCubesTest, StoppedBuildersThrowCancelled) {
    const M m = M::make(FilmStock::color100, FilmPaper::glossy);
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW((void)m.exposureCube(source.get_token()), Cancelled);
    EXPECT_THROW((void)m.opticalCube(false, source.get_token()), Cancelled);
    EXPECT_THROW((void)m.opticalCube(true, source.get_token()), Cancelled);
}

// The cubes wrap and apply: a mid-grey through the exposure cube gives a quarter of the
// layers' exposure of white, and clear film through the negative cube prints nothing.
TEST(FilmSpectralCubesTest, BuiltCubesApplyThroughTheLookupCube) {
    const M m = M::make(FilmStock::color100, FilmPaper::glossy);
    const FilmLookupCube exposure(m.exposureCube(), kD);
    const FilmLookupCube negative(m.opticalCube(false), kD);
    const auto white = exposure.sample(1, 1, 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(white[c], 0.25f, 1e-6);
    const auto clear = negative.sample(0, 0, 0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(clear[c], 0.0f, 1e-7);
    EXPECT_EQ(clear[3], 1.0f);
}

}  // namespace
}  // namespace kerravine
