// PointIndex: a growing set of items found by a range search over their stand-in points
// (Euclidean, some tens of dimensions), for the anchor grouping's pruning.
//
//   PointIndex index(bounds);                       // bounds outlives the index
//   index.insert(7, token);
//   index.within(12, 0.2f, [](int item, float d) { return 0.2f; }, token);
//
// The points are many-dimensional and spread along most of their axes, where a tree visits
// nearly every leaf anyway; so the search is a scan over every item, made cheap instead.
// Items are kept in insertion order in panels of kLanes, and a panel's coordinates in
// slabs of kChunk, lane-interleaved (slab c holds coordinates c*kChunk... of every panel),
// so one pass computes the squared distance of a query to a whole panel with vector
// arithmetic and stops at the first slab where every lane is already out of reach. The
// leading coordinates carry the most spread (see PrintProjection.h), so most panels end
// after the first slab, which is all the scan reads of them. A batch of queries takes each
// panel in turn, so its slabs are read from memory once for the whole batch.
//
// Searches only read, so any number of threads may search one index at once; an insertion
// needs the index to itself. Throws Cancelled when `token` is stopped.
#pragma once

#include "platform/Errors.h"
#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/MetricIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <immintrin.h>
#include <span>
#include <stop_token>
#include <vector>

namespace kerravine {

class PointIndex {
public:
    static constexpr int kLanes = 8;  // two SSE vectors
    static constexpr int kChunk = 8;
    static constexpr int kMaxBatch = 16;

    explicit PointIndex(const AnchorGrouping::AnchorBounds& bounds)
        : bounds_(bounds), chunks_((std::max(bounds.dimension, 1) + kChunk - 1) / kChunk), slabs_(size_t(chunks_)) {}

    void insert(int item, const std::stop_token& token) {
        checkCancelled(token);
        const size_t lane = size_t(count_ % kLanes);
        if (lane == 0) {
            // Padding coordinates are 0 in items and queries alike, so they add nothing.
            for (std::vector<float>& s : slabs_) s.resize(s.size() + size_t(kChunk * kLanes), 0.0f);
            items_.resize(items_.size() + kLanes, -1);
        }
        const size_t panel = size_t(count_ / kLanes);
        const float* p = bounds_.point(item);
        for (int k = 0; k < bounds_.dimension; ++k)
            slabs_[size_t(k / kChunk)][(panel * kChunk + size_t(k % kChunk)) * kLanes + lane] = p[k];
        items_[panel * kLanes + lane] = item;
        ++count_;
    }

    // Calls `visit(item, d)` for every item whose point lies within `radius` of the query's
    // (d = bounds.bound(query, item)), in insertion order. `visit` returns the radius to go
    // on with, which must not grow.
    template <class Visit>
    void within(int query, float radius, Visit&& visit, const std::stop_token& token) const {
        within(query, radius, [](int) {}, visit, token);
    }
    // The same, calling `touch(item)` for a panel's items in reach before visiting any of
    // them, so their data can be fetched from memory together rather than one miss at a time.
    template <class Touch, class Visit>
    void within(int query, float radius, Touch&& touch, Visit&& visit, const std::stop_token& token) const {
        const int queries[1] = {query};
        float radii[1] = {radius};
        withinEach(queries, radii, touch, [&](int, int item, float d) { return visit(item, d); }, token);
    }

    // `within` for up to kMaxBatch queries at once: visit(j, item, d) for queries[j], which
    // returns query j's radius to go on with (starting at radii[j], kept there).
    template <class Touch, class Visit>
    void withinEach(std::span<const int> queries, std::span<float> radii, Touch&& touch, Visit&& visit,
                    const std::stop_token& token) const {
        const int batch = int(std::min(queries.size(), size_t(kMaxBatch)));
        const int dims = bounds_.dimension;
        // Each query's coordinates, padded to whole slabs.
        std::vector<float> q(size_t(batch) * size_t(chunks_ * kChunk), 0.0f);
        for (int j = 0; j < batch; ++j)
            std::copy_n(bounds_.point(queries[size_t(j)]), dims, q.data() + size_t(j) * size_t(chunks_ * kChunk));
        const int64_t panels = (count_ + kLanes - 1) / kLanes;
        for (int64_t panel = 0; panel < panels; ++panel) {
            if (panel % 64 == 0) checkCancelled(token);
            const int valid = int(std::min<int64_t>(kLanes, count_ - panel * kLanes));
            const int present = (1 << valid) - 1;
            for (int j = 0; j < batch; ++j) {
                const float reach = radii[size_t(j)] + kMetricSlack;
                const __m128 limit = _mm_set1_ps(reach * reach);
                const float* qj = q.data() + size_t(j) * size_t(chunks_ * kChunk);
                // Each lane sums its coordinates in the same order as AnchorBounds::bound.
                __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
                int in = 0;
                for (int c = 0; c < chunks_; ++c) {
                    const float* slab = slabs_[size_t(c)].data() + size_t(panel) * size_t(kChunk * kLanes);
                    for (int k = 0; k < kChunk; ++k) {
                        const __m128 x = _mm_set1_ps(qj[c * kChunk + k]);
                        const __m128 tlo = _mm_sub_ps(x, _mm_loadu_ps(slab + k * kLanes));
                        const __m128 thi = _mm_sub_ps(x, _mm_loadu_ps(slab + k * kLanes + 4));
                        lo = _mm_add_ps(lo, _mm_mul_ps(tlo, tlo));
                        hi = _mm_add_ps(hi, _mm_mul_ps(thi, thi));
                    }
                    in = (_mm_movemask_ps(_mm_cmple_ps(lo, limit)) | _mm_movemask_ps(_mm_cmple_ps(hi, limit)) << 4) &
                         present;
                    if (!in) break;
                }
                if (!in) continue;
                int hit[kLanes];
                int hits = 0;
                for (int l = 0; l < valid; ++l) {
                    if (!(in >> l & 1)) continue;
                    hit[hits++] = items_[size_t(panel * kLanes + l)];
                    touch(hit[hits - 1]);
                }
                for (int h = 0; h < hits; ++h) {
                    // The radius may have shrunk since the item was found.
                    const float d = bounds_.bound(queries[size_t(j)], hit[h]);
                    if (d <= radii[size_t(j)])
                        radii[size_t(j)] = std::min(radii[size_t(j)], static_cast<float>(visit(j, hit[h], d)));
                }
            }
        }
    }

    bool empty() const { return count_ == 0; }
    int64_t size() const { return count_; }

private:
    const AnchorGrouping::AnchorBounds& bounds_;
    int chunks_ = 1;
    std::vector<std::vector<float>> slabs_;  // per slab: panel x kChunk x kLanes
    std::vector<int> items_;                 // panel x kLanes, -1 past the end
    int64_t count_ = 0;
};

}  // namespace kerravine
