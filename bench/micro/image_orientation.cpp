// The two QImage turns upright: QImage's own mirrored()/transformed() (image::detail::orient,
// one thread) and the parallel tiles walked through the orientation map (orientInto, the full
// JPEG decode's turn), on a 24 MP photo, a 1600 px preview and a 256 px thumbnail. Each makes
// its output image. Arguments: orientation, long side.
#include "platform/image/Orientation.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

QImage photo(int longSide) {
    QImage image(longSide, longSide * 2 / 3, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = 0xFF000000u | (quint32(x * 131 + y * 7) & 0xFFFFFFu);
    }
    return image;
}

void label(benchmark::State& state) {
    state.SetLabel("orientation " + std::to_string(state.range(0)) + ", " + std::to_string(state.range(1)) + " px");
}

void BM_Orient(benchmark::State& state) {
    const QImage image = photo(int(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(kerravine::image::detail::orient(image, int(state.range(0))));
    label(state);
}

void BM_OrientTiles(benchmark::State& state) {
    const QImage image = photo(int(state.range(1)));
    const int o = int(state.range(0));
    const kerravine::image::OrientationMap m = kerravine::image::uprightToStored(o, image.width(), image.height());
    for (auto _ : state) {
        QImage out(m.width, m.height, image.format());
        kerravine::image::detail::orientInto(image, out, o);
        benchmark::DoNotOptimize(out.constBits());
    }
    label(state);
}

void cases(benchmark::internal::Benchmark* b) {
    for (int side : {6000, 1600, 256})
        for (int o : {2, 3, 4, 6, 8}) b->Args({o, side});
}

}  // namespace

BENCHMARK(BM_Orient)->Apply(cases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_OrientTiles)->Apply(cases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
