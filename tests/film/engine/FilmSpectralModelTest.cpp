#include "film/engine/FilmSpectralModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kerravine {
namespace {

using M = FilmSpectralModel;

std::vector<M> allPairs() {
    std::vector<M> models;
    for (const auto& [stock, s] : kFilmStocks)
        for (const auto& [paper, p] : kFilmPapers) models.push_back(M::make(stock, paper));
    return models;
}

const std::vector<M>& pairs() {
    static const std::vector<M> models = allPairs();
    return models;
}

std::string nameOf(const M& m) { return std::string(rawValue(m.stock)) + "/" + std::string(rawValue(m.paper)); }

TEST(FilmSpectralModelTest, GridIs81SamplesFrom380To780) {
    EXPECT_EQ(M::wavelength(0), 380);
    EXPECT_EQ(M::wavelength(40), 580);
    EXPECT_EQ(M::wavelength(80), 780);
}

TEST(FilmSpectralModelTest, EveryWeightTableSumsToOnePerChannel) {
    ASSERT_EQ(pairs().size(), 8u);
    for (const M& m : pairs()) {
        SCOPED_TRACE(nameOf(m));
        const M::Samples<Vec3d>* tables[] = {&m.filmSensitivityWeights, &m.paperWeights, &m.reflectionWeights};
        for (const auto* table : tables) {
            Vec3d sum;
            for (const Vec3d& w : *table) sum += w;
            for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], 1, 1e-12) << c;
        }
    }
}

TEST(FilmSpectralModelTest, ReconstructionBasisIsDualToReflectionWeights) {
    for (const M& m : pairs()) {
        SCOPED_TRACE(nameOf(m));
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 3; ++k) {
                double s = 0;
                for (int i = 0; i < M::kSampleCount; ++i) s += m.reflectionWeights[i][j] * m.reconstructionBasis[i][k];
                EXPECT_NEAR(s, j == k ? 1 : 0, 1e-9) << j << k;
            }
    }
}

TEST(FilmSpectralModelTest, PaperCalibrationPrintsEighteenPercentGrey) {
    struct Case {
        FilmPaper paper;
        double calibration;
    };
    const Case cases[] = {{FilmPaper::glossy, -0.38783931272204436}, {FilmPaper::soft, -0.3629264245973138}};
    for (const Case& c : cases) {
        const M m = M::make(FilmStock::color100, c.paper);
        EXPECT_NEAR(m.paperCalibration, c.calibration, 4e-16);
        const double density = m.paperMinimum + m.paperRange / (1 + std::exp(-m.paperSlope * m.paperCalibration));
        EXPECT_NEAR(std::pow(10.0, -density), 0.18, 1e-14);
    }
}

TEST(FilmSpectralModelTest, StockAndPaperConstants) {
    const M portra = M::make(FilmStock::portra400, FilmPaper::soft);
    EXPECT_NE(portra.material, nullptr);
    EXPECT_EQ(portra.filmRange, 2.8);
    EXPECT_EQ(portra.grainDensity, 0.04);
    EXPECT_EQ(portra.paperMinimum, 0.035);
    EXPECT_EQ(portra.paperRange, 2.15);
    EXPECT_EQ(portra.paperSlope, 1.95);
    const M mono = M::make(FilmStock::mono400, FilmPaper::glossy);
    EXPECT_EQ(mono.material, nullptr);
    EXPECT_EQ(mono.filmMinimum, 0.035);
    EXPECT_EQ(mono.filmSlope, 1.2);
    EXPECT_EQ(mono.grainDensity, 0.075);
    EXPECT_EQ(mono.paperSlope, 2.3);
    for (double b : mono.baseDensities) EXPECT_EQ(b, 0);
    EXPECT_NEAR(portra.baseDensities[4], 0.70, 1e-15);  // 400 nm
    EXPECT_NEAR(portra.baseDensities[14], 0.81, 1e-15);  // 450 nm
}

