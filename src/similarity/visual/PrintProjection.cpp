#include "similarity/visual/PrintProjection.h"

#include "platform/Errors.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <memory>
#include <random>
#include <stdexcept>

namespace kerravine {

namespace {

constexpr int kPowerSteps = 12;

// A dot product in four fixed interleaved sums: four chains of adds keep the processor
// busy where one would wait on each add, and the order is the same on every machine.
double fixedDot(const double* u, const double* v, int size) {
    double s[4] = {0, 0, 0, 0};
    int j = 0;
    for (; j + 4 <= size; j += 4)
        for (int l = 0; l < 4; ++l) s[l] += u[j + l] * v[j + l];
    for (int l = 0; j < size; ++j, ++l) s[l] += u[j] * v[j];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// Gram-Schmidt, `passes` times over: twice makes the rows orthonormal to double rounding,
// once is enough between power steps. A row that vanishes (fewer independent directions
// than axes) is dropped.
int orthonormalize(std::vector<double>& rows, int count, int size, int passes) {
    int kept = 0;
    for (int r = 0; r < count; ++r) {
        double* v = rows.data() + size_t(r) * size_t(size);
        double before = 0;
        for (int j = 0; j < size; ++j) before += v[j] * v[j];
        for (int pass = 0; pass < passes; ++pass) {
            for (int q = 0; q < kept; ++q) {
                const double* u = rows.data() + size_t(q) * size_t(size);
                const double dot = fixedDot(u, v, size);
                for (int j = 0; j < size; ++j) v[j] -= dot * u[j];
            }
        }
        double norm = 0;
        for (int j = 0; j < size; ++j) norm += v[j] * v[j];
        if (!(norm > 1e-20 * std::max(before, 1e-300))) continue;
        const double inv = 1.0 / std::sqrt(norm);
        double* dst = rows.data() + size_t(kept) * size_t(size);
        for (int j = 0; j < size; ++j) dst[j] = v[j] * inv;
        ++kept;
    }
    rows.resize(size_t(kept) * size_t(size));
    return kept;
}

// `count` rows of `size` as `size` rows of `count` rounded up to 4, zero-padded.
std::vector<double> transposed(const std::vector<double>& rows, int count, int size) {
    const int width = (count + 3) / 4 * 4;
    std::vector<double> t(size_t(size) * size_t(width), 0.0);
    for (int a = 0; a < count; ++a)
        for (int j = 0; j < size; ++j) t[size_t(j) * size_t(width) + size_t(a)] = rows[size_t(a) * size_t(size) + size_t(j)];
    return t;
}

// c[a] = the sum over j, in order, of rows[j][a] * r[j], for `width` columns (a multiple of
// 4). Each column's sum is a separate chain of multiplies and adds, whatever the vector
// width, so both versions give the same values.
void columnDotsSse(const double* rows, int width, int size, const double* r, double* c) {
    std::fill_n(c, width, 0.0);
    for (int j = 0; j < size; ++j) {
        const double* u = rows + size_t(j) * size_t(width);
        const __m128d x = _mm_set1_pd(r[j]);
        for (int b = 0; b < width; b += 2)
            _mm_storeu_pd(c + b, _mm_add_pd(_mm_loadu_pd(c + b), _mm_mul_pd(_mm_loadu_pd(u + b), x)));
    }
}

// Up to 32 columns at a time stay in registers.
__attribute__((target("avx2"))) void columnDotsAvx2(const double* rows, int width, int size, const double* r,
                                                    double* c) {
    constexpr int kBlock = 8;  // vectors of 4
    for (int base = 0; base < width; base += 4 * kBlock) {
        const int vectors = std::min(kBlock, (width - base) / 4);
        __m256d sum[kBlock];
        for (int b = 0; b < kBlock; ++b) sum[b] = _mm256_setzero_pd();
        for (int j = 0; j < size; ++j) {
            const double* u = rows + size_t(j) * size_t(width) + size_t(base);
            const __m256d x = _mm256_set1_pd(r[j]);
#pragma GCC unroll 8
            for (int b = 0; b < kBlock; ++b)
                if (b < vectors) sum[b] = _mm256_add_pd(sum[b], _mm256_mul_pd(_mm256_loadu_pd(u + 4 * b), x));
        }
        for (int b = 0; b < vectors; ++b) _mm256_storeu_pd(c + base + 4 * b, sum[b]);
    }
}

using ColumnDots = void (*)(const double*, int, int, const double*, double*);

ColumnDots columnDots() {
    static const ColumnDots dots = __builtin_cpu_supports("avx2") ? columnDotsAvx2 : columnDotsSse;
    return dots;
}

}  // namespace

PrintProjection PrintProjection::learn(std::span<const FeaturePrintPtr> prints, int workers, const std::stop_token& token) {
    PrintProjection p;
    if (prints.empty()) throw std::invalid_argument("no prints to learn axes from");
    const int size = int(prints.front()->values().size());
    for (const FeaturePrintPtr& f : prints)
        if (int(f->values().size()) != size || size == 0) throw std::invalid_argument("feature prints of different sizes");
    p.size_ = size;

    // An evenly spaced sample, centred.
    const int m = int(std::min<size_t>(prints.size(), kProjectionSample));
    std::vector<double> x(size_t(m) * size_t(size));
    p.mean_.assign(size_t(size), 0.0);
    for (int s = 0; s < m; ++s) {
        const auto v = prints[size_t(int64_t(s) * int64_t(prints.size()) / m)]->values();
        for (int j = 0; j < size; ++j) x[size_t(s) * size_t(size) + size_t(j)] = v[size_t(j)];
    }
    for (int s = 0; s < m; ++s)
        for (int j = 0; j < size; ++j) p.mean_[size_t(j)] += x[size_t(s) * size_t(size) + size_t(j)];
    for (double& v : p.mean_) v /= m;
    for (int s = 0; s < m; ++s)
        for (int j = 0; j < size; ++j) x[size_t(s) * size_t(size) + size_t(j)] -= p.mean_[size_t(j)];

    // The covariance (upper triangle, then mirrored), then block power iteration on it
    // from fixed-seed start vectors.
    std::vector<double> cov(size_t(size) * size_t(size), 0.0);
    tbb::task_arena arena(std::max(1, workers));
    // Rows of the covariance split between tasks, each entry summed over the sample in order.
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, size, 8), [&](const tbb::blocked_range<int>& r) {
            checkCancelled(token);
            for (int s = 0; s < m; ++s) {
                const double* row = x.data() + size_t(s) * size_t(size);
                for (int i = r.begin(); i != r.end(); ++i) {
                    const double xi = row[i];
                    double* c = cov.data() + size_t(i) * size_t(size);
                    for (int j = i; j < size; ++j) c[j] += xi * row[j];
                }
            }
        });
    });
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < i; ++j) cov[size_t(i) * size_t(size) + size_t(j)] = cov[size_t(j) * size_t(size) + size_t(i)];

    int axes = std::min(kProjectionAxes, size);
    std::vector<double> q(size_t(axes) * size_t(size));
    std::mt19937_64 rng(0x6b667031);
    std::normal_distribution<double> normal;
    for (double& v : q) v = normal(rng);
    axes = orthonormalize(q, axes, size, 1);
    std::vector<double> next(q.size());
    for (int step = 0; step < kPowerSteps && axes > 0; ++step) {
        checkCancelled(token);
        // next[a][i] = the sum over j, in order, of cov[i][j] * q[a][j]: the rows of q
        // transposed, so every row of cov makes all its axes' sums in one pass.
        const int width = (axes + 3) / 4 * 4;
        const std::vector<double> columns = transposed(q, axes, size);
        next.assign(size_t(axes) * size_t(size), 0.0);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, size, 16), [&](const tbb::blocked_range<int>& rows) {
                std::vector<double> sums(static_cast<size_t>(width));
                for (int i = rows.begin(); i != rows.end(); ++i) {
                    columnDots()(columns.data(), width, size, cov.data() + size_t(i) * size_t(size), sums.data());
                    for (int a = 0; a < axes; ++a) next[size_t(a) * size_t(size) + size_t(i)] = sums[size_t(a)];
                }
            });
        });
        q.swap(next);
        axes = orthonormalize(q, axes, size, 1);
    }
    axes = orthonormalize(q, axes, size, 2);
    // Strongest axis first, so the leading coordinates carry the most spread.
    std::vector<std::pair<double, int>> order;
    for (int a = 0; a < axes; ++a) {
        const double* u = q.data() + size_t(a) * size_t(size);
        double quotient = 0;
        for (int i = 0; i < size; ++i) {
            const double* c = cov.data() + size_t(i) * size_t(size);
            double dot = 0;
            for (int j = 0; j < size; ++j) dot += c[j] * u[j];
            quotient += u[i] * dot;
        }
        order.emplace_back(-quotient, a);
    }
    std::sort(order.begin(), order.end());
    std::vector<double> sorted(size_t(axes) * size_t(size));
    for (int a = 0; a < axes; ++a)
        std::copy_n(q.data() + size_t(order[size_t(a)].second) * size_t(size), size, sorted.data() + size_t(a) * size_t(size));
    p.axes_ = axes;
    p.transposed_ = transposed(sorted, axes, size);
    return p;
}

