#include "film/engine/FilmSpectralModel.h"

#include "film/engine/FilmContract.h"
#include "film/engine/FilmMaterials.h"
#include "platform/Errors.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kerravine {

namespace {

constexpr int kN = FilmSpectralModel::kSampleCount;

// −log10 0.18: the density of an 18 % grey print.
constexpr double kGreyPrintDensity = 0.744727494896694;
constexpr double kMidGrey = 0.18;
constexpr double kSmallestExposure = 1e-12;
constexpr double kSecondRadiationConstant = 14387.76877;  // µm·K
constexpr double kTakingKelvin = 6504;
constexpr double kPrintingKelvin = 3200;

struct StockConstants {
    double minimum, range, slope, grain;
};
StockConstants constantsOf(FilmStock stock) {
    switch (stock) {
    case FilmStock::portra400:
        return {0, 2.8, 1.0, 0.04};
    case FilmStock::color100:
        return {0.04, 2.7, 1.15, 0.035};
    case FilmStock::color400:
        return {0.055, 2.65, 1.08, 0.065};
    case FilmStock::mono400:
        return {0.035, 2.8, 1.2, 0.075};
    }
    return {0.04, 2.7, 1.15, 0.035};
}

struct PaperConstants {
    double minimum, range, slope;
};
PaperConstants constantsOf(FilmPaper paper) {
    switch (paper) {
    case FilmPaper::glossy:
        return {0.018, 2.5, 2.3};
    case FilmPaper::soft:
        return {0.035, 2.15, 1.95};
    }
    return {0.018, 2.5, 2.3};
}

double gaussian(double nm, double centre, double width) {
    const double u = (nm - centre) / width;
    return std::exp(-0.5 * (u * u));
}

Vec3d gaussians(double nm, const Vec3d& centres, const Vec3d& widths) {
    return {gaussian(nm, centres.x, widths.x), gaussian(nm, centres.y, widths.y), gaussian(nm, centres.z, widths.z)};
}

// Three lobes that add up to 1 at every wavelength.
Vec3d normalisedGaussians(double nm, const Vec3d& centres, const Vec3d& widths) {
    const Vec3d g = gaussians(nm, centres, widths);
    return g / (g.x + g.y + g.z);
}

// Relative spectral power of a black body; no constant factor, every use is normalised.
double blackBody(double nm, double kelvin) {
    const double l = nm / 1000;
    return 1 / (l * l * l * l * l * std::expm1(kSecondRadiationConstant / (l * kelvin)));
}

// Per channel, a[i][c] · light[i] over its sum across the samples.
FilmSpectralModel::Samples<Vec3d> normalisedWeights(const FilmSpectralModel::Samples<Vec3d>& a,
                                                    const FilmSpectralModel::Samples<double>& light) {
    FilmSpectralModel::Samples<Vec3d> w{};
    Vec3d sum;
    for (int i = 0; i < kN; ++i) {
        w[i] = a[i] * light[i];
        sum += w[i];
    }
    for (Vec3d& v : w) v = v / sum;
    return w;
}

struct Matrix3 {
    std::array<Vec3d, 3> rows;
    Vec3d operator*(const Vec3d& v) const { return {dot(rows[0], v), dot(rows[1], v), dot(rows[2], v)}; }
};

constexpr Matrix3 kBradford{{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}}};
constexpr Matrix3 kBradfordInverse{
    {{{0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912}, {-0.0085287, 0.0400428, 0.9684867}}}};
constexpr Vec3d kD65Cone{0.941428535, 1.040417467, 1.089532651};  // kBradford × (0.95047, 1, 1.08883)
constexpr Matrix3 kXyzToLinearSrgb{
    {{{3.2404542, -1.5371385, -0.4985314}, {-0.969266, 1.8760108, 0.041556}, {0.0556434, -0.2040259, 1.0572252}}}};

// Inverse through cofactors and the determinant; the caller's matrix is well conditioned.
Matrix3 inverse(const Matrix3& m) {
    const auto& a = m.rows;
    const double c00 = a[1].y * a[2].z - a[1].z * a[2].y;
    const double c01 = a[1].z * a[2].x - a[1].x * a[2].z;
    const double c02 = a[1].x * a[2].y - a[1].y * a[2].x;
    const double det = a[0].x * c00 + a[0].y * c01 + a[0].z * c02;
    FILM_REQUIRE(std::isfinite(det) && det != 0, "the reconstruction basis matrix is singular");
    const double c10 = a[0].z * a[2].y - a[0].y * a[2].z;
    const double c11 = a[0].x * a[2].z - a[0].z * a[2].x;
    const double c12 = a[0].y * a[2].x - a[0].x * a[2].y;
    const double c20 = a[0].y * a[1].z - a[0].z * a[1].y;
    const double c21 = a[0].z * a[1].x - a[0].x * a[1].z;
    const double c22 = a[0].x * a[1].y - a[0].y * a[1].x;
    // The inverse is the transposed cofactor matrix over the determinant.
    return {{{{c00 / det, c10 / det, c20 / det}, {c01 / det, c11 / det, c21 / det}, {c02 / det, c12 / det, c22 / det}}}};
}

