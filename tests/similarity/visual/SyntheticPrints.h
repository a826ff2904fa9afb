// Synthetic feature prints with the real print's layout, for tests and benchmarks.
//
//   const std::vector<FeaturePrintPtr>& prints = syntheticLibrary(10000);
//
// A structure block of kFeaturePrintShape.printDims values whose spread falls off along
// its coordinates as the real projection's does (unit length), and a chroma histogram
// (square roots of a sparse random histogram, unit length), weighted 1 and 1.2 and the
// whole of unit length, as in the real print. Scenes share a common part; their photos of 1 to 7 differ by small mixes
// of noise. The mixes are set so the raw distances are near those of real photos (between
// scenes a median of about 0.9, within a scene up to 0.5). Fixed seeds: the same n gives
// the same prints.
#pragma once

#include "similarity/visual/FeaturePrint.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace kerravine::synthetic_prints {

constexpr int kStructureValues = kFeaturePrintShape.printDims;
constexpr int kChromaValues = kFeaturePrintSize - kStructureValues;

using Rng = std::mt19937_64;

// A scene: its structure direction (not yet normalised) and raw chroma histogram.
struct Scene {
    std::vector<double> structure;
    std::vector<double> chroma;
};

inline std::vector<double> sparseHistogram(int size, Rng& rng) {
    std::gamma_distribution<double> g(0.15, 1.0);
    std::vector<double> h(static_cast<size_t>(size));
    for (double& v : h) v = g(rng);
    return h;
}

// The spread of structure coordinate i, falling off as the leading principal axes' do.
inline double structureSpread(int i) { return 1.0 / std::sqrt(1.0 + 0.25 * i); }

inline std::vector<double> structureNoise(Rng& rng) {
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<double> v(kStructureValues);
    for (int i = 0; i < kStructureValues; ++i) v[size_t(i)] = n(rng) * structureSpread(i);
    return v;
}

// Photos share much of their statistics (level horizons, skies, skin and foliage
// colours): every scene mixes its own part into a common one.
constexpr double kCommonStructure = 0.6;
constexpr double kOwnChroma = 0.4;

inline Scene randomScene(Rng& rng) {
    static const Scene common = [] {
        Rng r(11);
        return Scene{structureNoise(r), sparseHistogram(kChromaValues, r)};
    }();
    Scene s;
    s.structure = structureNoise(rng);
    for (size_t i = 0; i < s.structure.size(); ++i) s.structure[i] += kCommonStructure * common.structure[i];
    s.chroma = sparseHistogram(kChromaValues, rng);
    double ownSum = 0, commonSum = 0;
    for (double x : s.chroma) ownSum += x;
    for (double x : common.chroma) commonSum += x;
    for (size_t i = 0; i < s.chroma.size(); ++i)
        s.chroma[i] = kOwnChroma * s.chroma[i] / std::max(ownSum, 1e-12) + (1 - kOwnChroma) * common.chroma[i] / commonSum;
    return s;
}

// The scene photographed again: some of its structure and chroma replaced by noise.
inline Scene variantOf(const Scene& s, double amount, Rng& rng) {
    Scene v = s;
    double norm = 0;
    for (double x : s.structure) norm += x * x;
    const std::vector<double> noise = structureNoise(rng);
    double noiseNorm = 0;
    for (double x : noise) noiseNorm += x * x;
    const double k = 2.0 * amount * std::sqrt(norm / noiseNorm);
    for (size_t i = 0; i < v.structure.size(); ++i) v.structure[i] += k * noise[i];
    double sum = 0;
    for (double x : v.chroma) sum += x;
    const std::vector<double> extra = sparseHistogram(kChromaValues, rng);
    double extraSum = 0;
    for (double x : extra) extraSum += x;
    for (size_t i = 0; i < v.chroma.size(); ++i) v.chroma[i] = (1 - amount) * v.chroma[i] / sum + amount * extra[i] / std::max(extraSum, 1e-12);
    return v;
}

