#include "film/engine/FilmMaterials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace kerravine {
namespace {

const FilmMaterialProfile& profile() { return FilmMaterials::portra400(); }

TEST(FilmMaterialsTest, IsBuiltOnceEvenUnderConcurrentFirstUse) {
    std::vector<const FilmMaterialProfile*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &FilmMaterials::portra400(); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(FilmMaterialsTest, IdentityAndLayers) {
    EXPECT_EQ(profile().id, "portra400-study-v1");
    EXPECT_EQ(profile().title, "Portrait 400 Study");
    EXPECT_EQ(profile().isoSpeed, 400);
    ASSERT_EQ(profile().layers.size(), 3u);
    EXPECT_EQ(profile().layers[0].name, "Red / cyan-forming");
    EXPECT_EQ(profile().layers[1].name, "Green / magenta-forming");
    EXPECT_EQ(profile().layers[2].name, "Blue / yellow-forming");
}

TEST(FilmMaterialsTest, SensitivitiesHaveTheirTailsAndCounts) {
    struct Case {
        const char* name;
        size_t count;
        MaterialPoint first, second, penultimate, last;
    };
    const Case cases[] = {
        {"red", 41, {470, 0}, {490, 2.3988}, {680, 5.0119}, {700, 0}},
        {"green", 45, {370, 0}, {390, 17.378}, {600, 4.6774}, {620, 0}},
        {"blue", 31, {360, 0}, {380, 53.703}, {520, 1.8621}, {540, 0}},
    };
    for (size_t layer = 0; layer < 3; ++layer) {
        const Case& c = cases[layer];
        SCOPED_TRACE(c.name);
        const SampledSpectrum& s = profile().layers[layer].sensitivity;
        const auto& p = s.points();
        ASSERT_EQ(p.size(), c.count);
        EXPECT_EQ(s.outside(), SampledSpectrum::Outside::zero);
        const MaterialPoint got[] = {p[0], p[1], p[p.size() - 2], p.back()};
        const MaterialPoint want[] = {c.first, c.second, c.penultimate, c.last};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i].x, want[i].x) << i;
            EXPECT_NEAR(got[i].y, want[i].y, 5e-5 * std::max(1.0, want[i].y)) << i;
        }
        EXPECT_EQ(s.value(c.first.x - 0.001), 0);
        EXPECT_EQ(s.value(c.last.x + 0.001), 0);
    }
    const SampledSpectrum& red = profile().layers[0].sensitivity;
    EXPECT_NEAR(red.points()[2].x, 495, 0);
    EXPECT_NEAR(red.points()[2].y, 2.8347, 5e-4);
}

// At every table wavelength the spectrum is 10^table value, and a grid sample between two
// table wavelengths is interpolated in log10: an independent reading of the table.
TEST(FilmMaterialsTest, SensitivitiesAreLinearInLogBetweenTableWavelengths) {
    struct Row {
        double nm, log10;
    };
    const std::vector<Row> red = {{490, 0.38}, {510, 0.67}, {530, 0.82}, {550, 0.80}, {570, 1.29}, {590, 2.01},
                                  {610, 2.29}, {630, 2.40}, {650, 2.61}, {660, 2.50}, {670, 1.73}, {680, 0.70}};
    const std::vector<Row> blue = {{380, 1.73}, {400, 2.56}, {420, 2.55}, {440, 2.55}, {460, 2.53},
                                   {470, 2.58}, {480, 2.31}, {500, 1.20}, {520, 0.27}};
    const std::pair<size_t, const std::vector<Row>*> tables[] = {{0, &red}, {2, &blue}};
    for (const auto& [layer, rows] : tables) {
        const SampledSpectrum& s = profile().layers[layer].sensitivity;
        for (size_t i = 0; i < rows->size(); ++i) {
            const Row& a = (*rows)[i];
            SCOPED_TRACE(a.nm);
            EXPECT_NEAR(s.value(a.nm), std::pow(10.0, a.log10), 1e-12 * std::pow(10.0, a.log10));
            if (i + 1 == rows->size()) continue;
            const Row& b = (*rows)[i + 1];
            const double nm = a.nm + 5;
            const double want = std::pow(10.0, a.log10 + (b.log10 - a.log10) * 5 / (b.nm - a.nm));
            EXPECT_NEAR(s.value(nm), want, 1e-12 * want);
        }
    }
}

TEST(FilmMaterialsTest, DyeAbsorptionsMatchReferenceValues) {
    struct Case {
        double nm;
        double cyan, magenta, yellow;
    };
    const Case cases[] = {{650, 0.8923, 0.0727, 0.0350}, {550, 0.1260, 0.8322, 0.0418}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nm);
        EXPECT_NEAR(profile().layers[0].dyeAbsorption.value(c.nm), c.cyan, 5e-5);
        EXPECT_NEAR(profile().layers[1].dyeAbsorption.value(c.nm), c.magenta, 5e-5);
        EXPECT_NEAR(profile().layers[2].dyeAbsorption.value(c.nm), c.yellow, 5e-5);
    }
}