struct Lobe {
    double weight, centre, left, right;
};
constexpr std::array<Lobe, 3> kXBar{{{1.056, 599.8, 0.0264, 0.0323}, {0.362, 442.0, 0.0624, 0.0374},
                                     {-0.065, 501.1, 0.049, 0.0382}}};
constexpr std::array<Lobe, 2> kYBar{{{0.821, 568.8, 0.0213, 0.0247}, {0.286, 530.9, 0.0613, 0.0322}}};
constexpr std::array<Lobe, 2> kZBar{{{1.217, 437.0, 0.0845, 0.0278}, {0.681, 459.0, 0.0385, 0.0725}}};

template <std::size_t N>
double lobes(const std::array<Lobe, N>& table, double nm) {
    double sum = 0;
    for (const Lobe& l : table) {
        const double u = (nm - l.centre) * (nm < l.centre ? l.left : l.right);
        sum += l.weight * std::exp(-0.5 * (u * u));
    }
    return sum;
}

double materialLayerDensity(const FilmMaterialProfile& p, std::size_t layer, double logExposure) {
    if (layer >= p.layers.size()) return 0;
    const MonotoneCurve& c = p.layers[layer].characteristic;
    return std::max(c.value(logExposure) - c.points().front().y, 0.0);
}

}  // namespace

FilmSpectralModel FilmSpectralModel::make(FilmStock stock, FilmPaper paper) {
    FilmSpectralModel m;
    m.stock = stock;
    m.paper = paper;
    const StockConstants s = constantsOf(stock);
    const PaperConstants p = constantsOf(paper);
    m.filmMinimum = s.minimum;
    m.filmRange = s.range;
    m.filmSlope = s.slope;
    m.grainDensity = s.grain;
    m.paperMinimum = p.minimum;
    m.paperRange = p.range;
    m.paperSlope = p.slope;
    if (stock == FilmStock::portra400) m.material = &FilmMaterials::portra400();
    const FilmMaterialProfile* material = m.material;
    if (material) FILM_REQUIRE(material->layers.size() >= 3, "a material profile needs three layers");

    const double greyShare = (kGreyPrintDensity - m.paperMinimum) / m.paperRange;
    m.paperCalibration = std::log(greyShare / (1 - greyShare)) / m.paperSlope;

    Samples<Vec3d> filmSensitivities{}, paperSensitivities{}, observers{};
    Samples<double> taking{}, printing{};
    for (int i = 0; i < kN; ++i) {
        const double nm = wavelength(i);
        if (material) {
            const auto& l = material->layers;
            m.dyes[i] = {l[0].dyeAbsorption.value(nm), l[1].dyeAbsorption.value(nm), l[2].dyeAbsorption.value(nm)};
            filmSensitivities[i] = {l[0].sensitivity.value(nm), l[1].sensitivity.value(nm),
                                    l[2].sensitivity.value(nm)};
            m.baseDensities[i] = material->baseDensity.value(nm);
        } else {
            m.dyes[i] = normalisedGaussians(nm, {640, 540, 445}, {42, 32, 29});
            filmSensitivities[i] = gaussians(nm, {655, 540, 440}, {24, 23, 21});
            m.baseDensities[i] = 0;
        }
        m.paperDyes[i] = normalisedGaussians(nm, {635, 535, 445}, {43, 34, 31});
        paperSensitivities[i] = gaussians(nm, {640, 545, 450}, {27, 25, 24});
        taking[i] = blackBody(nm, kTakingKelvin);
        printing[i] = blackBody(nm, kPrintingKelvin);
        observers[i] = observer(nm);
    }
    // Trapezoid rule over the grid: the two end samples count half.
    for (Samples<double>* light : {&taking, &printing}) {
        light->front() *= 0.5;
        light->back() *= 0.5;
    }

    m.filmSensitivityWeights = normalisedWeights(filmSensitivities, taking);
    m.paperWeights = normalisedWeights(paperSensitivities, printing);

    Vec3d white;
    for (int i = 0; i < kN; ++i) white += observers[i] * taking[i];
    const Vec3d sourceWhite = white / white.y;
    Samples<Vec3d> viewing{};
    for (int i = 0; i < kN; ++i)
        viewing[i] = kXyzToLinearSrgb * adaptToD65(observers[i] * taking[i] / white.y, sourceWhite);
    Vec3d viewingSum;
    for (const Vec3d& v : viewing) viewingSum += v;
    for (int i = 0; i < kN; ++i) m.reflectionWeights[i] = viewing[i] / viewingSum;

    // Row j of M is the RGB of Gaussian j; M⁻¹ applied to each g_i gives a basis dual to the weights.
    Samples<Vec3d> g{};
    Matrix3 rgbOfGaussians{};
    for (int i = 0; i < kN; ++i) {
        g[i] = gaussians(wavelength(i), {625, 535, 455}, {20, 20, 20});
        for (std::size_t j = 0; j < 3; ++j) rgbOfGaussians.rows[j] += g[i][j] * m.reflectionWeights[i];
    }
    const Matrix3 dual = inverse(rgbOfGaussians);
    for (int i = 0; i < kN; ++i) m.reconstructionBasis[i] = dual * g[i];

    Vec3d neutral;
    for (std::size_t k = 0; k < 3; ++k)
        neutral[k] = material ? materialLayerDensity(*material, k, material->neutralLogExposure)
                              : m.filmMinimum + m.filmRange / 2;
    for (int i = 0; i < kN; ++i) {
        const double d = m.baseDensities[i] + neutral.x * m.dyes[i].x + neutral.y * m.dyes[i].y +
                         neutral.z * m.dyes[i].z;
        const double t = d < 0 ? 1 : std::pow(10.0, -d);
        m.neutralTransmission += m.paperWeights[i] * t;
    }
    return m;
}