void PrintProjection::project(const FeaturePrint& print, float* out) const {
    const auto v = print.values();
    if (int(v.size()) != size_) throw std::invalid_argument("feature prints of different sizes");
    std::vector<double> r(static_cast<size_t>(size_));
    double whole = 0;
    for (int j = 0; j < size_; ++j) {
        r[size_t(j)] = double(v[size_t(j)]) - mean_[size_t(j)];
        whole += r[size_t(j)] * r[size_t(j)];
    }
    const int width = int(transposed_.size() / size_t(size_));
    std::vector<double> c(static_cast<size_t>(width));
    columnDots()(transposed_.data(), width, size_, r.data(), c.data());
    double kept = 0;
    for (int a = 0; a < axes_; ++a) {
        out[a] = float(c[size_t(a)]);
        kept += c[size_t(a)] * c[size_t(a)];
    }
    // What the axes leave over. In double, with axes orthonormal to double rounding, the
    // difference of squares errs by about 1e-8 of the print's spread: far inside the
    // margin that `reach` allows, and a float coordinate rounds more than that anyway.
    out[axes_] = float(std::sqrt(std::max(0.0, whole - kept)));
}

AnchorGrouping::AnchorBounds printBounds(std::span<const FeaturePrintPtr> prints, int workers, const std::stop_token& token) {
    AnchorGrouping::AnchorBounds b;
    if (prints.empty()) {
        b.dimension = 1;
        b.reach = [](float r) { return rawRadiusBound(r); };
        return b;
    }
    const PrintProjection p = PrintProjection::learn(prints, workers, token);
    b.dimension = p.dimension();
    b.points.resize(prints.size() * size_t(b.dimension));
    tbb::task_arena arena(std::max(1, workers));
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, prints.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
            checkCancelled(token);
            for (size_t i = r.begin(); i != r.end(); ++i) p.project(*prints[i], b.points.data() + i * size_t(b.dimension));
        });
    });
    // The raw distance is a float sum of a few hundred squares and the points are rounded
    // to float: both err by far less than this margin, which costs no pruning worth having.
    b.reach = [](float r) { return rawRadiusBound(r) * (1.0f + 1e-4f) + 1e-5f; };
    // The screen works on the raw distance itself: calibrated(x) <= r implies x <= the bound.
    b.limit = [](float r) { return rawRadiusBound(r); };
    // The values are reached straight from one table: the screen is bound by memory latency,
    // and going through each print object first would add a dependent miss per candidate.
    struct Held {
        std::vector<FeaturePrintPtr> prints;
        std::vector<const float*> values;
        size_t size = 0;
    };
    auto held = std::make_shared<Held>();
    held->prints.assign(prints.begin(), prints.end());
    held->size = prints.front()->values().size();
    for (const FeaturePrintPtr& f : held->prints) held->values.push_back(f->values().data());
    const std::shared_ptr<const Held> shared = std::move(held);
    b.exceeds = [shared](int x, int y, float limit) {
        return rawDistanceExceeds(std::span(shared->values[size_t(x)], shared->size),
                                  std::span(shared->values[size_t(y)], shared->size), limit);
    };
    // What the screen reads before its first check.
    b.touch = [shared](int x) {
        const char* v = reinterpret_cast<const char*>(shared->values[size_t(x)]);
        const size_t bytes = std::min(shared->size, kExceedsStride) * sizeof(float);
        for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(v + at);
    };
    return b;
}

}  // namespace kerravine
