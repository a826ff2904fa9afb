// Film pipeline stages on the CPU image layer, at a 6.8 MP preview source (3200 × 2133) and a
// 24 MP image (6000 × 4000), on all cores: each pass, halation, grain warm and cold, the
// whole pipeline (portra400 on glossy, every effect on), the preview's Lanczos reduction and
// 8-bit encode, and a plain memory copy as the bandwidth yardstick for the traffic estimates.
// CPU is the whole process's CPU time (all threads): the work, independent of how loaded the
// machine is; real time is what a user waits on this machine at this moment.
#include "film/engine/FilmGrain.h"
#include "film/engine/FilmHalation.h"
#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmMaterials.h"
#include "film/engine/FilmPipelineKernels.h"
#include "film/engine/FilmSpectralModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace kerravine;
using K = FilmPipelineKernels;

constexpr int kSizes[2][2] = {{3200, 2133}, {6000, 4000}};
constexpr double kFilmMM = 36;

struct Optics {
    FilmSpectralModel model = FilmSpectralModel::make(FilmStock::portra400, FilmPaper::glossy);
    FilmLookupCube exposure{model.exposureCube(), FilmSpectralModel::kCubeDimension};
    FilmLookupCube negative{model.opticalCube(false), FilmSpectralModel::kCubeDimension};
    FilmLookupCube paper{model.opticalCube(true), FilmSpectralModel::kCubeDimension};
    FilmCurveTable curves = model.densityCurveImage();

    FilmPrintStage print() const {
        const double calibration = model.paperCalibration;
        const Vec3d t = model.neutralTransmission;
        return {&negative,
                &paper,
                model.paperMinimum,
                model.paperRange,
                model.paperSlope,
                {calibration - std::log10(t.x), calibration - std::log10(t.y), calibration - std::log10(t.z)},
                model.reflectionCubeMinimum(),
                model.reflectionCubeRange()};
    }
};

const Optics& optics() {
    static const Optics o;
    return o;
}

// A scene-linear source with smooth colour variation and highlights above 1.
const ImageF& source(int size) {
    static std::unique_ptr<ImageF> images[2];
    if (!images[size]) {
        const int w = kSizes[size][0], h = kSizes[size][1];
        images[size] = std::make_unique<ImageF>(w, h);
        ImageF& img = *images[size];
        parallelRows(h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < w; ++x) {
                    float* p = img.pixel(x, y);
                    const float u = float(x) / float(w), v = float(y) / float(h);
                    p[0] = 0.02f + 1.5f * u * u;
                    p[1] = 0.18f * (1 + std::sin(9 * u + 4 * v));
                    p[2] = 0.05f + 0.6f * v;
                    p[3] = 1;
                }
        });
    }
    return *images[size];
}

FilmHalationParameters halation() { return FilmHalationParameters::from(FilmMaterials::portra400().halation); }
FilmGrainParameters grain() { return FilmGrainParameters::from(FilmMaterials::portra400().grain); }