TEST(FilmSpectralModelTest, GenericNeutralTransmissionIsTheMidGreyDensity) {
    struct Case {
        FilmStock stock;
        double transmission;
    };
    const Case cases[] = {{FilmStock::color100, 0.0407380278}, {FilmStock::color400, 0.0416869383},
                          {FilmStock::mono400, 0.0367282300}};
    for (const Case& c : cases)
        for (const auto& [paper, raw] : kFilmPapers) {
            const M m = M::make(c.stock, paper);
            SCOPED_TRACE(nameOf(m));
            const double exact = std::pow(10.0, -(m.filmMinimum + m.filmRange / 2));
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(m.neutralTransmission[k], c.transmission, 5e-11);
                EXPECT_NEAR(m.neutralTransmission[k], exact, 1e-14);
            }
        }
}

// For the material stock, worked out independently from the profile: layer densities at the
// neutral exposure above each curve's foot, through the profile's own dyes and base.
TEST(FilmSpectralModelTest, MaterialNeutralTransmissionFollowsTheProfile) {
    const M m = M::make(FilmStock::portra400, FilmPaper::glossy);
    const auto& layers = m.material->layers;
    const double n = m.material->neutralLogExposure;
    Vec3d want;
    for (int i = 0; i < M::kSampleCount; ++i) {
        const double nm = M::wavelength(i);
        double d = m.material->baseDensity.value(nm);
        for (size_t k = 0; k < 3; ++k)
            d += (layers[k].characteristic.value(n) - layers[k].characteristic.points()[0].y) *
                 layers[k].dyeAbsorption.value(nm);
        want += m.paperWeights[i] * std::pow(10.0, -d);
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(m.neutralTransmission[k], want[k], 1e-15);
    EXPECT_NEAR(m.layerDensity({0.18, 0.18, 0.18}).x, 0.82 - 0.22, 1e-12);
}

TEST(FilmSpectralModelTest, GenericLayerDensityAtMidGreyAndBelowTheToe) {
    struct Case {
        FilmStock stock;
        double midGrey;
    };
    const Case cases[] = {{FilmStock::color100, 1.39}, {FilmStock::color400, 1.38}, {FilmStock::mono400, 1.435}};
    for (const Case& c : cases) {
        const M m = M::make(c.stock, FilmPaper::glossy);
        SCOPED_TRACE(nameOf(m));
        const Vec3d d = m.layerDensity({0.18, 0.18, 0.18});
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(d[k], c.midGrey, 1e-15);
        const Vec3d floor = m.layerDensity({1e-12, 1e-12, 1e-12});
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (const Vec3d e : {Vec3d{0, -1, 1e-20}, Vec3d{-0.0, nan, -1e300}}) {
            const Vec3d got = m.layerDensity(e);
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(got[k], floor[k]);
        }
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_GT(floor[k], m.filmMinimum);
            EXPECT_LT(floor[k], m.filmMinimum + 2e-5);
        }
        EXPECT_EQ(m.layerRange(), (Vec3d{m.filmRange, m.filmRange, m.filmRange}));
    }
}

TEST(FilmSpectralModelTest, LayerDensityRisesWithExposure) {
    for (const M& m : pairs()) {
        SCOPED_TRACE(nameOf(m));
        Vec3d previous = m.layerDensity({1e-9, 1e-9, 1e-9});
        for (double e = 1e-9 * 1.05; e < 1e4; e *= 1.05) {
            const Vec3d d = m.layerDensity({e, e, e});
            for (size_t k = 0; k < 3; ++k) {
                if (m.material) EXPECT_GE(d[k], previous[k]) << e;
                else EXPECT_GT(d[k], previous[k]) << e;
            }
            previous = d;
        }
    }
}

TEST(FilmSpectralModelTest, MaterialLayerRangeIsTopMinusFoot) {
    const Vec3d r = M::make(FilmStock::portra400, FilmPaper::glossy).layerRange();
    EXPECT_NEAR(r.x, 1.98 - 0.22, 1e-15);
    EXPECT_NEAR(r.y, 2.43 - 0.65, 1e-15);
    EXPECT_NEAR(r.z, 3.01 - 0.87, 1e-15);
}

