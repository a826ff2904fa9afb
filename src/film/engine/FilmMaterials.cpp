#include "film/engine/FilmMaterials.h"

#include "film/engine/FilmContract.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kerravine::FilmMaterials {

namespace {

struct Sample {
    double nm;
    double value;
};

// Characteristic curves: density of each layer at these log10 exposures (lux-seconds).
constexpr std::array<double, 10> kLogExposures{-3.4, -3.0, -2.7, -2.4, -2.0, -1.5, -1.0, -0.5, 0.0, 0.5};
constexpr std::array<std::array<double, 10>, 3> kDensities{{
    {0.22, 0.23, 0.27, 0.39, 0.59, 0.86, 1.13, 1.41, 1.69, 1.98},
    {0.65, 0.66, 0.70, 0.83, 1.05, 1.33, 1.61, 1.88, 2.15, 2.43},
    {0.87, 0.89, 0.99, 1.16, 1.41, 1.72, 2.04, 2.36, 2.69, 3.01},
}};

// Layer sensitivities: log10 relative sensitivity by wavelength.
constexpr std::array<Sample, 12> kRedSensitivity{{{490, 0.38}, {510, 0.67}, {530, 0.82}, {550, 0.80},
                                                  {570, 1.29}, {590, 2.01}, {610, 2.29}, {630, 2.40},
                                                  {650, 2.61}, {660, 2.50}, {670, 1.73}, {680, 0.70}}};
constexpr std::array<Sample, 12> kGreenSensitivity{{{390, 1.24}, {410, 1.53}, {430, 1.39}, {450, 1.32},
                                                    {470, 1.39}, {490, 1.88}, {510, 2.11}, {530, 2.31},
                                                    {550, 2.53}, {570, 2.35}, {590, 1.56}, {600, 0.67}}};
constexpr std::array<Sample, 9> kBlueSensitivity{{{380, 1.73}, {400, 2.56}, {420, 2.55}, {440, 2.55}, {460, 2.53},
                                                  {470, 2.58}, {480, 2.31}, {500, 1.20}, {520, 0.27}}};

// Aggregate minimum density (base, fog, masking), held beyond 400...700 nm.
constexpr std::array<Sample, 16> kBaseDensity{{{400, 0.70}, {420, 0.74}, {440, 0.82}, {460, 0.80},
                                               {480, 0.77}, {500, 0.76}, {520, 0.74}, {540, 0.62},
                                               {560, 0.58}, {580, 0.43}, {600, 0.24}, {620, 0.19},
                                               {640, 0.19}, {660, 0.20}, {680, 0.22}, {700, 0.22}}};

// Model dyes: cyan, magenta, yellow lobes.
constexpr std::array<double, 3> kDyeCentres{650, 550, 445};
constexpr std::array<double, 3> kDyeWidths{48, 40, 34};
constexpr double kDyeContamination = 0.035;

// The grey-card density midpoint (published interval 0.77...0.87) that fixes the neutral exposure.
constexpr double kNeutralRedDensity = 0.82;

// The built-in tables are checked by the same factories as any data; a failure is ours.
[[noreturn]] void builtInDataRejected() {
    FILM_REQUIRE(false, "built-in film material data failed validation");
    std::abort();
}

template <std::size_t N>
SampledSpectrum spectrum(const std::array<Sample, N>& samples, SampledSpectrum::Outside outside) {
    std::vector<MaterialPoint> points;
    points.reserve(N);
    for (const Sample& s : samples) points.push_back({s.nm, s.value});
    try {
        return SampledSpectrum::make(std::move(points), outside);
    } catch (MaterialCurveError) {
        builtInDataRejected();
    }
}

// Linear in log10 sensitivity on a 5 nm grid that restarts at every table wavelength, with
// tails falling linearly to zero over 20 nm beyond the table.
template <std::size_t N>
SampledSpectrum logSpectrum(const std::array<Sample, N>& table) {
    std::vector<MaterialPoint> points;
    points.push_back({table.front().nm - 20, 0});
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const Sample& a = table[i];
        const Sample& b = table[i + 1];
        for (int k = 0;; ++k) {
            const double nm = k * 5.0 + a.nm;
            if (!(nm < b.nm)) break;
            points.push_back({nm, std::pow(10.0, a.value + (b.value - a.value) * (nm - a.nm) / (b.nm - a.nm))});
        }
    }
    points.push_back({table.back().nm, std::pow(10.0, table.back().value)});
    points.push_back({table.back().nm + 20, 0});
    try {
        return SampledSpectrum::make(std::move(points), SampledSpectrum::Outside::zero);
    } catch (MaterialCurveError) {
        builtInDataRejected();
    }
}

// Three smooth absorption lobes normalised to sum to 1 at every wavelength of 380...780 nm,
// each lifted by `contamination` so every dye absorbs a little everywhere.
std::array<SampledSpectrum, 3> assumedAbsorption(const std::array<double, 3>& centres,
                                                 const std::array<double, 3>& widths, double contamination) {
    std::array<std::vector<MaterialPoint>, 3> points;
    for (int i = 0; i <= 80; ++i) {
        const double nm = 380.0 + 5.0 * i;
        std::array<double, 3> g{};
        for (std::size_t j = 0; j < 3; ++j) {
            const double u = (nm - centres[j]) / widths[j];
            g[j] = std::exp(-0.5 * (u * u));
        }
        const double sum = g[0] + g[1] + g[2];
        // Far-apart lobes could all underflow at some wavelength and give 0/0.
        FILM_REQUIRE(sum > 0 && std::isfinite(sum), "dye lobes vanish at a sampled wavelength");
        for (std::size_t c = 0; c < 3; ++c)
            points[c].push_back({nm, contamination + (1 - 3 * contamination) * g[c] / sum});
    }
    auto make = [](std::vector<MaterialPoint> p) {
        try {
            return SampledSpectrum::make(std::move(p), SampledSpectrum::Outside::zero);
        } catch (MaterialCurveError) {
            builtInDataRejected();
        }
    };
    return {make(std::move(points[0])), make(std::move(points[1])), make(std::move(points[2]))};
}

