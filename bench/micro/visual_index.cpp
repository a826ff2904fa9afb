// Pruning of the visual anchor grouping: distance computations against the plain pass that
// compares every photo with every earlier anchor, on synthetic feature prints, per level.
// Args: prints, level index (0 strict, 1 balanced, 2 loose).
//
// The prints have the feature print's layout: six gradient-orientation histograms and ten
// colour histograms (square roots of sparse random histograms, each of unit length and
// weighted as the real blocks), and a 4x4 colour layout. Scenes of 1 to 7 photos differ by
// small mixes into their histograms and layout. The mix of sparsity and spread is set so
// the median raw distance between scenes is near that of real photos (about 0.8).
//
// Counters: distances (per grouping), bruteForce (what the plain pass computes), ratio
// (the first over the second), perLookup (distances per photo), anchors, medianRaw.
#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/FeaturePrint.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace kerravine {
namespace {

// Histogram sizes and weights of the print's blocks, in order.
struct Block {
    int size;
    float weight;
};
const std::vector<Block>& histogramBlocks() {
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

std::vector<double> sparseHistogram(int size, Rng& rng) {
    std::gamma_distribution<double> g(0.15, 1.0);
    std::vector<double> h(static_cast<size_t>(size));
    for (double& v : h) v = g(rng);
    return h;
}

// Photos share much of their statistics (level horizons, skies, skin and foliage
// colours): every scene mixes its own sparse histogram into a common one.
constexpr double kOwnShare = 0.4;

Scene randomScene(Rng& rng) {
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
Scene variantOf(const Scene& s, double amount, Rng& rng) {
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

FeaturePrintPtr printOf(const Scene& s) {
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
const std::vector<FeaturePrintPtr>& library(int n) {
    static std::map<int, std::vector<FeaturePrintPtr>> cache;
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

void BM_VisualGrouping(benchmark::State& state) {
    const int n = int(state.range(0));
    const float radius = std::array{0.30f, 0.55f, 0.70f}[size_t(state.range(1))];
    const auto& prints = library(n);
    std::atomic<int64_t> calls{0};
    const AnchorGrouping::Distance dist = [&](int a, int b) {
        calls.fetch_add(1, std::memory_order_relaxed);
        return featureDistance(*prints[size_t(a)], *prints[size_t(b)]);
    };
    std::vector<AnchorMatch> result;
    for (auto _ : state) {
        calls = 0;
        result = AnchorGrouping::matches(n, radius, 4, dist, {});
        benchmark::DoNotOptimize(result.data());
    }
    // The plain pass compares each photo with every anchor before it.
    int64_t bruteForce = 0, anchors = 0;
    for (int i = 0; i < n; ++i) {
        bruteForce += anchors;
        anchors += result[size_t(i)].anchor == i;
    }
    std::vector<float> sample;
    Rng rng(3);
    for (int k = 0; k < 2000; ++k)
        sample.push_back(rawFeatureDistance(*prints[rng() % size_t(n)], *prints[rng() % size_t(n)]));
    std::nth_element(sample.begin(), sample.begin() + 1000, sample.end());
    state.counters["distances"] = double(calls.load());
    state.counters["bruteForce"] = double(bruteForce);
    state.counters["ratio"] = double(calls.load()) / double(std::max<int64_t>(1, bruteForce));
    state.counters["perLookup"] = double(calls.load()) / n;
    state.counters["anchors"] = double(anchors);
    state.counters["medianRaw"] = sample[1000];
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_VisualGrouping)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace kerravine

BENCHMARK_MAIN();
