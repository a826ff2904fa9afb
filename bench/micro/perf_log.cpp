// The performance log's cost per record once it is long (1 h and 8 h of records), against
// rewriting the whole array each second as a plain atomic rewrite would.
#include "library/PerformanceDiagnostics.h"
#include "platform/Files.h"
#include "support/TestUtil.h"

#include <benchmark/benchmark.h>

using namespace kerravine;

namespace {

struct Log {
    test::TempDir dir;
    double now = 0;
    PerformanceSampler sampler;
    explicit Log(int64_t records)
        : sampler(dir / "perf.json", {[this] { return now; }, [] { return 64.0; }, [](std::function<void()> p) { p(); }}) {
        for (int64_t i = 0; i < records; ++i) next();
    }
    void next() {
        now += 1.0;
        sampler.sample();
    }
};

void AppendRecord(benchmark::State& state) {
    Log log(state.range(0));
    for (auto _ : state) log.next();
}
BENCHMARK(AppendRecord)->Arg(3600)->Arg(28800)->Unit(benchmark::kMicrosecond);

void RewriteWholeLog(benchmark::State& state) {
    Log log(state.range(0));
    for (auto _ : state) writeAtomically(log.dir / "whole.json", PerformanceSampler::toJson(log.sampler.records()));
}
BENCHMARK(RewriteWholeLog)->Arg(3600)->Arg(28800)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