TEST(FilmSpectralModelTest, CurveTableSpansMinusSixToPlusThreeDecades) {
    const M m = M::make(FilmStock::color400, FilmPaper::glossy);
    const FilmCurveTable t = m.densityCurveImage();
    ASSERT_EQ(t.entries.size(), 2048u);
    for (const auto& e : t.entries) EXPECT_EQ(e[3], 1.0f);
    EXPECT_NEAR(t.entries[0][0], (0.055 + 0.0040584) / 3.2, 2e-8);
    EXPECT_NEAR(t.entries[2047][2], 2.6051271 / 3.2, 2e-8);
    const int probes[] = {0, 1, 700, 1365, 2046, 2047};
    for (int i : probes) {
        const double e = 0.18 * std::pow(10.0, i * 9.0 / 2047 - 6);
        const Vec3d d = m.layerDensity({e, e, e});
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(t.entries[i][k], float(d[k] / 3.2)) << i;
    }
    // Entry 1365 is ℓ = 0.00147, just above mid-grey: 1.38 plus the slope there (0.7155) × ℓ.
    EXPECT_NEAR(t.entries[1365][0] * 3.2, 1.38 + 0.7155 * (1365 * 9.0 / 2047 - 6), 2e-6);
}

TEST(FilmSpectralModelTest, ObserverFollowsTheCieTables) {
    struct Case {
        double nm;
        Vec3d cie;  // CIE 1931 2° tabulated values
    };
    const Case cases[] = {{450, {0.3362, 0.0380, 1.7721}}, {500, {0.0049, 0.3230, 0.2720}},
                          {555, {0.5121, 1.0000, 0.0057}}, {560, {0.5945, 0.9950, 0.0039}},
                          {600, {1.0622, 0.6310, 0.0008}}, {650, {0.2835, 0.1070, 0.0000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nm);
        const Vec3d o = M::observer(c.nm);
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(o[k], c.cie[k], 0.03) << k;
    }
}

TEST(FilmSpectralModelTest, AdaptingFromD65IsNearlyIdentity) {
    const Vec3d d65{0.95047, 1.0, 1.08883};
    const Vec3d inputs[] = {{0, 0, 0}, {1, 1, 1}, {0.95047, 1.0, 1.08883}, {3, -2, 0.5}, {-3, 3, -3}, {0.2, 0.1, 2.9}};
    for (const Vec3d& xyz : inputs) {
        const Vec3d a = M::adaptToD65(xyz, d65);
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], xyz[k], 1e-6);
    }
    // A different white maps onto D65.
    const Vec3d a = M::adaptToD65({1.1, 1.0, 0.4}, {1.1, 1.0, 0.4});
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], d65[k], 1e-6);
}

TEST(FilmSpectralModelTest, ReflectionCubeBoundsArePairIndependent) {
    const Vec3d minimum{-0.496477, -0.133013, -0.113669};
    const Vec3d range{1.992954, 1.266027, 1.227338};
    for (const M& m : pairs()) {
        SCOPED_TRACE(nameOf(m));
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(m.reflectionCubeMinimum()[k], minimum[k], 1e-6);
            EXPECT_NEAR(m.reflectionCubeRange()[k], range[k], 1e-6);
        }
        EXPECT_EQ(m.reflectionWeights, pairs()[0].reflectionWeights);
    }
}

TEST(FilmSpectralModelTest, ReconstructorUsesTheModelGrid) {
    const M m = M::make(FilmStock::color100, FilmPaper::glossy);
    const FilmSpectralReconstructor r = m.reconstructor();
    ASSERT_EQ(r.wavelengths().size(), 81u);
    EXPECT_EQ(r.wavelengths().front(), 380);
    EXPECT_EQ(r.wavelengths().back(), 780);
    EXPECT_EQ(r.maximumIterations(), 64);
    EXPECT_EQ(r.observerRGBWeights()[10], m.reflectionWeights[10]);
    EXPECT_EQ(r.fallbackBasis()[10], m.reconstructionBasis[10]);
    const auto s = r.reconstruct({0, 0, 0});
    EXPECT_EQ(s.reflectance, std::vector<double>(81, 0.0));
    // Each weight channel sums to 1 within rounding, so grey takes the shortcut.
    const auto grey = r.reconstruct({0.5, 0.5, 0.5});
    EXPECT_EQ(grey.iterations, 0);
    EXPECT_EQ(grey.reflectance, std::vector<double>(81, 0.5));
}

}  // namespace
}  // namespace kerravine
