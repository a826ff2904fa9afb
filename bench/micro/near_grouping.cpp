// Near-duplicate grouping of synthetic fingerprints: K sources x M variants (a few hash bits
// flipped), in shuffled path order. Args: photos, variants per source, level index.
#include "similarity/SimilarityEngine.h"

#include "similarity/Fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace kerravine {
namespace {

std::vector<FingerprintedPhoto> library(int n, int variants) {
    std::mt19937_64 rng(1);
    std::vector<VisualFingerprint> bases;
    for (int s = 0; s < std::max(1, n / variants); ++s) {
        VisualFingerprint f = test::handMade(rng, 0.5 + static_cast<double>(rng() % 100) / 50.0);
        for (double& c : f.colors) c = std::clamp(c + (static_cast<double>(rng() % 100) / 100.0 - 0.5) * 0.6, 0.0, 1.0);
        bases.push_back(f);
    }
    std::vector<FingerprintedPhoto> photos;
    for (int i = 0; i < n; ++i) {
        VisualFingerprint f = bases[static_cast<size_t>(i) % bases.size()];
        f.orientationHashes[0] = f.hash = test::flipBits(f.hash, static_cast<int>(rng() % 6), rng);
        char name[32];
        std::snprintf(name, sizeof name, "/p/%07d", static_cast<int>(rng() % 10000000));
        photos.push_back({Photo{*FileUrl::fromPath(name), 1, 1, 1, {}}, std::make_shared<const VisualFingerprint>(f)});
    }
    return photos;
}

void BM_Group(benchmark::State& state) {
    const auto photos = library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto level = kAllSimilarityLevels[static_cast<size_t>(state.range(2))];
    for (auto _ : state) benchmark::DoNotOptimize(SimilarityEngine::group(photos, level));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Group)
    ->ArgsProduct({{1000, 10000, 100000}, {5, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kerravine

BENCHMARK_MAIN();
