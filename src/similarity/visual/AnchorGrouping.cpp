#include "similarity/visual/AnchorGrouping.h"

#include "platform/Errors.h"
#include "similarity/visual/MetricIndex.h"
#include "similarity/visual/PointIndex.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>

namespace kerravine::AnchorGrouping {

float AnchorBounds::bound(int a, int b) const {
    const float* x = point(a);
    const float* y = point(b);
    float sum = 0;
    for (int k = 0; k < dimension; ++k) {
        const float t = x[k] - y[k];
        sum += t * t;
    }
    return std::sqrt(sum);
}

namespace {

bool better(int item, float d, const std::optional<MetricMatch>& best) {
    return !best || d < best->distance || (d == best->distance && item < best->item);
}

// The window loop shared by both searches. `insert(i)` adds an anchor to `anchors`;
// `lookup(frozen, begin, end, out)` finds the best earlier-window anchor of items
// [begin, end) (at most kLookupBatch of them) into out[0 .. end - begin) and
// `windowBest(i, a, best)` weighs a same-window anchor.
template <class Index, class Insert, class Lookup, class WindowBest>
std::vector<AnchorMatch> run(int count, int concurrency, Index& anchors, const Insert& insert, const Lookup& lookup,
                             const WindowBest& windowBest, const Progress& progress, const std::stop_token& token) {
    const int p = std::clamp(concurrency, 1, kMaxLookups);
    std::vector<AnchorMatch> result;
    if (count < 1) {
        checkCancelled(token);
        return result;
    }
    result.reserve(static_cast<size_t>(count));
    checkCancelled(token);

    std::vector<std::optional<MetricMatch>> lookups(kWindow);
    std::vector<int> windowAnchors;
    windowAnchors.reserve(kWindow);
    // The lookups of one window never overlap an insertion, so every lookup reads the one
    // index directly; no copy is needed.
    const Index& frozen = anchors;
    tbb::task_arena arena(p);

    for (int start = 0; start < count; start += kWindow) {
        if (start > 0) checkCancelled(token);
        const int end = std::min(start + kWindow, count);
        std::fill(lookups.begin(), lookups.end(), std::nullopt);
        if (frozen.size() > 0) {
            // TBB cancels the other lookups on the first exception and rethrows it once the
            // running ones have ended.
            arena.execute([&] {
                tbb::parallel_for(
                    tbb::blocked_range<int>(start, end, kLookupBatch),
                    [&](const tbb::blocked_range<int>& r) {
                        checkCancelled(token);
                        lookup(frozen, r.begin(), r.end(), lookups.data() + (r.begin() - start));
                    },
                    tbb::simple_partitioner());
            });
        }

        windowAnchors.clear();
        for (int i = start; i < end; ++i) {
            checkCancelled(token);
            std::optional<MetricMatch> best = lookups[size_t(i - start)];
            for (int a : windowAnchors) {
                checkCancelled(token);
                windowBest(i, a, best);
            }
            if (best) {
                result.push_back(AnchorMatch{best->item, best->distance});
            } else {
                insert(i);
                windowAnchors.push_back(i);
                result.push_back(AnchorMatch{i, 0.0f});
            }
            if (progress) progress(i + 1);
        }
    }
    checkCancelled(token);
    return result;
}

}  // namespace

std::vector<AnchorMatch> matches(int count, float radius, int concurrency, const Distance& distance,
                                 const Progress& progress, const std::stop_token& token) {
    const auto lookup = [&](const AnchorMetricIndex& index, int begin, int end, std::optional<MetricMatch>* out) {
        for (int i = begin; i < end; ++i) {
            checkCancelled(token);
            out[i - begin] = index.nearest(i, radius, distance, token);
        }
    };
    const auto windowBest = [&](int i, int a, std::optional<MetricMatch>& best) {
        const float d = distance(i, a);
        if (d <= radius && better(a, d, best)) best = MetricMatch{a, d};
    };
    AnchorMetricIndex anchors;
    const auto insert = [&](int i) { anchors.insert(i, distance, token); };
    return run(count, concurrency, anchors, insert, lookup, windowBest, progress, token);
}

std::vector<AnchorMatch> matches(int count, float radius, int concurrency, const Distance& distance,
                                 const AnchorBounds& bounds, const Progress& progress, const std::stop_token& token) {
    if (count > 0 && (bounds.dimension < 1 || !bounds.reach ||
                      bounds.points.size() < size_t(count) * size_t(bounds.dimension)))
        throw std::invalid_argument("anchor bounds do not cover every item");
    if (bool(bounds.limit) != bool(bounds.exceeds)) throw std::invalid_argument("anchor bounds need both limit and exceeds, or neither");
    const bool screen = bool(bounds.exceeds);
    const float radiusReach = bounds.reach(radius);
    const float radiusLimit = screen ? bounds.limit(radius) : 0.0f;
    // Only anchors whose points lie within reach of the best distance so far can win or tie;
    // of those, a pair the screen puts beyond that distance can neither.
    const auto lookup = [&](const PointIndex& index, int begin, int end, std::optional<MetricMatch>* best) {
        int queries[PointIndex::kMaxBatch];
        float reach[PointIndex::kMaxBatch], limit[PointIndex::kMaxBatch];
        const int batch = end - begin;
        for (int j = 0; j < batch; ++j) {
            queries[j] = begin + j;
            reach[j] = radiusReach;
            limit[j] = radiusLimit;
        }
        const auto touch = [&](int a) {
            if (bounds.touch) bounds.touch(a);
        };
        index.withinEach(std::span<const int>(queries, size_t(batch)), std::span<float>(reach, size_t(batch)), touch,
                         [&](int j, int a, float) {
                             const int i = queries[j];
                             if (screen && bounds.exceeds(i, a, limit[j])) return reach[j];
                             const float d = distance(i, a);
                             if (d <= radius && better(a, d, best[j])) {
                                 best[j] = MetricMatch{a, d};
                                 reach[j] = bounds.reach(d);
                                 if (screen) limit[j] = bounds.limit(d);
                             }
                             return reach[j];
                         },
                         token);
    };
    const auto windowBest = [&](int i, int a, std::optional<MetricMatch>& best) {
        const float within = best ? best->distance : radius;
        if (bounds.bound(i, a) > bounds.reach(within)) return;
        if (screen && bounds.exceeds(i, a, bounds.limit(within))) return;
        const float d = distance(i, a);
        if (d <= radius && better(a, d, best)) best = MetricMatch{a, d};
    };
    PointIndex anchors(bounds);
    const auto insert = [&](int i) { anchors.insert(i, token); };
    return run(count, concurrency, anchors, insert, lookup, windowBest, progress, token);
}

}  // namespace kerravine::AnchorGrouping
