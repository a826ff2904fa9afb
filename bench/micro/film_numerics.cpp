// Film engine numerics: building the lookup cubes of each stock and paper pair on one thread
// and on all cores, one reconstruction on fixed inputs, and one trilinear cube sample.
#include "film/engine/FilmLookupCube.h"
#include "film/engine/FilmSpectralModel.h"

#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <vector>

namespace {

using kerravine::FilmPaper;
using kerravine::FilmSpectralModel;
using kerravine::FilmStock;

// Arguments: stock index, paper index, threads (0 = all cores).
void BM_PairCubes(benchmark::State& state) {
    const auto stock = kerravine::kFilmStocks[state.range(0)].first;
    const auto paper = kerravine::kFilmPapers[state.range(1)].first;
    const int threads = state.range(2) == 0 ? tbb::info::default_concurrency() : int(state.range(2));
    tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute([&] {
            const FilmSpectralModel m = FilmSpectralModel::make(stock, paper);
            benchmark::DoNotOptimize(m.opticalCube(false));
            benchmark::DoNotOptimize(m.opticalCube(true));
            benchmark::DoNotOptimize(m.exposureCube());
        });
    }
    state.SetLabel(std::string(kerravine::rawValue(stock)) + "/" + std::string(kerravine::rawValue(paper)) + " threads " +
                   std::to_string(threads));
}

void pairArguments(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 8, 0})
        for (int s = 0; s < 4; ++s)
            for (int p = 0; p < 2; ++p) b->Args({s, p, threads});
}
BENCHMARK(BM_PairCubes)->Apply(pairArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: input index into the fixed table.
void BM_Reconstruct(benchmark::State& state) {
    static const kerravine::Vec3d inputs[] = {{0.5, 0.5, 0.5}, {0.4, 0.5, 0.3}, {1, 0.05, 0.02}, {0, 1, 0}};
    static const char* names[] = {"grey", "mid", "saturated", "out of reach"};
    const auto r = FilmSpectralModel::make(FilmStock::color100, FilmPaper::glossy).reconstructor();
    const kerravine::Vec3d in = inputs[state.range(0)];
    int passes = 0;
    for (auto _ : state) {
        const auto s = r.reconstruct(in);
        passes = s.iterations;
        benchmark::DoNotOptimize(s.reflectance.data());
    }
    state.SetLabel(std::string(names[state.range(0)]) + ", passes " + std::to_string(passes));
}
BENCHMARK(BM_Reconstruct)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_CubeSample(benchmark::State& state) {
    const auto m = FilmSpectralModel::make(FilmStock::color100, FilmPaper::glossy);
    const kerravine::FilmLookupCube cube(m.opticalCube(false), FilmSpectralModel::kCubeDimension);
    float v = 0.1f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cube.sample(v, 0.37f, 0.81f));
        v = v > 0.9f ? 0.1f : v + 0.013f;
    }
}
BENCHMARK(BM_CubeSample);

}  // namespace

BENCHMARK_MAIN();