inline FeaturePrintPtr printOf(const Scene& s) {
    std::vector<float> values;
    const double w = 1.0 / std::sqrt(1.0 + 1.2 * 1.2);
    double norm = 0;
    for (double x : s.structure) norm += x * x;
    for (double x : s.structure) values.push_back(float(x / std::sqrt(norm) * w));
    double sum = 0;
    for (double x : s.chroma) sum += x;
    for (double x : s.chroma) values.push_back(float(std::sqrt(x / sum) * 1.2 * w));
    return std::make_shared<const FeaturePrint>(std::move(values));
}

// The library `make(n)` makes, made once per size and kept.
template <std::vector<FeaturePrintPtr> (*make)(int)>
inline const std::vector<FeaturePrintPtr>& madeOnce(int n) {
    static std::mutex mutex;
    static std::map<int, std::vector<FeaturePrintPtr>> made;
    std::lock_guard lock(mutex);
    const auto [at, fresh] = made.try_emplace(n);
    if (fresh) at->second = make(n);
    return at->second;
}

inline std::vector<FeaturePrintPtr> makeSyntheticLibrary(int n) {
    std::vector<FeaturePrintPtr> prints;
    Rng rng(7);
    std::uniform_int_distribution<int> members(1, 7);
    std::uniform_real_distribution<double> amount(0.01, 0.25);
    while (int(prints.size()) < n) {
        const Scene scene = randomScene(rng);
        const int m = members(rng);
        for (int i = 0; i < m && int(prints.size()) < n; ++i) prints.push_back(printOf(i == 0 ? scene : variantOf(scene, amount(rng), rng)));
    }
    std::shuffle(prints.begin(), prints.end(), rng);
    return prints;
}

// Scenes of 1 to 7 photos, shuffled as a library's path order would mix them.
inline const std::vector<FeaturePrintPtr>& syntheticLibrary(int n) { return madeOnce<makeSyntheticLibrary>(n); }

// A second shape of print: kCompactValues values of decreasing spread (as coordinates along
// principal axes come), of unit length, scenes of 1 to 7 photos. A common part shared by
// every photo keeps the median raw distance between scenes near 0.8; a photo of a scene
// adds its own noise, of the same spread, at a random amount.
constexpr int kCompactValues = 192;

inline std::vector<FeaturePrintPtr> makeCompactLibrary(int n) {
    std::vector<FeaturePrintPtr> prints;
    Rng rng(13);
    std::normal_distribution<double> normal;
    std::vector<double> spread(kCompactValues), common(kCompactValues);
    double spreadNorm = 0;
    for (int k = 0; k < kCompactValues; ++k) {
        spread[size_t(k)] = std::pow(1.0 + k / 16.0, -0.75);
        spreadNorm += spread[size_t(k)] * spread[size_t(k)];
    }
    for (int k = 0; k < kCompactValues; ++k) common[size_t(k)] = 1.46 * std::sqrt(spreadNorm / kCompactValues) * normal(rng);
    const auto draw = [&] {
        std::vector<double> v(kCompactValues);
        for (int k = 0; k < kCompactValues; ++k) v[size_t(k)] = spread[size_t(k)] * normal(rng);
        return v;
    };
    const auto unit = [](std::vector<double> v) {
        double norm = 0;
        for (double x : v) norm += x * x;
        std::vector<float> out;
        for (double x : v) out.push_back(float(x / std::sqrt(norm)));
        return std::make_shared<const FeaturePrint>(std::move(out));
    };
    std::uniform_int_distribution<int> members(1, 7);
    std::uniform_real_distribution<double> amount(0.02, 0.6);
    while (int(prints.size()) < n) {
        const std::vector<double> scene = draw();
        const int m = members(rng);
        for (int i = 0; i < m && int(prints.size()) < n; ++i) {
            std::vector<double> v = scene;
            const double a = i == 0 ? 0.0 : amount(rng);
            const std::vector<double> noise = draw();
            for (int k = 0; k < kCompactValues; ++k) v[size_t(k)] += common[size_t(k)] + a * noise[size_t(k)];
            prints.push_back(unit(std::move(v)));
        }
    }
    std::shuffle(prints.begin(), prints.end(), rng);
    return prints;
}

inline const std::vector<FeaturePrintPtr>& compactLibrary(int n) { return madeOnce<makeCompactLibrary>(n); }

}  // namespace kerravine::synthetic_prints