MonotoneCurve characteristic(const std::array<double, 10>& densities) {
    std::vector<MaterialPoint> points;
    for (std::size_t i = 0; i < kLogExposures.size(); ++i) points.push_back({kLogExposures[i], densities[i]});
    try {
        return MonotoneCurve::make(std::move(points));
    } catch (MaterialCurveError) {
        builtInDataRejected();
    }
}

MaterialProvenance provenance(std::string component, MaterialEvidence evidence, std::optional<std::string> url,
                              std::optional<int> page, std::string conditions, std::string uncertainty) {
    return {std::move(component), evidence, std::move(url), page, std::move(conditions), std::move(uncertainty)};
}

FilmMaterialProfile buildPortra400() {
    const std::string sheet(kPortra400DataSheetURL);
    std::vector<MaterialProvenance> records{
        provenance("Effective channel characteristic curves", MaterialEvidence::graphEstimate, sheet, 5,
                   "Daylight exposure; Status-M densitometry; C-41. Absolute log10(lux-second) horizontal axis.",
                   "About ±0.03 density and ±0.05 log exposure from the plotted lines. Curves are composite densitometry, not isolated layers. Outside -3.4...0.5 log exposure, endpoint clamping is an unmeasured boundary condition."),
        provenance("Layer spectral sensitivity", MaterialEvidence::graphEstimate, sheet, 5,
                   "1/50 second; 0.2 density above D-min; reciprocal energy exposure (erg/cm²), converted from log10 to linear relative response.",
                   "About ±0.10 log sensitivity and ±5 nm. Sparse samples interpolate linearly in log response before conversion; unplotted tails taper to zero over 20 nm. Relative layer normalization is a calibration assumption."),
        provenance("Aggregate minimum spectral density", MaterialEvidence::graphEstimate, sheet, 5,
                   "Diffuse spectral D-min; aggregate film base, fog and masking absorption.",
                   "About ±0.03 density, ±5 nm. 400...700 nm measured graph span; held endpoints outside it are assumed. The midscale-neutral curve cannot identify three separate dyes."),
        provenance("Neutral exposure reference", MaterialEvidence::publishedValue, sheet, 3,
                   "Published gray-card red-filter/Status-M density interval 0.77...0.87; target midpoint 0.82.",
                   "Neutral log exposure is inferred by inverse interpolation of the approximate red characteristic curve. Not a camera-specific scene radiometric calibration or a new ISO measurement."),
        provenance("Dye absorption basis", MaterialEvidence::modelAssumption, std::nullopt, std::nullopt,
                   "Independent Kerravine model",
                   "Independent smooth C/M/Y absorption lobes, not Kodak dye measurements. Status-M-to-dye mapping is an effective approximation. No DIR coupling, fluorescence or paper scattering data were recovered from the sheet."),
        provenance("Grain parameters", MaterialEvidence::modelAssumption, std::nullopt, std::nullopt,
                   "Independent Kerravine model",
                   "Radius, radius distribution and density amount are model choices. Kodak's page-4 Print Grain Index (37 at 4.4× enlargement) is a perceptual print metric and does not determine particle radii, density RMS or layer correlations."),
        provenance("Halation parameters", MaterialEvidence::modelAssumption, std::nullopt, std::nullopt,
                   "Independent Kerravine model",
                   "Stock-specific backing reflectivity and scattering kernels are unpublished here. Radii and fractions are physical-unit model assumptions, not measurements of Portra 400."),
    };

    std::array<SampledSpectrum, 3> dyes = assumedAbsorption(kDyeCentres, kDyeWidths, kDyeContamination);
    std::vector<FilmMaterialLayer> layers;
    layers.push_back({"Red / cyan-forming", logSpectrum(kRedSensitivity), characteristic(kDensities[0]), dyes[0]});
    layers.push_back(
        {"Green / magenta-forming", logSpectrum(kGreenSensitivity), characteristic(kDensities[1]), dyes[1]});
    layers.push_back({"Blue / yellow-forming", logSpectrum(kBlueSensitivity), characteristic(kDensities[2]), dyes[2]});
    const double neutral = layers[0].characteristic.inverse(kNeutralRedDensity);

    MaterialGrain grain{{0.8, 0.7, 0.6}, 0.35, 0.075, false, records[5]};
    MaterialHalation halation{{0.025, 0.008, 0.002}, {12, 9, 6}, {45, 32, 20}, {0.18, 0.18, 0.18}, records[6]};
    return FilmMaterialProfile{
        .id = "portra400-study-v1",
        .title = "Portrait 400 Study",
        .isoSpeed = 400,
        .layers = std::move(layers),
        .baseDensity = spectrum(kBaseDensity, SampledSpectrum::Outside::holdEndpoint),
        .neutralLogExposure = neutral,
        .grain = std::move(grain),
        .halation = std::move(halation),
        .provenance = std::move(records),
    };
}

}  // namespace

const FilmMaterialProfile& portra400() {
    static const FilmMaterialProfile profile = buildPortra400();
    return profile;
}

}  // namespace kerravine::FilmMaterials