Vec3d FilmSpectralModel::layerDensity(const Vec3d& exposure) const {
    Vec3d d;
    for (std::size_t c = 0; c < 3; ++c) {
        // fmax, not max: a NaN exposure reads as the smallest one.
        const double x = std::log10(std::fmax(exposure[c], kSmallestExposure) / kMidGrey);
        d[c] = material ? materialLayerDensity(*material, c, x + material->neutralLogExposure)
                        : filmMinimum + filmRange / (1 + std::exp(-filmSlope * x));
    }
    return d;
}

Vec3d FilmSpectralModel::layerRange() const {
    if (!material) return {filmRange, filmRange, filmRange};
    // The curves are flat beyond their last knot, so this is top minus bottom.
    return {materialLayerDensity(*material, 0, 10), materialLayerDensity(*material, 1, 10),
            materialLayerDensity(*material, 2, 10)};
}

FilmSpectralReconstructor FilmSpectralModel::reconstructor() const {
    std::vector<double> wavelengths(kN);
    for (int i = 0; i < kN; ++i) wavelengths[i] = wavelength(i);
    return FilmSpectralReconstructor(std::vector<Vec3d>(reflectionWeights.begin(), reflectionWeights.end()),
                                     std::move(wavelengths),
                                     std::vector<Vec3d>(reconstructionBasis.begin(), reconstructionBasis.end()),
                                     kReconstructionIterations);
}

FilmCurveTable FilmSpectralModel::densityCurveImage() const {
    FilmCurveTable table{};
    const double span = FilmCurveTable::kHighestLogExposure - FilmCurveTable::kLowestLogExposure;
    for (int i = 0; i < FilmCurveTable::kSize; ++i) {
        const double l = double(i) / (FilmCurveTable::kSize - 1) * span + FilmCurveTable::kLowestLogExposure;
        const double e = kMidGrey * std::pow(10.0, l);
        const Vec3d d = layerDensity({e, e, e});
        table.entries[i] = {float(d.x / kDensityScale), float(d.y / kDensityScale), float(d.z / kDensityScale), 1.0f};
    }
    return table;
}

Vec3d FilmSpectralModel::observer(double nm) { return {lobes(kXBar, nm), lobes(kYBar, nm), lobes(kZBar, nm)}; }

Vec3d FilmSpectralModel::adaptToD65(const Vec3d& xyz, const Vec3d& sourceWhite) {
    const Vec3d cone = kBradford * xyz;
    const Vec3d coneWhite = kBradford * sourceWhite;
    return kBradfordInverse * (cone * (kD65Cone / coneWhite));
}

// The lookup cubes. Every node is a pure function of its three indices, computed start to
// finish by one task with its sums in sample order, so the cube is bit-identical whatever the
// number of threads; only the nodes are spread over threads.

