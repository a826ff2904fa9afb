// The lookup-cube builders of FilmSpectralModel. Every node is a pure function of its three
// indices, computed start to finish by one task with its sums in sample order, so the cube is
// bit-identical whatever the number of threads; only the nodes are spread over threads.
#include "film/engine/FilmSpectralModel.h"

#include "film/engine/FilmContract.h"
#include "platform/Errors.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kerravine {

namespace {

constexpr int kD = FilmSpectralModel::kCubeDimension;
constexpr int kN = FilmSpectralModel::kSampleCount;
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
