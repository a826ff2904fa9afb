// PointIndex: a growing set of items found by a range search over their stand-in points
// (Euclidean, up to a couple of hundred dimensions), for the anchor grouping's pruning.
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
// after the first slab or two, which is all the scan reads of them. A batch of queries
// takes each panel in turn, so its slabs are read from memory once for the whole batch.
//
// Searches only read, so any number of threads may search one index at once; an insertion
// needs the index to itself. Throws Cancelled when `token` is stopped.
#pragma once

#include "platform/Errors.h"
#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/MetricIndex.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace kerravine {

namespace point_scan {

struct Panels {
    const float* const* slabs;
    int chunks;
    int64_t count;  // items
};
struct Hit {
    int32_t query;     // its place in the batch
    int32_t position;  // panel * kLanes + lane
};
// Appends to `out` every (query, position) of panels [begin, end) whose squared distance is
// <= limits[query], in panel order; `out` holds batch * kLanes * (end - begin). Uses AVX2
// where the processor has it: the sums are the same either way.
size_t scan(const Panels& panels, int64_t begin, int64_t end, const float* queries, int batch, const float* limits,
            Hit* out);
// The same with SSE2 only, whatever the processor has (so tests can hold the two together).
size_t scanSse2(const Panels& panels, int64_t begin, int64_t end, const float* queries, int batch, const float* limits,
                Hit* out);

}  // namespace point_scan

class PointIndex {
public:
    static constexpr int kLanes = 8;  // two SSE vectors
    static constexpr int kChunk = 8;
    static constexpr int kMaxBatch = 16;
    static constexpr int kScanRange = 32;  // panels scanned between visits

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
    // The same, calling `touch(item)` for the items in reach of kScanRange panels before
    // visiting any of them, so their data can be fetched from memory together rather than
    // one miss at a time.
    template <class Touch, class Visit>
    void within(int query, float radius, Touch&& touch, Visit&& visit, const std::stop_token& token) const {
        const int queries[1] = {query};
        float radii[1] = {radius};
        withinEach(queries, radii, touch, [&](int, int item, float d) { return visit(item, d); }, token);
    }

    // `within` for up to kMaxBatch queries at once: visit(j, item, d) for queries[j], which
    // returns query j's radius to go on with (starting at radii[j], kept there). Throws
    // std::invalid_argument for more queries, or radii not one per query.
    template <class Touch, class Visit>
    void withinEach(std::span<const int> queries, std::span<float> radii, Touch&& touch, Visit&& visit,
                    const std::stop_token& token) const {
        if (queries.size() > size_t(kMaxBatch) || radii.size() != queries.size())
            throw std::invalid_argument("a batch of point queries needs one radius each, at most kMaxBatch");
        const int batch = int(queries.size());
        const int dims = bounds_.dimension;
        // Each query's coordinates, padded to whole slabs.
        std::vector<float> q(size_t(batch) * size_t(chunks_ * kChunk), 0.0f);
        for (int j = 0; j < batch; ++j)
            std::copy_n(bounds_.point(queries[size_t(j)]), dims, q.data() + size_t(j) * size_t(chunks_ * kChunk));
        std::vector<const float*> slabs;
        for (const std::vector<float>& slab : slabs_) slabs.push_back(slab.data());
        const point_scan::Panels all{slabs.data(), chunks_, count_};
        const int64_t panels = (count_ + kLanes - 1) / kLanes;
        std::vector<point_scan::Hit> hits(size_t(batch) * size_t(kScanRange * kLanes));
        float limits[kMaxBatch];
        for (int64_t begin = 0; begin < panels; begin += kScanRange) {
            checkCancelled(token);
            for (int j = 0; j < batch; ++j) {
                const float reach = radii[size_t(j)] + kMetricSlack;
                limits[j] = reach * reach;
            }
            const size_t found =
                point_scan::scan(all, begin, std::min(panels, begin + kScanRange), q.data(), batch, limits, hits.data());
            for (size_t h = 0; h < found; ++h) touch(items_[size_t(hits[h].position)]);
            for (size_t h = 0; h < found; ++h) {
                const int j = hits[h].query;
                const int item = items_[size_t(hits[h].position)];
                // The radius may have shrunk since the item was found.
                const float d = bounds_.bound(queries[size_t(j)], item);
                if (d <= radii[size_t(j)]) radii[size_t(j)] = std::min(radii[size_t(j)], static_cast<float>(visit(j, item, d)));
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