TEST(FilmMaterialsTest, DyeAbsorptionsSumToOneAndAreZeroOutsideTheGrid) {
    double smallest = 1;
    for (int i = 0; i <= 80; ++i) {
        const double nm = 380 + 5.0 * i;
        double sum = 0;
        for (const auto& layer : profile().layers) {
            const double v = layer.dyeAbsorption.value(nm);
            smallest = std::min(smallest, v);
            sum += v;
        }
        EXPECT_NEAR(sum, 1, 1e-15) << nm;
    }
    EXPECT_NEAR(smallest, 0.035, 1e-12);
    EXPECT_GE(smallest, 0.035 - 1e-15);
    for (const auto& layer : profile().layers) {
        EXPECT_EQ(layer.dyeAbsorption.points().size(), 81u);
        EXPECT_EQ(layer.dyeAbsorption.value(379.9), 0);
        EXPECT_EQ(layer.dyeAbsorption.value(780.1), 0);
    }
}

TEST(FilmMaterialsTest, BaseDensityIsHeldBeyondItsSpan) {
    const SampledSpectrum& base = profile().baseDensity;
    const std::pair<double, double> cases[] = {{390, 0.70}, {400, 0.70}, {440, 0.82}, {450, 0.81},
                                               {700, 0.22}, {750, 0.22}, {590, 0.335}};
    for (const auto& [nm, d] : cases) EXPECT_NEAR(base.value(nm), d, 1e-12) << nm;
}

TEST(FilmMaterialsTest, NeutralExposureAndCurvesAtReferencePoints) {
    const double n = profile().neutralLogExposure;
    EXPECT_NEAR(n, -1.5737, 5e-5);
    EXPECT_NEAR(profile().layers[0].characteristic.value(n), 0.82, 1e-12);
    EXPECT_NEAR(profile().layers[1].characteristic.value(n), 1.2887, 5e-5);
    EXPECT_NEAR(profile().layers[2].characteristic.value(n), 1.6738, 5e-5);
    const double low[] = {0.22, 0.65, 0.87}, high[] = {1.98, 2.43, 3.01};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(profile().layers[i].characteristic.value(-4), low[i]);
        EXPECT_EQ(profile().layers[i].characteristic.value(1.0), high[i]);
        EXPECT_EQ(profile().layers[i].characteristic.points().size(), 10u);
    }
}

TEST(FilmMaterialsTest, GrainAndHalation) {
    const MaterialGrain& g = profile().grain;
    EXPECT_EQ(g.meanRadiusMicrometres, (Vec3d{0.8, 0.7, 0.6}));
    EXPECT_EQ(g.radiusCoefficientOfVariation, 0.35);
    EXPECT_EQ(g.densityAmount, 0.075);
    EXPECT_FALSE(g.isMonochrome);
    EXPECT_EQ(g.provenance.component, "Grain parameters");
    const MaterialHalation& h = profile().halation;
    EXPECT_EQ(h.scatteringFraction, (Vec3d{0.025, 0.008, 0.002}));
    EXPECT_EQ(h.coreSigmaMicrometres, (Vec3d{12, 9, 6}));
    EXPECT_EQ(h.tailSigmaMicrometres, (Vec3d{45, 32, 20}));
    EXPECT_EQ(h.tailWeight, (Vec3d{0.18, 0.18, 0.18}));
    EXPECT_EQ(h.provenance.component, "Halation parameters");
}

TEST(FilmMaterialsTest, ProvenanceRecords) {
    struct Case {
        const char* component;
        MaterialEvidence evidence;
        std::optional<int> page;
    };
    const Case cases[] = {
        {"Effective channel characteristic curves", MaterialEvidence::graphEstimate, 5},
        {"Layer spectral sensitivity", MaterialEvidence::graphEstimate, 5},
        {"Aggregate minimum spectral density", MaterialEvidence::graphEstimate, 5},
        {"Neutral exposure reference", MaterialEvidence::publishedValue, 3},
        {"Dye absorption basis", MaterialEvidence::modelAssumption, std::nullopt},
        {"Grain parameters", MaterialEvidence::modelAssumption, std::nullopt},
        {"Halation parameters", MaterialEvidence::modelAssumption, std::nullopt},
    };
    const auto& records = profile().provenance;
    ASSERT_EQ(records.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].component, cases[i].component);
        EXPECT_EQ(records[i].evidence, cases[i].evidence);
        EXPECT_EQ(records[i].sourcePage, cases[i].page);
        if (cases[i].page) EXPECT_EQ(records[i].sourceURL, std::string(FilmMaterials::kPortra400DataSheetURL));
        else EXPECT_EQ(records[i].sourceURL, std::nullopt);
        EXPECT_FALSE(records[i].conditions.empty());
        EXPECT_FALSE(records[i].uncertainty.empty());
    }
    EXPECT_EQ(records[4].conditions, "Independent Kerravine model");
    EXPECT_EQ(records[3].conditions,
              "Published gray-card red-filter/Status-M density interval 0.77...0.87; target midpoint 0.82.");
}

TEST(FilmMaterialsTest, EvidenceRawValues) {
    EXPECT_EQ(materialEvidenceFromRaw("graphEstimate"), MaterialEvidence::graphEstimate);
    EXPECT_EQ(materialEvidenceFromRaw("GraphEstimate"), std::nullopt);
    EXPECT_EQ(rawValue(MaterialEvidence::modelAssumption), "modelAssumption");
    EXPECT_EQ(rawValue(MaterialEvidence::publishedValue), "publishedValue");
}

}  // namespace
}  // namespace kerravine
