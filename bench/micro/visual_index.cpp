// Pruning of the visual anchor grouping: distance computations against the plain pass that
// compares every photo with every earlier anchor, on synthetic feature prints, per level.
// Args: prints, level index (0 strict, 1 balanced, 2 loose), search (0 the metric index
// over full prints, 1 the index over projected points, as the scan does), workers (the
// concurrency passed on), prints' shape (0 syntheticLibrary, 1 compactLibrary).
//
// The prints are those of tests/similarity/visual/SyntheticPrints.h: the print's layout, or
// the compact shape of decreasing spread; scenes of 1 to 7 photos, median raw distance about
// 0.8 as for real photos.
//
// Counters: distances (full-print distances per grouping), bruteForce (what the plain pass
// computes), ratio (the first over the second), perLookup (full distances per photo),
// screened (candidates given the early-exit test before any full distance), anchors, medianRaw,
// digest (of every decision, so two searches or builds can be compared).
// The time of search 1 includes learning the axes and projecting every print.
#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/FeaturePrint.h"
#include "similarity/visual/PrintProjection.h"
#include "similarity/visual/VisionSimilarityEngine.h"
#include "similarity/visual/SyntheticPrints.h"

#include <benchmark/benchmark.h>
#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace kerravine {
namespace {

void BM_VisualGrouping(benchmark::State& state) {
    const int n = int(state.range(0));
    const float radius = VisionSimilarityEngine::kRadius[size_t(state.range(1))];
    const bool projected = state.range(2) == 1;
    const int workers = int(state.range(3));
    const auto& prints = state.range(4) == 0 ? synthetic_prints::syntheticLibrary(n) : synthetic_prints::compactLibrary(n);
    // Counted per thread: one shared counter would cost more than the screening it counts.
    tbb::enumerable_thread_specific<int64_t> fullCalls(0), screenCalls(0);
    const AnchorGrouping::Distance dist = [&](int a, int b) {
        ++fullCalls.local();
        return featureDistance(*prints[size_t(a)], *prints[size_t(b)]);
    };
    std::vector<AnchorMatch> result;
    double boundsSeconds = 0;
    for (auto _ : state) {
        fullCalls.clear();
        screenCalls.clear();
        if (projected) {
            const auto t0 = std::chrono::steady_clock::now();
            AnchorGrouping::AnchorBounds bounds = printBounds(prints, workers);
            if (bounds.exceeds) {
                bounds.exceeds = [&, inner = bounds.exceeds](int a, int b, float limit) {
                    ++screenCalls.local();
                    return inner(a, b, limit);
                };
            }
            boundsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            result = AnchorGrouping::matches(n, radius, workers, dist, bounds, {});
        } else {
            result = AnchorGrouping::matches(n, radius, workers, dist, {});
        }
        benchmark::DoNotOptimize(result.data());
    }
    // The plain pass compares each photo with every anchor before it.
    int64_t bruteForce = 0, anchors = 0;
    for (int i = 0; i < n; ++i) {
        bruteForce += anchors;
        anchors += result[size_t(i)].anchor == i;
    }
    const int64_t calls = fullCalls.combine(std::plus<>());
    const int64_t screened = screenCalls.combine(std::plus<>());
    std::vector<float> sample;
    synthetic_prints::Rng rng(3);
    for (int k = 0; k < 2000; ++k)
        sample.push_back(rawFeatureDistance(*prints[rng() % size_t(n)], *prints[rng() % size_t(n)]));
    std::nth_element(sample.begin(), sample.begin() + 1000, sample.end());
    state.counters["distances"] = double(calls);
    state.counters["screened"] = double(screened);
    state.counters["bruteForce"] = double(bruteForce);
    state.counters["ratio"] = double(calls) / double(std::max<int64_t>(1, bruteForce));
    state.counters["perLookup"] = double(calls) / n;
    state.counters["anchors"] = double(anchors);
    state.counters["medianRaw"] = sample[1000];
    // A digest of the decisions, to compare searches and builds: equal runs give equal digests.
    uint64_t digest = 1469598103934665603ull;
    for (const AnchorMatch& m : result) {
        uint32_t bits;
        std::memcpy(&bits, &m.distance, sizeof bits);
        digest = (digest ^ (uint64_t(uint32_t(m.anchor)) << 32 | bits)) * 1099511628211ull;
    }
    state.counters["digest"] = double(digest >> 12);
    if (projected) state.counters["projectSeconds"] = boundsSeconds;
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_VisualGrouping)
    ->ArgsProduct({{10000}, {0, 1, 2}, {0, 1}, {4}, {0, 1}})
    ->ArgsProduct({{100000}, {0, 1, 2}, {1}, {4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace kerravine

BENCHMARK_MAIN();
