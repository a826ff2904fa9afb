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

constexpr int kPowerSteps = 30;

// Gram-Schmidt, twice over, so the rows are orthonormal to double rounding. A row that
// vanishes (fewer independent directions than axes) is dropped.
int orthonormalize(std::vector<double>& rows, int count, int size) {
    int kept = 0;
    for (int r = 0; r < count; ++r) {
        double* v = rows.data() + size_t(r) * size_t(size);
        double before = 0;
        for (int j = 0; j < size; ++j) before += v[j] * v[j];
        for (int pass = 0; pass < 2; ++pass) {
            for (int q = 0; q < kept; ++q) {
                const double* u = rows.data() + size_t(q) * size_t(size);
                double dot = 0;
                for (int j = 0; j < size; ++j) dot += u[j] * v[j];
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
    axes = orthonormalize(q, axes, size);
    std::vector<double> next(q.size());
    for (int step = 0; step < kPowerSteps && axes > 0; ++step) {
        checkCancelled(token);
        next.assign(size_t(axes) * size_t(size), 0.0);
        // Each axis on its own, so the sums do not depend on the threads.
        arena.execute([&] {
            tbb::parallel_for(0, axes, [&](int a) {
                const double* u = q.data() + size_t(a) * size_t(size);
                double* out = next.data() + size_t(a) * size_t(size);
                for (int i = 0; i < size; ++i) {
                    const double* c = cov.data() + size_t(i) * size_t(size);
                    double dot = 0;
                    for (int j = 0; j < size; ++j) dot += c[j] * u[j];
                    out[i] = dot;
                }
            });
        });
        q.swap(next);
        axes = orthonormalize(q, axes, size);
    }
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
    q = std::move(sorted);
    p.axes_ = axes;
    p.axis_ = std::move(q);
    const int padded = (axes + 1) / 2 * 2;
    p.transposed_.assign(size_t(size) * size_t(padded), 0.0);
    for (int a = 0; a < axes; ++a)
        for (int j = 0; j < size; ++j)
            p.transposed_[size_t(j) * size_t(padded) + size_t(a)] = p.axis_[size_t(a) * size_t(size) + size_t(j)];
    return p;
}

void PrintProjection::project(const FeaturePrint& print, float* out) const {
    const auto v = print.values();
    if (int(v.size()) != size_) throw std::invalid_argument("feature prints of different sizes");
    std::vector<double> r(static_cast<size_t>(size_));
    for (int j = 0; j < size_; ++j) r[size_t(j)] = double(v[size_t(j)]) - mean_[size_t(j)];
    // Every coordinate is summed over the values in order; two axes share a vector (the rows
    // transposed, padded to an even count), which only keeps their sums side by side.
    const int pairs = (axes_ + 1) / 2;
    std::vector<double> coordinate(size_t(2 * pairs), 0.0);
    double* c = coordinate.data();
    for (int j = 0; j < size_; ++j) {
        const double* u = transposed_.data() + size_t(j) * size_t(2 * pairs);
        const __m128d x = _mm_set1_pd(r[size_t(j)]);
        for (int b = 0; b < 2 * pairs; b += 2)
            _mm_storeu_pd(c + b, _mm_add_pd(_mm_loadu_pd(c + b), _mm_mul_pd(_mm_loadu_pd(u + b), x)));
    }
    for (int a = 0; a < axes_; ++a) out[a] = float(coordinate[size_t(a)]);
    // What the axes leave over, computed directly rather than as a difference of squares.
    for (int a = 0; a < axes_; ++a) {
        const double* u = axis_.data() + size_t(a) * size_t(size_);
        const __m128d ca = _mm_set1_pd(coordinate[size_t(a)]);
        int j = 0;
        for (; j + 2 <= size_; j += 2)
            _mm_storeu_pd(r.data() + j, _mm_sub_pd(_mm_loadu_pd(r.data() + j), _mm_mul_pd(ca, _mm_loadu_pd(u + j))));
        for (; j < size_; ++j) r[size_t(j)] -= coordinate[size_t(a)] * u[j];
    }
    double rest = 0;
    for (double t : r) rest += t * t;
    out[axes_] = float(std::sqrt(rest));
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