namespace {

constexpr int kD = FilmSpectralModel::kCubeDimension;
constexpr double kExposureTableScale = 0.25;
constexpr double kSmallestTransmission = 1e-12;
constexpr Vec3d kLuminance{0.2126, 0.7152, 0.0722};

double nodeValue(int n) { return double(n) / (kD - 1); }

void storeNode(std::vector<float>& cube, std::size_t node, const Vec3d& v) {
    float* out = cube.data() + node * 4;
    out[0] = float(v.x);
    out[1] = float(v.y);
    out[2] = float(v.z);
    out[3] = 1.0f;
}

// Runs fill(g, r) for every node of each b-slice, checking `stop` before each slice.
template <typename Fill>
void forEachNode(const std::stop_token& stop, const Fill& fill) {
    for (int b = 0; b < kD; ++b) {
        checkCancelled(stop);
        tbb::parallel_for(tbb::blocked_range<int>(0, kD * kD), [&](const tbb::blocked_range<int>& range) {
            for (int gr = range.begin(); gr != range.end(); ++gr) fill(b, gr / kD, gr % kD);
        });
    }
}

std::size_t nodeIndex(int b, int g, int r) { return (std::size_t(b) * kD + std::size_t(g)) * kD + std::size_t(r); }

}  // namespace

std::vector<float> FilmSpectralModel::exposureCube(std::stop_token stop) const {
    const FilmSpectralReconstructor reconstruction = reconstructor();
    std::vector<float> cube(std::size_t(kD) * kD * kD * 4);
    const bool mono = stock == FilmStock::mono400;
    forEachNode(stop, [&](int b, int g, int r) {
        const FilmReconstructedSpectrum s = reconstruction.reconstruct({nodeValue(r), nodeValue(g), nodeValue(b)});
        Vec3d e;
        for (int i = 0; i < kN; ++i) e += filmSensitivityWeights[i] * (s.reflectance[i] * s.scale);
        if (mono) {
            const double y = dot(kLuminance, e);
            e = {y, y, y};
        }
        storeNode(cube, nodeIndex(b, g, r), e * kExposureTableScale);
    });
    return cube;
}

std::vector<float> FilmSpectralModel::opticalCube(bool reflection, std::stop_token stop) const {
    const Samples<Vec3d>& dyeTable = reflection ? paperDyes : dyes;
    const Samples<Vec3d>& weights = reflection ? reflectionWeights : paperWeights;
    Samples<double> base{};
    for (int i = 0; i < kN; ++i)
        base[i] = (reflection || baseDensities[i] < 0) ? 1 : std::pow(10.0, -baseDensities[i]);

    // transmission[k][n][i]: layer k's dye at node density n / 32 × 3.2, sample i.
    std::vector<std::array<std::array<double, kN>, kD>> transmission(3);
    for (std::size_t k = 0; k < 3; ++k)
        for (int n = 0; n < kD; ++n)
            for (int i = 0; i < kN; ++i) {
                const double d = nodeValue(n) * kDensityScale * dyeTable[i][k];
                transmission[k][n][i] = d < 0 ? 1 : std::pow(10.0, -d);
            }

    const Vec3d minimum = reflectionCubeMinimum();
    const Vec3d range = reflectionCubeRange();
    if (reflection)
        FILM_REQUIRE(range.x > 0 && range.y > 0 && range.z > 0, "the reflection weights have no range");

    std::vector<float> cube(std::size_t(kD) * kD * kD * 4);
    forEachNode(stop, [&](int b, int g, int r) {
        const auto& t0 = transmission[0][r];
        const auto& t1 = transmission[1][g];
        const auto& t2 = transmission[2][b];
        Vec3d v;
        for (int i = 0; i < kN; ++i) v += weights[i] * (t0[i] * t1[i] * t2[i] * base[i]);
        Vec3d out;
        if (reflection) {
            out = (v - minimum) / range;
        } else {
            for (std::size_t c = 0; c < 3; ++c)
                out[c] = std::log10(std::max(v[c], kSmallestTransmission)) / -kDensityScale;
        }
        storeNode(cube, nodeIndex(b, g, r), out);
    });
    return cube;
}

Vec3d FilmSpectralModel::reflectionCubeMinimum() const {
    Vec3d m;
    for (const Vec3d& w : reflectionWeights) m += Vec3d{std::min(w.x, 0.0), std::min(w.y, 0.0), std::min(w.z, 0.0)};
    return m;
}

Vec3d FilmSpectralModel::reflectionCubeRange() const {
    Vec3d m;
    for (const Vec3d& w : reflectionWeights) m += Vec3d{std::fabs(w.x), std::fabs(w.y), std::fabs(w.z)};
    return m;
}

}  // namespace kerravine