void label(benchmark::State& state, int size) {
    state.SetLabel(size == 0 ? "preview 3200x2133" : "24 MP 6000x4000");
    state.counters["ns/px"] = benchmark::Counter(double(state.iterations()) * kSizes[size][0] * kSizes[size][1],
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

FilmPlanes exposed(int size) { return K::exposurePass(source(size), optics().exposure, 1.0); }

void BM_PassA_Exposure(benchmark::State& state) {
    const int size = int(state.range(0));
    optics();
    source(size);
    for (auto _ : state) benchmark::DoNotOptimize(exposed(size));
    label(state, size);
}

void BM_Halation(benchmark::State& state) {
    const int size = int(state.range(0));
    const FilmPlanes e = exposed(size);
    for (auto _ : state) {
        state.PauseTiming();
        FilmPlanes work = e;
        state.ResumeTiming();
        applyHalation(work, kFilmMM, 1.0, halation());
        benchmark::DoNotOptimize(work);
    }
    label(state, size);
}

void BM_PassB_Develop(benchmark::State& state) {
    const int size = int(state.range(0));
    const FilmPlanes e = exposed(size);
    for (auto _ : state) benchmark::DoNotOptimize(K::developPass(e, optics().curves));
    label(state, size);
}

double separationSigma(int size) { return std::max(kSizes[size][0], kSizes[size][1]) / kFilmMM * 0.008; }

void BM_PassB_ColourSeparation(benchmark::State& state) {
    const int size = int(state.range(0));
    const FilmPlanes e = exposed(size);
    for (auto _ : state) {
        FilmPlanes r = K::offNeutralPass(e, optics().curves);
        for (std::size_t c = 0; c < 3; ++c) r[c] = gaussianBlurPlane(r[c], separationSigma(size));
        benchmark::DoNotOptimize(K::interlayerPass(e, r, optics().curves, 0.25));
    }
    label(state, size);
}

void BM_GrainWarm(benchmark::State& state) {
    const int size = int(state.range(0));
    const FilmPlanes d = K::developPass(exposed(size), optics().curves);
    const Vec3d range = optics().model.layerRange();
    {
        FilmPlanes warm = d;
        applyGrain(warm, 3.2, {0, 0, 0}, range, kFilmMM, 0.35, grain(), 1);
    }
    for (auto _ : state) {
        state.PauseTiming();
        FilmPlanes work = d;
        state.ResumeTiming();
        applyGrain(work, 3.2, {0, 0, 0}, range, kFilmMM, 0.35, grain(), 1);
        benchmark::DoNotOptimize(work);
    }
    label(state, size);
}

// Field and kernel built afresh: a new seed each iteration, on a tiny image.
void BM_GrainCold(benchmark::State& state) {
    FilmPlanes d(8, 8);
    std::uint32_t seed = 1000;
    for (auto _ : state) {
        FilmPlanes work = d;
        applyGrain(work, 3.2, {0, 0, 0}, {2.8, 2.8, 2.8}, kFilmMM, 0.35, grain(), ++seed);
    }
}

void BM_GrainStatistics(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FilmGrainStatistics::make(0.35, 64));
}

void BM_GrainVarianceTables(benchmark::State& state) {
    const FilmGrainStatistics s = FilmGrainStatistics::make(0.35, 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(grainVarianceTables(s, {1.9, 2.1, 2.5}, 3.2, {0, 0, 0}, {2.8, 2.8, 2.8}, 0.075));
}

void BM_PassC_Print(benchmark::State& state) {
    const int size = int(state.range(0));
    const FilmPlanes d = K::developPass(exposed(size), optics().curves);
    const FilmPrintStage print = optics().print();
    for (auto _ : state) benchmark::DoNotOptimize(K::printPass(d, print));
    label(state, size);
}

// Every stage with every effect on, as the render engine chains them.
ImageF pipeline(int size) {
    const Optics& o = optics();
    FilmPlanes e = K::exposurePass(source(size), o.exposure, 1.0);
    applyHalation(e, kFilmMM, 0.2, halation());
    FilmPlanes r = K::offNeutralPass(e, o.curves);
    for (std::size_t c = 0; c < 3; ++c) r[c] = gaussianBlurPlane(r[c], separationSigma(size));
    FilmPlanes d = K::interlayerPass(e, r, o.curves, 0.25);
    applyGrain(d, 3.2, {0, 0, 0}, o.model.layerRange(), kFilmMM, 0.35, grain(), 1);
    return K::printPass(d, o.print());
}

void BM_PipelineWarm(benchmark::State& state) {
    const int size = int(state.range(0));
    benchmark::DoNotOptimize(pipeline(size));
    for (auto _ : state) benchmark::DoNotOptimize(pipeline(size));
    label(state, size);
}

void BM_PreviewReduceAndEncode(benchmark::State& state) {
    const ImageF print = K::printPass(K::developPass(exposed(0), optics().curves), optics().print());
    std::vector<std::uint8_t> shown(std::size_t(1600) * 1067 * 4);
    for (auto _ : state) {
        encodeSRGB8(resizeLanczos3(print, 1600, 1067), shown.data(), 1600 * 4);
        benchmark::DoNotOptimize(shown.data());
    }
}

void BM_Encode16(benchmark::State& state) {
    const int size = int(state.range(0));
    const ImageF& img = source(size);
    const int w = img.width();
    for (auto _ : state)
        parallelRows(img.height(), [&](int y0, int y1) {
            std::vector<std::uint16_t> row(std::size_t(w) * 4);
            for (int y = y0; y < y1; ++y) encodeSRGB16Row(img.row(y), w, row.data());
            benchmark::DoNotOptimize(row.data());
        });
    label(state, size);
}

// Peers for one run against libvips (bench/corpus/film-ops-compare.sh): one 6000 × 4000 float
// plane blurred at σ 7.5 px, and a 3200 × 2133 RGBA float image reduced to 1600 wide.
void BM_BlurPlane24MP(benchmark::State& state) {
    PlaneF plane(6000, 4000);
    for (std::size_t i = 0; i < plane.data().size(); ++i) plane.data()[i] = float((i * 2654435761u) % 1000) / 1000.0f;
    for (auto _ : state) benchmark::DoNotOptimize(gaussianBlurPlane(plane, 7.5));
}

void BM_LanczosPreviewTo1600(benchmark::State& state) {
    const ImageF& img = source(0);
    for (auto _ : state) benchmark::DoNotOptimize(resizeLanczos3(img, 1600, 1067));
}

// Parallel copy of 384 MB (a 24 MP RGBA float image): read + write bandwidth.
void BM_MemoryCopy(benchmark::State& state) {
    const ImageF& img = source(1);
    std::vector<float> out(img.data().size());
    const std::size_t rowFloats = std::size_t(img.width()) * 4;
    for (auto _ : state)
        parallelRows(img.height(), [&](int y0, int y1) {
            std::memcpy(out.data() + rowFloats * std::size_t(y0), img.row(y0), rowFloats * std::size_t(y1 - y0) * 4);
        });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(img.data().size_bytes()) * 2);
}

BENCHMARK(BM_PassA_Exposure)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Halation)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PassB_Develop)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PassB_ColourSeparation)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GrainWarm)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GrainCold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GrainStatistics)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_GrainVarianceTables)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PassC_Print)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PipelineWarm)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PreviewReduceAndEncode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Encode16)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BlurPlane24MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LanczosPreviewTo1600)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MemoryCopy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
