// Synthetic feature prints with the real print's layout, for tests and benchmarks.
//
//   const std::vector<FeaturePrintPtr>& prints = syntheticLibrary(10000);
//
// Six gradient-orientation histograms and ten colour histograms (square roots of sparse
// random histograms, each of unit length and weighted as the real blocks), and a 4x4
// colour layout. Scenes of 1 to 7 photos differ by small mixes into their histograms and
// layout. The mix of sparsity and spread is set so the median raw distance between scenes
// is near that of real photos (about 0.8). Fixed seeds: the same n gives the same prints.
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

// Histogram sizes and weights of the print's blocks, in order.
struct Block {
    int size;
    float weight;
};
inline const std::vector<Block>& histogramBlocks() {
    static const std::vector<Block> blocks = [] {
        std::vector<Block> b;
        const float g = 1.0f / std::sqrt(6.0f), h = 0.8f / std::sqrt(10.0f);
        for (int scale = 0; scale < 2; ++scale)
            for (int cells : {1, 4, 16}) b.push_back({cells * 8, g});
        b.push_back({8, h});
        b.push_back({64, h});
        for (int q = 0; q < 4; ++q) {
            b.push_back({4, h});
            b.push_back({16, h});
        }
        return b;
    }();
    return blocks;
}
constexpr int kLayoutValues = 48;
constexpr float kLayoutWeight = 0.8f;

using Rng = std::mt19937_64;

// A scene: raw histograms (not yet square-rooted) and the colour layout.
struct Scene {
    std::vector<std::vector<double>> histograms;
    std::vector<double> layout;
};

inline std::vector<double> sparseHistogram(int size, Rng& rng) {
    std::gamma_distribution<double> g(0.15, 1.0);
    std::vector<double> h(static_cast<size_t>(size));
    for (double& v : h) v = g(rng);
    return h;
}

// Photos share much of their statistics (level horizons, skies, skin and foliage
// colours): every scene mixes its own sparse histogram into a common one.
constexpr double kOwnShare = 0.4;

inline Scene randomScene(Rng& rng) {
    static const std::vector<std::vector<double>> common = [] {
        Rng r(11);
        std::vector<std::vector<double>> c;
        for (const Block& b : histogramBlocks()) c.push_back(sparseHistogram(b.size, r));
        return c;
    }();
    Scene s;
    for (size_t b = 0; b < histogramBlocks().size(); ++b) {
        std::vector<double> own = sparseHistogram(histogramBlocks()[b].size, rng);
        double ownSum = 0, commonSum = 0;
        for (double x : own) ownSum += x;
        for (double x : common[b]) commonSum += x;
        for (size_t i = 0; i < own.size(); ++i)
            own[i] = kOwnShare * own[i] / std::max(ownSum, 1e-12) + (1 - kOwnShare) * common[b][i] / std::max(commonSum, 1e-12);
        s.histograms.push_back(std::move(own));
    }
    std::uniform_real_distribution<double> light(0.2, 0.9), chroma(-0.3, 0.3);
    const double base = light(rng);
    for (int cell = 0; cell < 16; ++cell) {
        s.layout.push_back(std::clamp(base + chroma(rng), 0.0, 1.0));
        s.layout.push_back(chroma(rng));
        s.layout.push_back(chroma(rng));
    }
    return s;
}

// The scene photographed again: a small share of every histogram replaced by noise.
inline Scene variantOf(const Scene& s, double amount, Rng& rng) {
    Scene v = s;
    for (auto& h : v.histograms) {
        double sum = 0;
        for (double x : h) sum += x;
        const std::vector<double> noise = sparseHistogram(int(h.size()), rng);
        double noiseSum = 0;
        for (double x : noise) noiseSum += x;
        for (size_t i = 0; i < h.size(); ++i) h[i] = (1 - amount) * h[i] / sum + amount * noise[i] / std::max(noiseSum, 1e-12);
    }
    std::normal_distribution<double> jitter(0.0, amount * 0.2);
    for (double& x : v.layout) x += jitter(rng);
    return v;
}

inline FeaturePrintPtr printOf(const Scene& s) {
    std::vector<float> values;
    const auto& blocks = histogramBlocks();
    for (size_t b = 0; b < blocks.size(); ++b) {
        double sum = 0;
        for (double x : s.histograms[b]) sum += x;
        for (double x : s.histograms[b]) values.push_back(float(std::sqrt(x / sum)) * blocks[b].weight);
    }
    for (double x : s.layout) values.push_back(float(x / 4.0) * kLayoutWeight);
    return std::make_shared<const FeaturePrint>(std::move(values));
}

// Scenes of 1 to 7 photos, shuffled as a library's path order would mix them.
inline const std::vector<FeaturePrintPtr>& syntheticLibrary(int n) {
    static std::mutex mutex;
    static std::map<int, std::vector<FeaturePrintPtr>> cache;
    std::lock_guard lock(mutex);
    auto& prints = cache[n];
    if (!prints.empty()) return prints;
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

inline const std::vector<FeaturePrintPtr>& compactLibrary(int n) {
    static std::mutex mutex;
    static std::map<int, std::vector<FeaturePrintPtr>> made;
    std::lock_guard lock(mutex);
    const auto [at, fresh] = made.try_emplace(n);
    if (fresh) at->second = makeCompactLibrary(n);
    return at->second;
}

}  // namespace kerravine::synthetic_prints
